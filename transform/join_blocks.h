#pragma once

// Part of join.cpp's one translation unit, included where the character
// look-ups it uses are defined, so that the hot loops keep inlining them: the
// blocks of units the vector path settles at once, with SSE2 and AVX-512.
// Only join.cpp includes this.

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
