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
void utf16_to_utf8_wide(const char16_t*&, const char16_t*, char*&) {}

#endif

} // namespace detail
} // namespace textfile
