// Add Space and Remove Space with a thin or hair space in the blank's place.

#include "separator.h"
#include "tovrel.h"
#include "tovrel_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Case {
    std::u16string text;
    std::u16string spaced;  // tovrel with a thin space
    std::u16string removed; // remove_tovrel of text with a thin space
};

// A thin space is written "|" in the table, a hair space never appears.
std::u16string thin(std::u16string s) {
    for (char16_t& c : s)
        if (c == u'|')
            c = u'\u2009';
    return s;
}

const std::vector<Case> cases = {
    {u"", u"", u""},
    {u"中文", u"中|文", u"中文"},
    {u"中|文", u"中|文", u"中文"},
    {u"中||文", u"中||文", u"中|文"},
    {u"a中b", u"a中|b", u"a中b"},
    {u"中 a", u"中 a", u"中 a"},      // a blank already follows
    {u"  中文  ", u"中|文", u"中文"}, // blanks stripped from the ends
    {u"|中|", u"中", u"中"},          // and separators
    {u"中\r\n文", u"中|\r\n文", u"中\r\n文"},
    {u"中\t", u"中|\t", u"中\t"},
    {u"中，文", u"中|，|文", u"中，文"},
    {u"e\u0301中", u"e\u0301|中", u"e\u0301中"},    // an accent is part of its letter
    {u"中\u0301文", u"中\u0301|文", u"中\u0301文"}, // so is a mark after an ideograph
    {u"\t\u0301", u"\t\u0301", u"\t\u0301"},        // a mark standing alone joins nothing
    {u"\u0600a", u"\u0600a", u"\u0600a"},           // a prepended mark joins what follows
    {u"\U0001F1F9\U0001F1FC\U0001F1EF\U0001F1F5", u"\U0001F1F9\U0001F1FC|\U0001F1EF\U0001F1F5",
     u"\U0001F1F9\U0001F1FC\U0001F1EF\U0001F1F5"}, // two flags
    {u"\U0001F468\u200d\U0001F469中", u"\U0001F468\u200d\U0001F469|中",
     u"\U0001F468\u200d\U0001F469中"},
    {u"\u4e00\U000E0100字", u"\u4e00\U000E0100|字", u"\u4e00\U000E0100字"}, // variation selector
    {u"|\u0301", u"|\u0301", u"|\u0301"},        // a separator that carries a mark is no separator
    {u"中|\u0301", u"中||\u0301", u"中|\u0301"}, // as the blank: "中 \u0301" gets one
};

TEST(Separator, Table) {
    for (const Case& c : cases) {
        const std::u16string text = thin(c.text);
        EXPECT_EQ(tovrel(text, Separator::thin), thin(c.spaced));
        EXPECT_EQ(remove_tovrel(text, Separator::thin), thin(c.removed));
    }
}

TEST(Separator, SpaceIsTheBlank) {
    for (const Case& c : cases) {
        const std::u16string text = thin(c.text);
        EXPECT_EQ(tovrel(text, Separator::space), tovrel(text));
        EXPECT_EQ(remove_tovrel(text, Separator::space), remove_tovrel(text));
    }
}

TEST(Separator, Hair) {
    EXPECT_EQ(tovrel(u"中文a", Separator::hair), u"中\u200a文\u200aa");
    EXPECT_EQ(remove_tovrel(u"中\u200a文\u200aa", Separator::hair), u"中文a");
    // The other narrow space is a character like any other.
    EXPECT_EQ(remove_tovrel(u"中\u2009文", Separator::hair), u"中\u2009文");
    EXPECT_EQ(tovrel(u"\u2009", Separator::hair), u"\u2009");
}

// Random texts of characters that stand alone, join others or are spaces:
// with no blank or separator of its own, a text gets its separators where the
// plain transform over ICU's break iterator puts blanks, and remove_tovrel
// takes them all back.
TEST(Separator, RoundTripsAndThePlainTransform) {
    const std::vector<std::u16string> pieces = {
        u"中",     u"a",      u"，",         u"\r\n",   u"\n",         u"\t",
        u"\u0301", u"\u0600", u"\U0001F1F9", u"\u200d", u"\U0001F468", u"\u1100",
        u"\u1161", u"\uAC00", u"\u0915",     u"\u094D", u"\U000E0100", u"1",
    };
    std::mt19937 random(20261214);
    for (const Separator separator : {Separator::thin, Separator::hair}) {
        const char16_t s = static_cast<char16_t>(separator);
        for (int round = 0; round < 4000; ++round) {
            std::u16string text;
            const int length = static_cast<int>(random() % 12);
            for (int i = 0; i < length; ++i)
                text += pieces[random() % pieces.size()];
            std::u16string expected = reference::tovrel(text);
            for (char16_t& c : expected)
                if (c == u' ')
                    c = s;
            const std::u16string spaced = tovrel(text, separator);
            ASSERT_EQ(spaced, expected) << round;
            ASSERT_EQ(tovrel(spaced, separator), spaced) << round;
            // The ends lose nothing but blanks: none here, so all comes back.
            ASSERT_EQ(remove_tovrel(spaced, separator), text) << round;
        }
    }
}

} // namespace
