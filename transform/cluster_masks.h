#pragma once

// Where characters start in a window of 64 UTF-16 units, for all of them at
// once: a bit a unit. The rules of two neighbours come from the pair table
// that cluster_table_gen makes from ICU; the three rules that look further
// back (regional indicators paired from the start of their run, a pictograph
// after a joiner that follows a pictograph and its extenders, a consonant
// after a virama that follows a consonant and its linking marks) are settled
// with carries through runs of units (adding a run's first bit to the run
// clears it to its end) and a prefix parity. Text thick with clusters has no
// pattern a branch predictor could learn, which is what makes a walk through
// the rules a code point at a time slow there.

#include "clusters.h"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && !defined(TOVREL_PLAIN)
#include <emmintrin.h>
#define TOVREL_CLUSTER_MASKS_SSE2 1
#endif
#if defined(__x86_64__) && !defined(TOVREL_PLAIN)
#include <immintrin.h>
#define TOVREL_CLUSTER_MASKS_WIDE 1
#endif

namespace cluster_masks {

constexpr int class_count = static_cast<int>(ClusterClass::lf) + 1;
constexpr std::size_t window = 64;

struct UnitSpan {
    char16_t first;
    char16_t end; // one past the last
};

// Units that may join a character with a neighbour, or begin a code point
// that may: every code point whose grapheme-break class is Extend, ZWJ,
// SpacingMark, Prepend, L, V, T or Regional_Indicator, and every consonant a
// virama links, starts with one of these (a unit test holds this against
// ICU). Wide where that costs nothing: a unit in them only costs a look-up.
inline constexpr UnitSpan joining_spans[] = {
    {0x0300, 0x2010}, // combining marks, Indic scripts, Hangul jamo, ZWNJ, ZWJ
    {0x20d0, 0x2100}, // combining marks for symbols
    {0x2cef, 0x2e00}, // Coptic, Tifinagh and Cyrillic marks
    {0x302a, 0x3030}, // ideographic tone marks, Hangul tone marks
    {0x3099, 0x309b}, // combining kana voicing marks
    {0xa66f, 0xac00}, // Cyrillic, Indic and Southeast Asian marks, jamo
    {0xd7b0, 0xd83d}, // jamo; high halves up to U+1F3FF (flags, skin tones)
    {0xd83f, 0xd840}, // high half of U+1FC00 to U+1FFFF
    {0xd8c0, 0xdc00}, // high halves from U+40000 on (tags, variation selectors)
    {0xfb1e, 0xfe30}, // Hebrew point, presentation forms, variation selectors
    {0xff9e, 0xffa0}, // half-width kana voicing marks
};

constexpr bool is_joining_unit(char16_t u) {
    for (const UnitSpan& s : joining_spans)
        if (u >= s.first && u < s.end)
            return true;
    return false;
}

constexpr bool is_high_surrogate(char16_t c) {
    return (c & 0xfc00) == 0xd800;
}
constexpr bool is_low_surrogate(char16_t c) {
    return (c & 0xfc00) == 0xdc00;
}

// What the units before a window leave to it.
struct Carry {
    static constexpr std::uint8_t none = 0xff;
    std::uint8_t last = none;     // the class of the code point ending there; none at a start
    bool outside = false;         // its character has a unit outside the pass-through set
    bool emoji = false;           // a pictograph and its extenders end there
    bool emoji_joiner = false;    // and then a joiner
    bool conjunct = false;        // a linking consonant and linking marks end there
    bool conjunct_linked = false; // with a virama among the marks
    bool odd_indicators = false;  // a run of regional indicators, odd in number, ends there
};

struct Window {
    std::uint64_t valid;       // units inside the text
    std::uint64_t starts;      // a character starts at the unit (set for each past the end)
    std::uint64_t outside;     // a unit outside the set is at or before this one in its character
    std::uint64_t blanks;      // the unit is U+0020
    std::uint64_t prepend;     // the code point here is a prepended mark
    std::uint64_t joins_blank; // a blank right before this unit would join its character
    std::uint64_t looked_up;   // units whose class came from the table
    // What carry() reads.
    std::uint64_t classes[class_count];
    std::uint64_t emoji, emoji_joiner, conjunct, conjunct_linked, indicators, odd_before,
        indicator_starts;
};

inline std::uint64_t prefix_xor(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The units of `run` that lie in a run of its set bits at or after a bit of
// `seeds` (which lie in `run`).
inline std::uint64_t flood(std::uint64_t run, std::uint64_t seeds) {
    return (run & ~(run + seeds)) | seeds;
}

template <bool paragraph_separator> constexpr bool passes_through(char16_t c) {
    return static_cast<char16_t>(c - 0x20) < 0x5f || c == u'\r' || c == u'\n' ||
           (paragraph_separator && c == u'\u2029');
}

#if defined(TOVREL_CLUSTER_MASKS_SSE2)
inline __m128i span_hits(__m128i v, UnitSpan s) {
    const __m128i shifted = _mm_add_epi16(
        v, _mm_set1_epi16(static_cast<short>(static_cast<char16_t>(0x8000 - s.first))));
    return _mm_cmplt_epi16(shifted, _mm_set1_epi16(static_cast<short>(
                                        static_cast<char16_t>(0x8000 + (s.end - s.first)))));
}

template <bool paragraph_separator> inline __m128i in_set(__m128i v) {
    __m128i in = span_hits(v, {0x20, 0x7f});
    in = _mm_or_si128(in, _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r')));
    in = _mm_or_si128(in, _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\n')));
    if constexpr (paragraph_separator)
        in = _mm_or_si128(in, _mm_cmpeq_epi16(v, _mm_set1_epi16(0x2029)));
    return in;
}

inline __m128i joining(__m128i v) {
    __m128i hit = _mm_setzero_si128();
    for (const UnitSpan& s : joining_spans)
        hit = _mm_or_si128(hit, span_hits(v, s));
    return hit;
}

// Sixteen lane masks of sixteen bits each as sixteen bits.
inline std::uint64_t bits_of(__m128i a, __m128i b) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
}
#endif

// The masks of the units themselves: outside the set, blanks, the halves of
// surrogates, and the units whose class the table must give.
struct UnitMasks {
    std::uint64_t outside = 0, blanks = 0, joining = 0, line_ends = 0, highs = 0, lows = 0;
};

template <bool paragraph_separator> inline UnitMasks unit_masks(const char16_t* p) {
    UnitMasks m;
#if defined(TOVREL_CLUSTER_MASKS_SSE2)
    const __m128i blank = _mm_set1_epi16(u' ');
    const __m128i halves = _mm_set1_epi16(static_cast<short>(0xfc00));
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xd800));
    const __m128i low = _mm_set1_epi16(static_cast<short>(0xdc00));
    for (int g = 0; g < 64; g += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g + 8));
        m.outside |= bits_of(in_set<paragraph_separator>(a), in_set<paragraph_separator>(b)) << g;
        m.blanks |= bits_of(_mm_cmpeq_epi16(a, blank), _mm_cmpeq_epi16(b, blank)) << g;
        m.joining |= bits_of(joining(a), joining(b)) << g;
        const __m128i cr = _mm_set1_epi16(u'\r');
        const __m128i lf = _mm_set1_epi16(u'\n');
        m.line_ends |= bits_of(_mm_or_si128(_mm_cmpeq_epi16(a, cr), _mm_cmpeq_epi16(a, lf)),
                               _mm_or_si128(_mm_cmpeq_epi16(b, cr), _mm_cmpeq_epi16(b, lf)))
                       << g;
        const __m128i ha = _mm_and_si128(a, halves);
        const __m128i hb = _mm_and_si128(b, halves);
        m.highs |= bits_of(_mm_cmpeq_epi16(ha, high), _mm_cmpeq_epi16(hb, high)) << g;
        m.lows |= bits_of(_mm_cmpeq_epi16(ha, low), _mm_cmpeq_epi16(hb, low)) << g;
    }
    m.outside = ~m.outside;
#else
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t(1) << i;
        m.outside |= passes_through<paragraph_separator>(p[i]) ? 0 : bit;
        m.blanks |= p[i] == u' ' ? bit : 0;
        m.joining |= is_joining_unit(p[i]) ? bit : 0;
        m.line_ends |= p[i] == u'\r' || p[i] == u'\n' ? bit : 0;
        m.highs |= is_high_surrogate(p[i]) ? bit : 0;
        m.lows |= is_low_surrogate(p[i]) ? bit : 0;
    }
#endif
    return m;
}

#if defined(TOVREL_CLUSTER_MASKS_WIDE)
#define TOVREL_CLUSTER_MASKS_TARGET __attribute__((target("avx512f,avx512bw")))

// The same with AVX-512, thirty-two units a step and masks without packing;
// only machines that have it (vector_path.h) run it.
TOVREL_CLUSTER_MASKS_TARGET inline __mmask32 span_hits_wide(__m512i v, UnitSpan s) {
    return _mm512_cmplt_epu16_mask(
        _mm512_sub_epi16(v, _mm512_set1_epi16(static_cast<short>(s.first))),
        _mm512_set1_epi16(static_cast<short>(s.end - s.first)));
}

template <bool paragraph_separator>
TOVREL_CLUSTER_MASKS_TARGET __attribute__((noinline)) UnitMasks unit_masks_wide(const char16_t* p) {
    UnitMasks m;
    const __m512i halves = _mm512_set1_epi16(static_cast<short>(0xfc00));
    for (int g = 0; g < 64; g += 32) {
        const __m512i v = _mm512_loadu_si512(p + g);
        __mmask32 in = span_hits_wide(v, {0x20, 0x7f}) |
                       _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(u'\r')) |
                       _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(u'\n'));
        if constexpr (paragraph_separator)
            in |= _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(0x2029));
        __mmask32 joining = 0;
        for (const UnitSpan& s : joining_spans)
            joining |= span_hits_wide(v, s);
        const __m512i kind = _mm512_and_si512(v, halves);
        m.outside |= std::uint64_t(static_cast<std::uint32_t>(~in)) << g;
        m.blanks |= std::uint64_t(_mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(u' '))) << g;
        m.joining |= std::uint64_t(joining) << g;
        m.line_ends |= std::uint64_t(_mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(u'\r')) |
                                     _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(u'\n')))
                       << g;
        m.highs |= std::uint64_t(
                       _mm512_cmpeq_epi16_mask(kind, _mm512_set1_epi16(static_cast<short>(0xd800))))
                   << g;
        m.lows |= std::uint64_t(
                      _mm512_cmpeq_epi16_mask(kind, _mm512_set1_epi16(static_cast<short>(0xdc00))))
                  << g;
    }
    return m;
}

// Every class's mask among the 64 bytes of `classes`, for the classes in
// `present`.
TOVREL_CLUSTER_MASKS_TARGET __attribute__((noinline)) void
class_masks_wide(const std::uint8_t* classes, std::uint32_t present, std::uint64_t valid,
                 std::uint64_t* out) {
    const __m512i v = _mm512_loadu_si512(classes);
    for (int k = 0; k < class_count; ++k)
        out[k] = (present >> k) & 1
                     ? _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(k))) & valid
                     : 0;
}
#endif

// The masks of the units of a class among the 64 bytes of `classes`.
inline std::uint64_t class_mask(const std::uint8_t* classes, int k) {
#if defined(TOVREL_CLUSTER_MASKS_SSE2)
    const __m128i want = _mm_set1_epi8(static_cast<char>(k));
    std::uint64_t m = 0;
    for (int g = 0; g < 64; g += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(classes + g));
        m |= std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want))))
             << g;
    }
    return m;
#else
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i)
        m |= classes[i] == k ? std::uint64_t(1) << i : 0;
    return m;
#endif
}

// Reads text[k - 1] to text[k + 64] where they lie inside the text. `wide`:
// the machine has AVX-512 and may use it.
template <bool paragraph_separator>
inline void analyze(const char16_t* text, std::size_t n, std::size_t k, const Carry& c, Window& w,
                    [[maybe_unused]] bool wide) {
    using enum ClusterClass;
    const std::size_t len = n - k < window ? n - k : window;
    w.valid = len == window ? ~std::uint64_t(0) : (std::uint64_t(1) << len) - 1;
    UnitMasks units;
    if (len == window) {
#if defined(TOVREL_CLUSTER_MASKS_WIDE)
        if (wide)
            units = unit_masks_wide<paragraph_separator>(text + k);
        else
#endif
            units = unit_masks<paragraph_separator>(text + k);
    } else {
        char16_t padded[window];
        for (std::size_t i = 0; i < window; ++i)
            padded[i] = i < len ? text[k + i] : u'a';
        units = unit_masks<paragraph_separator>(padded);
    }
    const std::uint64_t outside = units.outside & w.valid;
    w.blanks = units.blanks & w.valid;
    const std::uint64_t joining_units = units.joining & w.valid;
    const bool high_before = k > 0 && is_high_surrogate(text[k - 1]);
    const std::uint64_t second_halves =
        units.lows & ((units.highs << 1) | (high_before ? 1 : 0)) & w.valid;
    // Two code points neither of which starts with a joining unit always
    // have a character boundary between them, but CR LF: the table is asked
    // only about code points that do, their neighbours, CR and LF.
    const std::uint64_t joining_points = joining_units | ((joining_units << 1) & second_halves);
    const bool joining_before =
        k > 0 && (is_joining_unit(text[k - 1]) ||
                  (is_low_surrogate(text[k - 1]) && k > 1 && is_joining_unit(text[k - 2])));
    const bool joining_after = k + window < n && is_joining_unit(text[k + window]);
    std::uint64_t interesting = joining_points | (joining_points << 1) | (joining_points >> 1) |
                                (joining_before ? 1 : 0) |
                                (joining_after ? std::uint64_t(1) << 63 : 0) | units.line_ends;
    interesting |= (interesting & second_halves) >> 1;
    interesting |= (interesting << 1) & second_halves;
    interesting &= w.valid;

    // The class of every unit that needs the table, each unit on its own and
    // without a branch on what it is: both halves of a surrogate pair take
    // the class of their code point, so the class of the code point before a
    // unit is always the class at the unit before it.
    alignas(16) std::uint8_t classes[window] = {};
    std::uint32_t present = 0;
    if (interesting != w.valid)
        present |= std::uint32_t(1) << static_cast<int>(other);
    // Which units are the first half of a pair, read from the masks so
    // that the loop below has no branch on them to mispredict.
    const bool low_after = k + window < n && is_low_surrogate(text[k + window]);
    const std::uint64_t first_halves =
        units.highs & ((units.lows >> 1) | (low_after ? std::uint64_t(1) << 63 : 0)) & w.valid;
    const std::uint64_t halves = first_halves | second_halves;
    // A pair's second half takes its first half's class below, but at the
    // window's start.
    for (std::uint64_t m = interesting & ~(second_halves & ~std::uint64_t(1)); m != 0; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        const std::size_t at = k + static_cast<std::size_t>(i);
        const std::uint32_t u = text[at];
        // The units either side, or the unit itself at the text's ends.
        const std::uint32_t before = text[at - (at > 0)];
        const std::uint32_t after = text[at + (at + 1 < n)];
        const std::uint32_t first = static_cast<std::uint32_t>(first_halves >> i) & 1;
        const std::uint32_t second = static_cast<std::uint32_t>(second_halves >> i) & 1;
        const std::uint32_t either = static_cast<std::uint32_t>(halves >> i) & 1;
        const std::uint32_t hi = u ^ ((u ^ before) & (0u - second));
        const std::uint32_t lo = u ^ ((u ^ after) & (0u - first));
        const std::uint32_t pair = 0x10000 + ((hi - 0xd800) << 10) + (lo - 0xdc00);
        const std::uint32_t cp = u ^ ((u ^ pair) & (0u - either));
        const auto k2 = static_cast<std::uint8_t>(cluster_class(cp));
        classes[i] = k2;
        present |= std::uint32_t(1) << k2;
    }
    for (std::uint64_t m = second_halves & ~std::uint64_t(1); m != 0; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        classes[i] = classes[i - 1];
    }
    w.looked_up = joining_units;
#if defined(TOVREL_CLUSTER_MASKS_WIDE)
    if (wide)
        class_masks_wide(classes, present, w.valid, w.classes);
    else
#endif
        for (int k2 = 0; k2 < class_count; ++k2)
            w.classes[k2] = (present >> k2) & 1 ? class_mask(classes, k2) & w.valid : 0;
    const auto cls = [&w](ClusterClass k) { return w.classes[static_cast<int>(k)]; };

    // The pair table, for the classes this window holds.
    std::uint32_t present_before = present;
    if (c.last != Carry::none)
        present_before |= std::uint32_t(1) << c.last;
    const auto before = [&w, &c](int p) { return (w.classes[p] << 1) | (c.last == p ? 1 : 0); };
    std::uint64_t joined = 0;
    for (std::uint32_t here = present; here != 0; here &= here - 1) {
        const int h = __builtin_ctz(here);
        std::uint64_t after = 0;
        for (std::uint32_t p = cluster_joins_after[h] & present_before; p != 0; p &= p - 1)
            after |= before(__builtin_ctz(p));
        joined |= w.classes[h] & after;
    }

    // Regional indicators pair from the start of their run: one joins the
    // one before it when an odd number of them stand before it in the run.
    const int ri = static_cast<int>(regional_indicator);
    const bool ri_before = c.last == ri;
    w.indicators = cls(regional_indicator);
    w.indicator_starts = w.indicators & ~second_halves;
    const std::uint64_t indicators_before = before(ri);
    const std::uint64_t run_starts = w.indicator_starts & ~indicators_before;
    // Parity of the indicators before each unit in the window, then made
    // to count from the start of the unit's run.
    const std::uint64_t parity = prefix_xor(w.indicator_starts) ^ w.indicator_starts;
    const std::uint64_t carried = ri_before && c.odd_indicators ? w.indicators & 1 : 0;
    const std::uint64_t flip = w.indicators & ~(w.indicators + ((run_starts & parity) | carried));
    w.odd_before = parity ^ flip;
    joined &= ~(w.indicator_starts & indicators_before);
    joined |= w.indicator_starts & indicators_before & w.odd_before;

    // A pictograph, extenders, a joiner: the pictograph after it joins.
    const std::uint64_t extend_all = cls(extend) | cls(extend_linking) | cls(virama);
    const std::uint64_t pictographs = cls(pictographic);
    w.emoji =
        pictographs | flood(extend_all, ((pictographs << 1) | (c.emoji ? 1 : 0)) & extend_all);
    w.emoji_joiner = cls(zwj) & ((w.emoji << 1) | (c.emoji ? 1 : 0));
    joined |= pictographs & ((w.emoji_joiner << 1) | (c.emoji_joiner ? 1 : 0));

    // A linking consonant, linking marks with a virama among them: the
    // consonant after them joins.
    const std::uint64_t consonants = cls(linking_consonant);
    const std::uint64_t linking = cls(extend_linking) | cls(zwj) | cls(virama);
    const std::uint64_t chain =
        flood(linking, ((consonants << 1) | (c.conjunct ? 1 : 0)) & linking);
    w.conjunct = consonants | chain;
    w.conjunct_linked = flood(chain, (cls(virama) & chain) | (c.conjunct_linked ? chain & 1 : 0));
    joined |= consonants & ((w.conjunct_linked << 1) | (c.conjunct_linked ? 1 : 0));

    w.starts = (~joined & ~second_halves & w.valid) | ~w.valid;

    // Whether each character has a unit outside the set, carried through
    // its units.
    const std::uint64_t continues = ~w.starts;
    w.outside = outside | flood(continues, ((outside << 1) | (c.outside ? 1 : 0)) & continues);
    w.prepend = cls(prepend);
    w.joins_blank = extend_all | cls(zwj) | cls(spacing_mark);
}

// What the units up to and with unit t of the window leave to the units after.
inline Carry carry(const Window& w, int t) {
    const auto at = [t](std::uint64_t m) { return ((m >> t) & 1) != 0; };
    Carry c;
    for (int k = 0; k < class_count; ++k)
        if (at(w.classes[k]))
            c.last = static_cast<std::uint8_t>(k);
    c.outside = at(w.outside);
    c.emoji = at(w.emoji);
    c.emoji_joiner = at(w.emoji_joiner);
    c.conjunct = at(w.conjunct);
    c.conjunct_linked = at(w.conjunct_linked);
    c.odd_indicators = at(w.indicators) && (at(w.odd_before) != at(w.indicator_starts));
    return c;
}

} // namespace cluster_masks
