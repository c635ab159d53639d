#include "tovrel_utf8.h"
#include "clusters.h"
#include "vector_path.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TOVREL_UTF8_WIDE_PATH 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// The walk goes a character at a time (clusters.h finds where each ends) except
// in the two kinds of run nearly every text is made of, which go faster:
// - printable ASCII, CR and LF, which pass through untouched: found sixteen
//   bytes at a time (sixty-four with AVX-512) and copied whole;
// - characters of two or three bytes that stand alone (accented letters,
//   Greek, Cyrillic, typographic punctuation and currency signs, ideographs,
//   kana, full-width forms, CJK punctuation), each followed by a blank or not,
//   decided from the table without the general rules: with AVX-512 VBMI2 in
//   blocks of 64 bytes, otherwise a character at a time.
// Either run stops short of anything that might join a character, which the
// general walk then takes.

namespace {

using Byte = unsigned char;

constexpr bool passes_through(Byte b) {
    return (b >= 0x20 && b <= 0x7e) || b == '\r' || b == '\n';
}

// The code point starting at t[i], which must be valid UTF-8, and its length.
inline char32_t decode(const Byte* t, std::size_t i, std::size_t& length) {
    const Byte b = t[i];
    if (b < 0x80) {
        length = 1;
        return b;
    }
    if (b < 0xe0) {
        length = 2;
        return (char32_t(b & 0x1f) << 6) | (t[i + 1] & 0x3f);
    }
    if (b < 0xf0) {
        length = 3;
        return (char32_t(b & 0x0f) << 12) | (char32_t(t[i + 1] & 0x3f) << 6) | (t[i + 2] & 0x3f);
    }
    length = 4;
    return (char32_t(b & 0x07) << 18) | (char32_t(t[i + 1] & 0x3f) << 12) |
           (char32_t(t[i + 2] & 0x3f) << 6) | (t[i + 3] & 0x3f);
}

inline ClusterClass class_at(const Byte* t, std::size_t i) {
    std::size_t length = 0;
    return cluster_class(decode(t, i, length));
}

// t[i] is a blank that is a character of its own: nothing after it joins it.
inline bool lone_blank(const Byte* t, std::size_t n, std::size_t i) {
    return t[i] == ' ' && (i + 1 == n || t[i + 1] < 0x80 || !joins_blank(class_at(t, i + 1)));
}

// The class of the code point that ends just before t[end].
inline ClusterClass class_before(const Byte* t, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && (t[i] & 0xc0) == 0x80)
        --i;
    return class_at(t, i);
}

#if defined(TOVREL_UTF8_WIDE_PATH)
#define TOVREL_UTF8_WIDE __attribute__((target("avx512f,avx512bw")))

TOVREL_UTF8_WIDE std::size_t passing_run_wide(const Byte* t, std::size_t k, std::size_t n) {
    while (k + 64 <= n) {
        const __m512i v = _mm512_loadu_si512(t + k);
        const __mmask64 in = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(0x20)),
                                                    _mm512_set1_epi8(0x5e)) |
                             _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) |
                             _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
        if (~in)
            return k + static_cast<std::size_t>(__builtin_ctzll(~in));
        k += 64;
    }
    return k;
}

bool vbmi_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi");
}
const bool vbmi = vbmi_supported();

#define TOVREL_UTF8_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Bytes of v that lead an ideograph from U+4000 to U+9FFF.
TOVREL_UTF8_VBMI inline __mmask64 ideograph_leads(__m512i v) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(char(0xe4))),
                                  _mm512_set1_epi8(5));
}

// Sixteen ideographs at a time, each given its blank, while the seventeenth
// is an ideograph too (so nothing joins the sixteenth and no blank follows it).
TOVREL_UTF8_VBMI void spread_ideographs(const Byte* t, std::size_t n, std::size_t& k, Byte* out,
                                        std::size_t& o) {
    constexpr std::uint64_t leads = 0x0001249249249249ull; // bytes 0, 3, ... 48
    alignas(64) static constexpr Byte from[64] = {
        0,  1,  2,  0,  3,  4,  5,  0,  6,  7,  8,  0,  9,  10, 11, 0,  12, 13, 14, 0,  15, 16,
        17, 0,  18, 19, 20, 0,  21, 22, 23, 0,  24, 25, 26, 0,  27, 28, 29, 0,  30, 31, 32, 0,
        33, 34, 35, 0,  36, 37, 38, 0,  39, 40, 41, 0,  42, 43, 44, 0,  45, 46, 47, 0};
    const __m512i index = _mm512_load_si512(from);
    const __m512i blanks = _mm512_set1_epi8(' ');
    while (k + 64 <= n) {
        const __m512i v = _mm512_loadu_si512(t + k);
        if ((ideograph_leads(v) & leads) != leads)
            return;
        _mm512_storeu_si512(out + o, _mm512_mask_blend_epi8(
                                         0x8888888888888888ull,
                                         _mm512_maskz_permutexvar_epi8(~0ull, index, v), blanks));
        k += 48;
        o += 64;
    }
}

// Fifteen ideographs at a time, each with the blank after it dropped, while a
// sixteenth ideograph follows the last blank.
TOVREL_UTF8_VBMI void pack_ideographs(const Byte* t, std::size_t n, std::size_t& k, Byte* out,
                                      std::size_t& o) {
    constexpr std::uint64_t leads = 0x1111111111111111ull;  // bytes 0, 4, ... 60
    constexpr std::uint64_t blanks = 0x0888888888888888ull; // bytes 3, 7, ... 59
    alignas(64) static constexpr Byte from[64] = {
        0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28,
        29, 30, 32, 33, 34, 36, 37, 38, 40, 41, 42, 44, 45, 46, 48, 49, 50, 52, 53, 54, 56, 57,
        58, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    const __m512i index = _mm512_load_si512(from);
    while (k + 64 <= n) {
        const __m512i v = _mm512_loadu_si512(t + k);
        if ((ideograph_leads(v) & leads) != leads ||
            (_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) & blanks) != blanks)
            return;
        _mm512_storeu_si512(out + o, _mm512_maskz_permutexvar_epi8(~0ull, index, v));
        k += 60;
        o += 45;
    }
}

bool vbmi2_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}
const bool vbmi2 = vbmi2_supported();

#define TOVREL_UTF8_VBMI2                                                                          \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// Byte masks of 64 bytes of text: where characters of three bytes and of two
// bytes that stand alone start (ideographs, kana, CJK punctuation, full-width
// forms, accented letters, Greek, Cyrillic, typographic punctuation, currency
// signs), which bytes pass through, which are blanks; and the bytes themselves.
struct BlockMasks {
    std::uint64_t simple; // of three bytes
    std::uint64_t two;    // of two bytes
    std::uint64_t passing;
    std::uint64_t blanks;
    __m512i bytes;
};

TOVREL_UTF8_VBMI2 inline __mmask64 in(__m512i v, int first, int last) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(char(first))),
                                  _mm512_set1_epi8(char(last - first)));
}

TOVREL_UTF8_VBMI2 inline __mmask64 is(__m512i v, int value) {
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(value)));
}

constexpr std::uint64_t first_bits(std::ptrdiff_t count) {
    return count >= 64 ? ~std::uint64_t{0} : count <= 0 ? 0 : (std::uint64_t{1} << count) - 1;
}

// Which code points of two bytes stand alone, a bit each (bit c % 8 of byte
// c / 8), made from the cluster table when the blocks first need it.
struct TwoByteAlone {
    __m512i bits[4];
};

TOVREL_UTF8_VBMI2 TwoByteAlone two_byte_alone() {
    alignas(64) static const std::array<Byte, 256> bits = [] {
        std::array<Byte, 256> b{};
        for (char32_t c = 0x80; c < 0x800; ++c)
            if (cluster_class(c) == ClusterClass::other)
                b[c >> 3] = static_cast<Byte>(b[c >> 3] | 1u << (c & 7));
        return b;
    }();
    return {{_mm512_load_si512(bits.data()), _mm512_load_si512(bits.data() + 64),
             _mm512_load_si512(bits.data() + 128), _mm512_load_si512(bits.data() + 192)}};
}

// The masks of the 64 bytes at p, of which `have` are text: bytes past the
// end are read as zeros, which no block takes.
TOVREL_UTF8_VBMI2 inline BlockMasks block_masks(const Byte* p, std::ptrdiff_t have,
                                                const TwoByteAlone& alone) {
    __m512i b0, b1, b2;
    if (have >= 66) {
        b0 = _mm512_loadu_si512(p);
        b1 = _mm512_loadu_si512(p + 1);
        b2 = _mm512_loadu_si512(p + 2);
    } else {
        b0 = _mm512_maskz_loadu_epi8(first_bits(have), p);
        b1 = _mm512_maskz_loadu_epi8(first_bits(have - 1), p + 1);
        b2 = _mm512_maskz_loadu_epi8(first_bits(have - 2), p + 2);
    }
    // U+4000 to U+9FFF; U+3000 to U+3029; hiragana U+3040 to U+307F and
    // katakana U+30C0 to U+30FF; U+FF00 to U+FF7F; the dashes, quotation
    // marks and ellipsis of U+2010 to U+2027, common in Chinese text. A unit
    // test holds every code point these take against the table.
    const __mmask64 simple =
        in(b0, 0xe4, 0xe9) |
        (is(b0, 0xe3) & ((is(b1, 0x80) & in(b2, 0x80, 0xa9)) | is(b1, 0x81) | is(b1, 0x83))) |
        (is(b0, 0xef) & in(b1, 0xbc, 0xbd)) | (is(b0, 0xe2) & is(b1, 0x80) & in(b2, 0x90, 0xa7));
    // A character of two bytes: its code point's bit, found with the top
    // eight of its eleven bits (five of the lead, three of the next byte)
    // and picked by the last three.
    const __m512i index =
        _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(b0, 3), _mm512_set1_epi8(char(0xf8))),
                        _mm512_and_si512(_mm512_srli_epi16(b1, 3), _mm512_set1_epi8(7)));
    const __m512i entry = _mm512_mask_blend_epi8(
        _mm512_movepi8_mask(index), _mm512_permutex2var_epi8(alone.bits[0], index, alone.bits[1]),
        _mm512_permutex2var_epi8(alone.bits[2], index, alone.bits[3]));
    const __m512i bit = _mm512_shuffle_epi8(_mm512_set1_epi64(0x8040201008040201ll),
                                            _mm512_and_si512(b1, _mm512_set1_epi8(7)));
    const std::uint64_t two = in(b0, 0xc2, 0xdf) & _mm512_test_epi8_mask(entry, bit);
    // Any other character of three bytes stands alone if the table says
    // so; prose has few of them (the euro sign), and looking each up costs
    // far less than leaving the block for the walk.
    std::uint64_t others = in(b0, 0xe0, 0xef) & ~simple;
    std::uint64_t three = simple;
    while (others != 0) {
        const auto i = static_cast<std::size_t>(__builtin_ctzll(others));
        const std::uint64_t lead = others & -others;
        others &= others - 1;
        // The text is valid UTF-8: the bytes a lead says follow it are there.
        std::size_t length = 0;
        if (cluster_class(decode(p, i, length)) == ClusterClass::other)
            three |= lead;
    }
    const __mmask64 passing = in(b0, 0x20, 0x7e) | is(b0, '\r') | is(b0, '\n');
    return {three, two, passing, is(b0, ' '), b0};
}

// The blocks walk the text 64 bytes at a time, a character of three bytes
// that stands alone or a byte that passes through at a time within them; a
// character that crosses into the next block carries its last bytes over.
// What the blocks do is decided in each block alone (a blank after each
// three-byte character, unless a blank that is a character of its own
// follows; a blank that follows one dropped), so each block's work is
// independent of the last but for where its result goes.
// A block is taken whole when its characters, and the first four bytes after
// it, are all of those kinds. Otherwise its characters are taken up to the
// one before the first of another kind (and the blank before that one): the
// general walk takes the rest, as what comes next may join them.
struct Carry {
    std::uint64_t ends = 0;      // the byte (0 or 1) that ends a character begun before
    std::uint64_t continued = 0; // the bytes that continue it
};

struct Block {
    std::uint64_t ends; // bytes that end a character of two or three bytes
    bool whole;         // every byte of the block and the next four is taken
    std::size_t taken;  // otherwise the bytes taken: whole characters
    Carry carry;        // into the next block, when whole
};

// `last`: no block follows this one, so none takes a character it carries.
inline Block block(const BlockMasks& m, const BlockMasks& next, const Carry& carry, bool last) {
    const std::uint64_t s = m.simple;
    const std::uint64_t d = m.two;
    const std::uint64_t covered = m.passing | s | s << 1 | s << 2 | d | d << 1 | carry.continued;
    Carry out;
    out.ends = (s >> 62 & 1) | (s >> 63) << 1 | d >> 63;
    out.continued = out.ends | s >> 63;
    const std::uint64_t next_covered = next.passing | next.simple | next.simple << 1 |
                                       next.simple << 2 | next.two | next.two << 1 | out.continued;
    const std::uint64_t ends = s << 2 | d << 1 | carry.ends;
    if (covered == ~std::uint64_t{0} && (next_covered & 15) == 15 && !last)
        return {ends, true, 64, out};
    // The first byte of another kind is a character's first: a character
    // the blocks take covers all its bytes. The one before it, and a blank
    // before that one, wait for the general walk. A character carried in
    // stays taken: the four bytes after the block before were of these kinds.
    const std::uint64_t before =
        covered == ~std::uint64_t{0} ? ~std::uint64_t{0} : first_bits(__builtin_ctzll(~covered));
    std::uint64_t starts = (m.passing | s | d) & before;
    std::size_t taken = 0;
    if (starts != 0) {
        std::size_t final_start = 63 - static_cast<std::size_t>(__builtin_clzll(starts));
        if (m.blanks >> final_start & 1) {
            starts &= ~(std::uint64_t{1} << final_start);
            final_start = starts != 0 ? 63 - static_cast<std::size_t>(__builtin_clzll(starts)) : 0;
        }
        taken = final_start;
    }
    return {ends, false, taken, out};
}

// Add Space over blocks from k; returns where the general walk goes on. The
// result of a block is stored whole, up to 128 bytes from `o`, of which those
// of the bytes taken count.
TOVREL_UTF8_VBMI2 std::size_t add_blocks(const Byte* t, std::size_t n, std::size_t k, Byte* out,
                                         std::size_t& o_at) {
    if (k + 66 > n)
        return k;
    std::size_t o = o_at;
    const __m512i blank = _mm512_set1_epi8(' ');
    const TwoByteAlone alone = two_byte_alone();
    BlockMasks m = block_masks(t + k, static_cast<std::ptrdiff_t>(n - k), alone);
    Carry carry;
    for (;;) {
        const BlockMasks next = block_masks(
            t + k + 64, static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(k + 64),
            alone);
        const Block b = block(m, next, carry, k + 64 + 66 > n);
        // A blank goes after each three-byte character, unless a blank follows.
        const std::uint64_t insert = b.ends & ~(m.blanks >> 1 | next.blanks << 63);
        // Two slots for each byte, the byte and a blank after it: the blanks
        // wanted are spread between the bytes in one step. Blocks with no
        // blank to add go the same way: in Latin text they come and go too
        // irregularly for a branch to guess.
        const auto low = static_cast<std::uint32_t>(insert);
        const auto high = static_cast<std::uint32_t>(insert >> 32);
        const std::uint64_t low_slots = _pext_u64(
            0x5555555555555555ull, 0x5555555555555555ull | _pdep_u64(low, 0xaaaaaaaaaaaaaaaaull));
        const std::uint64_t high_slots = _pext_u64(
            0x5555555555555555ull, 0x5555555555555555ull | _pdep_u64(high, 0xaaaaaaaaaaaaaaaaull));
        _mm512_storeu_si512(out + o, _mm512_mask_expand_epi8(blank, low_slots, m.bytes));
        _mm512_storeu_si512(
            out + o + 32 + static_cast<std::size_t>(_mm_popcnt_u32(low)),
            _mm512_mask_expand_epi8(blank, high_slots,
                                    _mm512_maskz_shuffle_i64x2(0xff, m.bytes, m.bytes, 0xee)));
        if (!b.whole) {
            o += b.taken + static_cast<std::size_t>(_mm_popcnt_u64(
                               insert & first_bits(static_cast<std::ptrdiff_t>(b.taken))));
            o_at = o;
            return k + b.taken;
        }
        o += 64 + static_cast<std::size_t>(_mm_popcnt_u64(insert));
        k += 64;
        m = next;
        carry = b.carry;
    }
}

// Remove Space over blocks from k, the same way; `before_outside` says
// whether the character before k is outside the set, and then says it of
// the one before where the general walk goes on. Stores 64 bytes from `o`.
TOVREL_UTF8_VBMI2 std::size_t remove_blocks(const Byte* t, std::size_t n, std::size_t k, Byte* out,
                                            std::size_t& o_at, bool& before_outside) {
    if (k + 66 > n)
        return k;
    std::size_t o = o_at;
    const TwoByteAlone alone = two_byte_alone();
    BlockMasks m = block_masks(t + k, static_cast<std::ptrdiff_t>(n - k), alone);
    Carry carry;
    std::uint64_t after_outside = before_outside; // a blank here follows a character outside
    for (;;) {
        const BlockMasks next = block_masks(
            t + k + 64, static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(k + 64),
            alone);
        const Block b = block(m, next, carry, k + 64 + 66 > n);
        const std::uint64_t keep = ~(m.blanks & (b.ends << 1 | after_outside));
        _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi8(keep, m.bytes));
        if (!b.whole) {
            o += static_cast<std::size_t>(
                _mm_popcnt_u64(keep & first_bits(static_cast<std::ptrdiff_t>(b.taken))));
            if (b.taken > 0)
                before_outside = b.ends >> (b.taken - 1) & 1;
            else
                before_outside = after_outside != 0;
            o_at = o;
            return k + b.taken;
        }
        o += static_cast<std::size_t>(_mm_popcnt_u64(keep));
        k += 64;
        after_outside = b.ends >> 63;
        m = next;
        carry = b.carry;
    }
}
#endif

// Where the run of bytes that pass through, starting at t[k], ends.
std::size_t passing_run_end(const Byte* t, std::size_t k, std::size_t n) {
#if defined(TOVREL_UTF8_WIDE_PATH)
    if (wide_vector_path_enabled()) {
        k = passing_run_wide(t, k, n);
        if (k + 64 <= n)
            return k;
    }
#endif
#if defined(__SSE2__)
    while (k + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
        // Signed comparisons: the bytes of longer sequences are negative.
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1f)),
                                                _mm_cmplt_epi8(v, _mm_set1_epi8(0x7f)));
        const __m128i in =
            _mm_or_si128(printable, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        const int mask = ~_mm_movemask_epi8(in) & 0xffff;
        if (mask)
            return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        k += 16;
    }
#endif
    while (k < n && passes_through(t[k]))
        ++k;
    return k;
}

template <Utf8Transform::Kind kind> class Walk {
public:
    Walk(const Byte* t, std::size_t n, Byte* out) : t(t), n(n), out(out) {}

    std::size_t run(std::size_t k) {
#if defined(TOVREL_UTF8_WIDE_PATH)
        const bool blocks = vbmi2 && wide_vector_path_enabled();
#endif
        while (k < n) {
#if defined(TOVREL_UTF8_WIDE_PATH)
            // Blocks of characters that need no rule beyond the local one;
            // what they leave, and the last bytes, go as below.
            if (blocks) {
                if constexpr (kind == Utf8Transform::Kind::add_space)
                    k = add_blocks(t, n, k, out, o);
                else
                    k = remove_blocks(t, n, k, out, o, before_outside);
                if (k >= n)
                    break;
            }
#endif
            const Byte b = t[k];
            if (passes_through(b)) {
                const std::size_t after = passing_run(k);
                if (after != k) {
                    k = after;
                    continue;
                }
            }
            if (short_lead(b)) {
                const std::size_t after = short_run(k);
                if (after != k) {
                    k = after;
                    continue;
                }
            }
            k = character(k);
        }
        return o;
    }

private:
    // Bytes that pass through, from k: nothing in the run gets or loses a
    // blank, and only its last byte may start a character that goes on past
    // it. Returns where the run ends.
    std::size_t passing_run(std::size_t k) {
        if (k >= n || !passes_through(t[k]) ||
            (kind == Utf8Transform::Kind::remove_space && before_outside && t[k] == ' '))
            return k;
        const std::size_t r = passing_run_end(t, k, n);
        const std::size_t e = r < n && t[r - 1] != '\n' && joins_blank(class_of_at(r)) ? r - 1 : r;
        if (e > k) {
            std::memcpy(out + o, t + k, e - k);
            o += e - k;
            before_outside = false;
        }
        return e;
    }

    // Characters of two or three bytes that are a code point of their own,
    // from k on; returns where the general walk goes on.
    std::size_t short_run(std::size_t k) {
        constexpr bool add = kind == Utf8Transform::Kind::add_space;
#if defined(TOVREL_UTF8_WIDE_PATH)
        if (vbmi && wide_vector_path_enabled() && is_ideograph_lead(t[k])) {
            const std::size_t from = k;
            if constexpr (add)
                spread_ideographs(t, n, k, out, o);
            else
                pack_ideographs(t, n, k, out, o);
            if (k != from)
                before_outside = add;
            if (k == n)
                return k;
        }
#endif
#if defined(__SSE2__)
        if (is_ideograph_lead(t[k])) {
            const std::size_t from = k;
            if constexpr (add)
                spread_ideographs_sse2(k);
            else
                pack_ideographs_sse2(k);
            if (k != from)
                before_outside = add;
            if (k == n)
                return k;
        }
#endif
        ClusterClass c = class_of_at(k);
        while (short_lead(t[k]) && c == ClusterClass::other) {
            const std::size_t j = k + (t[k] < 0xe0 ? 2 : 3);
            if (j == n) {
                emit(k, j);
                before_outside = true;
                return j;
            }
            if (t[j] >= 0x80) {
                const ClusterClass next = class_of_at(j);
                // The next code point joins this one: the general walk takes
                // the character.
                if (joins_blank(next))
                    return k;
                emit(k, j);
                if constexpr (add)
                    out[o++] = ' ';
                before_outside = true;
                k = j;
                c = next;
                continue;
            }
            // An ASCII byte follows, which never joins.
            emit(k, j);
            before_outside = true;
            k = j;
            if (t[k] != ' ' || !lone_blank(t, n, k)) {
                if constexpr (add)
                    out[o++] = ' ';
                return k;
            }
            // The blank this character already has: kept by one transform,
            // dropped by the other.
            if constexpr (add)
                out[o++] = ' ';
            before_outside = false;
            if (++k == n || !short_lead(t[k]))
                return k;
            c = class_of_at(k);
        }
        return k;
    }

    // Leads a character of two or three bytes.
    static constexpr bool short_lead(Byte b) {
        return b >= 0xc2 && b <= 0xef;
    }

    static constexpr bool is_ideograph_lead(Byte b) {
        return b >= 0xe4 && b <= 0xe9;
    }

#if defined(__SSE2__)
    // Bytes of the sixteen at p that lead an ideograph from U+4000 to U+9FFF.
    static int ideograph_leads_sse2(const Byte* p) {
        // Moved to the signed range, E4 to E9 become 0x64 to 0x69.
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                        _mm_set1_epi8(char(0x80)));
        return _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x63)),
                                               _mm_cmplt_epi8(v, _mm_set1_epi8(0x6a))));
    }

    static std::uint32_t load32(const Byte* p) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    }

    static void store32(Byte* p, std::uint32_t w) {
        std::memcpy(p, &w, 4);
    }

    // Four ideographs at a time, each given its blank, while a fifth follows:
    // the check goes sixteen bytes at a time, the bytes move four at a time.
    void spread_ideographs_sse2(std::size_t& k) {
        while (k + 16 <= n && (ideograph_leads_sse2(t + k) & 0x1249) == 0x1249) {
            for (std::size_t i = 0; i < 4; ++i)
                store32(out + o + 4 * i, (load32(t + k + 3 * i) & 0x00ffffffu) | 0x20000000u);
            k += 12;
            o += 16;
        }
    }

    // Three ideographs at a time, each with its blank dropped, while a fourth
    // follows the last blank.
    void pack_ideographs_sse2(std::size_t& k) {
        while (k + 16 <= n && (ideograph_leads_sse2(t + k) & 0x1111) == 0x1111 &&
               (_mm_movemask_epi8(_mm_cmpeq_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k)), _mm_set1_epi8(' '))) &
                0x0888) == 0x0888) {
            // Each store writes a byte too many, which the next one or the
            // rest of the result overwrites.
            for (std::size_t i = 0; i < 3; ++i)
                store32(out + o + 3 * i, load32(t + k + 4 * i));
            k += 12;
            o += 9;
        }
    }
#endif

    // Every code point from U+4000 to U+9FFF stands alone (a unit test holds
    // this against the table), so the ideographs need no look-up.
    ClusterClass class_of_at(std::size_t i) const {
        return is_ideograph_lead(t[i]) ? ClusterClass::other : class_at(t, i);
    }

    void emit(std::size_t k, std::size_t end) {
        out[o] = t[k];
        out[o + 1] = t[k + 1];
        if (end - k == 3)
            out[o + 2] = t[k + 2];
        o += end - k;
    }

    // One character by the general rules.
    std::size_t character(std::size_t k) {
        const std::size_t end = character_end(reinterpret_cast<const char*>(t), n, k);
        bool outside = false;
        for (std::size_t i = k; i < end; ++i)
            outside |= !passes_through(t[i]);
        if constexpr (kind == Utf8Transform::Kind::remove_space) {
            if (before_outside && end == k + 1 && t[k] == ' ') {
                before_outside = false;
                return end;
            }
        }
        std::memcpy(out + o, t + k, end - k);
        o += end - k;
        if constexpr (kind == Utf8Transform::Kind::add_space) {
            if (outside && end < n && !lone_blank(t, n, end) &&
                class_before(t, end) != ClusterClass::prepend &&
                (t[end] < 0x80 || !joins_blank(class_at(t, end))))
                out[o++] = ' ';
        }
        before_outside = outside;
        return end;
    }

    const Byte* t;
    std::size_t n;
    Byte* out;
    std::size_t o = 0;
    bool before_outside = false; // the character before the walk's place is outside the set
};

} // namespace

std::size_t Utf8Transform::piece(std::string_view bytes, char* out) {
    const auto* t = reinterpret_cast<const Byte*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t k = 0;
    if (!started_) {
        // Leading blanks go, short of one that a combining mark sits on.
        while (k < n && t[k] == ' ')
            ++k;
        if (k > 0 && k < n && t[k] >= 0x80 && joins_blank(class_at(t, k)))
            --k;
        if (k == n)
            return 0;
        started_ = true;
    }
    // The blanks held back go first, if anything follows them.
    auto* own = reinterpret_cast<Byte*>(out) + held_;
    const std::size_t length = kind_ == Kind::add_space
                                   ? Walk<Kind::add_space>(t + k, n - k, own).run(0)
                                   : Walk<Kind::remove_space>(t + k, n - k, own).run(0);
    std::size_t kept = length;
    while (kept > 0 && own[kept - 1] == ' ')
        --kept;
    if (kept == 0) {
        held_ += length;
        return 0;
    }
    std::size_t trailing = length - kept;
    // A blank after a prepended mark belongs to its character.
    if (trailing > 0 && class_before(own, kept) == ClusterClass::prepend)
        --trailing;
    std::memset(out, ' ', held_);
    const std::size_t written = held_ + length - trailing;
    held_ = trailing;
    return written;
}

namespace {

std::string whole(Utf8Transform::Kind kind, std::string_view text) {
    Utf8Transform t(kind);
    std::string out(t.room(text.size()), '\0');
    out.resize(t.piece(text, out.data()));
    return out;
}

} // namespace

std::string tovrel_utf8(std::string_view text) {
    return whole(Utf8Transform::Kind::add_space, text);
}

std::string remove_tovrel_utf8(std::string_view text) {
    return whole(Utf8Transform::Kind::remove_space, text);
}
