// The text in the code page: every character either arrives and reads back
// as itself, or is counted as unwritable. Nothing is lost without a word.

#include "encode.h"
#include "export_file.h"
#include "export_messages.h"
#include "export_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <iconv.h>
#include <unicode/uchar.h>

namespace {

// The code page's bytes read back, one code point each, by iconv itself.
std::u32string read_back(const char* code_page, const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-32LE", code_page);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(bytes.size() * 4 + 64, '\0');
    char* src = const_cast<char*>(bytes.data());
    std::size_t src_left = bytes.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<std::size_t>(-1));
    EXPECT_EQ(src_left, 0u);
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    std::u32string codes(out.size() / 4, U'\0');
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<unsigned char>(out[4 * i]) |
                   static_cast<unsigned char>(out[4 * i + 1]) << 8 |
                   static_cast<unsigned char>(out[4 * i + 2]) << 16 |
                   static_cast<unsigned char>(out[4 * i + 3]) << 24;
    return codes;
}

// Writing a code page asks of every code point whether it may join a
// neighbour, from the transforms' table rather than from ICU, which the
// command line loads only when it must: the table gives ICU's answer for
// every code point.
TEST(PlainBreak, AgreesWithIcusGraphemeBreakProperty) {
    for (char32_t c = 0; c < 0x110000; ++c) {
        const int b = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
        const bool icu = b == U_GCB_OTHER || b == U_GCB_CONTROL || b == U_GCB_CR || b == U_GCB_LF;
        ASSERT_EQ(plain_break(c), icu) << std::hex << static_cast<unsigned>(c);
    }
}

class CodePointSweepTest : public testing::TestWithParam<const char*> {};

// Every code point, lone surrogates included, in one text, each on a line of
// its own so that each is a character of its own: with "?" for the
// unwritable ones, the file reads back as the text with exactly the counted
// characters turned into "?".
TEST_P(CodePointSweepTest, EveryCodePointArrivesOrIsCounted) {
    const char* code_page = GetParam();
    std::u16string text;
    std::u32string codes;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c < 0x10000) {
            text += static_cast<char16_t>(c);
        } else {
            text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        codes += c;
        // A lone high surrogate must not pair with the low one after it.
        if (c >= 0xD800 && c <= 0xDBFF) {
            text += u'a';
            codes += U'a';
        }
        text += u'\n';
        codes += U'\n';
    }

    const EncodeResult refused = encode_text(code_page, text);
    const EncodeResult replaced =
        encode_text(code_page, text, Unrepresentable::write_question_mark);
    ASSERT_EQ(replaced.status, EncodeResult::Status::encoded) << narrow(replaced.error);
    const std::u32string back = read_back(code_page, replaced.bytes);
    ASSERT_EQ(back.size(), codes.size()) << "characters were lost or added";
    std::size_t question_marks = 0;
    std::size_t first_mismatch = codes.size();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (back[i] == codes[i])
            continue;
        if (back[i] == U'?')
            ++question_marks;
        else if (first_mismatch == codes.size())
            first_mismatch = i;
    }
    EXPECT_EQ(first_mismatch, codes.size())
        << std::hex << "U+" << static_cast<unsigned>(codes[first_mismatch]) << " read back as U+"
        << static_cast<unsigned>(back[first_mismatch]);
    EXPECT_EQ(replaced.unwritable.count, question_marks);
    EXPECT_EQ(refused.status,
              question_marks ? EncodeResult::Status::unwritable : EncodeResult::Status::encoded);
    EXPECT_EQ(refused.unwritable.count, question_marks);
    // The surrogates at least are never writable.
    EXPECT_GE(question_marks, 0x800u);
}

INSTANTIATE_TEST_SUITE_P(CodePages, CodePointSweepTest,
                         testing::Values("BIG5", "BIG5-HKSCS", "UTF-8", "ANSI_X3.4-1968",
                                         "ISO-2022-JP"),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

struct EncodeCase {
    const char* name;
    const char* code_page;
    std::u16string text;
    std::size_t count;
    std::vector<UnwritableCharacter> first;
    std::string with_question_marks;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeTextTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTextTest, CountsWhatDoesNotReadBack) {
    const EncodeCase& c = GetParam();
    const EncodeResult refused = encode_text(c.code_page, c.text);
    EXPECT_EQ(refused.status,
              c.count ? EncodeResult::Status::unwritable : EncodeResult::Status::encoded);
    EXPECT_EQ(refused.unwritable.count, c.count);
    EXPECT_EQ(refused.unwritable.first, c.first);
    const EncodeResult replaced =
        encode_text(c.code_page, c.text, Unrepresentable::write_question_mark);
    EXPECT_EQ(replaced.status, EncodeResult::Status::encoded);
    EXPECT_EQ(replaced.bytes, c.with_question_marks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeTextTest,
    testing::Values(
        // The converter writes nothing for a tag character and says it worked.
        EncodeCase{
            "big5_tag_character", "BIG5", u"中\U000E0001a", 1, {{u"\U000E0001", 1}}, "\xA4\xA4?a"},
        EncodeCase{
            "big5_hkscs_tag_character", "BIG5-HKSCS", u"\U000E007F", 1, {{u"\U000E007F", 1}}, "?"},
        // Two characters that this code page writes as one code stay whole.
        EncodeCase{"big5_hkscs_combination",
                   "BIG5-HKSCS",
                   u"\u00CA\u0304\u00CA",
                   0,
                   {},
                   "\x88\x62\x88\x66"},
        EncodeCase{"stateful_tag_character",
                   "ISO-2022-JP",
                   u"中\U000E0001",
                   1,
                   {{u"\U000E0001", 1}},
                   "\x1B$BCf\x1B(B?"},
        EncodeCase{"ascii_locale", "ANSI_X3.4-1968", u"a\r\né", 1, {{u"é", 2}}, "a\r\n?"},
        // A character is what a reader sees: an emoji with its skin tone, a
        // family joined by U+200D, a letter with its mark are one "?" each.
        EncodeCase{"big5_skin_tone",
                   "BIG5",
                   u"中\U0001F44D\U0001F3FD文",
                   1,
                   {{u"\U0001F44D\U0001F3FD", 1}},
                   "\xA4\xA4?\xA4\xE5"},
        EncodeCase{"big5_family",
                   "BIG5",
                   u"a\n\U0001F468\u200D\U0001F469\u200D\U0001F467b",
                   1,
                   {{u"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2}},
                   "a\n?b"},
        EncodeCase{"big5_joiner_alone", "BIG5", u"a\n\u200D", 1, {{u"\u200D", 2}}, "a\n?"},
        // The letter is writable, its mark is not: the two go as one.
        EncodeCase{"ascii_letter_and_mark",
                   "ANSI_X3.4-1968",
                   u"xe\u0301\u0302y",
                   1,
                   {{u"e\u0301\u0302", 1}},
                   "x?y"},
        EncodeCase{"stateful_skin_tone",
                   "ISO-2022-JP",
                   u"中\U0001F44D\U0001F3FD",
                   1,
                   {{u"\U0001F44D\U0001F3FD", 1}},
                   "\x1B$BCf\x1B(B?"},
        // These converters read a letter and a mark back as one precomposed
        // letter: the two as the text has them cannot be written. The
        // precomposed letter itself is.
        EncodeCase{
            "cp1258_letter_and_mark", "CP1258", u"\u00C1A\u0301", 1, {{u"A\u0301", 1}}, "\xC1?"},
        EncodeCase{
            "cp1255_letter_and_point", "CP1255", u"\u05E9\u05C1", 1, {{u"\u05E9\u05C1", 1}}, "?"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every letter followed by every combining mark, each pair on a line of its
// own, through every code page: each line reads back as exactly its letter
// and mark or as one "?", and the "?" lines are the ones counted. A code page
// whose converter joins a letter and a mark into another character when
// reading back would give a line that is neither.
class LetterAndMarkSweepTest : public testing::TestWithParam<std::string> {};

TEST_P(LetterAndMarkSweepTest, EveryPairReadsBackAsItselfOrIsCounted) {
    const std::string& code_page = GetParam();
    std::vector<char32_t> letters;
    for (const auto& [first, last] : std::vector<std::pair<char32_t, char32_t>>{{U'A', U'Z'},
                                                                                {U'a', U'z'},
                                                                                {0xC0, 0x24F},
                                                                                {0x391, 0x3C9},
                                                                                {0x410, 0x44F},
                                                                                {0x5D0, 0x5EA},
                                                                                {0x627, 0x64A},
                                                                                {0xE01, 0xE2E}})
        for (char32_t c = first; c <= last; ++c)
            letters.push_back(c);
    std::vector<char32_t> marks;
    for (const auto& [first, last] : std::vector<std::pair<char32_t, char32_t>>{{0x300, 0x36F},
                                                                                {0x483, 0x487},
                                                                                {0x591, 0x5C7},
                                                                                {0x64B, 0x652},
                                                                                {0xE31, 0xE31},
                                                                                {0xE34, 0xE3A},
                                                                                {0xE47, 0xE4E}})
        for (char32_t c = first; c <= last; ++c)
            // Only marks that join the letter before them into one character.
            if (const int b =
                    u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
                b == U_GCB_EXTEND || b == U_GCB_SPACING_MARK)
                marks.push_back(c);
    std::u16string text;
    for (char32_t letter : letters)
        for (char32_t mark : marks) {
            text += static_cast<char16_t>(letter);
            text += static_cast<char16_t>(mark);
            text += u'\n';
        }

    const EncodeResult replaced =
        encode_text(code_page, text, Unrepresentable::write_question_mark);
    ASSERT_EQ(replaced.status, EncodeResult::Status::encoded) << narrow(replaced.error);
    const std::u32string back = read_back(code_page.c_str(), replaced.bytes);
    std::size_t at = 0;
    std::size_t question_marks = 0;
    for (char32_t letter : letters)
        for (char32_t mark : marks) {
            ASSERT_LT(at, back.size()) << "the text ends early";
            if (back[at] == U'?' && at + 1 < back.size() && back[at + 1] == U'\n') {
                ++question_marks;
                at += 2;
                continue;
            }
            ASSERT_TRUE(at + 2 < back.size() && back[at] == letter && back[at + 1] == mark &&
                        back[at + 2] == U'\n')
                << std::hex << "U+" << static_cast<unsigned>(letter) << " U+"
                << static_cast<unsigned>(mark) << " read back as U+"
                << static_cast<unsigned>(back[at]);
            at += 3;
        }
    EXPECT_EQ(at, back.size());
    EXPECT_EQ(replaced.unwritable.count, question_marks);
}

std::vector<std::string> sweep_code_pages() {
    std::vector<std::string> pages(code_pages_written_alone().begin(),
                                   code_pages_written_alone().end());
    // And some that go through iconv whole: the two that join letters and
    // marks, one more that does, one with shift states.
    for (const char* page : {"CP1255", "CP1258", "TCVN5712-1", "BIG5-HKSCS", "ISO-2022-JP"})
        pages.push_back(page);
    return pages;
}

INSTANTIATE_TEST_SUITE_P(CodePages, LetterAndMarkSweepTest, testing::ValuesIn(sweep_code_pages()),
                         [](const auto& info) {
                             std::string name;
                             for (char c : info.param)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The list names what a reader sees as one character by its code points,
// and shows it between quotes; one that would show nothing (a joiner, a
// combining mark standing alone, a no-break space) is named instead.
TEST(UnwritableListTest, NamesCharactersAsAReaderSeesThem) {
    const EncodeResult r =
        encode_text("BIG5", u"中\U0001F44D\U0001F3FD文\n\U0001F468\u200D\U0001F469\u200D\U0001F467"
                            u"\n\u200Dx\n\u0301\u00A0");
    ASSERT_EQ(r.status, EncodeResult::Status::unwritable);
    EXPECT_EQ(r.unwritable.count, 5u);
    EXPECT_EQ(
        unwritable_message(r.unwritable, Language::english),
        u"5 characters of the text have no bytes in the code page Big5: U+1F44D U+1F3FD "
        u"\"\U0001F44D\U0001F3FD\" on line 1, U+1F468 U+200D U+1F469 U+200D U+1F467 "
        u"\"\U0001F468\u200D\U0001F469\u200D\U0001F467\" on line 2, U+200D ZERO WIDTH JOINER on "
        u"line 3, U+0301 COMBINING ACUTE ACCENT on line 4, U+00A0 NO-BREAK SPACE on line 4.");
    // A control character, which has no name, by its code point alone; a
    // character of many marks by its first few.
    const std::u16string many = u"a" + std::u16string(11, u'\u0301');
    EXPECT_EQ(unwritable_message({"BIG5", 2, {{u"\u0080", 1}, {many, 2}}}, Language::english),
              u"2 characters of the text have no bytes in the code page Big5: U+0080 on line 1, "
              u"U+0061 U+0301 U+0301 U+0301 U+0301 U+0301 U+0301 U+0301 … (12 code points) \"" +
                  many + u"\" on line 2.");
}

TEST(EncodeTextFailureTest, UnknownCodePageIsNamed) {
    const EncodeResult r = encode_text("NO-SUCH-CODE-PAGE", u"a");
    EXPECT_EQ(r.status, EncodeResult::Status::failed);
    EXPECT_EQ(narrow(r.error), "the system cannot convert text to the code page "
                               "NO-SUCH-CODE-PAGE (Invalid argument)");
}

// --- A path as the system gives it ---------------------------------------------

TEST_F(ExportFileTest, PathBytesAreWrittenAsTheyAre) {
    const std::string latin1_name = "caf\xE9.txt";
    ASSERT_EQ(write_text_file(latin1_name, "BIG5", u"中").status, Status::written);
    EXPECT_EQ(read_file(latin1_name), "\xA4\xA4");
    EXPECT_EQ(entries(), std::set<std::string>{latin1_name});
}

TEST_F(ExportFileTest, PathInMessagesReadsAsTheCodePageHasIt) {
    fs::create_directory("caf\xE9");
    fs::create_directory("\xE4\xB8\xAD");
    const ExportResult unreadable = write_text_file("caf\xE9", "UTF-8", u"x");
    EXPECT_EQ(narrow(unreadable.error), "Could not save \"caf\\xE9\": Is a directory.");
    const ExportResult readable = write_text_file("\xE4\xB8\xAD", "UTF-8", u"x");
    EXPECT_EQ(readable.error, u"Could not save \"中\": Is a directory.");
}

TEST_F(ExportFileTest, NameThatTheCodePageTurnsIntoAPathIsRefused) {
    // ISO-2022-JP writes 丑 as ESC $ B 0x31 0x2F ESC ( B: with a folder of
    // the first part's name, the save would land inside it.
    fs::create_directory("\x1B$B1");
    make_file("\x1B$B1/\x1B(B", "old");
    EXPECT_FALSE(export_file_exists_in("ISO-2022-JP", u"丑"));
    const ExportResult r = write_export_file_in("ISO-2022-JP", u"丑", u"x");
    EXPECT_EQ(r.status, Status::failed);
    EXPECT_EQ(narrow(r.error), "Could not save \"#\": in the code page ISO-2022-JP the name holds "
                               "the byte of \"/\", which would make it a path.");
    EXPECT_EQ(read_file("\x1B$B1/\x1B(B"), "old");
}

} // namespace
