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
                    Case{"ideographic_space_is_no_blank", u"中\u3000文", u"中\u3000文"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransformTest, TovrelIsIdempotent) {
    const std::u16string samples[] = {u"中文，abc def。\r\n第二行\t結束", u"a中b c 文  字",
                                      ext_b + emoji + u"x\xd800 y"};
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
