/*
 * Tests carry_places, which moves positions in UTF-16 units from one text to another that differs
 * from it in blanks. expect_carried checks every position from 0 to the end. The table and random
 * tests run it both ways through tovrel and remove_tovrel, and the last three tests pin exact
 * results.
 */
#include "carry.h"
#include "tovrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Only U+0020 counts as a blank here, so a thin or hair space counts as a non-blank.
std::size_t non_blanks(std::u16string_view text) {
    return text.size() - std::count(text.begin(), text.end(), u' ');
}

// Holds size + 1 places, so the end is checked too; an empty text gives {0}.
std::vector<std::size_t> every_place(std::u16string_view text) {
    std::vector<std::size_t> places(text.size() + 1);
    for (std::size_t p = 0; p < places.size(); ++p)
        places[p] = p;
    return places;
}

// What a place must become: the same units other than blanks before it, and
// the unit before it, when it is no blank, the same.
void expect_carried(std::u16string_view before, std::u16string_view after) {
    std::vector<std::size_t> places = every_place(before);
    carry_places(before, after, places);
    for (std::size_t p = 0; p <= before.size(); ++p) {
        const std::size_t q = places[p];
        ASSERT_LE(q, after.size());
        EXPECT_EQ(non_blanks(after.substr(0, q)), non_blanks(before.substr(0, p))) << "place " << p;
        // Place 0 has no unit before it. A place after a blank is held only to the count, since
        // blanks may be added or taken away around it.
        if (p > 0 && before[p - 1] != u' ') {
            EXPECT_EQ(after[q - 1], before[p - 1]) << "place " << p;
        }
    }
}

TEST(CarryPlaces, CaseTable) {
    const std::u16string texts[] = {
        u"",
        u"中文",
        u"  中文  ",
        u"中 文 \r\n英 a b",
        u"L00201:中文字\u2029L00202:中文字",
        u"a  b 中  文",
        u"\U0001F600\u0301x",
    };
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::string(text.begin(), text.end())));
        expect_carried(text, tovrel(text));
        expect_carried(tovrel(text), text);
        expect_carried(text, remove_tovrel(text));
        expect_carried(remove_tovrel(text), text);
    }
}

TEST(CarryPlaces, RandomTextsThroughBothTransforms) {
    const std::u16string alphabet = u"中文 aZ，\r\n\u2029\u0301\u3000";
    // The fixed seed makes all 300 rounds the same at every run.
    std::mt19937 random(17);
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 59 units.
        std::u16string text(random() % 60, u' ');
        for (char16_t& c : text)
            c = alphabet[random() % alphabet.size()];
        const std::u16string added = tovrel(text);
        expect_carried(text, added);
        expect_carried(added, remove_tovrel(added));
        expect_carried(added, text);
    }
}

TEST(CarryPlaces, CursorRightAfterACharacterStaysBeforeTheBlankAdded) {
    std::vector<std::size_t> places{1, 2, 0};
    // Place 1, right after 中, stays 1, before the added blank; the end, 2, becomes 3.
    carry_places(u"中文", u"中 文", places);
    EXPECT_EQ(places, (std::vector<std::size_t>{1, 3, 0}));
}

TEST(CarryPlaces, PlacesPastTheEndCountAsTheEnd) {
    std::vector<std::size_t> places{2, 9};
    carry_places(u"中文", u"中 文", places);
    // 9, past the end of the two-unit text, is taken as 2 and carried to 3.
    EXPECT_EQ(places, (std::vector<std::size_t>{3, 3}));
}

TEST(CarryPlaces, TextsThatDifferStopWhereTheyPart) {
    std::vector<std::size_t> places{4};
    // The texts part at index 2, so place 4 stops there.
    carry_places(u"abcd", u"abXd", places);
    EXPECT_EQ(places, (std::vector<std::size_t>{2}));
}

} // namespace
