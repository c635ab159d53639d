#pragma once

// A code point's bytes in UTF-8, as ICU writes them, for tests that build
// UTF-8 texts next to the UTF-16 ones they compare with.

#include <string>

#include <unicode/utf8.h>

inline void append_utf8(std::string& out, char32_t c) {
    char bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(c));
    out.append(bytes, static_cast<std::size_t>(n));
}
