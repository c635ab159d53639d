#include "tovrel.h"
#include "clusters.h"
#include "vector_path.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cluster_masks.h"
#include "unit_vectors.h"

// A character here is an extended grapheme cluster, as ICU's character break
// iterator finds it (clusters.h finds the same ends from a table of ICU's data): a flag, an emoji
// with its modifiers, a letter with its combining marks, an ideograph with its variation selector.
// Nearly every text the program sees has none of the units that can join a cluster, and there every
// character is one code unit, a surrogate pair or CR LF, so both transforms are local rules over
// code units, which is what lets them run a vector of units at a time:
// - tovrel puts a blank after unit k when k is outside the pass-through set,
//   unit k + 1 exists and is no blank, and units k and k + 1 are not the two
//   halves of a surrogate pair. (After the last unit it would put one too, but
//   the end strip takes it away again, so it is never written.)
// - remove_tovrel drops unit k when it is a blank and unit k - 1 is outside the
//   set; the low half of a pair is outside the set like the pair itself.
// Around the units that may join a cluster (combining marks, variation
// selectors, joiners, regional indicators, Hangul jamo and the like) the
// text goes character by character instead, a stretch at a time that
// starts and ends a few plain units away from any such unit, so that the local
// rules and the characters agree where the two meet.
// Blanks at the start of the text are in the set and nothing is ever inserted
// before them, so they are skipped rather than copied and stripped; the blanks
// at the end are stripped by shortening the result, never by copying it.

namespace {

using namespace tovrel_units;

// Writes tovrel's units for text[begin, end) to out, reading the units around
// the range as its neighbours; out needs room for 2 * (end - begin) units.
template <LineBreaks breaks, bool marks>
std::size_t expand(const char16_t* text, std::size_t n, std::size_t begin, std::size_t end,
                   char16_t* out) {
    std::size_t k = begin;
    std::size_t o = 0;
    // The units after a vector are read too (two where marks are looked
    // for), so a vector never ends the text.
    const std::size_t reach = marks ? 2 : 1;
    [[maybe_unused]] const std::size_t vector_end = std::min(end, n >= reach ? n - reach : 0);
#if defined(TOVREL_WIDE_PATH)
    if (wide_enabled) {
        char16_t* p = out + o;
        expand_wide<breaks, marks>(text, vector_end, k, p);
        o = static_cast<std::size_t>(p - out);
    }
#endif
#if defined(TOVREL_SSE2)
    const __m128i blanks = _mm_set1_epi16(blank);
    while (k + lanes <= vector_end) {
        const __m128i v = load(text + k);
        const __m128i next = load(text + k + 1);
        __m128i keep =
            _mm_or_si128(_mm_or_si128(in_set<breaks>(v), _mm_cmpeq_epi16(next, blanks)),
                         _mm_and_si128(surrogate_kind(v, 0xd800), surrogate_kind(next, 0xdc00)));
        if constexpr (marks)
            keep = _mm_or_si128(keep, extenders(next, load(text + k + 2)));
        const int insert = ~_mm_movemask_epi8(keep) & every_unit;
        if (insert == 0) {
            // A run inside the set, or characters that already have their blank.
            store(out + o, v);
            o += lanes;
        } else if (insert == every_unit) {
            // A run of ideographs: each one followed by a blank.
            store(out + o, _mm_unpacklo_epi16(v, blanks));
            store(out + o + lanes, _mm_unpackhi_epi16(v, blanks));
            o += 2 * lanes;
        } else {
            // Mixed: write every unit with a blank behind it and let the blank
            // stay only where it belongs, without a branch per unit.
            for (std::size_t u = 0; u < lanes; ++u) {
                out[o] = text[k + u];
                out[o + 1] = blank;
                o += 1 + ((insert >> (2 * u)) & 1);
            }
        }
        k += lanes;
    }
#endif
    for (; k < end; ++k) {
        out[o] = text[k];
        out[o + 1] = blank;
        o += 1 + blank_after<breaks, marks>(text, n, k);
    }
    return o;
}

// Writes remove_tovrel's units for text[begin, end) to out, reading the unit
// before the range as its neighbour; out needs room for end - begin units.
template <LineBreaks breaks>
std::size_t compact(const char16_t* text, std::size_t begin, std::size_t end, char16_t* out) {
    std::size_t k = begin;
    std::size_t o = 0;
    const auto dropped = [text](std::size_t i) {
        return i > 0 && text[i] == blank && !passes_through<breaks>(text[i - 1]);
    };
    // The vectors read the unit before them, so they start at unit 1.
    if (k == 0 && k < end) {
        out[o++] = text[k++];
    }
#if defined(TOVREL_WIDE_PATH)
    if (wide_enabled) {
        char16_t* p = out + o;
        compact_wide<breaks>(text, end, k, p);
        o = static_cast<std::size_t>(p - out);
    }
#endif
#if defined(TOVREL_SSE2)
    const __m128i blanks = _mm_set1_epi16(blank);
    while (k + lanes <= end) {
        const __m128i v = load(text + k);
        const __m128i before = load(text + k - 1);
        const int drop =
            _mm_movemask_epi8(_mm_andnot_si128(in_set<breaks>(before), _mm_cmpeq_epi16(v, blanks)));
        if (drop == 0) {
            store(out + o, v);
            o += lanes;
        } else if (drop == odd_units) {
            // Spaced ideographs: every second unit is the blank to drop.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), even_units(v));
            o += lanes / 2;
        } else if (drop == even_units_mask) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o),
                             even_units(_mm_srli_epi32(v, 16)));
            o += lanes / 2;
        } else {
            for (std::size_t u = 0; u < lanes; ++u) {
                out[o] = text[k + u];
                o += 1 - ((drop >> (2 * u)) & 1);
            }
        }
        k += lanes;
    }
#endif
    for (; k < end; ++k) {
        out[o] = text[k];
        o += !dropped(k);
    }
    return o;
}

// The first unit in [k, end) whose character the rules of clusters.h must
// find, or end; `marks` is set when a mark the local rules join was passed.
std::size_t first_needing_rules(const char16_t* text, std::size_t n, std::size_t k, std::size_t end,
                                bool& marks) {
#if defined(TOVREL_WIDE_PATH)
    if (wide_enabled) {
        k = first_needing_rules_wide(text, n, k, end, marks);
        if (k + 32 <= end)
            return k;
    }
#endif
#if defined(TOVREL_SSE2)
    return first_needing_rules_sse2(text, n, k, end, marks);
#else
    return first_needing_rules_scalar(text, n, k, end, marks);
#endif
}

char32_t code_point_at(const char16_t* text, std::size_t n, std::size_t i) {
    if (is_high_surrogate(text[i]) && i + 1 < n && is_low_surrogate(text[i + 1]))
        return 0x10000 + ((char32_t(text[i]) - 0xd800) << 10) + (text[i + 1] - 0xdc00);
    return text[i];
}

// The code point that ends just before `end`, and its first unit.
std::size_t code_point_before(const char16_t* text, std::size_t end) {
    return end >= 2 && is_low_surrogate(text[end - 1]) && is_high_surrogate(text[end - 2])
               ? end - 2
               : end - 1;
}

// A blank written right after the character ending before `end` would join
// it: only a prepended concatenation mark takes whatever follows it.
bool takes_next_blank(const char16_t* text, std::size_t n, std::size_t end) {
    const std::size_t i = code_point_before(text, end);
    return may_join(text[i]) && cluster_class(code_point_at(text, n, i)) == ClusterClass::prepend;
}

// A blank written right before unit i would join the character starting there.
bool joins_blank_before(const char16_t* text, std::size_t n, std::size_t i) {
    return may_join(text[i]) && joins_blank(cluster_class(code_point_at(text, n, i)));
}

// Leading blanks, short of one that a combining mark or the like sits on.
std::size_t leading_blanks(const char16_t* text, std::size_t n) {
    std::size_t i = tovrel_units::leading_blanks(std::u16string_view(text, n));
    if (i > 0 && i < n && joins_blank_before(text, n, i))
        --i;
    return i;
}

// Trailing blanks, short of one that belongs to the character before it.
std::size_t without_trailing_character_blanks(const char16_t* out, std::size_t length) {
    const std::size_t kept = without_trailing_blanks(out, length);
    return kept < length && kept > 0 && takes_next_blank(out, kept, kept) ? kept + 1 : kept;
}

enum class Kind { add, remove };

// Units from i on with a blank after each where `insert` says so, written
// from out[o]; two output slots a unit.
inline std::size_t spread_tail(const char16_t* in, std::size_t i, std::size_t units,
                               std::uint64_t insert, char16_t* out, std::size_t o) {
    for (; i < units; ++i) {
        out[o] = in[i];
        out[o + 1] = blank;
        o += 1 + ((insert >> i) & 1);
    }
    return o;
}

// Units from i on but the ones `drop` names, written from out[o].
inline std::size_t pack_tail(const char16_t* in, std::size_t i, std::size_t units,
                             std::uint64_t drop, char16_t* out, std::size_t o) {
    for (; i < units; ++i) {
        out[o] = in[i];
        o += 1 - ((drop >> i) & 1);
    }
    return o;
}

#if defined(TOVREL_SSE2)
// Units with a blank after each where `insert` says so; two output slots a unit.
inline std::size_t spread_window(const char16_t* in, std::size_t units, std::uint64_t insert,
                                 char16_t* out) {
    std::size_t o = 0;
    std::size_t i = 0;
    const __m128i blanks = _mm_set1_epi16(blank);
    for (; i + lanes <= units; i += lanes) {
        const unsigned bits = static_cast<unsigned>(insert >> i) & 0xff;
        const __m128i v = load(in + i);
        if (bits == 0) {
            store(out + o, v);
            o += lanes;
        } else if (bits == 0xff) {
            store(out + o, _mm_unpacklo_epi16(v, blanks));
            store(out + o + lanes, _mm_unpackhi_epi16(v, blanks));
            o += 2 * lanes;
        } else {
            for (std::size_t u = 0; u < lanes; ++u) {
                out[o] = in[i + u];
                out[o + 1] = blank;
                o += 1 + ((bits >> u) & 1);
            }
        }
    }
    return spread_tail(in, i, units, insert, out, o);
}

// Units but the ones `drop` names.
inline std::size_t pack_window(const char16_t* in, std::size_t units, std::uint64_t drop,
                               char16_t* out) {
    std::size_t o = 0;
    std::size_t i = 0;
    for (; i + lanes <= units; i += lanes) {
        const unsigned bits = static_cast<unsigned>(drop >> i) & 0xff;
        const __m128i v = load(in + i);
        if (bits == 0) {
            store(out + o, v);
            o += lanes;
        } else if (bits == 0xaa) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), even_units(v));
            o += lanes / 2;
        } else if (bits == 0x55) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o),
                             even_units(_mm_srli_epi32(v, 16)));
            o += lanes / 2;
        } else {
            for (std::size_t u = 0; u < lanes; ++u) {
                out[o] = in[i + u];
                o += 1 - ((bits >> u) & 1);
            }
        }
    }
    return pack_tail(in, i, units, drop, out, o);
}
#else
inline std::size_t spread_window(const char16_t* in, std::size_t units, std::uint64_t insert,
                                 char16_t* out) {
    return spread_tail(in, 0, units, insert, out, 0);
}

inline std::size_t pack_window(const char16_t* in, std::size_t units, std::uint64_t drop,
                               char16_t* out) {
    return pack_tail(in, 0, units, drop, out, 0);
}
#endif

#if defined(TOVREL_WIDE_PATH)
// The same with AVX-512, sixteen units in a step (thirty-two for packing).
TOVREL_WIDE std::size_t spread_window_wide(const char16_t* in, std::size_t units,
                                           std::uint64_t insert, char16_t* out) {
    char16_t* o = out;
    std::size_t i = 0;
    for (; i + 16 <= units; i += 16)
        spread16(_mm512_maskz_loadu_epi16(0xffff, in + i),
                 static_cast<std::uint32_t>(insert >> i) & 0xffff, o);
    return static_cast<std::size_t>(o - out) +
           (i < units ? spread_window(in + i, units - i, insert >> i, o) : 0);
}

TOVREL_WIDE std::size_t pack_window_wide(const char16_t* in, std::size_t units, std::uint64_t drop,
                                         char16_t* out) {
    std::size_t o = 0;
    std::size_t i = 0;
    for (; i + 32 <= units; i += 32) {
        const auto d = static_cast<__mmask32>(drop >> i);
        _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi16(~d, _mm512_loadu_si512(in + i)));
        o += 32 - static_cast<std::size_t>(_mm_popcnt_u32(d));
    }
    // All 64 units may have gone in whole vectors, and a shift by 64 is undefined.
    return o + (i < units ? pack_window(in + i, units - i, drop >> i, out + o) : 0);
}
#endif

inline std::size_t spread_units(const char16_t* in, std::size_t units, std::uint64_t insert,
                                char16_t* out) {
#if defined(TOVREL_WIDE_PATH)
    if (wide_enabled)
        return spread_window_wide(in, units, insert, out);
#endif
    return spread_window(in, units, insert, out);
}

inline std::size_t pack_units(const char16_t* in, std::size_t units, std::uint64_t drop,
                              char16_t* out) {
#if defined(TOVREL_WIDE_PATH)
    if (wide_enabled)
        return pack_window_wide(in, units, drop, out);
#endif
    return pack_window(in, units, drop, out);
}

// Remove-space needs no walk through the rules: whether a blank goes depends
// on the code point after it and the two before it alone. A blank is a
// character of its own unless a prepended mark before it takes it or a mark
// after it (Extend, ZWJ, SpacingMark) sits on it; the character before it is
// outside the set when its last unit is, or when that unit is printable ASCII
// that a prepended mark takes. All three need a unit that may join next to the
// blank, which the vector loop finds; only such blanks go through this.
template <LineBreaks breaks>
bool drops_blank_at(const char16_t* text, std::size_t n, std::size_t j) {
    if (j == 0)
        return false;
    const std::size_t last = code_point_before(text, j);
    if (cluster_class(code_point_at(text, n, last)) == ClusterClass::prepend)
        return false;
    if (j + 1 < n && joins_blank_before(text, n, j + 1))
        return false;
    if (!passes_through<breaks>(text[j - 1]))
        return true;
    const char16_t c = text[j - 1];
    return c >= 0x20 && c <= 0x7e && j >= 2 &&
           cluster_class(code_point_at(text, n, code_point_before(text, j - 1))) ==
               ClusterClass::prepend;
}

// The unit belongs to a code point that starts with a unit that may join.
inline bool joining_code_point_unit(const char16_t* text, std::size_t i) {
    return may_join(text[i]) || (is_low_surrogate(text[i]) && i > 0 && may_join(text[i - 1]));
}

// Units of the 64 at p: outside the set, blanks, units that may join.
struct RemoveMasks {
    std::uint64_t outside = 0, blanks = 0, joining = 0, lows = 0;
};

template <LineBreaks breaks> RemoveMasks remove_masks_plain(const char16_t* p) {
    RemoveMasks m;
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t(1) << i;
        m.outside |= passes_through<breaks>(p[i]) ? 0 : bit;
        m.blanks |= p[i] == blank ? bit : 0;
        m.joining |= may_join(p[i]) ? bit : 0;
        m.lows |= is_low_surrogate(p[i]) ? bit : 0;
    }
    return m;
}

#if defined(TOVREL_SSE2)
template <LineBreaks breaks> RemoveMasks remove_masks_sse2(const char16_t* p) {
    RemoveMasks m;
    const auto bits = [](__m128i a, __m128i b) {
        return std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b))));
    };
    const __m128i blanks = _mm_set1_epi16(blank);
    for (int g = 0; g < 64; g += 16) {
        const __m128i a = load(p + g);
        const __m128i b = load(p + g + 8);
        m.outside |= bits(in_set<breaks>(a), in_set<breaks>(b)) << g;
        m.blanks |= bits(_mm_cmpeq_epi16(a, blanks), _mm_cmpeq_epi16(b, blanks)) << g;
        m.joining |= bits(in_ranges(a, joining_ranges), in_ranges(b, joining_ranges)) << g;
        m.lows |= bits(surrogate_kind(a, 0xdc00), surrogate_kind(b, 0xdc00)) << g;
    }
    m.outside = ~m.outside;
    return m;
}
#endif

#if defined(TOVREL_WIDE_PATH)
template <LineBreaks breaks>
TOVREL_WIDE __attribute__((noinline)) RemoveMasks remove_masks_wide(const char16_t* p) {
    RemoveMasks m;
    for (int g = 0; g < 64; g += 32) {
        const __m512i v = _mm512_loadu_si512(p + g);
        m.outside |= std::uint64_t(static_cast<std::uint32_t>(~in_set_wide<breaks>(v))) << g;
        m.blanks |= std::uint64_t(_mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(blank))) << g;
        m.joining |= std::uint64_t(in_ranges_wide(v, joining_ranges)) << g;
        m.lows |= std::uint64_t(surrogates_wide(v, 0xdc00)) << g;
    }
    return m;
}
#endif

template <LineBreaks breaks> RemoveMasks remove_masks(const char16_t* p) {
#if defined(TOVREL_WIDE_PATH)
    if (wide_enabled)
        return remove_masks_wide<breaks>(p);
#endif
#if defined(TOVREL_SSE2)
    return remove_masks_sse2<breaks>(p);
#else
    return remove_masks_plain<breaks>(p);
#endif
}

// Writes remove_tovrel's units for the `units` (at most 64) at text[k] to
// out, and returns their number; `quiet` tells whether no unit may join a
// character among the last eight written and the two after them.
template <LineBreaks breaks>
std::size_t remove_window(const char16_t* text, std::size_t n, std::size_t k, std::size_t units,
                          char16_t* out, bool& quiet) {
    RemoveMasks m;
    if (k + 64 <= n) {
        m = remove_masks<breaks>(text + k);
    } else {
        char16_t padded[64];
        for (std::size_t i = 0; i < 64; ++i)
            padded[i] = k + i < n ? text[k + i] : u'a';
        m = remove_masks<breaks>(padded);
    }
    quiet = units >= 8 && ((m.joining >> (units - 8)) & 0x3ff) == 0;
    const std::uint64_t written = units == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << units) - 1;
    const auto bit = [](bool b) { return b ? std::uint64_t(1) : 0; };
    // Units of code points that start with a joining unit, the one before
    // the window and the one after it included.
    const std::uint64_t joining =
        m.joining | (m.lows & ((m.joining << 1) | bit(k > 0 && may_join(text[k - 1]))));
    const std::uint64_t joining_before =
        (joining << 1) | bit(k > 0 && joining_code_point_unit(text, k - 1));
    const std::uint64_t joining_before2 =
        (joining_before << 1) | bit(k > 1 && joining_code_point_unit(text, k - 2));
    const std::uint64_t joining_after =
        (joining >> 1) | (bit(k + 64 < n && may_join(text[k + 64])) << 63);
    const std::uint64_t outside_before =
        (m.outside << 1) | bit(k > 0 && !passes_through<breaks>(text[k - 1]));
    const std::uint64_t near =
        m.blanks & (joining_before | joining_before2 | joining_after) & written;
    std::uint64_t drop = m.blanks & outside_before & ~near & written;
    for (std::uint64_t c = near; c != 0; c &= c - 1) {
        const int i = __builtin_ctzll(c);
        drop |= bit(drops_blank_at<breaks>(text, n, k + static_cast<std::size_t>(i))) << i;
    }
    return pack_units(text + k, units, drop, out);
}

// Walks a text in order, writing one transform's result: by the local rules
// while no unit that may join a cluster is near, by the masks of
// cluster_masks.h a window of units at a time around such units. The caller
// hands it the text a piece at a time; the masks' carries hold what a piece's
// end leaves to the next.
template <Kind kind, LineBreaks breaks> class Walker {
public:
    Walker(std::u16string_view text)
        : text(text.data()), n(text.size()), k(leading_blanks(text.data(), text.size())) {}

    std::size_t position() const { return k; }

    // Writes the result for the text from position() to end into out, which
    // needs room for twice the units (as many for remove_tovrel), and returns
    // the number of units written.
    std::size_t step(std::size_t end, char16_t* out) {
        std::size_t o = 0;
        while (k < end) {
            if (!in_masks) {
                // The local rules' choice for a unit holds while the two
                // units after it cannot join a cluster: the next character
                // is then one code point, and a blank there stands alone.
                const std::size_t look_to = std::min(n, end + 3);
                bool marks = false;
                const std::size_t joining = first_needing_rules(text, n, k, look_to, marks);
                std::size_t p = end;
                if (joining < look_to) {
                    p = joining >= k + 2 ? joining - 2 : k;
                    // The masks start where a character starts, before the
                    // marks the local rules would have joined to it.
                    while (p > k && (splits_character(p) || extender_at(text, n, p) != 0))
                        --p;
                }
                o += local(k, p, out + o, marks);
                k = p;
                if (joining == look_to)
                    break;
                start_masks();
            }
            if (masked(end, out, o))
                in_masks = false;
        }
        return o;
    }

private:
    std::size_t local(std::size_t begin, std::size_t end, char16_t* out, bool marks) const {
        if (begin == end)
            return 0;
        if constexpr (kind == Kind::add)
            return marks ? expand<breaks, true>(text, n, begin, end, out)
                         : expand<breaks, false>(text, n, begin, end, out);
        else
            return compact<breaks>(text, begin, end, out);
    }

    bool splits_character(std::size_t p) const {
        return (is_high_surrogate(text[p - 1]) && is_low_surrogate(text[p])) ||
               (text[p - 1] == u'\r' && text[p] == u'\n');
    }

    // k starts a character, and no unit before a character's start affects
    // where that character ends. Add-space's blank after the character before
    // k was the local rules' to write; that character is a unit alone for
    // remove-space's drop of a blank at k.
    void start_masks() {
        in_masks = true;
        carried = cluster_masks::Carry{};
        carried.outside = k > 0 && !passes_through<breaks>(text[k - 1]);
    }

    // Writes the result a window at a time from k to end at most; true when a
    // window ends in eight units, and has two more after them, none of which
    // may join a character: the character before k is then one code point
    // (or CR LF), nothing carries past it, and the local rules may take over
    // at k, as they may take any text up to a joining unit. Each window is read two units past what
    // it writes, so that whether a character starts at either of them is known.
    bool masked(std::size_t end, char16_t* out, std::size_t& o) {
        using namespace cluster_masks;
        constexpr bool paragraphs = breaks == LineBreaks::paragraph_separator;
        const bool wide = wide_vector_path_enabled();
        if constexpr (kind == Kind::remove) {
            // Remove-space needs no character starts, only the neighbours
            // of each blank.
            while (k < end) {
                const std::size_t units = std::min<std::size_t>(end - k, 64);
                bool quiet = false;
                o += remove_window<breaks>(text, n, k, units, out + o, quiet);
                k += units;
                if (quiet)
                    return true;
            }
            return false;
        }
        while (k < end) {
            Window w;
            analyze<paragraphs>(text, n, k, carried, w, wide);
            const std::size_t units = std::min(end - k, window - 2);
            const std::uint64_t written = (std::uint64_t(1) << units) - 1;
            const std::uint64_t next = w.starts >> 1;
            if constexpr (kind == Kind::add) {
                // After a character outside the set, unless the next is a
                // blank, or the blank would join either: after a prepended
                // mark, before a mark that stands alone after a control
                // character. None after the text's last unit.
                const std::uint64_t next_is_blank = (w.blanks >> 1) & (w.starts >> 2);
                const std::uint64_t insert = w.outside & next & ~next_is_blank & ~w.prepend &
                                             ~(w.joins_blank >> 1) & (w.valid >> 1) & written;
                o += spread_units(text + k, units, insert, out + o);
            } else {
                // A blank that is a character of its own, after a character
                // outside the set.
                const std::uint64_t after_outside = (w.outside << 1) | (carried.outside ? 1 : 0);
                const std::uint64_t drop = w.blanks & w.starts & next & after_outside & written;
                o += pack_units(text + k, units, drop, out + o);
            }
            carried = carry(w, static_cast<int>(units) - 1);
            k += units;
            if (units >= 8 && ((w.looked_up >> (units - 8)) & 0x3ff) == 0)
                return true;
        }
        return false;
    }

    const char16_t* text;
    std::size_t n;
    std::size_t k; // where the walk goes on
    bool in_masks = false;
    // In the masks: what the units before k leave to the window at k.
    cluster_masks::Carry carried;
};

// Remove-space can make one character of two: dropping the blank between two
// lone halves of a surrogate pair makes them a pair. Where that pair starts
// the result and is a mark, the last of the leading blanks carries it and so
// stays, as the first character of the result.
bool needs_leading_blank(Kind kind, std::size_t skipped, const char16_t* out, std::size_t length) {
    return kind == Kind::remove && skipped > 0 && length > 1 && is_high_surrogate(out[0]) &&
           joins_blank_before(out, length, 0);
}

template <Kind kind, LineBreaks breaks> std::size_t into(std::u16string_view text, char16_t* out) {
    Walker<kind, breaks> walk(text);
    const std::size_t skipped = walk.position();
    std::size_t o = walk.step(text.size(), out);
    if (needs_leading_blank(kind, skipped, out, o)) {
        // The blanks skipped leave room for it.
        std::copy_backward(out, out + o, out + o + 1);
        out[0] = blank;
        ++o;
    }
    return without_trailing_character_blanks(out, o);
}

// std::u16string can only be given a length by writing every unit of it, so
// the result is made in blocks that stay in the cache and appended to a string
// whose room was reserved once: no unit is written twice to main memory, and
// pages of the worst-case reservation that the result never reaches are never
// touched.
constexpr std::size_t block = 4096;

template <Kind kind> std::u16string in_blocks(std::u16string_view text, std::size_t room) {
    std::u16string out;
    out.reserve(room);
    Walker<kind, LineBreaks::cr_lf> walk(text);
    const std::size_t skipped = walk.position();
    // A block may end a unit late so that it never ends inside a character
    // made of a surrogate pair or CR LF.
    std::vector<char16_t> buffer(2 * block + 8);
    const std::size_t n = text.size();
    while (walk.position() < n) {
        std::size_t e = std::min(walk.position() + block, n);
        if (e < n && (is_high_surrogate(text[e - 1]) || text[e - 1] == u'\r'))
            ++e;
        // Nor before a mark the local rules join to the character before it.
        if (e < n)
            e += extender_at(text.data(), n, e);
        out.append(buffer.data(), walk.step(e, buffer.data()));
    }
    if (needs_leading_blank(kind, skipped, out.data(), out.size()))
        out.insert(out.begin(), blank);
    out.resize(without_trailing_character_blanks(out.data(), out.size()));
    return out;
}

// A cut at p between two characters where no unit within three of p may join
// a cluster: the local rules hold there, so each side is transformed as in the
// whole text, and add-space would put a blank after unit p - 1 exactly when it
// is outside the pass-through set.
bool quiet_cut(const char16_t* text, std::size_t n, std::size_t p) {
    if (p < 3 || p + 3 > n || text[p - 1] == blank || text[p] == blank)
        return false;
    if ((is_high_surrogate(text[p - 1]) && is_low_surrogate(text[p])) ||
        (text[p - 1] == u'\r' && text[p] == u'\n'))
        return false;
    return first_may_join_scalar(text, p - 3, p + 3) == p + 3;
}

// Where joining units are everywhere (Thai, Devanagari, text thick with
// combining marks), the cut goes at a character boundary from the break
// iterator, and whether add-space puts a blank there is read from the
// transform of the character before and the two after it. A boundary next to
// a regional indicator is passed over: a flag's halves are paired from the
// start of their run, which the piece after the cut would not see.
PieceCut cut_at_boundary(const char16_t* text, std::size_t n, std::size_t limit) {
    const auto regional_indicator_near = [&](std::size_t at) {
        const std::size_t from = at >= 2 ? at - 2 : 0;
        for (std::size_t i = from; i + 1 < n && i < at + 2; ++i)
            if (text[i] == 0xd83c && text[i + 1] >= 0xdde6 && text[i + 1] <= 0xddff)
                return true;
        return false;
    };
    // The boundaries up to the limit and two past it; the piece starts at one.
    std::vector<std::size_t> ends{0};
    limit = std::min(limit, n);
    std::size_t past = 0;
    for (std::size_t i = 0; i < n && past < 3;) {
        i = character_end(text, n, i);
        ends.push_back(i);
        if (i >= limit)
            ++past;
    }
    // The last boundary before the limit, as the search goes backwards from it.
    std::size_t k = ends.size() - 1;
    while (k > 0 && ends[k] >= limit)
        --k;
    PieceCut cut;
    for (int tries = 0; k > 0 && tries < 4096; ++tries, --k) {
        const std::size_t at = ends[k];
        if (text[at - 1] == blank || at >= n || text[at] == blank || regional_indicator_near(at))
            continue;
        if (k + 2 >= ends.size() || ends[k + 2] >= n)
            continue;
        const std::size_t before = ends[k - 1];
        const std::size_t third = ends[k + 2];
        const std::size_t first_length = at - before;
        const std::u16string seam = tovrel(std::u16string_view(text + before, third - before));
        cut.end = at;
        cut.blank_after = seam.size() > first_length && seam[first_length] == blank;
        return cut;
    }
    return {};
}

} // namespace

std::u16string tovrel(std::u16string_view text) {
    return in_blocks<Kind::add>(text, tovrel_room(text.size()));
}

std::u16string remove_tovrel(std::u16string_view text) {
    return in_blocks<Kind::remove>(text, remove_tovrel_room(text.size()));
}

std::size_t tovrel_into(std::u16string_view text, char16_t* out, LineBreaks breaks) {
    return breaks == LineBreaks::cr_lf
               ? into<Kind::add, LineBreaks::cr_lf>(text, out)
               : into<Kind::add, LineBreaks::paragraph_separator>(text, out);
}

std::size_t remove_tovrel_into(std::u16string_view text, char16_t* out, LineBreaks breaks) {
    return breaks == LineBreaks::cr_lf
               ? into<Kind::remove, LineBreaks::cr_lf>(text, out)
               : into<Kind::remove, LineBreaks::paragraph_separator>(text, out);
}

bool wide_vector_path_supported() {
#if defined(TOVREL_WIDE_PATH)
    return wide_supported();
#else
    return false;
#endif
}

bool wide_vector_path_enabled() {
#if defined(TOVREL_WIDE_PATH)
    return wide_enabled;
#else
    return false;
#endif
}

void allow_wide_vector_path([[maybe_unused]] bool allowed) {
#if defined(TOVREL_WIDE_PATH)
    wide_enabled = allowed && wide_supported();
#endif
}

PieceCut cut_long_line(std::u16string_view text, std::size_t limit) {
    const std::size_t n = text.size();
    const std::size_t top = std::min(limit, n);
    // A quiet place is nearly always close to the end of the piece; where
    // none is near, the break iterator finds one.
    const std::size_t bottom = top / 2;
    for (std::size_t p = top; p > bottom; --p)
        if (quiet_cut(text.data(), n, p))
            return {p, !passes_through<LineBreaks::cr_lf>(text[p - 1])};
    return cut_at_boundary(text.data(), n, top);
}
