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
    punctuation, // close-set of a punctuation category
    latin,       // a letter or digit (L*, N*) that is neither close-set nor Hangul
    ambiguous,   // punctuation of East Asian Width Ambiguous: … — “ ” ‘ ’ · and the
                 // like, full-width beside close-set characters, narrow elsewhere
};

constexpr int join_kinds = static_cast<int>(JoinKind::ambiguous) + 1;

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

// Ranges of BMP code points that are close-set (or full-width punctuation),
// make a character of their own whatever stands beside them (cluster class
// "other"), and take no blank before or after them into their character:
// ideographs, the CJK punctuation, kana and the full-width forms, nearly all
// of Chinese and Japanese text. A blank between two of them always goes, so
// the vector path settles such blanks a block at a time. A unit test holds
// every one of them to ICU.
struct JoinUnitSpan {
    char16_t first;
    char16_t count;
};
constexpr JoinUnitSpan solid_spans[] = {
    {0x3001, 0x29},   // CJK punctuation and symbols, up to the tone marks
    {0x3041, 0x56},   // hiragana, up to the combining voicing marks
    {0x309b, 0x65},   // the spacing voicing marks, katakana
    {0x3400, 0x19c0}, // extension A
    {0x4e00, 0x5200}, // the unified ideographs
    {0xff01, 0x60},   // full-width forms
};

// BMP code points that are neither close-set nor full-width punctuation, and
// are characters of their own (cluster class other or control): Latin and
// the common punctuation of Latin prose. A blank between two of them always
// stays. A unit test holds every one of them to ICU.
constexpr JoinUnitSpan narrow_spans[] = {
    {0x0000, 0x300}, // Latin
    {0x2010, 0x18},  // dashes, quotes, bullets, the ellipsis
    {0x20a0, 0x20},  // currency signs
};

// Parts of solid_spans and narrow_spans whose kind the vector path knows
// without the table, so that it also settles the blanks between a solid unit
// and a narrow one: ideographs (close-set, no punctuation), full-width
// punctuation, and the printable ASCII other than the blank (Latin letters
// and digits, or other). A unit test holds every one of them to ICU.
constexpr JoinUnitSpan ideograph_spans[] = {
    {0x3400, 0x19c0}, // extension A
    {0x4e00, 0x5200}, // the unified ideographs
};
constexpr JoinUnitSpan solid_punctuation_spans[] = {
    {0x3001, 0x3}, // 、。〃
    {0x3008, 0xa}, // the brackets 〈 to 】
    {0x3014, 0xc}, // the brackets 〔 to 〛, the wave dash and the quotes 〝〞〟
    {0xff01, 0x3}, // ！＂＃
    {0xff05, 0x6}, // ％＆＇（）＊
    {0xff0c, 0x4}, // ，－．／
    {0xff1a, 0x2}, // ：；
    {0xff1f, 0x2}, // ？＠
};
constexpr JoinUnitSpan ascii_word_span = {0x21, 0x5e};
