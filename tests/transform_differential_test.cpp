#include "transform_differential.h"

#include "code_units.h"

#include "tovrel.h"
#include "tovrel_reference.h"
#include "vector_path.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr char16_t paragraph_separator = u'\u2029';

// The text as a text box holds it, with U+2029 between lines; none when the
// text has a line break that is no CR LF pair, which a box cannot hold.
std::optional<std::u16string> box_form(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out.push_back(paragraph_separator);
            ++i;
        } else if (text[i] == u'\r' || text[i] == u'\n' || text[i] == paragraph_separator) {
            return std::nullopt;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

using Into = std::size_t (*)(std::u16string_view, char16_t*, LineBreaks);

std::u16string run_into(Into transform, std::size_t room, std::u16string_view text,
                        LineBreaks breaks) {
    // Poisoned room shows any unit the result claims but never wrote.
    std::u16string out(room + 1, u'\xfffd');
    out.resize(transform(text, out.data(), breaks));
    return out;
}

std::u16string checked(std::u16string_view text, std::u16string (*fast)(std::u16string_view),
                       std::u16string (*plain)(std::u16string_view), Into into, std::size_t room) {
    const std::u16string expected = plain(text);
    std::u16string result;
    // Both vector paths, whatever this machine runs by default.
    for (const bool wide : {false, true}) {
        if (wide && !wide_vector_path_supported())
            continue;
        allow_wide_vector_path(wide);
        const char* path = wide ? "on the AVX-512 path" : "on the SSE2 path";
        result = fast(text);
        EXPECT_EQ(result, expected) << path;
        EXPECT_EQ(run_into(into, room, text, LineBreaks::cr_lf), expected) << path;
        if (const auto box = box_form(text)) {
            EXPECT_EQ(run_into(into, room, *box, LineBreaks::paragraph_separator),
                      box_form(expected))
                << "in the text box's line-break form, " << path;
        }
    }
    allow_wide_vector_path(true);
    return result;
}

// Runs of one kind, so that the vector paths see long stretches of each, and
// single units of every kind that matters between them.
std::u16string random_text(std::mt19937& random, std::size_t pieces) {
    static const std::vector<std::u16string> units = {
        u"a", u"Z", u"7", u"~", u"\"", u" ", u" ", u" ", u"\r", u"\n", u"\r\n", u"\r\n", u"\t",
        u"\x7f", u"中", u"文", u"，", u"\u3000", u"\u00a0", u"\u2028", u"\xd800", u"\xdbff",
        u"\xdc00", u"\xdfff", u"\U00020000", u"\U0001F600",
        // Units that join characters: combining marks, variation selectors,
        // joiners, regional indicators, skin tones, jamo, a prepended mark.
        u"\u0301", u"\u0308", u"\u093f", u"\u200d", u"\ufe0f", u"\U000E0100", u"\U0001F1F9",
        u"\U0001F1FC", u"\U0001F3FD", u"\u1100", u"\u1161", u"\u11a8", u"\uac00", u"\u0600",
        u"\u3099", u"\u20e3", u"\U0001F468"};
    static const std::vector<std::u16string> runs = {u"abc def",
                                                     u"中文字",
                                                     u"中 文 字 ",
                                                     u"中  ",
                                                     u"\U00020000 ",
                                                     u" ",
                                                     u"e\u0301",
                                                     u"\U0001F1F9\U0001F1FC",
                                                     u"\U0001F468\u200d\U0001F469 ",
                                                     u"\u2764\ufe0f",
                                                     u"葛\U000E0100",
                                                     u"\u1100\u1161\u11a8",
                                                     u"\U0001F44D\U0001F3FD",
                                                     u"\U0001F468\U0001F3FD\u200d\U0001F469",
                                                     u"\u2764\ufe0f\u200d\U0001F525",
                                                     u"1\ufe0f\u20e3",
                                                     u"\t\u0301",
                                                     u" \u0301",
                                                     u"\U0001F300\ufe0f"};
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

TEST(TransformDifferential, RandomTextsAgreeWithReference) {
    std::mt19937 random(20240501);
    std::uniform_int_distribution<std::size_t> pieces(0, 300);
    for (int i = 0; i < 3000; ++i) {
        const std::u16string text = random_text(random, pieces(random));
        checked_tovrel(text);
        checked_remove_tovrel(text);
        checked_remove_tovrel(reference::tovrel(text));
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "first failing text: #" << i << ", " << text.size() << " units";
            return;
        }
    }
}

TEST(TransformDifferential, LongTextsAcrossBlockBoundaries) {
    std::mt19937 random(7);
    for (std::size_t pieces : {2000u, 20000u}) {
        const std::u16string text = random_text(random, pieces);
        checked_tovrel(text);
        checked_remove_tovrel(reference::tovrel(text));
    }
}

// Every code point that can join a neighbour into one character, in the
// contexts where each kind of them joins: the fast versions must notice every
// one of them and agree with the reference.
TEST(TransformDifferential, EveryJoiningCodePoint) {
    int checked_code_points = 0;
    for (UChar32 c = 0; c <= 0x10ffff; ++c) {
        switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_EXTEND:
        case U_GCB_ZWJ:
        case U_GCB_SPACING_MARK:
        case U_GCB_PREPEND:
        case U_GCB_L:
        case U_GCB_V:
        case U_GCB_T:
        case U_GCB_REGIONAL_INDICATOR:
            break;
        default:
            continue;
        }
        const std::u16string x = utf16_of(static_cast<char32_t>(c));
        // Long enough on both sides for the vector loops to meet it.
        const std::u16string pad(40, u'文');
        for (const std::u16string& text : {u"中" + x + u"中", x + u"\uac00", x + x}) {
            checked_tovrel(pad + text + pad);
            checked_remove_tovrel(pad + text + u" a" + pad);
        }
        ++checked_code_points;
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "first failing code point: U+" << std::hex << c;
            return;
        }
    }
    EXPECT_GT(checked_code_points, 1000);
}

// Every code point in and around the blocks of marks that the fast versions
// join to a plain character without the rules of clusters.h, whatever its
// class, in the contexts where that shortcut would go wrong if it took one
// code point too many: after a blank, a control character, another mark, a
// pictograph whose sequence goes on, and at the start of the text.
TEST(TransformDifferential, MarksJoinedWithoutTheRules) {
    const std::pair<UChar32, UChar32> blocks[] = {
        {0x02f0, 0x0380},   {0x20c0, 0x2100},   {0x3090, 0x30a0},  {0xfdf0, 0xfe40},
        {0x1f1e0, 0x1f200}, {0x1f3f0, 0x1f400}, {0xe0000, 0xe0200}};
    const std::u16string pad(40, u'文');
    for (const auto& [first, last] : blocks) {
        for (UChar32 c = first; c < last; ++c) {
            const std::u16string x = utf16_of(static_cast<char32_t>(c));
            for (const std::u16string& text :
                 {u"中" + x + u"中", u"中 " + x + u"中", u"\t" + x + u"a", u"a" + x + x,
                  u"\U0001F468" + x + u"\u200d\U0001F469", u"\u2764" + x + u"\u200d\U0001F525 ",
                  u"\U0001F300" + x + u"中", u"\r\n" + x}) {
                checked_tovrel(pad + text + pad);
                checked_remove_tovrel(pad + text + u" a " + pad);
                checked_tovrel(text);
                checked_remove_tovrel(reference::tovrel(text));
            }
            if (testing::Test::HasFailure()) {
                ADD_FAILURE() << "first failing code point: U+" << std::hex << c;
                return;
            }
        }
    }
}

// The whole-text transform works in blocks of a few thousand units: a block
// must never end between a character and the mark joined to it.
TEST(TransformDifferential, MarksAtEveryPlaceOfABlockEnd) {
    for (const std::u16string seam :
         {u"\U0001F468\U0001F3FD\u200d\U0001F469", u"\u2764\ufe0f\u200d\U0001F525",
          u"e\u0301\u0301", u"\U0001F44D\U0001F3FD ", u"葛\U000E0100", u"\t\u0301"}) {
        for (std::size_t before = 4080; before < 4110; ++before) {
            const std::u16string text = std::u16string(before, u'中') + seam + u"中中中";
            checked_tovrel(text);
            checked_remove_tovrel(reference::tovrel(text));
        }
        if (testing::Test::HasFailure())
            return;
    }
}

} // namespace

std::u16string checked_tovrel(std::u16string_view text) {
    return checked(text, tovrel, reference::tovrel, tovrel_into, tovrel_room(text.size()));
}

std::u16string checked_remove_tovrel(std::u16string_view text) {
    return checked(text, remove_tovrel, reference::remove_tovrel, remove_tovrel_into,
                   remove_tovrel_room(text.size()));
}
