// "Join": the rules of join.h over characters, on UTF-16 and on UTF-8 alike.
// docs/joining.md has the rules as a table of classes; this file keeps them in
// the two tables below and walks the text a character at a time only around
// the places the rules look at. Elsewhere it copies.
#include "join.h"

#include "clusters.h"
#include "join_kind.h"

#include <cstring>

// TOVREL_PLAIN builds the transforms without vector instructions, so that the
// plain code is tested on its own too.
#if defined(__SSE2__) && !defined(TOVREL_PLAIN)
#include <emmintrin.h>
#define TOVREL_JOIN_SSE2 1
#endif
#if defined(__x86_64__) && !defined(TOVREL_PLAIN)
#include <immintrin.h>
#define TOVREL_JOIN_WIDE_PATH 1
#define TOVREL_JOIN_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))
#endif
#include "vector_path.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "join_table.inc"

namespace {

enum class Action : std::uint8_t { keep, remove, latin };

constexpr int index(JoinKind k) {
    return static_cast<int>(k);
}

// What becomes of a run of blanks (U+0020) between two characters on one line,
// by the kinds of their first code points: the character before it (a row;
// line_break also for the start of the text) and the one after it (a column;
// line_break also for the end of the text). `latin` follows
// JoinOptions::latin.
constexpr Action K = Action::keep;
constexpr Action R = Action::remove;
constexpr Action L = Action::latin;
constexpr Action run_actions[join_kinds][join_kinds] = {
    // line_break other close_set punctuation latin ambiguous
    {K, K, K, K, K, K}, // line_break
    {K, K, K, R, K, K}, // other
    {K, K, R, R, L, R}, // close_set
    {K, R, R, R, R, R}, // punctuation
    {K, K, L, R, K, K}, // latin
    {K, K, R, R, K, K}, // ambiguous
};

constexpr bool close_set(JoinKind k) {
    return k == JoinKind::close_set || k == JoinKind::punctuation;
}

// Two characters with no blank between them get one with latin spacing "one"
// where a blank between them would be kept as one.
constexpr bool wants_latin_blank(JoinKind before, JoinKind after) {
    return (before == JoinKind::close_set && after == JoinKind::latin) ||
           (before == JoinKind::latin && after == JoinKind::close_set);
}

// The code point at text[i], and the index after it. UTF-8 here is valid; a
// lone surrogate in UTF-16 is a code point of its own, as clusters.h has it.
inline char32_t next_code_point(const char16_t* text, std::size_t n, std::size_t& i) {
    UChar32 c;
    U16_NEXT(text, i, n, c);
    return static_cast<char32_t>(c);
}

inline char32_t next_code_point(const char* text, std::size_t, std::size_t& i) {
    UChar32 c;
    U8_NEXT_UNSAFE(text, i, c);
    return static_cast<char32_t>(c);
}

struct Character {
    std::size_t end;
    char32_t first; // its first code point
    ClusterClass first_class;
    std::uint8_t state; // the cluster rules' state after its last code point
};

// The character (extended grapheme cluster) that starts at text[i].
template <typename Unit>
inline Character character_at(const Unit* text, std::size_t n, std::size_t i) {
    Character k;
    k.first = next_code_point(text, n, i);
    k.first_class = cluster_class(k.first);
    std::uint8_t state = cluster_rules.step(0, k.first_class) & ~ClusterRules::boundary;
    while (i < n) {
        std::size_t next = i;
        const std::uint8_t step =
            cluster_rules.step(state, cluster_class(next_code_point(text, n, next)));
        if (step & ClusterRules::boundary)
            break;
        state = step;
        i = next;
    }
    k.end = i;
    k.state = state;
    return k;
}

// What the fast walk needs to know of a BMP code point, one look-up: its kind,
// and whether it is plain, that is of a cluster class that joins a neighbour
// only through a code point that is not plain (a prepended mark before it, an
// extender, a joiner or a virama after it, Hangul jamo, regional indicators),
// and no surrogate. Between two plain code points there is always a character
// boundary (CR LF aside, which is a line break either way); a blank after a
// plain code point stands alone, and so does one before it.
constexpr std::uint8_t plain_bit = 0x80;

constexpr bool plain_class(ClusterClass c) {
    switch (c) {
    case ClusterClass::other:
    case ClusterClass::pictographic:
    case ClusterClass::linking_consonant:
    case ClusterClass::lv:
    case ClusterClass::lvt:
    case ClusterClass::control:
    case ClusterClass::cr:
    case ClusterClass::lf:
        return true;
    default:
        return false;
    }
}

struct BmpInfo {
    std::uint8_t info[0x10000];
    BmpInfo() {
        for (char32_t c = 0; c < 0x10000; ++c) {
            const bool surrogate = c >= 0xd800 && c < 0xe000;
            const bool plain = !surrogate && plain_class(cluster_class(c));
            info[c] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(join_kind(c)) |
                                                (plain ? plain_bit : 0));
        }
    }
};

const BmpInfo& bmp_info() {
    static const BmpInfo table;
    return table;
}

// The first of the units the fast walk stops at: a blank, and with `lines` a
// CR or LF, in [i, n); n if there is none.
template <bool lines> std::size_t find_stop(const char16_t* t, std::size_t i, std::size_t n) {
#if defined(TOVREL_JOIN_SSE2)
    const __m128i blank = _mm_set1_epi16(u' ');
    const __m128i lf = _mm_set1_epi16(u'\n');
    const __m128i cr = _mm_set1_epi16(u'\r');
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        __m128i m = _mm_cmpeq_epi16(v, blank);
        if constexpr (lines)
            m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi16(v, lf), _mm_cmpeq_epi16(v, cr)));
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
        if (bits != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(bits)) / 2;
    }
#endif
    for (; i < n; ++i)
        if (t[i] == u' ' || (lines && (t[i] == u'\n' || t[i] == u'\r')))
            return i;
    return n;
}

template <bool lines> std::size_t find_stop(const char* t, std::size_t i, std::size_t n) {
    if constexpr (!lines) {
        const void* p = std::memchr(t + i, ' ', n - i);
        return p == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(p) - t);
    } else {
#if defined(TOVREL_JOIN_SSE2)
        const __m128i blank = _mm_set1_epi8(' ');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            const __m128i m =
                _mm_or_si128(_mm_cmpeq_epi8(v, blank),
                             _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
            const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
            if (bits != 0)
                return i + static_cast<std::size_t>(__builtin_ctz(bits));
        }
#endif
        for (; i < n; ++i)
            if (t[i] == ' ' || t[i] == '\n' || t[i] == '\r')
                return i;
        return n;
    }
}

// The BmpInfo of the code point that ends at text[e - 1], which starts at or
// after `lo` (a code point boundary), and where it starts; 0 (other, not plain)
// for one past the BMP or one not wholly in [lo, e).
inline std::uint8_t info_before(const std::uint8_t* info, const char16_t* t, std::size_t,
                                std::size_t e, std::size_t& start) {
    start = e - 1;
    return info[t[e - 1]];
}

inline std::uint8_t info_before(const std::uint8_t* info, const char* t, std::size_t lo,
                                std::size_t e, std::size_t& start) {
    const auto last = static_cast<unsigned char>(t[e - 1]);
    if (last < 0x80) {
        start = e - 1;
        return info[last];
    }
    // Two or three bytes: a BMP code point.
    if (e - lo >= 2 && (static_cast<unsigned char>(t[e - 2]) & 0xe0) == 0xc0) {
        start = e - 2;
        return info[((static_cast<unsigned char>(t[e - 2]) & 0x1f) << 6) | (last & 0x3f)];
    }
    if (e - lo >= 3 && (static_cast<unsigned char>(t[e - 3]) & 0xf0) == 0xe0) {
        start = e - 3;
        return info[((static_cast<unsigned char>(t[e - 3]) & 0x0f) << 12) |
                    ((static_cast<unsigned char>(t[e - 2]) & 0x3f) << 6) | (last & 0x3f)];
    }
    start = e - 1;
    return 0;
}

inline std::uint8_t info_at(const std::uint8_t* info, const char16_t* t, std::size_t,
                            std::size_t r) {
    return info[t[r]];
}

inline std::uint8_t info_at(const std::uint8_t* info, const char* t, std::size_t n, std::size_t r) {
    const auto first = static_cast<unsigned char>(t[r]);
    if (first < 0x80)
        return info[first];
    if ((first & 0xe0) == 0xc0 && r + 2 <= n)
        return info[((first & 0x1f) << 6) | (static_cast<unsigned char>(t[r + 1]) & 0x3f)];
    if ((first & 0xf0) == 0xe0 && r + 3 <= n)
        return info[((first & 0x0f) << 12) | ((static_cast<unsigned char>(t[r + 1]) & 0x3f) << 6) |
                    (static_cast<unsigned char>(t[r + 2]) & 0x3f)];
    return 0;
}

// A block of units the vector path settles at once: one that starts at a
// character boundary i with a unit that is no blank, whose units are all
// blanks, solid units (solid_spans) or narrow ones (narrow_spans: Latin and
// the common punctuation of Latin prose, none of which a unit joins and none
// close-set), with no two blanks side by side, and whose every blank stands
// between two solid units (it goes) or two narrow ones (it stays). Every unit
// there is a character of its own (CR LF aside), so the units beside a blank
// are the characters the rules look at. The block ends before a solid or
// narrow unit, on a character boundary, so that the walk after it finds a
// character before any blank; a block that cannot be whole is cut short
// before its first unit that does not fit. With `lines`, line breaks are the
// walk's.

// How many units of a block of `width` fit, given one bit a unit: whole if
// `bad` is empty and the unit after the block is solid or narrow; else up to
// the last solid or narrow unit before the first bad one.
inline unsigned units_that_fit(std::uint64_t bad, std::uint64_t ends, bool next_fits,
                               unsigned width) {
    if (bad == 0 && next_fits)
        return width;
    const unsigned first_bad = bad == 0 ? width : unsigned(__builtin_ctzll(bad));
    const std::uint64_t below =
        first_bad >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << first_bad) - 1;
    const std::uint64_t before = ends & below & ~std::uint64_t(1);
    return before == 0 ? 0 : 63 - unsigned(__builtin_clzll(before));
}

// What the units of a block are, one bit a unit. breaks: CR and LF, which end
// a line, so that the blanks between them and anything stay; without `lines`
// only (with it, line breaks are the walk's). ideograph, punctuation (full
// width) and word (printable ASCII) are parts of solid and narrow whose kind
// is known.
struct BlockMasks {
    std::uint64_t blank, solid, narrow, breaks, ideograph, punctuation, word, alnum;
};

// The blanks of a block that go and that stay, one bit a unit, from what its
// units are (here) and what the units one further on are (next).
inline void settle_blanks(const BlockMasks& here, const BlockMasks& next, std::uint64_t& drop,
                          std::uint64_t& keep) {
    drop = here.blank & (here.solid << 1) & next.solid;
    keep = here.blank & (((here.narrow << 1) & next.narrow) | ((here.solid << 1) & next.breaks) |
                         ((here.breaks << 1) & next.solid));
}

// Those between a solid unit and a narrow one, once the kinds known of them
// are in the masks: worked out only where there are such blanks, so that
// blocks of one script do without.
inline void settle_mixed_blanks(const BlockMasks& here, const BlockMasks& next, bool latin_keep,
                                std::uint64_t& drop, std::uint64_t& keep) {
    drop |= here.blank & (((here.punctuation << 1) & (next.solid | next.word)) |
                          (((here.solid | here.word) << 1) & next.punctuation));
    // Latin letters and digits follow JoinOptions::latin, the rest of ASCII
    // keeps its blanks.
    const std::uint64_t other = latin_keep ? 0 : ~std::uint64_t(0);
    const std::uint64_t here_latin = here.alnum & other;
    const std::uint64_t next_latin = next.alnum & other;
    keep |= here.blank & (((here.ideograph << 1) & next.word & ~next_latin) |
                          (((here.word & ~here_latin) << 1) & next.ideograph));
    drop |=
        here.blank & (((here.ideograph << 1) & next_latin) | ((here_latin << 1) & next.ideograph));
}

#if defined(TOVREL_JOIN_SSE2)

inline __m128i in_span(__m128i v, char16_t first, char16_t count) {
    // Unsigned x - first < count, as a signed comparison shifted down.
    const __m128i shifted = _mm_sub_epi16(_mm_sub_epi16(v, _mm_set1_epi16(short(first))),
                                          _mm_set1_epi16(short(-0x8000)));
    return _mm_cmplt_epi16(shifted, _mm_set1_epi16(short(count - 0x8000)));
}

template <std::size_t count>
inline __m128i in_spans(__m128i v, const JoinUnitSpan (&spans)[count]) {
    __m128i m = _mm_setzero_si128();
#pragma GCC unroll 16
    for (const JoinUnitSpan& span : spans)
        m = _mm_or_si128(m, in_span(v, span.first, span.count));
    return m;
}

// One bit a unit.
inline unsigned bits(__m128i m) {
    return unsigned(_mm_movemask_epi8(_mm_packs_epi16(m, m))) & 0xff;
}

inline BlockMasks block_masks(__m128i v, bool lines) {
    const __m128i blank = _mm_cmpeq_epi16(v, _mm_set1_epi16(u' '));
    const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'\n')),
                                        _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r')));
    __m128i narrow = _mm_andnot_si128(blank, in_spans(v, narrow_spans));
    if (lines)
        narrow = _mm_andnot_si128(breaks, narrow);
    return {bits(blank),
            bits(in_spans(v, solid_spans)),
            bits(narrow),
            lines ? 0 : bits(breaks),
            0,
            0,
            0,
            0};
}

inline void add_kinds(__m128i v, BlockMasks& m) {
    m.ideograph = bits(in_spans(v, ideograph_spans));
    m.punctuation = bits(in_spans(v, solid_punctuation_spans));
    m.word = bits(in_span(v, ascii_word_span.first, ascii_word_span.count));
    m.alnum = bits(_mm_or_si128(in_span(v, u'0', 10),
                                in_span(_mm_or_si128(v, _mm_set1_epi16(0x20)), u'a', 26)));
}

// The blocks of eight units from i on that settle at once, into o; returns
// where they end.
std::size_t solid_blocks(const char16_t* t, std::size_t i, std::size_t n, char16_t*& o, bool lines,
                         bool latin_keep) {
    while (i + 9 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 1));
        BlockMasks here = block_masks(v, lines);
        BlockMasks next = block_masks(w, lines);
        std::uint64_t drop, keep;
        settle_blanks(here, next, drop, keep);
        if (here.blank & ~(drop | keep)) {
            add_kinds(v, here);
            add_kinds(w, next);
            settle_mixed_blanks(here, next, latin_keep, drop, keep);
        }
        const std::uint64_t bad = (~(here.blank | here.solid | here.narrow) & 0xff) |
                                  (here.blank & ~(drop | keep)) | (here.blank & 1);
        const unsigned fit =
            units_that_fit(bad, here.solid | here.narrow, ((next.solid | next.narrow) >> 7) & 1, 8);
        for (unsigned j = 0; j < fit; ++j) {
            *o = t[i + j];
            o += 1 - ((drop >> j) & 1);
        }
        i += fit;
        if (fit < 8)
            break;
    }
    return i;
}

#endif

#if defined(TOVREL_JOIN_WIDE_PATH)

TOVREL_JOIN_WIDE inline __mmask32 in_span_wide(__m512i v, JoinUnitSpan span) {
    return _mm512_cmplt_epu16_mask(_mm512_sub_epi16(v, _mm512_set1_epi16(short(span.first))),
                                   _mm512_set1_epi16(short(span.count)));
}

template <std::size_t count>
TOVREL_JOIN_WIDE inline __mmask32 in_spans_wide(__m512i v, const JoinUnitSpan (&spans)[count]) {
    __mmask32 m = 0;
    // Unrolled, so that the bounds are constants in registers rather than
    // loaded a span at a time.
#pragma GCC unroll 16
    for (const JoinUnitSpan& span : spans)
        m |= in_span_wide(v, span);
    return m;
}

TOVREL_JOIN_WIDE inline BlockMasks block_masks_wide(__m512i v, bool lines) {
    const __mmask32 blank = _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(u' '));
    const __mmask32 cr_lf = _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(u'\n')) |
                            _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(u'\r'));
    const __mmask32 narrow = in_spans_wide(v, narrow_spans) & ~blank & ~(lines ? cr_lf : 0);
    return {blank, in_spans_wide(v, solid_spans), narrow, lines ? 0 : cr_lf, 0, 0, 0, 0};
}

TOVREL_JOIN_WIDE inline void add_kinds_wide(__m512i v, BlockMasks& m) {
    m.ideograph = in_spans_wide(v, ideograph_spans);
    m.punctuation = in_spans_wide(v, solid_punctuation_spans);
    m.word = in_span_wide(v, ascii_word_span);
    m.alnum = in_span_wide(v, {u'0', 10}) |
              in_span_wide(_mm512_or_si512(v, _mm512_set1_epi16(0x20)), {u'a', 26});
}

// The masks of the units one further on than `here`, whose last unit is the
// first of `following`.
inline BlockMasks one_further(const BlockMasks& here, const BlockMasks& following, unsigned width) {
    const auto shift = [width](std::uint64_t a, std::uint64_t b) {
        return (a >> 1) | ((b & 1) << (width - 1));
    };
    return {
        shift(here.blank, following.blank),         shift(here.solid, following.solid),
        shift(here.narrow, following.narrow),       shift(here.breaks, following.breaks),
        shift(here.ideograph, following.ideograph), shift(here.punctuation, following.punctuation),
        shift(here.word, following.word),           shift(here.alnum, following.alnum)};
}

// The same thirty-two units at a time, packed by a compress. Blocks that fit
// whole go round a loop whose only dependence from one to the next is the
// place they start, and each block's masks serve the one before it as well.
TOVREL_JOIN_WIDE std::size_t solid_blocks_wide(const char16_t* t, std::size_t i, std::size_t n,
                                               char16_t*& out, bool lines, bool latin_keep) {
    char16_t* o = out;
    if (i + 64 <= n) {
        __m512i v = _mm512_loadu_si512(t + i);
        BlockMasks here = block_masks_wide(v, lines);
        while (i + 64 <= n) {
            const __m512i w = _mm512_loadu_si512(t + i + 32);
            BlockMasks following = block_masks_wide(w, lines);
            BlockMasks next = one_further(here, following, 32);
            std::uint64_t drop, keep;
            settle_blanks(here, next, drop, keep);
            if (here.blank & ~(drop | keep)) {
                add_kinds_wide(v, here);
                add_kinds_wide(w, following);
                next = one_further(here, following, 32);
                settle_mixed_blanks(here, next, latin_keep, drop, keep);
            }
            const std::uint64_t bad = (~(here.blank | here.solid | here.narrow) & 0xffffffffu) |
                                      (here.blank & ~(drop | keep)) | (here.blank & 1);
            const bool next_fits = ((next.solid | next.narrow) >> 31) & 1;
            if (bad == 0 && next_fits) {
                _mm512_storeu_si512(o, _mm512_maskz_compress_epi16(__mmask32(~drop), v));
                o += _mm_popcnt_u32(__mmask32(~drop));
                i += 32;
                v = w;
                here = following;
                continue;
            }
            const unsigned fit = units_that_fit(bad, here.solid | here.narrow, next_fits, 32);
            const __mmask32 taken = __mmask32((std::uint64_t(1) << fit) - 1);
            // The output never runs ahead of the input here, so a whole vector
            // fits where the packed units go.
            _mm512_storeu_si512(o, _mm512_maskz_compress_epi16(__mmask32(taken & ~drop), v));
            out = o + _mm_popcnt_u32(taken & ~drop);
            return i + fit;
        }
    }
    while (i + 33 <= n) {
        const __m512i v = _mm512_loadu_si512(t + i);
        const __m512i w = _mm512_loadu_si512(t + i + 1);
        BlockMasks here = block_masks_wide(v, lines);
        BlockMasks next = block_masks_wide(w, lines);
        std::uint64_t drop, keep;
        settle_blanks(here, next, drop, keep);
        if (here.blank & ~(drop | keep)) {
            add_kinds_wide(v, here);
            add_kinds_wide(w, next);
            settle_mixed_blanks(here, next, latin_keep, drop, keep);
        }
        const std::uint64_t bad = (~(here.blank | here.solid | here.narrow) & 0xffffffffu) |
                                  (here.blank & ~(drop | keep)) | (here.blank & 1);
        const unsigned fit = units_that_fit(bad, here.solid | here.narrow,
                                            ((next.solid | next.narrow) >> 31) & 1, 32);
        const __mmask32 taken = __mmask32((std::uint64_t(1) << fit) - 1);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi16(__mmask32(taken & ~drop), v));
        o += _mm_popcnt_u32(taken & ~drop);
        i += fit;
        if (fit < 32)
            break;
    }
    out = o;
    return i;
}

TOVREL_JOIN_WIDE inline __m512i byte(int b) {
    return _mm512_set1_epi8(char(b));
}

TOVREL_JOIN_WIDE inline __mmask64 in_bytes(__m512i v, int first, int count) {
    return _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, byte(first)), byte(count));
}

// The same over UTF-8, sixty-four bytes at a time: blanks, ideographs, CJK
// punctuation and full-width forms (three bytes each), and ASCII, the code
// points of two bytes below U+0300 and the punctuation of Latin prose from
// narrow_spans (three bytes). A blank goes between two solid characters and
// stays between two narrow ones; the block is cut before the first character
// that does not fit, or before the last character it holds whole.
TOVREL_JOIN_WIDE std::size_t solid_blocks_wide(const char* t, std::size_t i, std::size_t n,
                                               char*& o, bool lines, bool latin_keep) {
    while (i + 66 <= n) {
        const __m512i v0 = _mm512_loadu_si512(t + i);
        const __m512i v1 = _mm512_loadu_si512(t + i + 1);
        const __m512i v2 = _mm512_loadu_si512(t + i + 2);
        const __mmask64 blank = _mm512_cmpeq_epi8_mask(v0, byte(' '));
        __mmask64 not_ascii = blank;
        if (lines)
            not_ascii |=
                _mm512_cmpeq_epi8_mask(v0, byte('\n')) | _mm512_cmpeq_epi8_mask(v0, byte('\r'));
        const __mmask64 ascii = _mm512_cmplt_epu8_mask(v0, byte(0x80)) & ~not_ascii;
        // C2..CB: U+0080..U+02FF.
        const __mmask64 two = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v0, byte(0xc2)), byte(10));
        const __mmask64 e2 = _mm512_cmpeq_epi8_mask(v0, byte(0xe2));
        // E2 80 90..A7: U+2010..U+2027; E2 82 A0..BF: U+20A0..U+20BF.
        const __mmask64 three_narrow =
            e2 & ((_mm512_cmpeq_epi8_mask(v1, byte(0x80)) &
                   _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v2, byte(0x90)), byte(0x18))) |
                  (_mm512_cmpeq_epi8_mask(v1, byte(0x82)) &
                   _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v2, byte(0xa0)), byte(0x20))));
        // E4 B8..BF and E5..E9: U+4E00..U+9FFF; E3 80 81..A9: U+3001..U+3029;
        // EF BC 81..BF and EF BD 80..A0: U+FF01..U+FF60.
        const __mmask64 ef = _mm512_cmpeq_epi8_mask(v0, byte(0xef));
        const __mmask64 solid =
            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v0, byte(0xe5)), byte(5)) |
            (_mm512_cmpeq_epi8_mask(v0, byte(0xe4)) & _mm512_cmpge_epu8_mask(v1, byte(0xb8))) |
            (_mm512_cmpeq_epi8_mask(v0, byte(0xe3)) & _mm512_cmpeq_epi8_mask(v1, byte(0x80)) &
             _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v2, byte(0x81)), byte(0x29))) |
            (ef & _mm512_cmpeq_epi8_mask(v1, byte(0xbc)) & _mm512_cmpge_epu8_mask(v2, byte(0x81))) |
            (ef & _mm512_cmpeq_epi8_mask(v1, byte(0xbd)) & _mm512_cmple_epu8_mask(v2, byte(0xa0)));
        const std::uint64_t covered = blank | ascii | two | (two << 1) | three_narrow |
                                      (three_narrow << 1) | (three_narrow << 2) | solid |
                                      (solid << 1) | (solid << 2);
        const std::uint64_t narrow_starts = ascii | two | three_narrow;
        const std::uint64_t narrow_ends = (ascii << 1) | (two << 2) | (three_narrow << 3);
        std::uint64_t drop = blank & (solid << 3) & (solid >> 1);
        const std::uint64_t breaks = lines ? 0
                                           : std::uint64_t(_mm512_cmpeq_epi8_mask(v0, byte('\n')) |
                                                           _mm512_cmpeq_epi8_mask(v0, byte('\r')));
        std::uint64_t keep =
            blank & ((narrow_ends & (narrow_starts >> 1)) | ((solid << 3) & (breaks >> 1)) |
                     ((breaks << 1) & (solid >> 1)));
        if (blank & ~(drop | keep)) {
            // Blanks between a Chinese character and a Latin one, as the
            // UTF-16 blocks settle them: ideographs (U+4E00..U+9FFF), the
            // full-width punctuation of solid_punctuation_spans and printable
            // ASCII, by their first bytes.
            const std::uint64_t ideograph =
                _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v0, byte(0xe5)), byte(5)) |
                (_mm512_cmpeq_epi8_mask(v0, byte(0xe4)) & _mm512_cmpge_epu8_mask(v1, byte(0xb8)));
            const std::uint64_t punctuation =
                (_mm512_cmpeq_epi8_mask(v0, byte(0xe3)) & _mm512_cmpeq_epi8_mask(v1, byte(0x80)) &
                 (in_bytes(v2, 0x81, 3) | in_bytes(v2, 0x88, 0xa) | in_bytes(v2, 0x94, 0xc))) |
                (ef & _mm512_cmpeq_epi8_mask(v1, byte(0xbc)) &
                 (in_bytes(v2, 0x81, 3) | in_bytes(v2, 0x85, 6) | in_bytes(v2, 0x8c, 4) |
                  in_bytes(v2, 0x9a, 2) | in_bytes(v2, 0x9f, 2)));
            const std::uint64_t word =
                _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v0, byte(0x21)), byte(0x5e));
            drop |= blank & (((punctuation << 3) & ((solid | word) >> 1)) |
                             (((solid << 3) | (word << 1)) & (punctuation >> 1)));
            const std::uint64_t latin =
                latin_keep ? 0
                           : std::uint64_t(in_bytes(v0, '0', 10) |
                                           in_bytes(_mm512_or_si512(v0, byte(0x20)), 'a', 26));
            keep |= blank & (((ideograph << 3) & ((word & ~latin) >> 1)) |
                             (((word & ~latin) << 1) & (ideograph >> 1)));
            drop |= blank & (((ideograph << 3) & (latin >> 1)) | ((latin << 1) & (ideograph >> 1)));
        }
        const std::uint64_t bad = ~covered | (blank & ~(drop | keep)) | (blank & 1);
        const unsigned fit = units_that_fit(bad, narrow_starts | solid, false, 64);
        const std::uint64_t taken = (std::uint64_t(1) << fit) - 1;
        // Whatever was held back and written first, the output is never
        // further ahead of the input than the room allows for a whole vector.
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(__mmask64(taken & ~drop), v0));
        o += _mm_popcnt_u64(taken & ~drop);
        i += fit;
        if (bad != 0)
            break;
    }
    return i;
}

#endif

inline std::size_t solid_blocks_any(const char16_t* t, std::size_t i, std::size_t n, char16_t*& o,
                                    bool lines, bool latin_keep) {
#if defined(TOVREL_JOIN_WIDE_PATH)
    if (wide_vector_path_enabled() && i + 33 <= n)
        return solid_blocks_wide(t, i, n, o, lines, latin_keep);
#endif
#if defined(TOVREL_JOIN_SSE2)
    i = solid_blocks(t, i, n, o, lines, latin_keep);
#endif
    (void)latin_keep;
    (void)t;
    (void)n;
    (void)o;
    (void)lines;
    return i;
}

inline std::size_t solid_blocks_any(const char* t, std::size_t i, std::size_t n, char*& o,
                                    bool lines, bool latin_keep) {
#if defined(TOVREL_JOIN_WIDE_PATH)
    if (wide_vector_path_enabled() && i + 66 <= n)
        return solid_blocks_wide(t, i, n, o, lines, latin_keep);
#endif
    (void)latin_keep;
    (void)t;
    (void)n;
    (void)o;
    (void)lines;
    return i;
}

template <typename Unit> class Joiner {
public:
    Joiner(JoinOptions options, JoinCarry& carry) : options_(options), c_(carry) {}

    // The result of text[0, n), whole characters, into out; what the rules
    // cannot settle yet stays in the carry.
    std::size_t run(const Unit* text, std::size_t n, Unit* out) {
        Unit* o = out;
        std::size_t i = 0;
        while (i < n) {
            if (options_.latin != LatinSpacing::one && gap_empty()) {
                i = options_.lines ? fast<true>(text, i, n, o) : fast<false>(text, i, n, o);
                if (i >= n)
                    break;
                // From i on, one character at a time up to the place the fast
                // walk could not settle, and past the character after it.
                const std::size_t stop = find_stop<true>(text, i, n);
                while (i < n && (i <= stop || !gap_empty())) {
                    const Character k = character_at(text, n, i);
                    take(text, i, k, o);
                    i = k.end;
                }
                before_known_ = true;
                continue;
            }
            const Character k = character_at(text, n, i);
            take(text, i, k, o);
            i = k.end;
        }
        return static_cast<std::size_t>(o - out);
    }

    // The text ends: what is held back stays as it is.
    std::size_t finish(Unit* out) {
        Unit* o = out;
        write_gap(o);
        return static_cast<std::size_t>(o - out);
    }

private:
    bool gap_empty() const {
        return c_.blanks_before_break == 0 && c_.line_break == 0 && c_.blanks_after_break == 0;
    }

    JoinKind before() const { return static_cast<JoinKind>(c_.before); }

    static void blanks(Unit*& o, std::size_t count) {
        for (std::size_t j = 0; j < count; ++j)
            *o++ = Unit(' ');
    }

    void write_gap(Unit*& o) {
        blanks(o, c_.blanks_before_break);
        if (c_.line_break == 2)
            *o++ = Unit('\r');
        if (c_.line_break != 0)
            *o++ = Unit('\n');
        blanks(o, c_.blanks_after_break);
        c_.blanks_before_break = c_.blanks_after_break = 0;
        c_.line_break = 0;
    }

    // Whether dropping what lies between the character before the gap and a
    // code point of class `next` would make the two one character: then the
    // gap stays, so that joining again finds the same characters.
    bool would_merge(ClusterClass next) const {
        return !(cluster_rules.step(c_.before_state, next) & ClusterRules::boundary);
    }

    // One character k, text[start, k.end).
    void take(const Unit* text, std::size_t start, const Character& k, Unit*& o) {
        const std::size_t length = k.end - start;
        if (length == 1 && text[start] == Unit(' ')) {
            if (c_.line_break != 0)
                ++c_.blanks_after_break;
            else
                ++c_.blanks_before_break;
            return;
        }
        const JoinKind kind = join_kind(k.first);
        if (kind == JoinKind::line_break) {
            const bool lf_or_crlf = k.first == U'\n' || (k.first == U'\r' && length == 2);
            if (options_.lines && lf_or_crlf && c_.line_break == 0 && close_set(before())) {
                // Whether it goes depends on what follows it.
                c_.line_break = static_cast<unsigned char>(length);
                return;
            }
            write_gap(o);
        } else {
            settle_gap(kind, k.first_class, o);
        }
        for (std::size_t j = start; j < k.end; ++j)
            *o++ = text[j];
        c_.before = static_cast<unsigned char>(kind);
        c_.before_state = k.state;
    }

    // The gap before a character of this kind, whose first code point is of
    // class `first`, is settled now.
    void settle_gap(JoinKind after, ClusterClass first, Unit*& o) {
        if (c_.line_break != 0) {
            if (close_set(after) && !would_merge(first)) {
                c_.blanks_before_break = c_.blanks_after_break = 0;
                c_.line_break = 0;
            } else {
                write_gap(o);
            }
            return;
        }
        const std::size_t run = c_.blanks_before_break;
        c_.blanks_before_break = 0;
        if (run == 0) {
            if (options_.latin == LatinSpacing::one && wants_latin_blank(before(), after) &&
                !joins_blank(first) && !cluster_rules.ends_in_prepend(c_.before_state))
                *o++ = Unit(' ');
            return;
        }
        blanks(o, blanks_kept(before(), after, run, first));
    }

    std::size_t blanks_kept(JoinKind before, JoinKind after, std::size_t run,
                            ClusterClass first) const {
        switch (run_actions[index(before)][index(after)]) {
        case Action::keep:
            return run;
        case Action::remove:
            return would_merge(first) ? run : 0;
        case Action::latin:
            switch (options_.latin) {
            case LatinSpacing::keep:
                return run;
            case LatinSpacing::remove:
                return would_merge(first) ? run : 0;
            case LatinSpacing::one:
                return 1;
            }
        }
        return run;
    }

    // From i, a character boundary with nothing held back, as far as the
    // blanks can be settled by the code points next to them alone: a plain BMP
    // code point before the run (which is then a character of its own, and
    // not one that takes a blank after it) and one after it (which starts a
    // character, takes no blank before it and joins nothing before it).
    // Returns where the character-at-a-time walk takes over: a character
    // boundary at or before the place it could not settle.
    template <bool lines> std::size_t fast(const Unit* t, std::size_t i, std::size_t n, Unit*& o) {
        const std::uint8_t* info = bmp_info().info;
        for (;;) {
            std::size_t e = find_stop<lines>(t, i, n);
            if (e - i > 64) {
                // A long stretch with nothing to settle: copied up to the
                // character before its end.
                i = handover(t, i, e, o);
            }
            const std::size_t after_blocks =
                solid_blocks_any(t, i, n, o, lines, options_.latin == LatinSpacing::keep);
            if (after_blocks != i) {
                i = after_blocks;
                before_known_ = false;
                e = find_stop<lines>(t, i, n);
            }
            if (e == n || t[e] != Unit(' '))
                return handover(t, i, e, o);
            // The character before the blank: the plain code point before it,
            // or, right where the walk a character at a time left off, the
            // last character it took.
            JoinKind before;
            bool before_from_walk = false;
            if (e == i) {
                // Never otherwise: the fast walk stops only before a unit
                // that is no blank.
                if (!before_known_)
                    return handover(t, i, e, o);
                before = static_cast<JoinKind>(c_.before);
                before_from_walk = true;
            } else {
                std::size_t u_start;
                const std::uint8_t u = info_before(info, t, i, e, u_start);
                if (!(u & plain_bit))
                    return handover(t, i, e, o);
                if (u_start > i) {
                    std::size_t w_start;
                    if (!(info_before(info, t, i, u_start, w_start) & plain_bit))
                        return handover(t, i, e, o);
                }
                before = static_cast<JoinKind>(u & ~plain_bit);
            }
            std::size_t r = e + 1;
            while (r < n && t[r] == Unit(' '))
                ++r;
            if (r == n)
                return handover(t, i, e, o);
            const std::uint8_t v = info_at(info, t, n, r);
            if (!(v & plain_bit))
                return handover(t, i, e, o);
            const auto after = static_cast<JoinKind>(v & ~plain_bit);
            if (lines && after == JoinKind::line_break)
                return handover(t, i, e, o);
            // A plain code point after a plain one never joins it, but after
            // the walk's character (an emoji sequence ending in a joiner, say)
            // it may.
            if (before_from_walk) {
                std::size_t next = r;
                if (would_merge(cluster_class(next_code_point(t, n, next))))
                    return handover(t, i, e, o);
            }
            std::size_t kept = r - e;
            switch (run_actions[index(before)][index(after)]) {
            case Action::keep:
                break;
            case Action::remove:
                kept = 0;
                break;
            case Action::latin:
                if (options_.latin == LatinSpacing::remove)
                    kept = 0;
                break;
            }
            copy(t + i, e - i, o);
            blanks(o, kept);
            i = r;
            before_known_ = false;
        }
    }

    // The fast walk stops before the place at e it cannot settle: it copies
    // up to the last character boundary before e that it can be sure of, so
    // that the walk a character at a time starts there, and returns it.
    std::size_t handover(const Unit* t, std::size_t i, std::size_t e, Unit*& o) {
        const std::uint8_t* info = bmp_info().info;
        std::size_t q = i;
        if (e > i) {
            // The start of a plain code point after another plain one.
            std::size_t u_start;
            if (info_before(info, t, i, e, u_start) & plain_bit) {
                std::size_t w_start;
                if (u_start == i || (info_before(info, t, i, u_start, w_start) & plain_bit))
                    q = u_start;
            }
        }
        if (q != i)
            before_known_ = false;
        copy(t + i, q - i, o);
        return q;
    }

    static void copy(const Unit* from, std::size_t count, Unit*& o) {
        // Spaced text copies a character or two at a time, for which a call
        // of memcpy costs more than the copy.
        if (count <= 8) {
            for (std::size_t j = 0; j < count; ++j)
                o[j] = from[j];
        } else {
            std::memcpy(o, from, count * sizeof(Unit));
        }
        o += count;
    }

    JoinOptions options_;
    JoinCarry& c_;
    // c_.before and c_.before_state describe the character that ends where
    // the fast walk stands: at the start, and after the walk a character at
    // a time, but not once the fast walk has moved on.
    bool before_known_ = true;
};

static_assert(static_cast<int>(JoinKind::line_break) == 0, "JoinCarry starts on a line break");

} // namespace

std::size_t join_into(std::u16string_view text, char16_t* out, JoinOptions options) {
    JoinCarry carry;
    Joiner<char16_t> joiner(options, carry);
    const std::size_t length = joiner.run(text.data(), text.size(), out);
    return length + joiner.finish(out + length);
}

std::u16string join(std::u16string_view text, JoinOptions options) {
    std::u16string out(join_room(text.size(), options), u'\0');
    out.resize(join_into(text, out.data(), options));
    return out;
}

std::string join_utf8(std::string_view text, JoinOptions options) {
    std::string out(join_room(text.size(), options), '\0');
    JoinCarry carry;
    Joiner<char> joiner(options, carry);
    std::size_t length = joiner.run(text.data(), text.size(), out.data());
    length += joiner.finish(out.data() + length);
    out.resize(length);
    return out;
}

std::size_t Utf8Join::piece(std::string_view bytes, char* out) {
    Joiner<char> joiner(options_, carry_);
    return joiner.run(bytes.data(), bytes.size(), out);
}

std::size_t Utf8Join::finish(char* out) {
    Joiner<char> joiner(options_, carry_);
    return joiner.finish(out);
}
