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

namespace cluster_masks {

constexpr int class_count = static_cast<int>(ClusterClass::lf) + 1;
constexpr std::size_t window = 64;

struct UnitSpan {
    char16_t first;
    char16_t end; // one past the last
};

// Units that are a code point of class `other` on their own, so that the
// class table need not be asked about them: Latin, CJK punctuation,
// ideographs and full-width forms but the pictographs and the soft hyphen
// among them. A unit test holds every one of them to the table.
inline constexpr UnitSpan plain_spans[] = {
    {0x0020, 0x007f}, {0x00a0, 0x00a9}, {0x00aa, 0x00ad}, {0x00af, 0x0300}, {0x3000, 0x302a},
    {0x3100, 0x3297}, {0x3298, 0x3299}, {0x329a, 0xa000}, {0xff00, 0xff9e},
};

constexpr bool is_plain_unit(char16_t u) {
    for (const UnitSpan& s : plain_spans)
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

inline __m128i plain(__m128i v) {
    __m128i hit = _mm_setzero_si128();
    for (const UnitSpan& s : plain_spans)
        hit = _mm_or_si128(hit, span_hits(v, s));
    return hit;
}

// Sixteen lane masks of sixteen bits each as sixteen bits.
inline std::uint64_t bits_of(__m128i a, __m128i b) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
}
#endif

// The masks of the units themselves: outside the set, blanks, and the ones
// whose class the table must give.
template <bool paragraph_separator>
inline void unit_masks(const char16_t* p, std::uint64_t& outside, std::uint64_t& blanks,
                       std::uint64_t& interesting) {
#if defined(TOVREL_CLUSTER_MASKS_SSE2)
    outside = blanks = interesting = 0;
    const __m128i blank = _mm_set1_epi16(u' ');
    for (int g = 0; g < 64; g += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g + 8));
        outside |= bits_of(in_set<paragraph_separator>(a), in_set<paragraph_separator>(b)) << g;
        blanks |= bits_of(_mm_cmpeq_epi16(a, blank), _mm_cmpeq_epi16(b, blank)) << g;
        interesting |= bits_of(plain(a), plain(b)) << g;
    }
    outside = ~outside;
    interesting = ~interesting;
#else
    outside = blanks = interesting = 0;
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t(1) << i;
        outside |= passes_through<paragraph_separator>(p[i]) ? 0 : bit;
        blanks |= p[i] == u' ' ? bit : 0;
        interesting |= is_plain_unit(p[i]) ? 0 : bit;
    }
#endif
}

// Reads text[k - 1] to text[k + 64] where they lie inside the text.
template <bool paragraph_separator>
inline void analyze(const char16_t* text, std::size_t n, std::size_t k, const Carry& c, Window& w) {
    using enum ClusterClass;
    const std::size_t len = n - k < window ? n - k : window;
    w.valid = len == window ? ~std::uint64_t(0) : (std::uint64_t(1) << len) - 1;
    std::uint64_t outside, interesting;
    if (len == window) {
        unit_masks<paragraph_separator>(text + k, outside, w.blanks, interesting);
    } else {
        char16_t padded[window];
        for (std::size_t i = 0; i < window; ++i)
            padded[i] = i < len ? text[k + i] : u'a';
        unit_masks<paragraph_separator>(padded, outside, w.blanks, interesting);
    }
    outside &= w.valid;
    w.blanks &= w.valid;
    interesting &= w.valid;

    // The class of every unit that needs the table; both halves of a
    // surrogate pair take the class of their code point, so the class of the
    // code point before a unit is always the class at the unit before it.
    for (std::uint64_t& m : w.classes)
        m = 0;
    std::uint64_t second_halves = 0;
    std::uint64_t m = interesting;
    while (m != 0) {
        const int i = __builtin_ctzll(m);
        m &= m - 1;
        const std::size_t at = k + static_cast<std::size_t>(i);
        const char16_t u = text[at];
        std::uint64_t bits = std::uint64_t(1) << i;
        char32_t cp = u;
        if (is_high_surrogate(u) && at + 1 < n && is_low_surrogate(text[at + 1])) {
            cp = 0x10000 + ((char32_t(u) - 0xd800) << 10) + (text[at + 1] - 0xdc00);
            if (i < 63) {
                const std::uint64_t low = bits << 1;
                bits |= low;
                second_halves |= low;
                m &= ~low;
            }
        } else if (is_low_surrogate(u) && at > 0 && is_high_surrogate(text[at - 1])) {
            cp = 0x10000 + ((char32_t(text[at - 1]) - 0xd800) << 10) + (u - 0xdc00);
            second_halves |= bits;
        }
        w.classes[static_cast<int>(cluster_class(cp))] |= bits;
    }
    second_halves &= w.valid;
    w.looked_up = interesting | second_halves;
    w.classes[static_cast<int>(other)] |= w.valid & ~w.looked_up;
    const auto cls = [&w](ClusterClass k) { return w.classes[static_cast<int>(k)]; };

    // The pair table, for the classes this window holds.
    std::uint32_t present = 0;
    for (int k2 = 0; k2 < class_count; ++k2)
        present |= w.classes[k2] != 0 ? std::uint32_t(1) << k2 : 0;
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
