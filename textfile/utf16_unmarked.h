#pragma once

#include <cstddef>
#include <string_view>

// Telling UTF-16 without a byte-order mark, and its byte order, by what the
// bytes and their text show. Header only and free of any library, so that the
// web page's module decides as the program does; the Unicode data (which
// code points are assigned, which are punctuation) comes from the caller.
namespace textfile::unmarked {

enum class Order { none, little_endian, big_endian };

// A zero in at least every other place on one side (odd offsets: the high
// bytes of little-endian ASCII) and few on the other: UTF-16 of mostly
// ASCII, as the side says. The caller still checks that the bytes are a text
// in that order.
inline Order by_zeros(std::string_view bytes) {
    std::size_t zeros[2] = {0, 0};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        zeros[i % 2] += bytes[i] == '\0';
    const std::size_t places[2] = {(bytes.size() + 1) / 2, bytes.size() / 2};
    for (int side = 0; side < 2; ++side)
        if (zeros[side] > 0 && 2 * zeros[side] >= places[side] &&
            4 * zeros[1 - side] <= zeros[side])
            return side == 1 ? Order::little_endian : Order::big_endian;
    return Order::none;
}

// What the text of the bytes read in one byte order shows. Read in the wrong
// order, ASCII and CJK punctuation turn into ideographs or into code points
// Unicode has not assigned (a line feed into U+0A00), and only characters
// such as U+4E00 give ASCII units.
struct Reading {
    bool text = false;           // units of a text: no NUL, no C1 control, pairs whole
    std::size_t ascii = 0;       // units below 0x80: line breaks, digits, Latin
    std::size_t punctuation = 0; // beyond ASCII: U+3002, U+FF0C, ...
    std::size_t unassigned = 0;  // code points Unicode has not given a character

    std::size_t evidence() const { return ascii + punctuation; }
};

// Which order the two readings say, if they tell: far more ASCII in one, or
// one whose text has no unassigned code points where the other's has some,
// or, both clean, far more line breaks and punctuation.
inline Order decide(const Reading& little, const Reading& big) {
    const Reading* orders[] = {&little, &big};
    for (int i = 0; i < 2; ++i) {
        const Reading& one = *orders[i];
        const Reading& other = *orders[1 - i];
        if (!one.text || one.evidence() == 0)
            continue;
        const bool other_clean = other.text && other.unassigned == 0;
        if ((one.ascii > 2 * other.ascii && one.unassigned <= other.unassigned) ||
            (one.unassigned == 0 && !other_clean) ||
            (one.unassigned == 0 && one.evidence() > 2 * other.evidence()))
            return i == 0 ? Order::little_endian : Order::big_endian;
    }
    return Order::none;
}

} // namespace textfile::unmarked
