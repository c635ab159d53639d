#pragma once

// The joining-unit tests of joining_units.h a vector at a time: 128-bit SSE2,
// which every x86-64 machine and WebAssembly have, and AVX-512 with VBMI2
// where the machine has it. Only tovrel.cpp includes this.

#include "joining_units.h"

namespace tovrel_units {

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

inline bool wide_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

inline bool wide_enabled = wide_supported();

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

} // namespace tovrel_units
