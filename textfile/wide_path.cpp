#include "wide_path.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define TEXTFILE_WIDE_PATH 1
#define TEXTFILE_WIDE                                                                              \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt")))
#endif

namespace textfile {

#if defined(TEXTFILE_WIDE_PATH)

bool wide_codecs_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

#else

bool wide_codecs_supported() {
    return false;
}

#endif

namespace detail {
bool wide_codecs = wide_codecs_supported();
}

void allow_wide_codecs(bool allowed) {
    detail::wide_codecs = allowed && wide_codecs_supported();
}

namespace detail {

#if defined(TEXTFILE_WIDE_PATH)

namespace {

// The halves of a vector; the plain casts and extracts leave lanes undefined,
// which GCC then warns of.
TEXTFILE_WIDE inline __m256i low_half(__m512i v) {
    return _mm512_maskz_extracti64x4_epi64(0xff, v, 0);
}

TEXTFILE_WIDE inline __m512i bytes(int value) {
    return _mm512_set1_epi8(static_cast<char>(value));
}

TEXTFILE_WIDE inline __m512i units(int value) {
    return _mm512_set1_epi16(static_cast<short>(value));
}

// Thirty-two characters from their first, second and third bytes, each
// widened to sixteen bits; an ASCII character is its first byte alone.
TEXTFILE_WIDE inline __m512i join(__m256i first, __m256i second, __m256i third) {
    const __m512i b0 = _mm512_maskz_cvtepu8_epi16(0xffffffff, first);
    const __m512i b1 = _mm512_maskz_cvtepu8_epi16(0xffffffff, second);
    const __m512i b2 = _mm512_maskz_cvtepu8_epi16(0xffffffff, third);
    const __m512i three = _mm512_or_si512(
        _mm512_or_si512(_mm512_maskz_slli_epi16(0xffffffff, _mm512_and_si512(b0, units(0x0f)), 12),
                        _mm512_maskz_slli_epi16(0xffffffff, _mm512_and_si512(b1, units(0x3f)), 6)),
        _mm512_and_si512(b2, units(0x3f)));
    return _mm512_mask_blend_epi16(_mm512_cmplt_epu16_mask(b0, units(0x80)), three, b0);
}

} // namespace

TEXTFILE_WIDE void utf8_to_utf16_wide(const char*& p, const char* limit, const char* end,
                                      char16_t*& o, std::size_t& lines) {
    while (end - p >= 66 && limit - p >= 64) {
        const __m512i b0 = _mm512_loadu_si512(p);
        const __mmask64 high = _mm512_movepi8_mask(b0);
        const __mmask64 line_feeds = _mm512_cmpeq_epi8_mask(b0, bytes('\n'));
        if (high == 0) {
            lines += _mm_popcnt_u64(line_feeds);
            _mm512_storeu_si512(o, _mm512_maskz_cvtepu8_epi16(0xffffffff, low_half(b0)));
            _mm512_storeu_si512(
                o + 32, _mm512_maskz_cvtepu8_epi16(0xffffffff,
                                                   _mm512_maskz_extracti64x4_epi64(0xff, b0, 1)));
            p += 64;
            o += 64;
            continue;
        }
        const __mmask64 cont =
            _mm512_cmpeq_epi8_mask(_mm512_and_si512(b0, bytes(0xc0)), bytes(0x80));
        const __mmask64 lead =
            _mm512_cmpeq_epi8_mask(_mm512_and_si512(b0, bytes(0xf0)), bytes(0xe0));
        if ((~high | cont | lead) != ~std::uint64_t{0})
            return; // two- or four-byte sequences, or bytes that start nothing
        // A character that the block cuts waits for the next block.
        const unsigned length = (lead >> 62 & 1) ? 62 : (lead >> 63) ? 63 : 64;
        const std::uint64_t in =
            length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
        // Every lead that starts a character here has its two continuation
        // bytes, even where they lie past the characters taken, and there are
        // no others.
        const std::uint64_t wanted = (lead & in) << 1 | (lead & in) << 2;
        if ((cont & in) != (wanted & in) || (wanted & ~cont) != 0)
            return;
        // E0 must go on with A0 or more (no overlong forms), ED with less
        // (no surrogates).
        const __m512i b1 = _mm512_loadu_si512(p + 1);
        const __mmask64 low_second = _mm512_cmplt_epu8_mask(b1, bytes(0xa0));
        if (((_mm512_cmpeq_epi8_mask(b0, bytes(0xe0)) & low_second) |
             (_mm512_cmpeq_epi8_mask(b0, bytes(0xed)) & ~low_second)) &
            in)
            return;
        const __mmask64 starts = (~high | lead) & in;
        const __m512i b2 = _mm512_loadu_si512(p + 2);
        const __m512i c0 = _mm512_maskz_compress_epi8(starts, b0);
        const __m512i c1 = _mm512_maskz_compress_epi8(starts, b1);
        const __m512i c2 = _mm512_maskz_compress_epi8(starts, b2);
        _mm512_storeu_si512(o, join(low_half(c0), low_half(c1), low_half(c2)));
        const auto count = static_cast<unsigned>(_mm_popcnt_u64(starts));
        if (count > 32)
            _mm512_storeu_si512(o + 32, join(_mm512_maskz_extracti64x4_epi64(0xff, c0, 1),
                                             _mm512_maskz_extracti64x4_epi64(0xff, c1, 1),
                                             _mm512_maskz_extracti64x4_epi64(0xff, c2, 1)));
        lines += _mm_popcnt_u64(line_feeds & in);
        p += length;
        o += count;
    }
}

// Where one byte follows another, each half of the first byte and the high
// half of the second pick a set of the faults that pair may show; a fault is
// there when all three sets hold it. The pairs a lead byte starts must go on
// with a continuation byte; a continuation byte after a continuation byte is
// right only as the third or fourth byte of a sequence, which the bytes two
// and three back tell.
namespace fault {
constexpr char too_short = 1 << 0;  // a lead not followed by a continuation byte
constexpr char too_long = 1 << 1;   // a continuation byte after ASCII
constexpr char overlong_3 = 1 << 2; // E0 80..9F
constexpr char too_large = 1 << 3;  // F4 90..BF, F5..FF
constexpr char surrogate = 1 << 4;  // ED A0..BF
constexpr char overlong_2 = 1 << 5; // C0, C1
constexpr char overlong_4 = 1 << 6; // F0 80..8F, and F5..FF 80..8F
constexpr char two_continuations = char(1 << 7);
constexpr char lead = too_short | too_long | two_continuations; // any byte that must be followed
} // namespace fault

TEXTFILE_WIDE inline __m512i table(char b0, char b1, char b2, char b3, char b4, char b5, char b6,
                                   char b7, char b8, char b9, char b10, char b11, char b12,
                                   char b13, char b14, char b15) {
    return _mm512_maskz_broadcast_i32x4(0xffff, _mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8,
                                                              b9, b10, b11, b12, b13, b14, b15));
}

// The 64 bytes that end k bytes before p; those before `begin` are taken as
// ASCII, which no following byte depends on.
TEXTFILE_WIDE inline __m512i before(const char* begin, const char* p, int k) {
    const std::ptrdiff_t have = p - begin;
    if (have >= k)
        return _mm512_loadu_si512(p - k);
    return _mm512_maskz_loadu_epi8(~std::uint64_t{0} << (k - have), p - k);
}

TEXTFILE_WIDE void check_utf8_wide(const char* begin, const char*& p, const char* end,
                                   std::size_t& lines) {
    using namespace fault;
    const __m512i first_high =
        table(too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
              two_continuations, two_continuations, two_continuations, two_continuations,
              too_short | overlong_2, too_short, too_short | overlong_3 | surrogate,
              too_short | too_large | overlong_4);
    const __m512i first_low = table(
        lead | overlong_3 | overlong_2 | overlong_4, lead | overlong_2, lead, lead,
        lead | too_large, lead | too_large | overlong_4, lead | too_large | overlong_4,
        lead | too_large | overlong_4, lead | too_large | overlong_4, lead | too_large | overlong_4,
        lead | too_large | overlong_4, lead | too_large | overlong_4, lead | too_large | overlong_4,
        lead | too_large | overlong_4 | surrogate, lead | too_large | overlong_4,
        lead | too_large | overlong_4);
    constexpr char continuation = too_long | overlong_2 | two_continuations;
    const __m512i second_high =
        table(too_short, too_short, too_short, too_short, too_short, too_short, too_short,
              too_short, continuation | overlong_3 | overlong_4,
              continuation | overlong_3 | too_large, continuation | surrogate | too_large,
              continuation | surrogate | too_large, too_short, too_short, too_short, too_short);
    const __m512i low_half = bytes(0x0f);
    while (end - p >= 64) {
        const __m512i b = _mm512_loadu_si512(p);
        const __m512i b1 = before(begin, p, 1);
        const __m512i faults = _mm512_and_si512(
            _mm512_and_si512(_mm512_shuffle_epi8(
                                 first_high, _mm512_and_si512(_mm512_srli_epi16(b1, 4), low_half)),
                             _mm512_shuffle_epi8(first_low, _mm512_and_si512(b1, low_half))),
            _mm512_shuffle_epi8(second_high, _mm512_and_si512(_mm512_srli_epi16(b, 4), low_half)));
        // 0x80 and more where the byte two back is E0..FF or three back F0..FF.
        const __m512i third_or_fourth =
            _mm512_or_si512(_mm512_subs_epu8(before(begin, p, 2), bytes(0xe0 - 0x80)),
                            _mm512_subs_epu8(before(begin, p, 3), bytes(0xf0 - 0x80)));
        const __m512i wrong =
            _mm512_xor_si512(_mm512_and_si512(third_or_fourth, bytes(0x80)), faults);
        if (_mm512_test_epi8_mask(wrong, wrong))
            break;
        lines += static_cast<std::size_t>(_mm_popcnt_u64(_mm512_cmpeq_epi8_mask(b, bytes('\n'))));
        p += 64;
    }
    // Back to the lead of a character that goes on past p: the checks of its
    // later bytes were not made.
    const char* lead_at = p;
    while (lead_at > begin && p - lead_at < 3 &&
           (static_cast<unsigned char>(lead_at[-1]) & 0xc0) == 0x80)
        --lead_at;
    if (lead_at > begin) {
        const auto c = static_cast<unsigned char>(lead_at[-1]);
        const std::ptrdiff_t length = c < 0xc0 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        if (lead_at - 1 + length > p)
            p = lead_at - 1;
    }
}

TEXTFILE_WIDE void utf16_to_utf8_wide(const char16_t*& p, const char16_t* end, char*& o) {
    while (end - p >= 32) {
        const __m512i v = _mm512_loadu_si512(p);
        const __mmask32 ascii = _mm512_cmplt_epu16_mask(v, units(0x80));
        if (ascii == 0xffffffff) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                                _mm512_maskz_cvtepi16_epi8(0xffffffff, v));
            p += 32;
            o += 32;
            continue;
        }
        const __mmask32 three = _mm512_cmpge_epu16_mask(v, units(0x800));
        const __mmask32 surrogate =
            _mm512_cmpeq_epi16_mask(_mm512_and_si512(v, units(0xf800)), units(0xd800));
        if ((ascii | three) != 0xffffffff || surrogate != 0)
            return;
        for (int half = 0; half < 2; ++half) {
            const __m512i w = _mm512_maskz_cvtepu16_epi32(
                0xffff, half == 0 ? low_half(v) : _mm512_maskz_extracti64x4_epi64(0xff, v, 1));
            const auto lanes = static_cast<std::uint32_t>(half == 0 ? ascii & 0xffff : ascii >> 16);
            const __m512i b0 =
                _mm512_or_si512(_mm512_maskz_srli_epi32(0xffff, w, 12), _mm512_set1_epi32(0xe0));
            const __m512i b1 = _mm512_or_si512(
                _mm512_and_si512(_mm512_maskz_srli_epi32(0xffff, w, 6), _mm512_set1_epi32(0x3f)),
                _mm512_set1_epi32(0x80));
            const __m512i b2 = _mm512_or_si512(_mm512_and_si512(w, _mm512_set1_epi32(0x3f)),
                                               _mm512_set1_epi32(0x80));
            const __m512i three_bytes =
                _mm512_or_si512(_mm512_or_si512(b0, _mm512_maskz_slli_epi32(0xffff, b1, 8)),
                                _mm512_maskz_slli_epi32(0xffff, b2, 16));
            const __m512i packed =
                _mm512_mask_blend_epi32(static_cast<__mmask16>(lanes), three_bytes, w);
            // Each lane keeps its first byte, and the next two unless it is ASCII.
            const std::uint64_t wide = _pdep_u64(~lanes & 0xffff, 0x2222222222222222ULL);
            const __mmask64 keep = 0x1111111111111111ULL | wide | wide << 1;
            _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, packed));
            o += _mm_popcnt_u64(keep);
        }
        p += 32;
    }
}

#else

void utf8_to_utf16_wide(const char*&, const char*, const char*, char16_t*&, std::size_t&) {}
void check_utf8_wide(const char*, const char*&, const char*, std::size_t&) {}
void utf16_to_utf8_wide(const char16_t*&, const char16_t*, char*&) {}

#endif

} // namespace detail
} // namespace textfile
