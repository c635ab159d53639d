// The text in the code page: every character either arrives and reads back
// as itself, or is counted as unwritable. Nothing is lost without a word.

#include "export_file.h"
#include "export_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <iconv.h>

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

class CodePointSweepTest : public testing::TestWithParam<const char*> {};

// Every code point, lone surrogates included, in one text: with "?" for the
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
        EncodeCase{"ascii_locale", "ANSI_X3.4-1968", u"a\r\né", 1, {{u"é", 2}}, "a\r\n?"}),
    [](const auto& info) { return std::string(info.param.name); });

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
