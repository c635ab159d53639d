#include "tovrel_reference.h"

#include <unicode/ubrk.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace {

constexpr char16_t blank = u' ';

// Printable ASCII (blank to tilde), CR and LF: the characters that never get a
// blank of their own.
constexpr bool passes_through(char16_t c) {
    return (c >= 0x20 && c <= 0x7e) || c == u'\r' || c == u'\n';
}

// Where the text's characters start, and its end: the boundaries of ICU's
// character break iterator, from 0 to the text's length.
std::vector<std::size_t> boundaries(std::u16string_view text) {
    struct Holder {
        UBreakIterator* it = nullptr;
        ~Holder() { ubrk_close(it); }
    };
    thread_local Holder holder;
    UErrorCode status = U_ZERO_ERROR;
    if (!holder.it)
        holder.it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    ubrk_setText(holder.it, reinterpret_cast<const UChar*>(text.data()),
                 static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        std::abort();
    std::vector<std::size_t> out;
    for (int32_t b = ubrk_first(holder.it); b != UBRK_DONE; b = ubrk_next(holder.it))
        out.push_back(static_cast<std::size_t>(b));
    return out;
}

std::vector<std::u16string_view> characters(std::u16string_view text) {
    const std::vector<std::size_t> at = boundaries(text);
    std::vector<std::u16string_view> out;
    for (std::size_t i = 0; i + 1 < at.size(); ++i)
        out.push_back(text.substr(at[i], at[i + 1] - at[i]));
    return out;
}

bool in_set(std::u16string_view character) {
    for (char16_t c : character)
        if (!passes_through(c))
            return false;
    return true;
}

bool is_blank(std::u16string_view character) {
    return character.size() == 1 && character[0] == blank;
}

// A blank put between the two stays a character of its own, rather than
// joining either of them.
bool blank_stands_alone(std::u16string_view before, std::u16string_view after) {
    std::u16string joined(before);
    joined += blank;
    joined += after;
    const std::vector<std::size_t> at = boundaries(joined);
    const auto is_boundary = [&at](std::size_t i) {
        for (std::size_t b : at)
            if (b == i)
                return true;
        return false;
    };
    return is_boundary(before.size()) && is_boundary(before.size() + 1);
}

// Takes blanks that are characters of their own from both ends.
std::u16string stripped(const std::u16string& text) {
    const std::vector<std::u16string_view> chars = characters(text);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && is_blank(chars[first]))
        ++first;
    while (last > first && is_blank(chars[last - 1]))
        --last;
    std::u16string out;
    for (std::size_t i = first; i < last; ++i)
        out += chars[i];
    return out;
}

} // namespace

namespace reference {

std::u16string tovrel(std::u16string_view text) {
    const std::vector<std::u16string_view> chars = characters(text);
    std::u16string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        out += chars[i];
        if (in_set(chars[i]) || i + 1 == chars.size())
            continue;
        if (!is_blank(chars[i + 1]) && blank_stands_alone(chars[i], chars[i + 1]))
            out += blank;
    }
    return stripped(out);
}

std::u16string remove_tovrel(std::u16string_view text) {
    const std::vector<std::u16string_view> chars = characters(text);
    std::u16string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        out += chars[i];
        if (!in_set(chars[i]) && i + 1 < chars.size() && is_blank(chars[i + 1]))
            ++i;
    }
    return stripped(out);
}

} // namespace reference
