#pragma once

#include <cstddef>
#include <string_view>

namespace textfile {

// UTF-8 to UTF-16 and back for a filter's pieces of text, which must be fast:
// iconv and ICU each take several times as long as copying the file.

struct Utf8Decoded {
    std::size_t bytes;      // read: all of them unless a sequence stopped it
    std::size_t units;      // written
    std::size_t line_feeds; // among the bytes read
    bool complete;          // false: the sequence at `bytes` is invalid, or cut by the end
};

// Strict UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF) into
// room for utf16_room(bytes.size()) units. A byte-order mark is a character
// like any other here.
Utf8Decoded utf8_to_utf16(std::string_view bytes, char16_t* out);

constexpr std::size_t utf16_room(std::size_t bytes) {
    return bytes + 64;
}

struct Utf8Checked {
    std::size_t bytes;      // as Utf8Decoded's
    std::size_t line_feeds; // among them
    bool complete;
};

// What utf8_to_utf16 would read of the bytes and where it would stop, without
// writing the units: for text that is checked and then used as it is.
Utf8Checked check_utf8(std::string_view bytes);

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
