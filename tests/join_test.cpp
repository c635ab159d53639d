// join() against the cases every rule names and against the plain reference
// version (join_reference.cpp) on random texts, on UTF-16, on UTF-8 and a
// piece at a time; and Debian's Chinese manual pages, spaced out and joined
// back.
#include "code_units.h"
#include "join.h"
#include "join_kind.h"
#include "join_reference.h"
#include "vector_path.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::string to_utf8(std::u16string_view text) {
    std::string out;
    icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

std::u16string to_utf16(std::string_view text) {
    const icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    return std::u16string(s.getBuffer(), std::size_t(s.length()));
}

JoinOptions options_of(LatinSpacing latin, bool lines) {
    JoinOptions options;
    options.latin = latin;
    options.lines = lines;
    return options;
}

const char* name_of(LatinSpacing latin) {
    switch (latin) {
    case LatinSpacing::keep:
        return "keep";
    case LatinSpacing::remove:
        return "remove";
    case LatinSpacing::one:
        return "one";
    }
    return "?";
}

// The UTF-8 text in the pieces a filter hands over: cut after the given line
// feeds, each result written into exactly the room promised.
std::string in_pieces(std::string_view text, const std::vector<std::size_t>& cuts,
                      JoinOptions options) {
    Utf8Join joining(options);
    std::string out;
    std::size_t start = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(text.size());
    for (std::size_t end : ends) {
        const std::string_view piece = text.substr(start, end - start);
        std::vector<char> room(joining.room(piece.size()));
        out.append(room.data(), joining.piece(piece, room.data()));
        start = end;
    }
    std::vector<char> room(joining.held() + 1);
    out.append(room.data(), joining.finish(room.data()));
    return out;
}

std::vector<std::size_t> after_line_feeds(std::string_view text) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            cuts.push_back(i + 1);
    return cuts;
}

// Every character but the blanks and line breaks the rules name.
std::u16string without_blanks_and_breaks(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text)
        if (c != u' ' && c != u'\n' && c != u'\r')
            out += c;
    return out;
}

// join() in every form it comes in, all held to one answer.
std::u16string joined_every_way(std::u16string_view text, JoinOptions options) {
    const std::u16string out = join(text, options);
    const std::string utf8 = to_utf8(text);
    EXPECT_EQ(to_utf8(out), join_utf8(utf8, options)) << "UTF-8";
    EXPECT_EQ(to_utf8(out), in_pieces(utf8, after_line_feeds(utf8), options)) << "a line at a time";
    std::u16string room(join_room(text.size(), options) + 1, u'#');
    const std::size_t length = join_into(text, room.data(), options);
    EXPECT_EQ(room.substr(0, length), out) << "into a buffer";
    return out;
}

struct Case {
    Case(std::u16string text, std::u16string keep, std::u16string remove = {},
         std::u16string one = {}, bool lines = false)
        : text(std::move(text)), keep(std::move(keep)), remove(std::move(remove)),
          one(std::move(one)), lines(lines) {}
    std::u16string text;
    std::u16string keep;   // latin keep, and the other two where they are empty
    std::u16string remove; // latin remove
    std::u16string one;    // latin one
    bool lines;
};

// Each rule, and each subtle place between them.
const Case cases[] = {
    // Between two close-set characters.
    {u"北 京 是 中 华 人 民 共 和 国 的 首 都", u"北京是中华人民共和国的首都"},
    {u"我 今 天 去 Taipei 101 看 看 。", u"我今天去 Taipei 101 看看。",
     u"我今天去Taipei 101看看。"},
    {u"我今天去Taipei 101看看。", u"我今天去Taipei 101看看。", u"", u"我今天去 Taipei 101 看看。"},
    {u"中   文", u"中文"},
    {u"テ ー ブ ル", u"テーブル"},
    {u"ｶﾞ ｷ ｰ", u"ｶﾞｷｰ"},
    {u"中 ㄅ ㄆ", u"中ㄅㄆ"},
    {u"中 Ａ １２３ 字", u"中Ａ１２３字"},
    {u"𠀀 𪚥 中", u"𠀀𪚥中"},
    // Korean keeps its word spaces, also beside Hanja.
    {u"한국어 문장", u"한국어 문장"},
    {u"韓國語 문장 漢字", u"韓國語 문장 漢字"},
    {u"ᄀ 中", u"ᄀ 中"},
    // Full-width punctuation carries its own space.
    {u"Taipei 。", u"Taipei。"},
    {u"「 Hello 」", u"「Hello」", u"", u"「Hello」"},
    {u"a 。 b", u"a。b"},
    {u"。 한", u"。한"},
    {u"\t 。", u"\t。"},
    {u"中 ，文 、 字", u"中，文、字"},
    // Ambiguous punctuation is full-width beside a close-set character only.
    {u"好 … 的 “引” 中", u"好…的“引”中"},
    {u"que… première — “oui”", u"que… première — “oui”"},
    {u"Taipei … 中", u"Taipei …中"},
    {u"中 — 1", u"中— 1"},
    {u"ｶ ｡ ｷ", u"ｶ｡ｷ"},
    // The start and end of a line stay.
    {u"  中 文", u"  中文"},
    {u" 。中", u" 。中"},
    {u"中\n 。", u"中\n 。"},
    {u"中 文  ", u"中文  "},
    {u"中 。 ", u"中。 "},
    {u"中 文 \r\n 中 文", u"中文 \r\n 中文"},
    {u"中 \u2028 文", u"中 \u2028 文"},
    // Other separators stay, and the blanks beside them.
    {u"中\t文 \t 字", u"中\t文 \t 字"},
    {u"中\u3000文 \u3000 字", u"中\u3000文 \u3000 字"},
    {u"中\u00a0文 \u200b 字", u"中\u00a0文 \u200b 字"},
    // Emoji are pictures, not close-set.
    {u"中 😀 文 👍🏽 字 🇹🇼 國", u"中 😀 文 👍🏽 字 🇹🇼 國"},
    // A character is judged by its first code point; a blank that a mark
    // follows is the mark's.
    {u"中\u0301 文", u"中\u0301文"},
    {u"葛\U000E0100 飾", u"葛\U000E0100飾"},
    {u"中 \u0301文", u"中 \u0301文"},
    {u"中 \u0301 文", u"中 \u0301 文"},
    {u"中\u0600 文", u"中\u0600 文"},
    // Removing the blanks would make the two characters one: they stay.
    {u"〰\u200d 〰", u"〰\u200d 〰"},
    {u"e\u0301 〰\u200d 〰", u"e\u0301〰\u200d 〰"},
    // Latin letters and digits: of any script that writes word spaces.
    {u"去 Taipei", u"去 Taipei", u"去Taipei", u"去 Taipei"},
    {u"去   Taipei", u"去   Taipei", u"去Taipei", u"去 Taipei"},
    {u"去Taipei。", u"去Taipei。", u"去Taipei。", u"去 Taipei。"},
    {u"1 中", u"1 中", u"1中", u"1 中"},
    {u"é 中 e\u0301中", u"é 中 e\u0301中", u"é中e\u0301中", u"é 中 e\u0301 中"},
    {u"中 Москва 中", u"中 Москва 中", u"中Москва中", u"中 Москва 中"},
    {u"中 ① 文", u"中 ① 文", u"中①文", u"中 ① 文"},
    {u"中a 中", u"中a 中", u"中a中", u"中 a 中"},
    {u"「Taipei」 中", u"「Taipei」中", u"", u"「Taipei」中"},
    {u"Hello world", u"Hello world"},
    // Line breaks go only with `lines`.
    {u"中 \n文", u"中 \n文"},
    {u"中 \n 文", u"中文", u"", u"", true},
    {u"中\r\n  文 字", u"中文字", u"", u"", true},
    {u"中\n\n文", u"中\n\n文", u"", u"", true},
    {u"中 \n \n 文", u"中 \n \n 文", u"", u"", true},
    {u"中\r文", u"中\r文", u"", u"", true},
    {u"中\u2028文", u"中\u2028文", u"", u"", true},
    {u"中\n 。", u"中。", u"", u"", true},
    {u"。\nTaipei", u"。\nTaipei", u"", u"", true},
    {u"a\n 。", u"a\n 。", u"", u"", true},
    {u"Hello\nworld", u"Hello\nworld", u"", u"", true},
    {u"中\nworld", u"中\nworld", u"", u"", true},
    {u"中\n", u"中\n", u"", u"", true},
    {u"中 \n", u"中 \n", u"", u"", true},
    {u"\n 中 \n 文 \n", u"\n 中文 \n", u"", u"", true},
    {u"〰\u200d\n〰", u"〰\u200d\n〰", u"", u"", true},
};

TEST(Join, EveryRule) {
    for (const Case& c : cases)
        for (LatinSpacing latin : {LatinSpacing::keep, LatinSpacing::remove, LatinSpacing::one}) {
            const std::u16string& expected =
                latin == LatinSpacing::remove && !c.remove.empty() ? c.remove
                : latin == LatinSpacing::one && !c.one.empty()     ? c.one
                                                                   : c.keep;
            const JoinOptions options = options_of(latin, c.lines);
            SCOPED_TRACE(to_utf8(c.text) + " latin " + name_of(latin));
            EXPECT_EQ(to_utf8(joined_every_way(c.text, options)), to_utf8(expected));
            EXPECT_EQ(to_utf8(reference_join(c.text, options)), to_utf8(expected)) << "reference";
            EXPECT_EQ(to_utf8(join(expected, options)), to_utf8(expected)) << "twice";
        }
}

// The units the vector path settles a block at a time are close-set
// characters of their own, as ICU has them.
TEST(Join, SolidUnitsAreCloseSetCharactersOfTheirOwn) {
    for (const JoinUnitSpan& span : solid_spans)
        for (char32_t c = span.first; c < char32_t(span.first + span.count); ++c) {
            SCOPED_TRACE(unsigned(c));
            ASSERT_EQ(u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK), U_GCB_OTHER);
            ASSERT_EQ(reference_join(u"中 " + utf16_of(c) + u" 中", {}),
                      u"中" + utf16_of(c) + u"中");
        }
}

// The parts of those whose kind the vector path knows: a blank beside
// full-width punctuation goes, one between an ideograph and printable ASCII
// stays by default.
TEST(Join, KnownSolidAndNarrowUnitsAreOfTheirKind) {
    for (const JoinUnitSpan& span : solid_punctuation_spans)
        for (char32_t c = span.first; c < char32_t(span.first + span.count); ++c) {
            SCOPED_TRACE(unsigned(c));
            ASSERT_EQ(u_charType(UChar32(c)) >= U_DASH_PUNCTUATION &&
                          u_charType(UChar32(c)) <= U_OTHER_PUNCTUATION,
                      true);
            ASSERT_EQ(reference_join(u"a " + utf16_of(c) + u" %", {}), u"a" + utf16_of(c) + u"%");
        }
    for (const JoinUnitSpan& span : ideograph_spans)
        for (char32_t c = span.first; c < char32_t(span.first + span.count); ++c) {
            SCOPED_TRACE(unsigned(c));
            ASSERT_EQ(u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK), U_GCB_OTHER);
            ASSERT_EQ(reference_join(u"a " + utf16_of(c) + u" %", {}), u"a " + utf16_of(c) + u" %");
            ASSERT_EQ(reference_join(u"中 " + utf16_of(c) + u" 中", {}),
                      u"中" + utf16_of(c) + u"中");
            ASSERT_EQ(reference_join(u"， " + utf16_of(c) + u" ，", {}),
                      u"，" + utf16_of(c) + u"，");
        }
    for (char32_t c = ascii_word_span.first;
         c < char32_t(ascii_word_span.first + ascii_word_span.count); ++c) {
        SCOPED_TRACE(unsigned(c));
        ASSERT_EQ(reference_join(u"中 " + utf16_of(c) + u" 中", {}), u"中 " + utf16_of(c) + u" 中");
        ASSERT_EQ(reference_join(u"， " + utf16_of(c) + u" ，", {}), u"，" + utf16_of(c) + u"，");
    }
}

TEST(Join, NarrowUnitsAreNarrowCharactersOfTheirOwn) {
    for (const JoinUnitSpan& span : narrow_spans)
        for (char32_t c = span.first; c < char32_t(span.first + span.count); ++c) {
            SCOPED_TRACE(unsigned(c));
            const int cluster = u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
            ASSERT_TRUE(cluster == U_GCB_OTHER || cluster == U_GCB_CONTROL || cluster == U_GCB_CR ||
                        cluster == U_GCB_LF);
            const int width = u_getIntPropertyValue(UChar32(c), UCHAR_EAST_ASIAN_WIDTH);
            ASSERT_TRUE(width != U_EA_WIDE && width != U_EA_FULLWIDTH);
        }
}

// Texts made of the pieces the rules tell apart, with plenty of blanks and line
// breaks among them, long enough to cross the vector blocks.
std::u16string random_text(std::mt19937& random, std::size_t pieces) {
    static const std::u16string alphabet[] = {
        u"中",
        u"文",
        u"字",
        u"。",
        u"，",
        u"「",
        u"」",
        u"…",
        u"ー",
        u"ｶ",
        u"ﾞ",
        u"０",
        u"a",
        u"Z",
        u"7",
        u"é",
        u"e\u0301",
        u"Ж",
        u"한",
        u"漢",
        u"ᄀ",
        u"ᅡ",
        u"😀",
        u"👍🏽",
        u"🇹🇼",
        u"\u3000",
        u"\t",
        u" ",
        u" ",
        u" ",
        u" ",
        u"   ",
        u"\n",
        u"\r\n",
        u"\n\n",
        u"\r",
        u"\u0301",
        u"葛\U000E0100",
        u"𠀀",
        u"\u0600",
        u"\u200d",
        u"〰",
        u"\u2028",
        u"\u0e33",
        u"ก",
        u"क्",
        u"ष",
        u"✌\ufe0f",
        u".",
        u"\u00a0",
        std::u16string(1, char16_t(0xd800)),
    };
    constexpr std::size_t count = sizeof alphabet / sizeof alphabet[0];
    std::uniform_int_distribution<std::size_t> pick(0, count - 1);
    std::u16string text;
    for (std::size_t i = 0; i < pieces; ++i)
        text += alphabet[pick(random)];
    return text;
}

TEST(Join, RandomTextsAgainstReference) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 1500; ++round) {
        const std::u16string text = random_text(random, 1 + round % 90);
        for (LatinSpacing latin : {LatinSpacing::keep, LatinSpacing::remove, LatinSpacing::one})
            for (bool lines : {false, true}) {
                const JoinOptions options = options_of(latin, lines);
                SCOPED_TRACE(to_utf8(text) + " latin " + name_of(latin) + (lines ? " lines" : ""));
                const std::u16string out = join(text, options);
                ASSERT_EQ(to_utf8(out), to_utf8(reference_join(text, options)));
                // A lone surrogate has no UTF-8.
                if (text.find(char16_t(0xd800)) == std::u16string::npos)
                    joined_every_way(text, options);
                ASSERT_EQ(to_utf8(join(out, options)), to_utf8(out)) << "twice";
                ASSERT_EQ(without_blanks_and_breaks(out), without_blanks_and_breaks(text))
                    << "a character lost";
            }
    }
}

// Spaced Chinese, as OCR and speech recognition give it, long enough for every
// vector width, with the runs of blanks and the line feeds at every offset.
TEST(Join, LongSpacedTextsAtEveryOffset) {
    std::mt19937 random(7);
    const std::u16string words[] = {u"中", u"文", u"。", u"Taipei", u"101", u"é", u"한국"};
    for (std::size_t offset = 0; offset < 70; ++offset) {
        std::u16string text(offset, u'x');
        for (int i = 0; i < 120; ++i) {
            text += words[random() % 7];
            text.append(random() % 3, u' ');
            if (random() % 11 == 0)
                text += u'\n';
        }
        for (LatinSpacing latin : {LatinSpacing::keep, LatinSpacing::remove, LatinSpacing::one})
            for (bool lines : {false, true}) {
                const JoinOptions options = options_of(latin, lines);
                SCOPED_TRACE(offset);
                ASSERT_EQ(to_utf8(joined_every_way(text, options)),
                          to_utf8(reference_join(text, options)));
            }
    }
}

// Spaced OCR text: Latin words, numbers and ASCII punctuation among the
// ideographs, full-width punctuation and symbols, kana, and the ambiguous
// punctuation whose blanks the vector blocks leave to the walk; at every
// offset of a block and on each vector path.
TEST(Join, SpacedWordsAmongIdeographsAtEveryOffset) {
    std::mt19937 random(11);
    const std::u16string words[] = {u"中", u"文", u"。", u"，",  u"「",   u"」", u"＋",
                                    u"％", u"か", u"Qt", u"3.5", u"100%", u"(",  u"…",
                                    u"“",  u"é",  u"－", u"、",  u"〜",   u"Ａ"};
    const bool paths[] = {false, true};
    for (std::size_t offset = 0; offset < 70; ++offset) {
        std::u16string text(offset, u'x');
        for (int i = 0; i < 150; ++i) {
            text += words[random() % std::size(words)];
            if (random() % 8 != 0)
                text += u' ';
            if (random() % 40 == 0)
                text += u"\r\n";
        }
        for (bool wide : paths) {
            if (wide && !wide_vector_path_supported())
                continue;
            allow_wide_vector_path(wide);
            for (LatinSpacing latin : {LatinSpacing::keep, LatinSpacing::remove})
                for (bool lines : {false, true}) {
                    const JoinOptions options = options_of(latin, lines);
                    SCOPED_TRACE(offset);
                    ASSERT_EQ(to_utf8(joined_every_way(text, options)),
                              to_utf8(reference_join(text, options)));
                }
        }
        allow_wide_vector_path(true);
    }
}

TEST(Join, BothVectorPaths) {
    if (!wide_vector_path_supported())
        GTEST_SKIP() << "one vector path only";
    std::mt19937 random(99);
    for (int round = 0; round < 300; ++round) {
        const std::u16string text = random_text(random, 200);
        if (text.find(char16_t(0xd800)) != std::u16string::npos)
            continue; // no UTF-8 for a lone surrogate
        const JoinOptions options = options_of(LatinSpacing(round % 3), round % 2 == 0);
        allow_wide_vector_path(false);
        const std::u16string narrow = join(text, options);
        const std::string narrow_utf8 = join_utf8(to_utf8(text), options);
        allow_wide_vector_path(true);
        ASSERT_EQ(to_utf8(narrow), to_utf8(join(text, options)));
        ASSERT_EQ(narrow_utf8, join_utf8(to_utf8(text), options));
    }
}

// Held back over a piece's end: blanks and a line feed whose fate the next
// piece decides, and the blanks that end the text, which stay.
TEST(Join, PiecesHoldBackWhatTheNextOneDecides) {
    const JoinOptions lines = options_of(LatinSpacing::keep, true);
    EXPECT_EQ(in_pieces("中 \n", {}, lines), "中 \n");
    EXPECT_EQ(in_pieces("中 \n文", {5}, lines), "中文");
    EXPECT_EQ(in_pieces("中 \nabc", {5}, lines), "中 \nabc");
    EXPECT_EQ(in_pieces("中  \r\n\n文", {7, 8}, lines), "中  \r\n\n文");
    EXPECT_EQ(in_pieces("中 文  ", {}, options_of(LatinSpacing::keep, false)), "中文  ");

    Utf8Join joining(lines);
    std::vector<char> out(joining.room(6));
    EXPECT_EQ(joining.piece("中  \n", out.data()), 3u);
    EXPECT_EQ(joining.held(), 3u);
    out.resize(joining.room(3));
    EXPECT_EQ(std::string(out.data(), joining.piece("文", out.data())), "文");
    EXPECT_EQ(joining.held(), 0u);
}

// Debian's Chinese manual pages, with a blank put between every two close-set
// characters and on both sides of full-width punctuation within a line, come
// back as they were, wherever the original line had no blank of its own in
// such a place.
std::string gunzip(const std::filesystem::path& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    std::string out;
    if (file == nullptr)
        return out;
    char buffer[65536];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0)
        out.append(buffer, std::size_t(n));
    gzclose(file);
    return out;
}

bool close_set_code_point(char32_t c) {
    // The pages' close-set characters: ideographs, kana, CJK punctuation and
    // full-width forms, enough to space a page out; which characters join()
    // takes as close-set is the reference's business, not this test's.
    return (c >= 0x3001 && c <= 0x303f) || (c >= 0x3040 && c <= 0x30ff) ||
           (c >= 0x3400 && c <= 0x9fff) || (c >= 0xff01 && c <= 0xff60);
}

bool full_width_punctuation(char32_t c) {
    return (c >= 0x3001 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011) ||
           (c >= 0x3014 && c <= 0x301f) || c == 0xff01 || c == 0xff08 || c == 0xff09 ||
           c == 0xff0c || c == 0xff0e || c == 0xff1a || c == 0xff1b || c == 0xff1f;
}

std::u16string spaced_out(const std::u16string& line) {
    const icu::UnicodeString s(false, line.data(), int32_t(line.size()));
    std::u16string out;
    char32_t previous = 0;
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        const char32_t c = static_cast<char32_t>(s.char32At(i));
        if (previous != 0 && previous != U' ' && previous != U'\t' && c != U' ' && c != U'\t' &&
            ((close_set_code_point(previous) && close_set_code_point(c)) ||
             full_width_punctuation(previous) || full_width_punctuation(c)))
            out += u' ';
        out += utf16_of(c);
        previous = c;
    }
    return out;
}

TEST(Join, DebianChineseManualPagesComeBack) {
    std::size_t pages = 0;
    std::size_t lines_checked = 0;
    std::size_t lines_spaced = 0;
    for (const char* language : {"zh_TW", "zh_CN"}) {
        const std::filesystem::path root = std::filesystem::path("/usr/share/man") / language;
        ASSERT_TRUE(std::filesystem::is_directory(root))
            << root << " is missing: scripts/install-deps installs manpages-zh";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".gz")
                continue;
            const std::string page = gunzip(entry.path());
            const std::u16string text = to_utf16(page);
            if (to_utf8(text) != page)
                continue; // not UTF-8
            ++pages;
            std::size_t start = 0;
            while (start < text.size()) {
                std::size_t end = text.find(u'\n', start);
                if (end == std::u16string::npos)
                    end = text.size();
                const std::u16string line = text.substr(start, end - start);
                start = end + 1;
                // A line with a blank of its own where the rules take blanks
                // away cannot come back as it was.
                if (join(line) != line)
                    continue;
                const std::u16string spaced = spaced_out(line);
                ++lines_checked;
                lines_spaced += spaced != line;
                ASSERT_EQ(to_utf8(join(spaced)), to_utf8(line)) << entry.path();
                ASSERT_EQ(join_utf8(to_utf8(spaced)), to_utf8(line)) << entry.path();
            }
        }
    }
    RecordProperty("pages", int(pages));
    RecordProperty("lines_spaced", int(lines_spaced));
    EXPECT_GT(pages, 100u);
    EXPECT_GT(lines_spaced, 10000u) << lines_checked << " lines";
}

} // namespace
