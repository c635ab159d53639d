#pragma once

#include <cstddef>
#include <cstdint>

// What "join" needs to know of the first code point of a character: whether a
// Chinese or Japanese reader sets it solid (close-set), and if so whether it
// is full-width punctuation, which carries its own space; whether it is a
// letter or digit of a script written with word spaces; whether it ends a
// line. docs/joining.md has the classes and what each pair of them does to the
// blanks between.
enum class JoinKind : std::uint8_t {
    line_break,  // LF, CR, VT, FF, NEL, U+2028, U+2029; also a text's two ends
    other,       // Hangul, emoji, symbols, separators, marks, blanks, controls
    close_set,   // East Asian Wide or Fullwidth (and half-width katakana)
    punctuation, // close-set of a punctuation category, and U+2026
    latin,       // a letter or digit (L*, N*) that is neither close-set nor Hangul
};

constexpr int join_kinds = static_cast<int>(JoinKind::latin) + 1;

// Code points a block of the generated table covers.
constexpr int join_kind_block = 128;

// The generated table (join_table_gen.cpp, from ICU's data when the program is
// built): the kind of code point c is
// join_kind_classes[join_kind_index[c / join_kind_block] * join_kind_block + c % join_kind_block].
extern const std::uint16_t join_kind_index[0x110000 / join_kind_block];
extern const std::uint8_t join_kind_classes[];

inline JoinKind join_kind(char32_t c) {
    if (c >= 0x110000)
        return JoinKind::other;
    return static_cast<JoinKind>(
        join_kind_classes[std::size_t(join_kind_index[c / join_kind_block]) * join_kind_block +
                          c % join_kind_block]);
}
