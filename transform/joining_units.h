#pragma once

// The code units the transforms tell apart: the pass-through set, the halves
// of surrogate pairs, and the units that may join a cluster with a
// neighbour, with the marks the local rules take without the rules of
// clusters.h. Only tovrel.cpp includes this; it is a part of that file,
// kept apart to be read on its own.

#include "cluster_masks.h"
#include "clusters.h"
#include "tovrel.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// TOVREL_PLAIN builds the transforms without vector instructions, so that the
// plain code the vector loops fall back on is tested on its own too.
#if defined(__x86_64__) && !defined(TOVREL_PLAIN)
#include <immintrin.h>
#define TOVREL_WIDE_PATH 1
#endif
#if defined(__SSE2__) && !defined(TOVREL_PLAIN)
#include <emmintrin.h>
#define TOVREL_SSE2 1
#endif

namespace tovrel_units {

constexpr char16_t blank = u' ';
constexpr char16_t paragraph_separator = u'\u2029';

template <LineBreaks breaks> constexpr bool passes_through(char16_t c) {
    return static_cast<char16_t>(c - 0x20) < 0x5f || c == u'\r' || c == u'\n' ||
           (breaks == LineBreaks::paragraph_separator && c == paragraph_separator);
}

constexpr bool is_high_surrogate(char16_t c) {
    return (c & 0xfc00) == 0xd800;
}
constexpr bool is_low_surrogate(char16_t c) {
    return (c & 0xfc00) == 0xdc00;
}

inline std::size_t leading_blanks(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == blank)
        ++i;
    return i;
}

inline std::size_t without_trailing_blanks(const char16_t* out, std::size_t length) {
    while (length > 0 && out[length - 1] == blank)
        --length;
    return length;
}

// Units that may join a cluster with a neighbour, or begin a code point that
// may: every code point whose grapheme-break property is Extend, ZWJ,
// SpacingMark, Prepend, L, V, T or Regional_Indicator starts with one of these
// (a unit test holds this against ICU for every code point). The ranges are
// wide where that costs nothing: the scripts inside them are rare in the texts
// the program is made for, and a unit in them only sends its neighbourhood to
// the character-by-character walk. Left out are the units of Latin, CJK, kana, Hangul
// syllables, full-width forms, most punctuation and symbols, the emoji planes
// past U+1F3FF and the ideographs beyond U+FFFF.
using UnitRange = cluster_masks::UnitSpan;
constexpr const auto& joining_ranges = cluster_masks::joining_spans;

// The units nearly every text the program sees is made of, none of which may
// join: checked first, so that a stretch of them costs four comparisons a
// unit rather than eleven (and Latin alone one).
constexpr UnitRange common_ranges[] = {
    {0x0000, 0x0300}, // Latin
    {0x3000, 0x302a}, // CJK punctuation
    {0x3100, 0xa000}, // ideographs
    {0xff00, 0xff9e}, // full-width forms
};

constexpr bool apart(const UnitRange& a, const UnitRange& b) {
    return a.end <= b.first || b.end <= a.first;
}
constexpr bool common_units_never_join() {
    for (const UnitRange& c : common_ranges)
        for (const UnitRange& j : joining_ranges)
            if (!apart(c, j))
                return false;
    return true;
}
static_assert(common_units_never_join());

// The same as a bit a unit, which the character-by-character walk asks about
// several units around every character.
struct JoiningBits {
    std::uint64_t words[0x10000 / 64] = {};
    constexpr JoiningBits() {
        for (const UnitRange& r : joining_ranges)
            for (std::uint32_t c = r.first; c < r.end; ++c)
                words[c / 64] |= std::uint64_t(1) << (c % 64);
    }
};
constexpr JoiningBits joining_bits;

inline bool may_join(char16_t c) {
    return (joining_bits.words[c / 64] >> (c % 64)) & 1;
}

// Marks that only ever extend the character before them when that one is a
// plain character: combining diacritics, combining marks for symbols, kana
// voicing marks, variation selectors, half marks, and past U+FFFF the skin
// tones (after U+D83C), tags and more variation selectors (after U+DB40).
// After a plain unit (one no range above holds, no blank, no half of a pair
// that one does) such a mark joins that character and nothing else, so the
// local rules take it by one more rule, "no blank before it", and emoji with
// a presentation selector or a skin tone, accented letters and the like need
// no walk through the rules. A unit test holds every one of them to ICU.
constexpr UnitRange extender_ranges[] = {
    {0x0300, 0x0370}, {0x20d0, 0x20f1}, {0x3099, 0x309b}, {0xfe00, 0xfe10}, {0xfe20, 0xfe30},
};
constexpr char16_t skin_tone_high = 0xd83c;
constexpr UnitRange skin_tone_lows = {0xdffb, 0xe000};
constexpr UnitRange regional_indicator_lows = {0xdde6, 0xde00};
constexpr char16_t tag_high = 0xdb40;
constexpr UnitRange tag_lows = {0xdc20, 0xdc80};
constexpr UnitRange selector_lows = {0xdd00, 0xddf0};

constexpr bool within(char16_t c, UnitRange r) {
    return c >= r.first && c < r.end;
}

// The units of the mark that starts at text[i], or 0 when none does.
inline std::size_t extender_at(const char16_t* text, std::size_t n, std::size_t i) {
    const char16_t c = text[i];
    for (const UnitRange& r : extender_ranges)
        if (within(c, r))
            return 1;
    if (i + 1 >= n)
        return 0;
    const char16_t low = text[i + 1];
    if ((c == skin_tone_high && within(low, skin_tone_lows)) ||
        (c == tag_high && (within(low, tag_lows) || within(low, selector_lows))))
        return 2;
    return 0;
}

// The code point that ends before i is plain: no unit of it may join.
inline bool plain_before(const char16_t* text, std::size_t i) {
    if (i == 0)
        return false;
    const char16_t c = text[i - 1];
    if (c == blank || may_join(c))
        return false;
    return !(is_low_surrogate(c) && i >= 2 && is_high_surrogate(text[i - 2]) &&
             may_join(text[i - 2]));
}

// For a unit that may join (text[i]), how many units from i the local rules
// still take: a mark as above after a plain character, or a code point after
// U+D83C that is no regional indicator and no skin tone (the pictographs up to
// U+1F3FA). 0 when the rules of clusters.h must decide.
inline std::size_t taken_locally(const char16_t* text, std::size_t n, std::size_t i) {
    if (const std::size_t units = extender_at(text, n, i))
        return plain_before(text, i) ? units : 0;
    if (text[i] == skin_tone_high && i + 1 < n && is_low_surrogate(text[i + 1]) &&
        !within(text[i + 1], regional_indicator_lows))
        return 2;
    return 0;
}

// `marks`: the text may hold marks that the local rules join (extender_at).
template <LineBreaks breaks, bool marks>
inline bool blank_after(const char16_t* text, std::size_t n, std::size_t k) {
    if (k + 1 >= n || passes_through<breaks>(text[k]))
        return false;
    const char16_t next = text[k + 1];
    return next != blank && !(is_high_surrogate(text[k]) && is_low_surrogate(next)) &&
           !(marks && extender_at(text, n, k + 1) != 0);
}

inline std::size_t first_may_join_scalar(const char16_t* text, std::size_t k, std::size_t end) {
    while (k < end && !may_join(text[k]))
        ++k;
    return k;
}

// The same for the units whose character the rules of clusters.h must find:
// joining units but the ones the local rules take (taken_locally), which
// set `marks`.
inline std::size_t first_needing_rules_scalar(const char16_t* text, std::size_t n, std::size_t k,
                                              std::size_t end, bool& marks) {
    for (; k < end; ++k) {
        if (!may_join(text[k]))
            continue;
        const std::size_t units = taken_locally(text, n, k);
        if (units == 0)
            return k;
        marks = true;
        k += units - 1;
    }
    return end;
}

// Of the joining units in `hit` (bit b: unit k + b / step), the first the
// rules must take, or npos.
constexpr std::size_t npos = ~std::size_t(0);
template <int step>
inline std::size_t first_needing_rules_in(const char16_t* text, std::size_t n, std::size_t k,
                                          std::uint64_t hit, bool& marks) {
    while (hit != 0) {
        const int b = __builtin_ctzll(hit);
        const std::size_t at = k + static_cast<std::size_t>(b / step);
        const std::size_t units = taken_locally(text, n, at);
        if (units == 0)
            return at;
        marks = true;
        hit &= ~(((std::uint64_t(1) << (step * units)) - 1) << (b - b % step));
    }
    return npos;
}

} // namespace tovrel_units
