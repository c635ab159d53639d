// The web page's code-page tables against the C library's iconv, which the
// program itself writes and reads with: every code point written, every
// sequence of one, two (and for GB18030 four) bytes read, and whole texts
// against the desktop's own encoder.
#include "codepages.h"
#include "encode.h"
#include "export_file.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <iconv.h>

// Under the sanitizers, some fifty times slower, the sweeps take every
// TOVREL_SWEEP_STEP-th code point and lead byte.
#ifndef TOVREL_SWEEP_STEP
#define TOVREL_SWEEP_STEP 1
#endif

namespace {

using codepages::Page;
// Sweep stride for code points and for lead bytes from 0x80 up; at 1 every value is visited.
constexpr int step = TOVREL_SWEEP_STEP;

// Owns one iconv conversion descriptor, opened in the constructor and closed in the destructor;
// every test asserts ok() before converting.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() { iconv_close(cd_); }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    std::optional<std::string> operator()(const std::string& in) {
        // Resets the shift state so each call starts from the initial state, whatever earlier
        // calls left.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Leaves room for four output bytes per input byte plus slack, enough when one input byte
        // becomes a four-byte UTF-32 unit.
        std::string out(in.size() * 4 + 64, '\0');
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        char* dst = out.data();
        std::size_t room = out.size();
        // Fails on an invalid or incomplete sequence, on input left over, or when the closing
        // flush of the shift state fails.
        if (iconv(cd_, &src, &left, &dst, &room) == static_cast<std::size_t>(-1) || left ||
            iconv(cd_, nullptr, nullptr, &dst, &room) == static_cast<std::size_t>(-1))
            return std::nullopt;
        out.resize(out.size() - room);
        return out;
    }

private:
    iconv_t cd_;
};

// The code point's four bytes as they lie in memory, fed to converters opened for UTF-32LE.
std::string wide(char32_t c) {
    return std::string(reinterpret_cast<const char*>(&c), 4);
}

std::string utf16(std::u16string_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

constexpr Page table_pages[] = {codepages::big5, codepages::big5_hkscs, codepages::gb18030,
                                codepages::gbk,  codepages::shift_jis,  codepages::euc_kr};

class CodePageTables : public ::testing::TestWithParam<Page> {};

// What the desktop counts as a code point's bytes: iconv writes it alone to
// some bytes that read back as it.
TEST_P(CodePageTables, WriteEveryCodePointAsIconv) {
    const Page page = GetParam();
    Iconv to(codepages::iconv_name(page), "UTF-32LE");
    Iconv from("UTF-32LE", codepages::iconv_name(page));
    ASSERT_TRUE(to.ok() && from.ok());
    std::size_t writable = 0, mismatches = 0;
    for (char32_t c = 0; c < 0x110000; c += step) {
        std::string expected;
        // Surrogates are never written, so their expected bytes stay empty.
        if (c < 0xD800 || c > 0xDFFF)
            if (auto bytes = to(wide(c)); bytes && !bytes->empty() && from(*bytes) == wide(c))
                expected = *bytes;
        const std::string got = codepages::unpacked(codepages::written(page, c));
        // Every mismatch is counted, but only the first five are reported.
        if (got != expected && ++mismatches <= 5)
            ADD_FAILURE() << std::hex << "U+" << unsigned(c) << " written wrongly";
        writable += !expected.empty();
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(writable, 6000u / step);
}

TEST_P(CodePageTables, ReadEverySequenceAsIconv) {
    const Page page = GetParam();
    Iconv from("UTF-16LE", codepages::iconv_name(page));
    ASSERT_TRUE(from.ok());
    std::size_t mismatches = 0;
    const auto check = [&](const std::string& bytes) {
        const std::optional<std::string> expected = from(bytes);
        const codepages::Decoded got = codepages::decode(page, bytes);
        // Where iconv rejects the bytes the page must fail too; where it accepts them the page
        // must give the same UTF-16.
        const bool same = expected ? got.ok && utf16(got.text) == *expected : !got.ok;
        if (!same && ++mismatches <= 5) {
            std::string hex;
            for (unsigned char b : bytes)
                hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
            ADD_FAILURE() << hex << " read wrongly";
        }
    };
    // Every ASCII lead byte is tried, while lead bytes from 0x80 step by the stride; each is tried
    // alone and before every second byte.
    for (int b = 0; b < 256; b += (b < 0x80 ? 1 : step)) {
        check(std::string(1, char(b)));
        for (int t = 0; t < 256; ++t) {
            check(std::string{char(b), char(t)});
            // GB18030's four-byte sequences have an ASCII digit second. The fourth byte runs from
            // one below 0x30 to one above 0x39, so both edges of its range show.
            if (page == codepages::gb18030 && b >= 0x81 && t >= 0x30 && t <= 0x39)
                for (int b3 = 0x80; b3 <= 0xFF; ++b3)
                    for (int b4 = 0x2F; b4 <= 0x3A; ++b4)
                        check(std::string{char(b), char(t), char(b3), char(b4)});
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Whole texts as the desktop's Export writes them: each code point on a line
// of its own, then the letters with marks that Big5-HKSCS writes as one code,
// and characters of several code points of which one has no bytes.
TEST_P(CodePageTables, TextAsTheDesktopWritesIt) {
    const Page page = GetParam();
    std::u16string text;
    // Every code point from 1 below 0x30000 except surrogates, each on its own line. One above
    // 0xFFFF becomes a pair, so U+1F600 gives 0xD83D then 0xDE00.
    for (char32_t c = 1; c < 0x30000; c += step) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c < 0x10000) {
            text += char16_t(c);
        } else {
            text += char16_t(0xD800 + ((c - 0x10000) >> 10));
            text += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        text += u'\n';
    }
    text += u"Ê̄ ê̌ 中文\u0301 👍🏽 e\u0301 \U0001F1F9\U0001F1FC \xD800 end\n";
    const EncodeResult desktop =
        encode_text(codepages::iconv_name(page), text, Unrepresentable::write_question_mark);
    ASSERT_EQ(desktop.status, EncodeResult::Status::encoded);
    // False leaves line feeds as they are, like the desktop call, and true writes a question mark
    // for each unwritable character, as in the lone-surrogate test below.
    const codepages::Encoded page_bytes = codepages::encode(page, text, false, true);
    EXPECT_TRUE(page_bytes.bytes == desktop.bytes);
    EXPECT_EQ(page_bytes.unwritable, desktop.unwritable.count);
    // The recorded first unwritable characters must match in number, and each must match in its
    // text and line.
    ASSERT_EQ(page_bytes.first.size(), desktop.unwritable.first.size());
    for (std::size_t i = 0; i < page_bytes.first.size(); ++i) {
        EXPECT_TRUE(page_bytes.first[i].character == desktop.unwritable.first[i].character);
        EXPECT_EQ(page_bytes.first[i].line, desktop.unwritable.first[i].line);
    }
}

// Test names are the iconv names with hyphens turned into underscores, as gtest parameter names
// allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, CodePageTables, ::testing::ValuesIn(table_pages), [](const auto& info) {
    std::string name = codepages::iconv_name(info.param);
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
});

TEST(CodePageText, LineFeedsBecomeCrLfAndUnwritableCharactersAreNamed) {
    const codepages::Encoded e =
        codepages::encode(codepages::big5, u"中文\nab\n😀x\n\nㄅ👍🏽", true, false);
    EXPECT_EQ(e.bytes, "\xA4\xA4\xA4\xE5\r\nab\r\nx\r\n\r\n\xA3\x74");
    EXPECT_EQ(e.unwritable, 2u);
    ASSERT_EQ(e.first.size(), 2u);
    EXPECT_TRUE(e.first[0].character == u"😀");
    EXPECT_EQ(e.first[0].line, 3u);
    EXPECT_TRUE(e.first[1].character == u"👍🏽");
    EXPECT_EQ(e.first[1].line, 5u);
}

// UTF-16LE writes CR and LF as two-byte units, and the lone U+DC00 is the only unwritable
// character, written as a question mark.
TEST(CodePageText, UnicodePagesWriteEveryCharacterButALoneSurrogate) {
    EXPECT_EQ(codepages::encode(codepages::utf8, u"中\n😀", true, false).bytes,
              "\xE4\xB8\xAD\r\n\xF0\x9F\x98\x80");
    EXPECT_EQ(codepages::encode(codepages::utf16le, u"中\n", true, false).bytes,
              std::string("\x2D\x4E\r\0\n\0", 6));
    const codepages::Encoded lone = codepages::encode(codepages::utf8,
                                                      u"a\xDC00"
                                                      u"b",
                                                      false, true);
    EXPECT_EQ(lone.bytes, "a?b");
    EXPECT_EQ(lone.unwritable, 1u);
}

} // namespace

namespace {

// The page reads UTF-8 as strictly as the program: every sequence of up to
// three bytes, and four-byte ones around the edges of the planes.
TEST(CodePageText, Utf8ReadAsTheProgramReadsIt) {
    std::size_t mismatches = 0;
    const auto check = [&](const std::string& bytes) {
        // The program's own decoder gives the expected text, in a buffer sized by utf16_room and
        // cut to the units it wrote.
        std::u16string expected(textfile::utf16_room(bytes.size()), u'\0');
        const textfile::Utf8Decoded d = textfile::utf8_to_utf16(bytes, expected.data());
        expected.resize(d.units);
        const codepages::Decoded got = codepages::decode(codepages::utf8, bytes);
        // Bytes count as valid only when the program decodes all of them completely; otherwise the
        // page must fail at the offset where the program stopped.
        const bool ok = d.complete && d.bytes == bytes.size();
        const bool same =
            ok ? got.ok && got.text == expected : !got.ok && got.bad_offset == d.bytes;
        if (!same && ++mismatches <= 5)
            ADD_FAILURE() << "a sequence of " << bytes.size() << " bytes read wrongly";
    };
    // Pairs use every second byte after each stepped lead. Three-byte sequences use only leads
    // from 0xC0, and four-byte ones use leads from 0xF0 with later bytes at the edges of 0x80 to
    // 0xBF and just outside it.
    for (int a = 0; a < 256; a += step)
        for (int b = 0; b < 256; ++b) {
            check(std::string{char(a), char(b)});
            if (a >= 0xC0)
                for (int c = 0; c < 256; ++c)
                    check(std::string{char(a), char(b), char(c)});
            if (a >= 0xF0)
                for (int c : {0x7F, 0x80, 0xBF, 0xC0})
                    for (int d : {0x41, 0x80, 0xBF, 0xC0})
                        check(std::string{char(a), char(b), char(c), char(d)});
        }
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
