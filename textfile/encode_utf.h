#pragma once

#include <cstddef>
#include <string_view>

namespace textfile {

// UTF-16 to UTF-8, the one conversion a filter's output needs fast: iconv and
// ICU take several times as long as copying the file.
struct Utf8Written {
    std::size_t bytes; // written to out
    std::size_t units; // read from in: less than in.size() when a lone surrogate stopped it
};

// Writes into room for utf8_room(in.size()) bytes. UTF-8 has no bytes for a
// lone surrogate, so the conversion stops at one.
Utf8Written utf16_to_utf8(std::u16string_view in, char* out);

constexpr std::size_t utf8_room(std::size_t units) {
    return 3 * units + 64;
}

} // namespace textfile
