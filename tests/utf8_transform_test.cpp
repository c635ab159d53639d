// The UTF-8 transforms against the UTF-16 ones (which the differential tests
// hold to the plain reference versions), on both vector paths, whole and a
// piece at a time.
#include "clusters.h"
#include "code_units.h"
#include "tovrel.h"
#include "tovrel_reference.h"
#include "tovrel_utf8.h"
#include "vector_path.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The sanitizer tree, some fifty times slower, sweeps every seventeenth code
// point and tries a fifth of the random texts; the sweep checks data, and
// memory faults show on any of them.
#if defined(TOVREL_SWEEP_STEP)
constexpr char32_t sweep_step = TOVREL_SWEEP_STEP;
#else
constexpr char32_t sweep_step = 1;
#endif

std::string to_utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if ((c & 0xfc00) == 0xd800 && i + 1 < text.size() && (text[i + 1] & 0xfc00) == 0xdc00)
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
        append_utf8(out, c);
    }
    return out;
}

// The text in the pieces a filter would hand over: cut after the given line
// feeds.
std::string in_pieces(Utf8Transform::Kind kind, std::string_view text,
                      const std::vector<std::size_t>& cuts) {
    Utf8Transform transform(kind);
    std::string out;
    std::size_t start = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(text.size());
    for (std::size_t end : ends) {
        const std::string_view piece = text.substr(start, end - start);
        // Exactly the room promised, so that the sanitizer sees any overrun.
        std::vector<char> room(transform.room(piece.size()));
        out.append(room.data(), transform.piece(piece, room.data()));
        start = end;
    }
    return out;
}

std::vector<std::size_t> after_line_feeds(std::string_view text) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            cuts.push_back(i + 1);
    return cuts;
}

// Both transforms of the text, whole and cut after every line feed, on both
// vector paths; with every_cut, also cut after each line feed alone.
void check(std::u16string_view text, bool every_cut = false) {
    const std::string bytes = to_utf8(text);
    const std::string added = to_utf8(tovrel(text));
    const std::string removed = to_utf8(remove_tovrel(text));
    const std::vector<std::size_t> cuts = after_line_feeds(bytes);
    for (const bool wide : {false, true}) {
        if (wide && !wide_vector_path_supported())
            continue;
        allow_wide_vector_path(wide);
        const char* path = wide ? "on the AVX-512 path" : "on the SSE2 path";
        EXPECT_EQ(tovrel_utf8(bytes), added) << path;
        EXPECT_EQ(remove_tovrel_utf8(bytes), removed) << path;
        EXPECT_EQ(in_pieces(Utf8Transform::Kind::add_space, bytes, cuts), added)
            << path << ", cut after every line feed";
        EXPECT_EQ(in_pieces(Utf8Transform::Kind::remove_space, bytes, cuts), removed)
            << path << ", cut after every line feed";
        if (every_cut) {
            for (std::size_t cut : cuts) {
                EXPECT_EQ(in_pieces(Utf8Transform::Kind::add_space, bytes, {cut}), added)
                    << path << ", cut at " << cut;
                EXPECT_EQ(in_pieces(Utf8Transform::Kind::remove_space, bytes, {cut}), removed)
                    << path << ", cut at " << cut;
            }
        }
    }
    allow_wide_vector_path(true);
}

// Runs of one kind, long enough for the vector paths, and single characters
// of every kind that matters between them. No surrogate stands alone: UTF-8
// cannot hold one.
std::u16string random_text(std::mt19937& random, std::size_t pieces) {
    static const std::vector<std::u16string> units = {
        u"a", u"Z", u"7", u"~", u" ", u" ", u" ", u"\r", u"\n", u"\r\n", u"\r\n", u"\n\n", u"\t",
        u"\x7f", u"\x01", u"中", u"文", u"，", u"。", u"\u3000", u"\u00a0", u"\u00e9", u"\u2028",
        u"\U00020000", u"\U0001F600", u"\u3030", u"\u3297", u"ア",
        // Code points that join characters.
        u"\u0301", u"\u0308", u"\u093f", u"\u094d", u"\u0915", u"\u200d", u"\ufe0f", u"\U000E0100",
        u"\U0001F1F9", u"\U0001F1FC", u"\U0001F3FD", u"\u1100", u"\u1161", u"\u11a8", u"\uac00",
        u"\u0600", u"\u3099", u"\u20e3", u"\U0001F468"};
    static const std::vector<std::u16string> runs = {u"abc def ",
                                                     u"the quick brown fox jumps over",
                                                     u"中文字",
                                                     u"中 文 字 ",
                                                     u"中  ",
                                                     u"\U00020000 ",
                                                     u"   ",
                                                     u"e\u0301",
                                                     u"\U0001F1F9\U0001F1FC",
                                                     u"\U0001F468\u200d\U0001F469 ",
                                                     u"\u2764\ufe0f",
                                                     u"葛\U000E0100",
                                                     u"\u0915\u094d\u0937",
                                                     u"\u1100\u1161\u11a8",
                                                     u"« Où est la bibliothèque ? » ",
                                                     u"Ça coûte 12 € — “très cher”… ",
                                                     u"Ελληνικά и русский "};
    std::uniform_int_distribution<std::size_t> unit(0, units.size() - 1);
    std::uniform_int_distribution<std::size_t> run(0, runs.size() - 1);
    std::uniform_int_distribution<int> coin(0, 3);
    std::uniform_int_distribution<int> repeats(1, 12);
    std::u16string text;
    for (std::size_t p = 0; p < pieces; ++p) {
        if (coin(random) == 0) {
            const std::u16string& r = runs[run(random)];
            for (int i = repeats(random); i > 0; --i)
                text += r;
        } else {
            text += units[unit(random)];
        }
    }
    return text;
}

TEST(Utf8Transform, RandomTextsAgreeWithUtf16) {
    std::mt19937 random(1208);
    std::uniform_int_distribution<std::size_t> pieces(0, 400);
    for (int i = 0; i < (sweep_step == 1 ? 3000 : 600); ++i) {
        const std::u16string text = random_text(random, pieces(random));
        check(text, i % 10 == 0);
        check(reference::tovrel(text));
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "first failing text: #" << i;
            return;
        }
    }
}

TEST(Utf8Transform, LongTexts) {
    std::mt19937 random(18);
    for (std::size_t pieces : {5000u, 50000u}) {
        const std::u16string text = random_text(random, pieces);
        check(text);
        check(tovrel(text));
    }
}

// Every code point there is but the surrogates, in three contexts: after a
// run of Latin and after sixteen ideographs, as much as a vector takes;
// after fifteen spaced ideographs and between ideographs with and without
// blanks; after a line break and a blank. And once more where it may lose a
// leading blank.
TEST(Utf8Transform, EveryCodePointInThreeContexts) {
    const std::u16string latin = u"some plain latin words here and ";
    const std::u16string ideographs = u"中文字中文字中文字中文字中文字中";
    std::u16string spaced;
    for (int i = 0; i < 15; ++i)
        spaced += u"中 ";
    for (char32_t c = 1; c < 0x110000; c += sweep_step) {
        if (c >= 0xd800 && c <= 0xdfff)
            continue;
        const std::u16string x = utf16_of(static_cast<char32_t>(c));
        // One text of three lines, which the pieces also cut apart.
        check(latin + x + ideographs + x + u"\n" + spaced + x + u" 文" + x + x + u"字 \n" + u" " +
              x + u"\r\n " + x + u" \n" + x + u" ");
        check(u" " + x + u" " + x);
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "first failing code point: U+" << std::hex << static_cast<unsigned>(c);
            return;
        }
    }
}

// The UTF-8 walk takes every three-byte sequence that starts with E4 to E9
// for a code point that stands alone, without looking it up.
TEST(Utf8Transform, IdeographsFromU4000ToU9fffStandAlone) {
    for (char32_t c = 0x4000; c <= 0x9fff; ++c)
        ASSERT_EQ(cluster_class(c), ClusterClass::other) << std::hex << static_cast<unsigned>(c);
}

// The blocks of the wide path take some three-byte characters for ones that
// stand alone without looking them up (ranges of ideographs, kana, CJK and
// full-width punctuation, dashes and quotation marks). Whatever those ranges
// hold, every three-byte code point must come out of the blocks as the plain
// reference has it: deep inside a block of ideographs, twice in a row, and
// across the edge of a block. A code point the ranges took wrongly would get
// a blank where it joins the one before or after it.
TEST(Utf8Transform, ThreeByteRangesTheWidePathTakesStandAlone) {
    __builtin_cpu_init();
    if (!wide_vector_path_supported() || !__builtin_cpu_supports("avx512vbmi2"))
        GTEST_SKIP() << "this machine has no AVX-512 with VBMI2, which the blocks need";
    allow_wide_vector_path(true);
    std::u16string ideographs;
    for (int i = 0; i < 40; ++i)
        ideographs += u"中";
    for (char32_t c = 0x800; c <= 0xffff; c += sweep_step) {
        if (c >= 0xd800 && c <= 0xdfff)
            continue;
        const std::u16string x(1, static_cast<char16_t>(c));
        // 63 bytes in, where the first block ends, and twice from 93 bytes
        // in, in the middle of the second.
        const std::u16string text =
            ideographs.substr(0, 21) + x + ideographs.substr(0, 9) + x + x + ideographs;
        const std::u16string spaced = reference::tovrel(text);
        ASSERT_EQ(tovrel_utf8(to_utf8(text)), to_utf8(spaced))
            << "U+" << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(remove_tovrel_utf8(to_utf8(spaced)), to_utf8(reference::remove_tovrel(spaced)))
            << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

// The wide path walks the text in blocks of 64 bytes, and a character may
// cross from one into the next. Two characters of every kind that matters,
// one after the other, at every place from a few bytes before the edge of a
// block to a few after it, in runs of each context, and once more each
// further on, near the end of the text.
template <std::size_t kind_count, std::size_t context_count>
void pairs_across_the_edge_of_a_block(const std::u16string (&kinds)[kind_count],
                                      const std::u16string (&contexts)[context_count]) {
    for (const std::u16string& context : contexts) {
        std::u16string run;
        while (run.size() < 120)
            run += context;
        for (const std::u16string& first : kinds) {
            for (const std::u16string& second : kinds) {
                // Characters of the run before the pair, as many as puts the
                // pair from 56 to 68 bytes into the text (characters of the
                // run are whole).
                std::string before_pair;
                std::size_t used = 0;
                std::size_t previous = std::string::npos;
                while (used < run.size()) {
                    const std::u16string_view pair_at = std::u16string_view(run).substr(0, used);
                    const std::size_t bytes = to_utf8(pair_at).size();
                    if (bytes >= 56 && bytes <= 68 && bytes != previous) {
                        previous = bytes;
                        const std::u16string text = std::u16string(pair_at) + first + second + run +
                                                    first + u"\n" + run + second;
                        check(text);
                        if (testing::Test::HasFailure()) {
                            ADD_FAILURE() << "after " << bytes << " bytes of the run";
                            return;
                        }
                    }
                    if (bytes > 68)
                        break;
                    ++used;
                }
            }
        }
    }
}

// In runs of Latin, of ideographs and of spaced ideographs.
TEST(Utf8Transform, PairsAcrossTheEdgeOfABlock) {
    static const std::u16string kinds[] = {
        u"a",      u" ",          u"\r",         u"\n",         u"\t",     u"中",
        u"，",     u"\u3000",     u"ア",         u"\u00e9",     u"\u2014", u"\u0301",
        u"\ufe0f", u"\u200d",     u"\U0001F600", u"\U0001F3FD", u"\u0600", u"\u1100",
        u"\u1161", u"\U000E0100", u"\u201c",     u"\u2026",     u"\u2028"};
    const std::u16string contexts[] = {u"latin words and more latin words. ", u"中文字，",
                                       u"中 文 字 ， "};
    pairs_across_the_edge_of_a_block(kinds, contexts);
}

// Prose with characters of two and three bytes that stand alone, which the
// blocks take, beside those of two and three bytes that do not: a soft
// hyphen (a control), the copyright sign (a pictograph), combining marks of
// two and three bytes, a spacing mark, a consonant and its virama.
TEST(Utf8Transform, AccentedProsePairsAcrossTheEdgeOfABlock) {
    static const std::u16string kinds[] = {
        u"a",      u" ",      u"\n",     u"\t",     u"中",     u"\u00e9",    u"\u00ab",
        u"\u00bb", u"\u00a0", u"\u00ad", u"\u00a9", u"\u0394", u"\u0436",    u"\u05d0",
        u"\u20ac", u"\u201c", u"\u2014", u"\u2026", u"\u0300", u"\u0483",    u"\u20dd",
        u"\u0903", u"\u0915", u"\u094d", u"\u200d", u"\ufe0f", u"\U0001F600"};
    const std::u16string contexts[] = {
        u"« Où est la bibliothèque ? » Ça coûte 12 € — “très cher”… ",
        u"Ελληνικά, русский язык — “ω” ", u"été à Noël ; déjà, où ç ô"};
    pairs_across_the_edge_of_a_block(kinds, contexts);
}

// Every code point of two and three bytes (what the blocks look up in the
// table) within accented prose that the blocks take whole.
TEST(Utf8Transform, EveryShortCodePointInAccentedProse) {
    const std::u16string prose = u"« Où est la bibliothèque ? » Ça coûte 12 € — “très cher”… ";
    for (char32_t c = 0x80; c < 0x10000; c += sweep_step) {
        if (c >= 0xd800 && c <= 0xdfff)
            continue;
        const std::u16string x = utf16_of(static_cast<char32_t>(c));
        check(prose + prose + x + prose + x + x + u" " + x + u"é" + x + prose + u"\n");
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "first failing code point: U+" << std::hex << static_cast<unsigned>(c);
            return;
        }
    }
}

// Blanks that would close the text are held back until more text comes.
TEST(Utf8Transform, TrailingBlanksWaitForMoreText) {
    Utf8Transform add(Utf8Transform::Kind::add_space);
    std::vector<char> out(64);
    EXPECT_EQ(std::string(out.data(), add.piece("  中 ", out.data())), "中");
    EXPECT_EQ(add.held_blanks(), 1u);
    out.resize(add.room(6));
    EXPECT_EQ(std::string(out.data(), add.piece("   ", out.data())), "");
    EXPECT_EQ(add.held_blanks(), 4u);
    out.resize(add.room(6));
    EXPECT_EQ(std::string(out.data(), add.piece("文\n", out.data())), "    文 \n");
    EXPECT_EQ(add.held_blanks(), 0u);
}

TEST(Utf8Transform, LeadingBlanksGoOnlyFromTheFirstPieceWithText) {
    Utf8Transform remove(Utf8Transform::Kind::remove_space);
    std::vector<char> out(64);
    EXPECT_EQ(remove.piece("", out.data()), 0u);
    EXPECT_EQ(std::string(out.data(), remove.piece("  中 文\n", out.data())), "中文\n");
    EXPECT_EQ(std::string(out.data(), remove.piece("  中 文\n", out.data())), "  中文\n");
}

} // namespace
