#pragma once

#include <cstddef>
#include <string_view>

// UTF-8 to UTF-16 and back for the file driver, into room the caller provides
// (in.size() units, and 3 * in.size() bytes), returning the length written.
// Malformed input becomes U+FFFD, as a text editor would show it; so do lone
// surrogates on the way out.
std::size_t utf8_to_utf16(std::string_view in, char16_t* out);
std::size_t utf16_to_utf8(std::u16string_view in, char* out);
