#pragma once

// A code point's units in UTF-8 or UTF-16, as ICU writes them, for tests that
// build texts around single code points.

#include <string>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

inline void append_utf8(std::string& out, char32_t c) {
    char bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(c));
    out.append(bytes, static_cast<std::size_t>(n));
}

inline std::u16string utf16_of(char32_t c) {
    char16_t units[U16_MAX_LENGTH];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(c));
    return std::u16string(units, static_cast<std::size_t>(n));
}
