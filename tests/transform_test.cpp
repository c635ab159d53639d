#include "tovrel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    std::u16string input;
    std::u16string expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Characters above U+FFFF: U+20000 (a CJK extension B ideograph) and U+1F600.
const std::u16string ext_b = u"\U00020000";
const std::u16string emoji = u"\U0001F600";

class TovrelTest : public testing::TestWithParam<Case> {};

TEST_P(TovrelTest, GivesExpectedText) {
    EXPECT_EQ(tovrel(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TovrelTest,
    testing::Values(Case{"empty", u"", u""}, Case{"blanks_only", u"    ", u""},
                    Case{"two_ideographs", u"中文", u"中 文"},
                    Case{"already_spaced", u"中 文", u"中 文"},
                    Case{"ideograph_between_latin", u"a中b", u"a中 b"},
                    Case{"ideograph_then_latin", u"中a", u"中 a"},
                    Case{"line_break", u"中\r\n文", u"中 \r\n文"},
                    Case{"tab_after", u"中\t", u"中 \t"},
                    Case{"fullwidth_comma", u"中，文", u"中 ， 文"},
                    Case{"ascii_untouched", u"Hello, world! 1+1=2", u"Hello, world! 1+1=2"},
                    Case{"ends_stripped", u"  abc  ", u"abc"},
                    Case{"ideographic_space_kept_at_ends", u"\u3000中\u3000", u"\u3000 中 \u3000"},
                    Case{"blank_after_ascii_never_added", u"a b 中", u"a b 中"},
                    Case{"controls_and_del_outside", u"\x01\x7f", u"\x01 \x7f"},
                    // DEL ends ASCII: a blank after one in the middle shows
                    // whether a range check stops one short.
                    Case{"del_inside",
                         u"a\x7f"
                         u"b~c",
                         u"a\x7f b~c"},
                    Case{"nbsp_outside", u"a\u00a0b", u"a\u00a0 b"},
                    Case{"surrogate_pair_one_character", ext_b + u"中", ext_b + u" 中"},
                    Case{"two_pairs", emoji + ext_b, emoji + u" " + ext_b},
                    Case{"pair_already_spaced", emoji + u" a", emoji + u" a"},
                    Case{"lone_high_surrogate",
                         u"a\xd800"
                         u"b",
                         u"a\xd800 b"},
                    Case{"lone_low_surrogate", u"\xdc00\xdc00", u"\xdc00 \xdc00"},
                    Case{"reversed_pair_is_two_characters", u"\xdc00\xd800", u"\xdc00 \xd800"},
                    Case{"high_surrogate_at_end", u"中\xd800", u"中 \xd800"}),
    [](const auto& info) { return std::string(info.param.name); });

class RemoveTovrelTest : public testing::TestWithParam<Case> {};

TEST_P(RemoveTovrelTest, GivesExpectedText) {
    EXPECT_EQ(remove_tovrel(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveTovrelTest,
    testing::Values(Case{"empty", u"", u""}, Case{"blanks_only", u"   ", u""},
                    Case{"one_blank_removed", u"中 文", u"中文"},
                    Case{"only_one_of_two_blanks", u"中  文", u"中 文"},
                    Case{"latin_blank_kept", u"a b", u"a b"}, Case{"ends_stripped", u" 中 ", u"中"},
                    Case{"blank_before_latin_dropped", u"中 a", u"中a"},
                    Case{"blank_after_digit_kept", u"1 2 中 3", u"1 2 中3"},
                    Case{"blank_after_line_break_kept", u"中\r\n 文", u"中\r\n 文"},
                    Case{"before_line_break", u"中 \r\n文", u"中\r\n文"},
                    Case{"ascii_ends_stripped", u"  abc  ", u"abc"},
                    Case{"surrogate_pair", ext_b + u" 中", ext_b + u"中"},
                    Case{"lone_surrogate", u"\xd800 a",
                         u"\xd800"
                         u"a"},
                    Case{"ideographic_space_is_no_blank", u"中\u3000文", u"中\u3000文"},
                    Case{"blank_after_del_removed", u"a\x7f b~ c",
                         u"a\x7f"
                         u"b~ c"}),
    [](const auto& info) { return std::string(info.param.name); });

// Characters made of several code points: a blank goes after the whole of
// each, never inside one.
const std::u16string flag_tw = u"\U0001F1F9\U0001F1FC";
const std::u16string red_heart = u"\u2764\uFE0F";
const std::u16string keycap_one = u"1\uFE0F\u20E3";
const std::u16string thumbs_up_medium = u"\U0001F44D\U0001F3FD";
const std::u16string family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::u16string e_acute = u"e\u0301";
const std::u16string ge_variant = u"葛\U000E0100";     // an ideographic variation sequence
const std::u16string gak_jamo = u"\u1100\u1161\u11A8"; // one Hangul syllable in jamo

const Case cluster_cases[] = {
    {"flag", flag_tw + u"中", flag_tw + u" 中"},
    {"flag_between_latin", u"a" + flag_tw + u"b", u"a" + flag_tw + u" b"},
    {"odd_regional_indicator_alone", flag_tw + u"\U0001F1EF", flag_tw + u" \U0001F1EF"},
    {"emoji_presentation_selector", red_heart + u"中", red_heart + u" 中"},
    {"keycap", keycap_one + keycap_one, keycap_one + u" " + keycap_one},
    {"skin_tone_modifier", thumbs_up_medium + u"a", thumbs_up_medium + u" a"},
    {"zwj_sequence", family + family, family + u" " + family},
    {"combining_mark_on_latin", e_acute + u"t", e_acute + u" t"},
    {"plain_latin_gets_none", u"et", u"et"},
    {"combining_mark_on_cjk", u"中\u0301文", u"中\u0301 文"},
    {"ideographic_variation_selector", ge_variant + u"氏", ge_variant + u" 氏"},
    {"kana_voicing_mark", u"か\u3099な", u"か\u3099 な"},
    {"hangul_jamo", gak_jamo + u"中", gak_jamo + u" 中"},
    {"already_spaced_cluster", e_acute + u" t", e_acute + u" t"},
    {"cluster_before_line_break", e_acute + u"\r\n" + flag_tw, e_acute + u" \r\n" + flag_tw},
    // A mark after a control character stands alone; a blank put before it
    // would become its base instead.
    {"mark_after_tab", u"\t\u0301a", u"\t\u0301 a"},
    // A prepended mark takes the next character, so a blank after it would
    // join it.
    {"prepended_mark_before_line_break", u"\u0600\r\n中", u"\u0600\r\n中"},
    // A blank that carries a mark is a character of its own, but no blank.
    {"blank_carrying_mark", u"中 \u0301", u"中  \u0301"},
    {"leading_blank_carrying_mark", u"  \u0301a", u" \u0301 a"},
};

class TovrelClusterTest : public testing::TestWithParam<Case> {};

TEST_P(TovrelClusterTest, GivesExpectedText) {
    EXPECT_EQ(tovrel(GetParam().input), GetParam().expected);
}

// Removing the blanks it added gives the text back, where the text had no
// blanks of its own.
TEST_P(TovrelClusterTest, RemovingGivesTextBack) {
    const std::u16string& input = GetParam().input;
    if (input.find(u' ') == std::u16string::npos) {
        EXPECT_EQ(remove_tovrel(tovrel(input)), input);
    }
}

INSTANTIATE_TEST_SUITE_P(Clusters, TovrelClusterTest, testing::ValuesIn(cluster_cases),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Clusters, RemoveTovrelTest,
    testing::Values(Case{"flag", flag_tw + u" 中", flag_tw + u"中"},
                    Case{"zwj_sequence", family + u" " + family, family + family},
                    Case{"combining_mark_on_latin", e_acute + u" t", e_acute + u"t"},
                    Case{"ideographic_variation_selector", ge_variant + u" 氏", ge_variant + u"氏"},
                    Case{"only_one_of_two_blanks", keycap_one + u"  a", keycap_one + u" a"},
                    // Dropping it would put the mark on the ideograph.
                    Case{"blank_carrying_mark_stays", u"中 \u0301", u"中 \u0301"},
                    Case{"blank_after_blank_carrying_mark", u"中  \u0301", u"中 \u0301"},
                    Case{"trailing_blank_of_prepended_mark_stays", u"a\u0600  ", u"a\u0600 "},
                    // Dropping the blank between two lone halves makes them a
                    // skin tone, which the leading blank before them carries.
                    Case{"leading_blank_carries_halves_made_one", u"  \xd83c \xdffd",
                         u" \xd83c\xdffd"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransformTest, TovrelIsIdempotent) {
    const std::u16string samples[] = {u"中文，abc def。\r\n第二行\t結束", u"a中b c 文  字",
                                      ext_b + emoji + u"x\xd800 y",
                                      flag_tw + family + u"\t\u0301" + e_acute + u"\u0600\r\n"};
    for (const auto& s : samples) {
        const std::u16string once = tovrel(s);
        EXPECT_EQ(tovrel(once), once);
    }
}

TEST(TransformTest, TransformsAreNotInverses) {
    EXPECT_EQ(tovrel(u"中 a"), u"中 a");
    EXPECT_EQ(remove_tovrel(u"中 a"), u"中a");
    // Removing after adding gives back a text without the original blanks
    // after ideographs.
    EXPECT_EQ(remove_tovrel(tovrel(u"中 文")), u"中文");
}

TEST(TransformTest, LongTextIsLinearAndExact) {
    std::u16string input;
    std::u16string expected;
    for (int i = 0; i < 100000; ++i) {
        input += u"中a";
        expected += u"中 a";
    }
    EXPECT_EQ(tovrel(input), expected);
    EXPECT_EQ(remove_tovrel(expected), input);
}

} // namespace

namespace {

// The text cut as a long line is cut, each piece transformed alone and the
// blank the cut asks for put back.
std::u16string in_pieces(std::u16string_view text, bool add, std::size_t limit) {
    std::u16string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::u16string_view rest = text.substr(at);
        PieceCut cut{rest.size(), false};
        if (rest.size() > limit + 8) {
            cut = cut_long_line(rest, limit);
            if (cut.end == 0)
                cut = {rest.size(), false};
        }
        std::u16string_view piece = rest.substr(0, cut.end);
        std::u16string done = add ? tovrel(piece) : remove_tovrel(piece);
        // Blanks that open a later piece are not the text's own opening ones.
        if (at > 0) {
            std::size_t blanks = 0;
            while (blanks < piece.size() && piece[blanks] == u' ')
                ++blanks;
            if (blanks < piece.size())
                done.insert(0, blanks, u' ');
        }
        out += done;
        if (add && cut.blank_after)
            out += u' ';
        at += cut.end;
    }
    return out;
}

} // namespace

// Long lines with no line feed are cut where the characters either side
// read as in the whole text: Latin, ideographs, blanks, emoji with skin
// tones and joiners, flags, Thai and combining marks, in random order.
TEST(TransformTest, LongLineCutInPiecesGivesTheWholeResult) {
    const std::u16string atoms[] = {u"a",
                                    u"中",
                                    u" ",
                                    u"  ",
                                    u"，",
                                    u"\U0001F44D\U0001F3FD",
                                    u"\U0001F1F9\U0001F1FC",
                                    u"\u0e01",
                                    u"\u0e34",
                                    u"e\u0301",
                                    u"\u0301",
                                    u"\u200d",
                                    u"\U0001F468\u200D\U0001F469",
                                    u"\t",
                                    u"\ufe0f",
                                    u"x",
                                    u"\u0600",
                                    u"\U0001F600"};
    std::uint32_t seed = 12345;
    const auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        std::u16string text;
        const int length = 50 + static_cast<int>(random() % 400);
        // Some texts are dense with one kind of atom, so that no quiet place
        // is near and the break iterator must find the cut.
        const std::size_t only = round % 3 == 0 ? random() % std::size(atoms) : std::size(atoms);
        for (int i = 0; i < length; ++i)
            text +=
                atoms[only < std::size(atoms) && random() % 4 != 0 ? only
                                                                   : random() % std::size(atoms)];
        for (const std::size_t limit : {16u, 40u, 97u}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", limit " << limit);
            EXPECT_EQ(in_pieces(text, true, limit), tovrel(text));
            EXPECT_EQ(in_pieces(text, false, limit), remove_tovrel(text));
        }
    }
}

TEST(TransformTest, LongLineCutFindsAPlaceInBoundedDistance) {
    const std::u16string thai = [] {
        std::u16string t;
        for (int i = 0; i < 10000; ++i)
            t += u"\u0e01\u0e34\u0e19";
        return t;
    }();
    for (const std::u16string& text :
         {std::u16string(20000, u'中'), std::u16string(20000, u'a'), thai}) {
        const PieceCut cut = cut_long_line(text, 4096);
        EXPECT_GT(cut.end, 2048u);
        EXPECT_LE(cut.end, 4096u);
    }
}
