#include "tovrel.h"
#include "clusters.h"
#include "vector_path.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cluster_masks.h"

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

std::size_t leading_blanks(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == blank)
        ++i;
    return i;
}

std::size_t without_trailing_blanks(const char16_t* out, std::size_t length) {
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

std::size_t first_may_join_scalar(const char16_t* text, std::size_t k, std::size_t end) {
    while (k < end && !may_join(text[k]))
        ++k;
    return k;
}

// The same for the units whose character the rules of clusters.h must find:
// joining units but the ones the local rules take (taken_locally), which
// set `marks`.
std::size_t first_needing_rules_scalar(const char16_t* text, std::size_t n, std::size_t k,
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

#if defined(TOVREL_SSE2)

template <LineBreaks breaks> inline __m128i in_set(__m128i v) {
    // One signed comparison covers blank to tilde: shifting the range down to
    // the bottom of the signed scale makes the unsigned test a signed one.
    const __m128i shifted = _mm_add_epi16(v, _mm_set1_epi16(static_cast<short>(0x8000 - 0x20)));
    __m128i in = _mm_cmplt_epi16(shifted, _mm_set1_epi16(static_cast<short>(-0x8000 + 0x5f)));
    in = _mm_or_si128(in, _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r')));
    in = _mm_or_si128(in, _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\n')));
    if constexpr (breaks == LineBreaks::paragraph_separator)
        in = _mm_or_si128(
            in, _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(paragraph_separator))));
    return in;
}

inline __m128i equals(__m128i v, char16_t c) {
    return _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(c)));
}

inline __m128i surrogate_kind(__m128i v, char16_t kind) {
    return equals(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xfc00))), kind);
}

inline __m128i load(const char16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store(char16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Units 0, 2, 4 and 6 of v, in the low half.
inline __m128i even_units(__m128i v) {
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 0, 2, 0));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 0, 2, 0));
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
}

constexpr std::size_t lanes = 8;
// _mm_movemask_epi8 gives two bits per unit.
constexpr int every_unit = 0xffff;
constexpr int odd_units = 0xcccc;
constexpr int even_units_mask = 0x3333;

// Units of v in the given ranges, as a lane mask.
template <std::size_t count> inline __m128i in_ranges(__m128i v, const UnitRange (&ranges)[count]) {
    __m128i hit = _mm_setzero_si128();
    for (const UnitRange& r : ranges) {
        // Unsigned v - first < end - first, made signed by moving both sides
        // down by 0x8000.
        const __m128i shifted = _mm_add_epi16(
            v, _mm_set1_epi16(static_cast<short>(static_cast<char16_t>(0x8000 - r.first))));
        hit = _mm_or_si128(
            hit, _mm_cmplt_epi16(shifted, _mm_set1_epi16(static_cast<short>(
                                              static_cast<char16_t>(0x8000 + (r.end - r.first))))));
    }
    return hit;
}

inline __m128i in_range(__m128i v, UnitRange r) {
    const UnitRange one[] = {r};
    return in_ranges(v, one);
}

// Units of `next` that start a mark that takes no blank before it, given the
// units after them.
inline __m128i extenders(__m128i next, __m128i after) {
    return _mm_or_si128(
        in_ranges(next, extender_ranges),
        _mm_or_si128(
            _mm_and_si128(equals(next, skin_tone_high), in_range(after, skin_tone_lows)),
            _mm_and_si128(equals(next, tag_high), _mm_or_si128(in_range(after, tag_lows),
                                                               in_range(after, selector_lows)))));
}

inline std::size_t first_needing_rules_sse2(const char16_t* text, std::size_t n, std::size_t k,
                                            std::size_t end, bool& marks) {
    while (k + lanes <= end) {
        const __m128i v = load(text + k);
        const __m128i latin = _mm_cmplt_epi16(_mm_xor_si128(v, _mm_set1_epi16(-0x8000)),
                                              _mm_set1_epi16(-0x8000 + 0x0300));
        if (_mm_movemask_epi8(latin) != every_unit &&
            _mm_movemask_epi8(in_ranges(v, common_ranges)) != every_unit) {
            if (const int mask = _mm_movemask_epi8(in_ranges(v, joining_ranges))) {
                const std::size_t at =
                    first_needing_rules_in<2>(text, n, k, static_cast<std::uint64_t>(mask), marks);
                if (at != npos)
                    return std::min(at, end);
            }
        }
        k += lanes;
    }
    return first_needing_rules_scalar(text, n, k, end, marks);
}

#endif

#if defined(TOVREL_WIDE_PATH)

// AVX-512 with VBMI2 spreads and packs sixteen-bit units under a mask, which
// takes a vector with any mix of units in one step instead of a unit at a
// time. Only machines that have it run this code.
#define TOVREL_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt")))

bool wide_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

bool wide_enabled = wide_supported();

template <LineBreaks breaks> TOVREL_WIDE inline __mmask32 in_set_wide(__m512i v) {
    __mmask32 in = _mm512_cmple_epu16_mask(_mm512_sub_epi16(v, _mm512_set1_epi16(0x20)),
                                           _mm512_set1_epi16(0x5e));
    in |= _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(u'\r'));
    in |= _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(u'\n'));
    if constexpr (breaks == LineBreaks::paragraph_separator)
        in |=
            _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(static_cast<short>(paragraph_separator)));
    return in;
}

TOVREL_WIDE inline __mmask32 surrogates_wide(__m512i v, char16_t kind) {
    return _mm512_cmpeq_epi16_mask(
        _mm512_and_si512(v, _mm512_set1_epi16(static_cast<short>(0xfc00))),
        _mm512_set1_epi16(static_cast<short>(kind)));
}

// Sixteen units in (the low ones of v), up to thirty-two out. Unit i goes to
// output slot i plus the number of blanks inserted before it; _pdep/_pext turn
// the insert mask into that slot mask, and the expand fills the remaining
// slots with blanks.
TOVREL_WIDE inline void spread16(__m512i v, std::uint32_t insert, char16_t*& out) {
    const std::uint32_t slots = 0x55555555u | _pdep_u32(insert, 0xaaaaaaaau);
    const std::uint32_t unit_slots = _pext_u32(0x55555555u, slots);
    _mm512_storeu_si512(out, _mm512_mask_expand_epi16(_mm512_set1_epi16(blank), unit_slots, v));
    out += 16 + _mm_popcnt_u32(insert);
}

TOVREL_WIDE inline __mmask32 in_range_wide(__m512i v, UnitRange r) {
    return _mm512_cmplt_epu16_mask(
        _mm512_sub_epi16(v, _mm512_set1_epi16(static_cast<short>(r.first))),
        _mm512_set1_epi16(static_cast<short>(r.end - r.first)));
}

// Units of `next` that start a mark that takes no blank before it, given the
// units after them.
TOVREL_WIDE inline __mmask32 extenders_wide(__m512i next, __m512i after) {
    __mmask32 hit = 0;
    for (const UnitRange& r : extender_ranges)
        hit |= in_range_wide(next, r);
    hit |= _mm512_cmpeq_epi16_mask(next, _mm512_set1_epi16(static_cast<short>(skin_tone_high))) &
           in_range_wide(after, skin_tone_lows);
    hit |= _mm512_cmpeq_epi16_mask(next, _mm512_set1_epi16(static_cast<short>(tag_high))) &
           (in_range_wide(after, tag_lows) | in_range_wide(after, selector_lows));
    return hit;
}

template <LineBreaks breaks, bool marks>
TOVREL_WIDE void expand_wide(const char16_t* text, std::size_t vector_end, std::size_t& k,
                             char16_t*& out) {
    const __m512i blanks = _mm512_set1_epi16(blank);
    // Thirty-two units are checked at a time; a stretch that needs no blank,
    // as most of a Latin text does, is stored as it is.
    while (k + 32 <= vector_end) {
        const __m512i v = _mm512_loadu_si512(text + k);
        const __m512i next = _mm512_loadu_si512(text + k + 1);
        __mmask32 keep = in_set_wide<breaks>(v) | _mm512_cmpeq_epi16_mask(next, blanks) |
                         (surrogates_wide(v, 0xd800) & surrogates_wide(next, 0xdc00));
        if constexpr (marks)
            keep |= extenders_wide(next, _mm512_loadu_si512(text + k + 2));
        const std::uint32_t insert = ~static_cast<std::uint32_t>(keep);
        if (insert == 0) {
            _mm512_storeu_si512(out, v);
            out += 32;
        } else {
            spread16(v, insert & 0xffff, out);
            spread16(_mm512_maskz_shuffle_i64x2(0xff, v, v, _MM_SHUFFLE(3, 2, 3, 2)), insert >> 16,
                     out);
        }
        k += 32;
    }
    while (k + 16 <= vector_end) {
        const __m512i v = _mm512_maskz_loadu_epi16(0xffff, text + k);
        const __m512i next = _mm512_maskz_loadu_epi16(0xffff, text + k + 1);
        __mmask32 keep = in_set_wide<breaks>(v) | _mm512_cmpeq_epi16_mask(next, blanks) |
                         (surrogates_wide(v, 0xd800) & surrogates_wide(next, 0xdc00));
        if constexpr (marks)
            keep |= extenders_wide(next, _mm512_maskz_loadu_epi16(0xffff, text + k + 2));
        spread16(v, ~static_cast<std::uint32_t>(keep) & 0xffff, out);
        k += 16;
    }
}

template <LineBreaks breaks>
TOVREL_WIDE void compact_wide(const char16_t* text, std::size_t end, std::size_t& k,
                              char16_t*& out) {
    constexpr std::size_t units = 32;
    const __m512i blanks = _mm512_set1_epi16(blank);
    while (k + units <= end) {
        const __m512i v = _mm512_loadu_si512(text + k);
        const __m512i before = _mm512_loadu_si512(text + k - 1);
        const __mmask32 drop = _mm512_cmpeq_epi16_mask(v, blanks) & ~in_set_wide<breaks>(before);
        // Packing in a register and storing the whole vector is much faster
        // than a compressing store, which goes unit by unit on some machines.
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(~drop, v));
        out += units - _mm_popcnt_u32(drop);
        k += units;
    }
}

template <std::size_t count>
TOVREL_WIDE inline __mmask32 in_ranges_wide(__m512i v, const UnitRange (&ranges)[count]) {
    __mmask32 hit = 0;
    for (const UnitRange& r : ranges)
        hit |= _mm512_cmplt_epu16_mask(
            _mm512_sub_epi16(v, _mm512_set1_epi16(static_cast<short>(r.first))),
            _mm512_set1_epi16(static_cast<short>(r.end - r.first)));
    return hit;
}

// taken_locally for the joining units `hit` of the thirty-two at text[k]
// (v), all at once: the ones the rules must take. Reads from two units
// before to one after the vector. Kept out of line, so that the scan's own
// loop keeps its constants in registers.
TOVREL_WIDE __attribute__((noinline)) __mmask32
needing_rules_wide(const char16_t* text, std::size_t k, __m512i v, __mmask32 hit) {
    const __m512i before = _mm512_loadu_si512(text + k - 1);
    const __m512i before2 = _mm512_loadu_si512(text + k - 2);
    const __m512i after = _mm512_loadu_si512(text + k + 1);
    // Which units before each may join: the vector's own, moved along.
    const __mmask32 joining_before = (hit << 1) | __mmask32(may_join(text[k - 1]));
    const __mmask32 joining_before2 =
        (hit << 2) | __mmask32(may_join(text[k - 2])) | (__mmask32(may_join(text[k - 1])) << 1);
    const __mmask32 plain =
        ~joining_before & ~_mm512_cmpeq_epi16_mask(before, _mm512_set1_epi16(blank)) &
        ~(surrogates_wide(before, 0xdc00) & surrogates_wide(before2, 0xd800) & joining_before2);
    __mmask32 marks = 0;
    for (const UnitRange& r : extender_ranges)
        marks |= in_range_wide(v, r);
    const __mmask32 skin_high =
        _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(static_cast<short>(skin_tone_high)));
    const __mmask32 skin = in_range_wide(after, skin_tone_lows);
    marks |= skin_high & skin;
    marks |= _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(static_cast<short>(tag_high))) &
             (in_range_wide(after, tag_lows) | in_range_wide(after, selector_lows));
    const __mmask32 pictographs = skin_high & surrogates_wide(after, 0xdc00) &
                                  ~in_range_wide(after, regional_indicator_lows) & ~skin;
    return hit & ~((marks & plain) | pictographs);
}

TOVREL_WIDE std::size_t first_needing_rules_wide(const char16_t* text, std::size_t n, std::size_t k,
                                                 std::size_t end, bool& marks) {
    while (k + 32 <= end) {
        const __m512i v = _mm512_loadu_si512(text + k);
        if (_mm512_cmpge_epu16_mask(v, _mm512_set1_epi16(0x0300)) &&
            in_ranges_wide(v, common_ranges) != 0xffffffffu) {
            if (const __mmask32 hit = in_ranges_wide(v, joining_ranges)) {
                if (k >= 2 && k + 33 <= n) {
                    const __mmask32 need = needing_rules_wide(text, k, v, hit);
                    marks |= (hit & ~need) != 0;
                    if (need != 0)
                        return std::min(k + static_cast<std::size_t>(__builtin_ctz(need)), end);
                } else {
                    const std::size_t at = first_needing_rules_in<1>(text, n, k, hit, marks);
                    if (at != npos)
                        return std::min(at, end);
                }
            }
        }
        k += 32;
    }
    return k;
}

#endif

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
    std::size_t i = leading_blanks(std::u16string_view(text, n));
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
