// Where characters end by the table and rules of clusters.h, against ICU's
// character break iterator, which they must match everywhere.
#include "cluster_masks.h"
#include "clusters.h"
#include "code_units.h"

#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// The sanitizer tree, some fifty times slower, sweeps every seventeenth code
// point; the sweep checks data, and memory faults show on any of them.
#if defined(TOVREL_SWEEP_STEP)
constexpr char32_t sweep_step = TOVREL_SWEEP_STEP;
#else
constexpr char32_t sweep_step = 1;
#endif

void append(std::u16string& text, char32_t c) {
    if (c > 0xffff) {
        text += static_cast<char16_t>(0xd7c0 + (c >> 10));
        text += static_cast<char16_t>(0xdc00 + (c & 0x3ff));
    } else {
        text += static_cast<char16_t>(c);
    }
}

std::vector<std::size_t> icu_ends(const std::u16string& text) {
    static UBreakIterator* it = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        EXPECT_TRUE(U_SUCCESS(status));
        return opened;
    }();
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(it, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                 &status);
    std::vector<std::size_t> out;
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it))
        out.push_back(static_cast<std::size_t>(b));
    return out;
}

std::vector<std::size_t> our_ends(const std::u16string& text) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < text.size();) {
        i = character_end(text.data(), text.size(), i);
        out.push_back(i);
    }
    return out;
}

// The same text in UTF-8, with the ends moved to the units of UTF-16; none
// when the text holds a surrogate on its own, which UTF-8 cannot.
std::optional<std::vector<std::size_t>> our_utf8_ends(const std::u16string& text) {
    std::string bytes;
    std::vector<std::size_t> unit_at; // for each byte that starts a code point
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        const std::size_t start = i;
        if ((c & 0xf800) == 0xd800) {
            if (c > 0xdbff || i + 1 >= text.size() || (text[i + 1] & 0xfc00) != 0xdc00)
                return std::nullopt;
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
        }
        unit_at.resize(bytes.size() + 1, 0);
        unit_at[bytes.size()] = start;
        append_utf8(bytes, c);
    }
    unit_at.resize(bytes.size() + 1, 0);
    unit_at[bytes.size()] = text.size();
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < bytes.size();) {
        i = character_end(bytes.data(), bytes.size(), i);
        out.push_back(unit_at[i]);
    }
    return out;
}

std::string describe(const std::u16string& text) {
    std::string out;
    char buffer[16];
    for (char16_t u : text) {
        std::snprintf(buffer, sizeof buffer, " %04X", static_cast<unsigned>(u));
        out += buffer;
    }
    return out;
}

// True when both ways of finding the ends agree with ICU on the text.
bool agrees(const std::u16string& text) {
    const std::vector<std::size_t> expected = icu_ends(text);
    EXPECT_EQ(our_ends(text), expected) << "UTF-16:" << describe(text);
    if (const auto utf8 = our_utf8_ends(text)) {
        EXPECT_EQ(*utf8, expected) << "UTF-8:" << describe(text);
    }
    return !testing::Test::HasFailure();
}

constexpr std::size_t class_count = static_cast<std::size_t>(ClusterClass::lf) + 1;

// A few code points of every class: the first, the last and one between, so
// that a class that ICU would split shows.
std::vector<std::vector<char32_t>> members_of_each_class() {
    std::vector<std::vector<char32_t>> all(class_count);
    for (char32_t c = 0; c < 0x110000; ++c)
        all[static_cast<std::size_t>(cluster_class(c))].push_back(c);
    std::vector<std::vector<char32_t>> out(class_count);
    for (std::size_t k = 0; k < class_count; ++k) {
        EXPECT_FALSE(all[k].empty()) << "class " << k << " has no code point";
        if (all[k].empty())
            continue;
        out[k] = {all[k].front(), all[k][all[k].size() / 2], all[k].back()};
    }
    return out;
}

TEST(Clusters, TableHoldsIcuData) {
    for (char32_t c = 0; c < 0x110000; ++c) {
        const int gcb =
            u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
        const ClusterClass k = cluster_class(c);
        const bool pictographic =
            u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
        const auto code = static_cast<unsigned>(c);
        ASSERT_EQ(k == ClusterClass::pictographic, pictographic) << std::hex << code;
        if (gcb == U_GCB_EXTEND) {
            ASSERT_TRUE(k == ClusterClass::extend || k == ClusterClass::extend_linking ||
                        k == ClusterClass::virama)
                << std::hex << code;
        }
    }
}

// The transforms ask the table only about code points that start with a
// joining unit and their neighbours: every class that joins a neighbour in
// any rule must start with one. Pictographs, Hangul LV and LVT syllables
// and controls join only next to such a code point.
TEST(Clusters, EveryClassThatJoinsStartsWithAJoiningUnit) {
    using enum ClusterClass;
    for (char32_t c = 0; c < 0x110000; ++c) {
        const ClusterClass k = cluster_class(c);
        if (k == other || k == pictographic || k == lv || k == lvt || k == control || k == cr ||
            k == lf)
            continue;
        std::u16string units;
        append(units, c);
        ASSERT_TRUE(cluster_masks::is_joining_unit(units[0]))
            << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

// Every sequence of up to four code points drawn from one member of each
// class, and every pair of all the members.
TEST(Clusters, EverySequenceOfClassesAgreesWithIcu) {
    const auto members = members_of_each_class();
    std::vector<char32_t> one;
    std::vector<char32_t> pool;
    for (const auto& m : members) {
        if (m.empty())
            continue;
        one.push_back(m[1]);
        pool.insert(pool.end(), m.begin(), m.end());
    }
    for (char32_t a : pool)
        for (char32_t b : pool) {
            std::u16string text;
            append(text, a);
            append(text, b);
            ASSERT_TRUE(agrees(text));
        }
    const std::size_t n = one.size();
    for (std::size_t length = 1; length <= 4; ++length) {
        std::vector<std::size_t> at(length, 0);
        for (;;) {
            std::u16string text;
            for (std::size_t i : at)
                append(text, one[i]);
            ASSERT_TRUE(agrees(text));
            std::size_t d = 0;
            while (d < length && ++at[d] == n)
                at[d++] = 0;
            if (d == length)
                break;
        }
    }
}

// Every code point, in three contexts that together put it after and before
// each kind of neighbour the rules look at: a conjunct's consonant and virama,
// an emoji sequence's joiner, combining marks, CR, Hangul jamo, Latin.
TEST(Clusters, EveryCodePointInThreeContextsAgreesWithIcu) {
    for (char32_t c = 0; c < 0x110000; c += sweep_step) {
        std::u16string x;
        append(x, c);
        const std::array<std::u16string, 3> texts = {
            u"\u0915" + x + u"\u0915\u094d" + x + x + u"\u0915",
            u"\U0001F600\u200d" + x + u"\u0308" + x + u"\u200d\U0001F600",
            u"\r" + x + u"\u1100" + x + u"\u1161" + x + u"a",
        };
        for (const std::u16string& text : texts)
            if (!agrees(text)) {
                ADD_FAILURE() << "first failing code point: U+" << std::hex
                              << static_cast<unsigned>(c);
                return;
            }
    }
}

TEST(Clusters, RandomSequencesAgreeWithIcu) {
    const auto members = members_of_each_class();
    std::vector<char32_t> pool = {u'a',    u' ',   u'\u4e2d', 0x1F600, 0x1F1E6, 0x1F3FB, 0xFE0F,
                                  0xE0100, 0x094D, 0x0915,    0x0937,  0x200D,  0x0600,  0xD800};
    for (const auto& m : members)
        pool.insert(pool.end(), m.begin(), m.end());
    std::mt19937 random(29);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int i = 0; i < 200000; ++i) {
        std::u16string text;
        for (int k = length(random); k > 0; --k)
            append(text, pool[pick(random)]);
        ASSERT_TRUE(agrees(text));
    }
}

} // namespace
