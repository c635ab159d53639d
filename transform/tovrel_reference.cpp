#include "tovrel_reference.h"

#include <cstddef>

namespace {

constexpr char16_t blank = u' ';

// Printable ASCII (blank to tilde), CR and LF: the characters that never get a
// blank of their own.
constexpr bool passes_through(char16_t c) {
    return (c >= 0x20 && c <= 0x7e) || c == u'\r' || c == u'\n';
}

constexpr bool is_high_surrogate(char16_t c) {
    return c >= 0xd800 && c <= 0xdbff;
}
constexpr bool is_low_surrogate(char16_t c) {
    return c >= 0xdc00 && c <= 0xdfff;
}

// Length in code units of the character starting at i: a well-formed pair is
// one character, so no blank ever lands between its halves.
inline std::size_t char_length(std::u16string_view text, std::size_t i) {
    return is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1]) ? 2
                                                                                              : 1;
}

// Blanks at the start are copied through unchanged by both transforms (a blank
// is inside the set), so they can be skipped instead of stripped afterwards.
std::size_t leading_blanks(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == blank)
        ++i;
    return i;
}

void strip_trailing_blanks(std::u16string& out) {
    std::size_t end = out.size();
    while (end > 0 && out[end - 1] == blank)
        --end;
    out.resize(end);
}

} // namespace

namespace reference {

std::u16string tovrel(std::u16string_view text) {
    std::u16string out;
    // Every character may gain a blank; reserving the worst case keeps the loop
    // free of reallocation.
    out.reserve(text.size() * 2);
    const std::size_t n = text.size();
    std::size_t i = leading_blanks(text);
    while (i < n) {
        const char16_t c = text[i];
        if (passes_through(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::size_t len = char_length(text, i);
        out.append(text.data() + i, len);
        i += len;
        if (i >= n || text[i] != blank)
            out.push_back(blank);
    }
    strip_trailing_blanks(out);
    return out;
}

std::u16string remove_tovrel(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = leading_blanks(text);
    while (i < n) {
        const char16_t c = text[i];
        if (passes_through(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::size_t len = char_length(text, i);
        out.append(text.data() + i, len);
        i += len;
        if (i < n && text[i] == blank)
            ++i;
    }
    strip_trailing_blanks(out);
    return out;
}

} // namespace reference
