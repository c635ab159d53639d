#include "tovrel.h"
#include "vector_path.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define TOVREL_WIDE_PATH 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// Both transforms are local rules over code units, which is what lets them run
// a vector of units at a time:
// - tovrel puts a blank after unit k when k is outside the pass-through set,
//   unit k + 1 exists and is no blank, and units k and k + 1 are not the two
//   halves of a surrogate pair. (After the last unit it would put one too, but
//   the end strip takes it away again, so it is never written.)
// - remove_tovrel drops unit k when it is a blank and unit k - 1 is outside the
//   set; the low half of a pair is outside the set like the pair itself.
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

template <LineBreaks breaks>
inline bool blank_after(const char16_t* text, std::size_t n, std::size_t k) {
    if (k + 1 >= n || passes_through<breaks>(text[k]))
        return false;
    const char16_t next = text[k + 1];
    return next != blank && !(is_high_surrogate(text[k]) && is_low_surrogate(next));
}

#if defined(__SSE2__)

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

template <LineBreaks breaks>
TOVREL_WIDE void expand_wide(const char16_t* text, std::size_t vector_end, std::size_t& k,
                             char16_t*& out) {
    const __m512i blanks = _mm512_set1_epi16(blank);
    // Thirty-two units are checked at a time; a stretch that needs no blank,
    // as most of a Latin text does, is stored as it is.
    while (k + 32 <= vector_end) {
        const __m512i v = _mm512_loadu_si512(text + k);
        const __m512i next = _mm512_loadu_si512(text + k + 1);
        const __mmask32 keep = in_set_wide<breaks>(v) | _mm512_cmpeq_epi16_mask(next, blanks) |
                               (surrogates_wide(v, 0xd800) & surrogates_wide(next, 0xdc00));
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
        const __mmask32 keep = in_set_wide<breaks>(v) | _mm512_cmpeq_epi16_mask(next, blanks) |
                               (surrogates_wide(v, 0xd800) & surrogates_wide(next, 0xdc00));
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

#endif

// Writes tovrel's units for text[begin, end) to out, reading the units around
// the range as its neighbours; out needs room for 2 * (end - begin) units.
template <LineBreaks breaks>
std::size_t expand(const char16_t* text, std::size_t n, std::size_t begin, std::size_t end,
                   char16_t* out) {
    std::size_t k = begin;
    std::size_t o = 0;
    // The unit after a vector is read too, so a vector never ends the text.
    const std::size_t vector_end = std::min(end, n - 1);
#if defined(TOVREL_WIDE_PATH)
    if (wide_enabled) {
        char16_t* p = out + o;
        expand_wide<breaks>(text, vector_end, k, p);
        o = static_cast<std::size_t>(p - out);
    }
#endif
#if defined(__SSE2__)
    const __m128i blanks = _mm_set1_epi16(blank);
    while (k + lanes <= vector_end) {
        const __m128i v = load(text + k);
        const __m128i next = load(text + k + 1);
        const __m128i keep =
            _mm_or_si128(_mm_or_si128(in_set<breaks>(v), _mm_cmpeq_epi16(next, blanks)),
                         _mm_and_si128(surrogate_kind(v, 0xd800), surrogate_kind(next, 0xdc00)));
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
        o += 1 + blank_after<breaks>(text, n, k);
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
#if defined(__SSE2__)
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

template <LineBreaks breaks> std::size_t tovrel_into(std::u16string_view text, char16_t* out) {
    const std::size_t o =
        expand<breaks>(text.data(), text.size(), leading_blanks(text), text.size(), out);
    return without_trailing_blanks(out, o);
}

template <LineBreaks breaks>
std::size_t remove_tovrel_into(std::u16string_view text, char16_t* out) {
    const std::size_t o = compact<breaks>(text.data(), leading_blanks(text), text.size(), out);
    return without_trailing_blanks(out, o);
}

// std::u16string can only be given a length by writing every unit of it, so
// the result is made in blocks that stay in the cache and appended to a string
// whose room was reserved once: no unit is written twice to main memory, and
// pages of the worst-case reservation that the result never reaches are never
// touched.
constexpr std::size_t block = 4096;

template <class Step>
std::u16string in_blocks(std::u16string_view text, std::size_t room, Step step) {
    std::u16string out;
    const std::size_t begin = leading_blanks(text);
    out.reserve(room);
    char16_t buffer[2 * block];
    for (std::size_t b = begin; b < text.size(); b += block) {
        const std::size_t e = std::min(b + block, text.size());
        out.append(buffer, step(b, e, buffer));
    }
    out.resize(without_trailing_blanks(out.data(), out.size()));
    return out;
}

} // namespace

std::u16string tovrel(std::u16string_view text) {
    return in_blocks(text, tovrel_room(text.size()),
                     [text](std::size_t b, std::size_t e, char16_t* buffer) {
                         return expand<LineBreaks::cr_lf>(text.data(), text.size(), b, e, buffer);
                     });
}

std::u16string remove_tovrel(std::u16string_view text) {
    return in_blocks(text, remove_tovrel_room(text.size()),
                     [text](std::size_t b, std::size_t e, char16_t* buffer) {
                         return compact<LineBreaks::cr_lf>(text.data(), b, e, buffer);
                     });
}

std::size_t tovrel_into(std::u16string_view text, char16_t* out, LineBreaks breaks) {
    return breaks == LineBreaks::cr_lf ? tovrel_into<LineBreaks::cr_lf>(text, out)
                                       : tovrel_into<LineBreaks::paragraph_separator>(text, out);
}

std::size_t remove_tovrel_into(std::u16string_view text, char16_t* out, LineBreaks breaks) {
    return breaks == LineBreaks::cr_lf
               ? remove_tovrel_into<LineBreaks::cr_lf>(text, out)
               : remove_tovrel_into<LineBreaks::paragraph_separator>(text, out);
}

bool wide_vector_path_supported() {
#if defined(TOVREL_WIDE_PATH)
    return wide_supported();
#else
    return false;
#endif
}

void allow_wide_vector_path([[maybe_unused]] bool allowed) {
#if defined(TOVREL_WIDE_PATH)
    wide_enabled = allowed && wide_supported();
#endif
}
