/*
 * Tests turning file bytes into UTF-16 text, and reading those bytes from files and pipes.
 * decode_text is checked against a table of bytes, options and expected outcomes, which covers
 * detection, fallback, named encodings and the offset and line of the first bad byte.
 * StreamDecoder is fed every piece size, and the progress callback, error messages and read
 * failures are checked. The second half puts the wide UTF-8 path against the plain one, and the
 * check-only functions against decoding and against a strict UTF-8 reading built on ICU's macros.
 * These tests share the process-wide switch set by allow_wide_codecs, and each turns it back on
 * when it finishes.
 */
#include "decode.h"
#include "read_file.h"
#include "utf8.h"
#include "wide_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <iconv.h>
#include <sys/stat.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace textfile;
using Status = DecodeResult::Status;

namespace {

// One row of the decode table; which fields are compared depends on the expected status.
struct DecodeCase {
    const char* what;
    std::string bytes;
    DecodeOptions options;
    Status status;
    std::u16string text; // when decoded
    std::string encoding;
    std::uint64_t bad_offset = 0; // when invalid
    std::uint64_t bad_line = 0;
    bool byte_order_mark = false;
    // nullopt leaves the guesses unchecked, while an empty vector requires that no encoding be
    // offered.
    std::optional<std::vector<std::string>> likely = std::nullopt; // when invalid
};

// gtest prints a parameter with this when a case fails.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
    return os << c.what;
}

class Decode : public testing::TestWithParam<DecodeCase> {};

// The encoding is compared for every status, even unsupported, where it is the name that was asked
// for.
TEST_P(Decode, Case) {
    const DecodeCase& c = GetParam();
    const DecodeResult r = decode_text(c.bytes, c.options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.encoding, c.encoding);
    // Text and the byte-order-mark flag are checked only for decoded results, because the invalid
    // rows leave text empty.
    if (c.status == Status::decoded) {
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.byte_order_mark, c.byte_order_mark);
    }
    if (c.status == Status::invalid) {
        EXPECT_EQ(r.bad_offset, c.bad_offset);
        EXPECT_EQ(r.bad_line, c.bad_line);
        // Guesses are compared only when the row gives some.
        if (c.likely) {
            EXPECT_EQ(r.likely, *c.likely);
        }
    }
}

// The bytes of a text in an encoding, as iconv writes them.
std::string in(const char* encoding, std::u16string_view text) {
    // iconv reads UTF-16LE, so the input is first laid out by hand, low byte first, from each
    // unit.
    const iconv_t cd = iconv_open(encoding, "UTF-16LE");
    std::string from;
    for (const char16_t c : text) {
        from.push_back(static_cast<char>(c & 0xff));
        from.push_back(static_cast<char>(c >> 8));
    }
    // Room for four bytes a unit plus some slack; after the call the string is cut to what iconv
    // wrote.
    std::string out(4 * text.size() + 16, '\0');
    char* src = from.data();
    std::size_t src_left = from.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    // iconv returns the count of irreversible conversions, and 0 means every character had a form
    // in the target.
    EXPECT_EQ(r, 0u) << encoding;
    out.resize(out.size() - dst_left);
    return out;
}

const std::u16string subtitles = u"1\n00:00:01,000 --> 00:00:03,500\n"
                                 u"我們明天早上在車站見面，好嗎？\n\n"
                                 u"2\n00:00:04,000 --> 00:00:06,000\n"
                                 u"沒問題，我會準時到的。\n\n"
                                 u"3\n00:00:06,500 --> 00:00:09,000\n"
                                 u"別忘了帶你的護照和車票。\n";
const std::u16string simplified = u"这是一个简单的例子，说明程序如何处理中文文本。"
                                  u"我们希望每个字后面都有一个空格。\n";
// Cantonese, in characters that only Big5-HKSCS has (啲, 嚟, ...).
const std::u16string cantonese = u"1\n00:00:01,000 --> 00:00:03,500\n"
                                 u"佢哋話聽日唔得閒，我哋遲啲先再傾啦。\n\n"
                                 u"2\n00:00:04,000 --> 00:00:06,000\n"
                                 u"你食咗飯未呀？我啱啱先嚟到。\n";
// More lines of ASCII than the detector looks at, and then Big5.
const std::u16string ascii_lines = [] {
    // Loops until the ASCII is longer than detection_sample; in Big5 each ASCII character is one
    // byte, so the Big5 part begins after the sample.
    std::u16string s;
    while (s.size() <= detection_sample)
        s += u"Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n";
    return s;
}();

// A piece of a manual page with two line feeds and no ASCII else: its zero
// bytes are those of the line feeds and of the two U+4E00, as many on either
// side; its line feeds and full-width punctuation tell the order.
const std::u16string manual =
    u"列出目錄內容。依字母順序列出每一個檔案的資訊，預設為目前所在的目錄。"
    u"若沒有指定排序方式，就依名稱排列。\n"
    u"長選項必須用的引數對於短選項也是必須的。本程式會顯示每一個檔案的大小時間。\n";
// In UTF-16 every ASCII unit carries a zero byte, so these bytes are also valid UTF-8 with NULs in
// them.
const std::u16string ascii_subtitle = u"1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n";

// The first bytes of a program: NUL bytes on both sides of its units.
const std::string program("\x7f"
                          "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0\x01\0\0\0"
                          "\x50\x6d\0\0\0\0\0\0\x40\0\0\0\0\0\0\0\xe8\x23\x02",
                          43);

// Default options: the encoding is detected, as the rows whose names say "detected" show.
const DecodeOptions detect{};
// The second field is used when the bytes are not UTF-8 ("big5 by fallback", "latin-1 in a latin-1
// locale"); a false third field keeps to UTF-8 only, and the rows so marked expect that.
const DecodeOptions big5_fallback{"", "BIG5"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    testing::Values(
        DecodeCase{"empty", "", detect, Status::decoded, u"", "UTF-8"},
        DecodeCase{"ascii", "abc\r\n", detect, Status::decoded, u"abc\r\n", "UTF-8"},
        DecodeCase{"utf8 of every length", "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", detect,
                   Status::decoded, u"a\u00e9\u4e2d\U0001F600", "UTF-8"},
        DecodeCase{"utf8 mark dropped", "\xef\xbb\xbf\xe4\xb8\xad", detect, Status::decoded,
                   u"\u4e2d", "UTF-8", 0, 0, true},
        DecodeCase{"utf16le mark", std::string("\xff\xfe\x2d\x4e\x0a\x00", 6), detect,
                   Status::decoded, u"\u4e2d\n", "UTF-16LE", 0, 0, true},
        DecodeCase{"utf16be mark", std::string("\xfe\xff\x4e\x2d\xd8\x3d\xde\x00", 8), detect,
                   Status::decoded, u"\u4e2d\U0001F600", "UTF-16BE", 0, 0, true},
        DecodeCase{"lone continuation byte on line 2", "ab\ncd\x80", detect, Status::invalid, u"",
                   "UTF-8", 5, 2},
        DecodeCase{"overlong slash", "a\xc0\xaf", detect, Status::invalid, u"", "UTF-8", 1, 1},
        DecodeCase{"overlong three bytes", "\xe0\x80\xaf", detect, Status::invalid, u"", "UTF-8", 0,
                   1},
        // Four bytes from the lead on, so that the decoder's four-byte load,
        // which reads an ideograph at once, sees the surrogate first.
        DecodeCase{"encoded surrogate", "x\xed\xa0\x80yz", detect, Status::invalid, u"", "UTF-8", 1,
                   1},
        DecodeCase{"encoded surrogate at the end", "x\xed\xa0\x80", detect, Status::invalid, u"",
                   "UTF-8", 1, 1},
        DecodeCase{"beyond U+10FFFF", "\xf4\x90\x80\x80", detect, Status::invalid, u"", "UTF-8", 0,
                   1},
        DecodeCase{"cut at the end", "\xe4\xb8\xad\n\n\xe4\xb8", detect, Status::invalid, u"",
                   "UTF-8", 5, 3},
        DecodeCase{"lead then ascii", "\xe4\x41\x42\x43\x44", detect, Status::invalid, u"", "UTF-8",
                   0, 1},
        DecodeCase{"utf16 lone high surrogate", std::string("\xff\xfe\x41\x00\x3d\xd8\x41\x00", 8),
                   detect, Status::invalid, u"", "UTF-16LE", 4, 1},
        DecodeCase{"utf16 odd length", std::string("\xff\xfe\x41\x00\x0a\x00\x41", 7), detect,
                   Status::invalid, u"", "UTF-16LE", 6, 2},
        DecodeCase{"big5 by fallback", "\xa4\xa4\xa4\xe5", big5_fallback, Status::decoded,
                   u"\u4e2d\u6587", "BIG5"},
        DecodeCase{"valid utf8 never falls back", "\xe4\xb8\xad", big5_fallback, Status::decoded,
                   u"\u4e2d", "UTF-8"},
        DecodeCase{"neither: the later bad byte", "\xa4\xa4\na\xff", big5_fallback, Status::invalid,
                   u"", "BIG5", 4, 2},
        DecodeCase{"named encoding", "\xa4\xa4", DecodeOptions{"big5", ""}, Status::decoded,
                   u"\u4e2d", "big5"},
        DecodeCase{"named utf8 drops its mark",
                   "\xef\xbb\xbf"
                   "a",
                   DecodeOptions{"utf8", ""}, Status::decoded, u"a", "utf8", 0, 0, true},
        DecodeCase{"named utf16 without mark is big-endian", std::string("\x4e\x2d", 2),
                   DecodeOptions{"UTF-16", ""}, Status::decoded, u"\u4e2d", "UTF-16"},
        DecodeCase{"named utf8 refuses latin-1", "caf\xe9", DecodeOptions{"UTF-8", ""},
                   Status::invalid, u"", "UTF-8", 3, 1},
        DecodeCase{"iconv's bad byte and line", "a\nb\n\xff", DecodeOptions{"BIG5", ""},
                   Status::invalid, u"", "BIG5", 4, 3},
        DecodeCase{"unknown encoding", "a", DecodeOptions{"NO-SUCH-CODE", ""}, Status::unsupported,
                   u"", "NO-SUCH-CODE"},
        // Without a mark, the encoding the bytes most likely are in.
        DecodeCase{"big5 subtitles detected", in("BIG5", subtitles), detect, Status::decoded,
                   subtitles, "Big5"},
        DecodeCase{"gb18030 text detected", in("GB18030", simplified), detect, Status::decoded,
                   simplified, "GB18030"},
        DecodeCase{"utf16le without a mark detected", in("UTF-16LE", subtitles), detect,
                   Status::decoded, subtitles, "UTF-16LE"},
        DecodeCase{"utf16be without a mark detected", in("UTF-16BE", subtitles), detect,
                   Status::decoded, subtitles, "UTF-16BE"},
        DecodeCase{"big5-hkscs detected", in("BIG5-HKSCS", cantonese), detect, Status::decoded,
                   cantonese, "Big5-HKSCS"},
        DecodeCase{"big5 after more ascii than the sample", in("BIG5", ascii_lines + subtitles),
                   detect, Status::decoded, ascii_lines + subtitles, "Big5"},
        DecodeCase{"valid utf8 stays utf8, a stray nul byte and all", std::string("abc\0def\n", 8),
                   detect, Status::decoded, std::u16string(u"abc\0def\n", 8), "UTF-8"},
        // A zero in every other place: UTF-16 of ASCII, though valid UTF-8.
        DecodeCase{"ascii utf16le without a mark", in("UTF-16LE", ascii_subtitle), detect,
                   Status::decoded, ascii_subtitle, "UTF-16LE"},
        DecodeCase{"ascii utf16be without a mark", in("UTF-16BE", ascii_subtitle), detect,
                   Status::decoded, ascii_subtitle, "UTF-16BE"},
        DecodeCase{"two ascii units", std::string("a\0b\0", 4), detect, Status::decoded, u"ab",
                   "UTF-16LE"},
        DecodeCase{"utf-8 only: ascii utf16le refused at its first nul",
                   in("UTF-16LE", ascii_subtitle), DecodeOptions{"", "", false}, Status::invalid,
                   u"", "UTF-8", 1, 1, false, std::vector<std::string>{"UTF-16LE"}},
        DecodeCase{"utf-8 only: ascii utf16be refused at its first nul",
                   in("UTF-16BE", ascii_subtitle), DecodeOptions{"", "", false}, Status::invalid,
                   u"", "UTF-8", 0, 1, false, std::vector<std::string>{"UTF-16BE"}},
        // Line feeds, punctuation and assigned code points tell the order.
        DecodeCase{"chinese utf16le: its line feeds tell the order", in("UTF-16LE", manual), detect,
                   Status::decoded, manual, "UTF-16LE"},
        DecodeCase{"chinese utf16be: its line feeds tell the order", in("UTF-16BE", manual), detect,
                   Status::decoded, manual, "UTF-16BE"},
        // NUL bytes that are not UTF-16: no text, whatever is asked.
        DecodeCase{"a program is no text", program, detect, Status::invalid, u"", "UTF-8", 7, 1,
                   false, std::vector<std::string>{}},
        DecodeCase{"utf-8 only: a program is no text", program, DecodeOptions{"", "", false},
                   Status::invalid, u"", "UTF-8", 7, 1, false, std::vector<std::string>{}},
        DecodeCase{"valid utf8 stays utf8 in a big5 locale", in("UTF-8", subtitles), big5_fallback,
                   Status::decoded, subtitles, "UTF-8"},
        // Unsure: refused, naming the encodings it may be.
        DecodeCase{"two big5 characters: unsure", in("BIG5", u"中文"), detect, Status::invalid, u"",
                   "UTF-8", 0, 1, false, std::vector<std::string>{"Big5", "GB18030", "EUC-KR"}},
        DecodeCase{"latin-1 in a utf-8 locale: unsure", in("ISO-8859-1", u"Le café était crème.\n"),
                   detect, Status::invalid, u"", "UTF-8", 6, 1, false,
                   std::vector<std::string>{"ISO-8859-1"}},
        DecodeCase{"latin-1 in a latin-1 locale", in("ISO-8859-1", u"Le café était crème.\n"),
                   DecodeOptions{"", "ISO-8859-1"}, Status::decoded, u"Le café était crème.\n",
                   "ISO-8859-1"},
        DecodeCase{"utf-8 only: big5 refused, named", in("BIG5", subtitles),
                   DecodeOptions{"", "", false}, Status::invalid, u"", "UTF-8", 32, 3, false,
                   std::vector<std::string>{"Big5"}},
        DecodeCase{"utf-8 only: utf16le refused, named", in("UTF-16LE", subtitles),
                   DecodeOptions{"", "", false}, Status::invalid, u"", "UTF-8", 72, 3, false,
                   std::vector<std::string>{"UTF-16LE"}}),
    [](const testing::TestParamInfo<DecodeCase>& info) {
        // gtest takes only letters, digits and underscores in parameter names, so every other
        // character of the description becomes '_'.
        std::string name = info.param.what;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Every way to cut a text into pieces gives the same text, and a bad byte is
// found at the same place however the pieces fall.
TEST(StreamDecoder, PiecesOfEverySizeAgree) {
    // The same text in three encodings; the UTF-16 bytes are built with a little-endian mark that
    // the expected text leaves out.
    const std::string utf8 = "\xef\xbb\xbf"
                             "a\xc3\xa9\n\xe4\xb8\xad \xf0\x9f\x98\x80\r\nz";
    const std::u16string text = u"a\u00e9\n\u4e2d \U0001F600\r\nz";
    std::string utf16 = "\xff\xfe";
    for (const char16_t c : text) {
        utf16.push_back(static_cast<char>(c & 0xff));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    const std::string big5 = "a\xa4\xa4\n\xa4\xe5\xa4\xa4";
    const struct {
        std::string encoding, bytes;
        std::u16string text;
    } inputs[] = {
        {"UTF-8", utf8, text}, {"UTF-16", utf16, text}, {"BIG5", big5, u"a\u4e2d\n\u6587\u4e2d"}};
    for (const auto& input : inputs) {
        // Every piece size from 1 byte to the whole input, so a mark or a multi-byte character is
        // split at every possible place.
        for (std::size_t piece = 1; piece <= input.bytes.size(); ++piece) {
            // A new decoder for each size, so no state is carried from one run into the next.
            StreamDecoder decoder(input.encoding);
            std::u16string out;
            for (std::size_t at = 0; at < input.bytes.size(); at += piece) {
                // The last piece is flagged so the decoder can report a sequence cut off at the
                // end.
                const bool last = at + piece >= input.bytes.size();
                ASSERT_TRUE(
                    decoder.decode(std::string_view(input.bytes).substr(at, piece), last, out))
                    << input.encoding << " in pieces of " << piece;
            }
            EXPECT_EQ(out, input.text) << input.encoding << " in pieces of " << piece;
        }
    }
    const std::string bad = "ab\n\xe4\xb8\xad\n\xe4\xb8\x41";
    for (std::size_t piece = 1; piece <= bad.size(); ++piece) {
        StreamDecoder decoder("UTF-8");
        std::u16string out;
        bool ok = true;
        // Feeding stops at the first refusal, and the position must come out the same whatever the
        // piece size.
        for (std::size_t at = 0; ok && at < bad.size(); at += piece)
            ok = decoder.decode(std::string_view(bad).substr(at, piece), at + piece >= bad.size(),
                                out);
        EXPECT_FALSE(ok);
        EXPECT_EQ(decoder.bad_offset(), 7u) << "pieces of " << piece;
        EXPECT_EQ(decoder.bad_line(), 3u) << "pieces of " << piece;
    }
}

TEST(DecodeText, ProgressReachesTheEndAndCancels) {
    // 10 MiB of 'a', large enough that progress is reported more than once.
    const std::string bytes(10 << 20, 'a');
    std::vector<std::uint64_t> seen;
    const DecodeResult all = decode_text(bytes, {}, [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, bytes.size());
        seen.push_back(done);
        return true;
    });
    EXPECT_EQ(all.status, Status::decoded);
    // At least two calls, and the last one reports every byte done.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), bytes.size());
    // A callback that returns false cancels the decode, and no text is kept.
    const DecodeResult cancelled = decode_text(bytes, {}, [](auto, auto) { return false; });
    EXPECT_EQ(cancelled.status, Status::cancelled);
    EXPECT_TRUE(cancelled.text.empty());
}

TEST(DecodeText, MessageNamesTheByteAndLine) {
    const DecodeResult r = decode_text("ab\ncd\x80", {});
    EXPECT_EQ(decode_error_message("a.txt", r),
              "a.txt is not valid UTF-8: byte 5 (line 2) is not part of a character.");
}

TEST(DecodeText, NulBytesAreUtf16OrNoText) {
    // With or without the UTF-8-only option, NULs that are not UTF-16 mark the bytes as no text,
    // and the message names the first NUL.
    for (const DecodeOptions& options : {DecodeOptions{}, DecodeOptions{"", "", false}}) {
        const DecodeResult r = decode_text(program, options);
        EXPECT_TRUE(r.not_text);
        EXPECT_EQ(decode_error_message("ls", r),
                  "ls is not a text file: it holds NUL bytes (the first is byte 7, line 1).");
        // ASCII in UTF-16LE also holds NULs, but they sit in every other place, so it is text.
        EXPECT_FALSE(decode_text(in("UTF-16LE", ascii_subtitle), options).not_text);
    }
    // Named, the encoding is taken at its word.
    EXPECT_EQ(decode_text(program, DecodeOptions{"ISO-8859-1", ""}).status, Status::decoded);
    const Detection d = detect_encoding(program, true);
    EXPECT_TRUE(d.not_text);
    EXPECT_TRUE(d.likely.empty());
}

TEST(DecodeText, MessageNamesTheLikelyEncodings) {
    EXPECT_EQ(decode_error_message("a.srt", decode_text("ab\n\xa4\xa4\xa4\xe5", {})),
              "a.srt is not valid UTF-8: byte 3 (line 2) is not part of a character. It may be "
              "Big5, GB18030 or EUC-KR.");
    // With UTF-8 only and no mark, the first bytes that fail as UTF-8 are at offset 2, and the
    // message offers UTF-16LE without a mark.
    EXPECT_EQ(decode_error_message("b.srt", decode_text(std::string("\x2d\x4e\x87\x65\x0a\x00", 6),
                                                        {"", "", false})),
              "b.srt is not valid UTF-8: byte 2 (line 1) is not part of a character. It may be "
              "UTF-16LE without a byte-order mark.");
}

// Gives each test a folder of its own in the temporary directory, named by process id and test
// name, so parallel runs do not collide.
class ReadFile : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("textfile_test." + std::to_string(::getpid()) + "." +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Gives the owner full rights on the folder before it and everything in it are removed.
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(ReadFile, ReadsEveryByte) {
    // 3 MiB of i × 7 mod 256, which takes in every byte value, NUL included.
    std::string bytes(3 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    std::ofstream(dir / "f", std::ios::binary) << bytes;
    const ReadResult r = read_file(dir / "f");
    EXPECT_EQ(r.status, ReadResult::Status::read);
    EXPECT_EQ(r.bytes, bytes);
    // A progress callback that returns false stops the read, and no bytes are kept.
    EXPECT_TRUE(read_file(dir / "f", [](auto, auto) { return false; }).bytes.empty());
}

TEST_F(ReadFile, EveryFailureSaysWhat) {
    // A path inside a file that does not exist is also reported as missing.
    const std::string missing = dir / "missing.txt";
    const std::string folder = dir;
    std::ofstream(dir / "secret") << "x";
    ::chmod((dir / "secret").c_str(), 0);
    const std::string secret = dir / "secret";
    const std::string fifo = dir / "fifo";
    // A named pipe, which must be reported as not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        ReadResult::Status status;
        std::string error;
    } cases[] = {
        {missing, ReadResult::Status::missing, missing + " does not exist."},
        {missing + "/x", ReadResult::Status::missing, missing + "/x does not exist."},
        {folder, ReadResult::Status::directory, folder + " is a folder, not a file."},
        {secret, ReadResult::Status::unreadable, "Cannot read " + secret + ": Permission denied."},
        {fifo, ReadResult::Status::not_regular,
         fifo + " is not a regular file but a device, a pipe or a socket."},
        {"/dev/null", ReadResult::Status::not_regular,
         "/dev/null is not a regular file but a device, a pipe or a socket."},
    };
    for (const auto& c : cases) {
        // The root user can read a file even when its mode is 0, so the permission case cannot
        // fail for root.
        if (c.path == secret && ::geteuid() == 0)
            continue; // root reads it anyway
        const ReadResult r = read_file(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.error, c.error);
    }
}

TEST_F(ReadFile, ReadsAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The writing end is closed before reading, so reading to the end returns after three bytes
    // instead of waiting for more.
    ASSERT_EQ(::write(fds[1], "\xe4\xb8\xad", 3), 3);
    ::close(fds[1]);
    // The name is used only in messages; the bytes come from the descriptor.
    const ReadResult r = read_descriptor(fds[0], "standard input");
    ::close(fds[0]);
    EXPECT_EQ(r.bytes, "\xe4\xb8\xad");
}

} // namespace

namespace {

// A small generator of our own, so every machine makes the same texts.
class Random {
public:
    // One linear congruential step on 64 bits, then the high bits reduced modulo n.
    std::uint32_t below(std::uint32_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33) % n;
    }

private:
    // A fixed starting state, so every new Random gives the same sequence.
    std::uint64_t state = 0x2545f4914f6cdd1dULL;
};

// Mostly what the wide path takes (ASCII, line feeds, three-byte characters),
// with now and then what it must hand over: other lengths, the edges of the
// three-byte range, and bytes that are no UTF-8.
std::string random_utf8(Random& random, std::size_t length) {
    // The first seven pieces are the common ones: ASCII, line feeds, a blank and three-byte
    // characters. The rest are the rarer lengths, range edges and bad bytes.
    static const std::string_view pieces[] = {"a",
                                              "\n",
                                              "\r\n",
                                              " ",
                                              "\xe4\xb8\xad",
                                              "\xef\xbc\x8c",
                                              "\xe4\xb8\xad ",
                                              "\xc3\xa9",
                                              "\xf0\x9f\x98\x80",
                                              "\xe0\xa0\x80",
                                              "\xed\x9f\xbf",
                                              "\xee\x80\x80",
                                              "\x80",
                                              "\xc0\xaf",
                                              "\xe0\x80\xaf",
                                              "\xed\xa0\x80",
                                              "\xe4\xb8",
                                              "\xff",
                                              "\xf4\x90\x80\x80"};
    std::string s;
    // Stops at the first piece that reaches the length, so the string can be up to three bytes
    // longer than asked.
    while (s.size() < length) {
        const std::uint32_t r = random.below(1000);
        // Out of 1000: 400 pick "a", 50 "\n", 10 "\r\n", 60 a blank, 380 piece 4, 60 piece 5 and
        // 25 piece 6; the last 15 go evenly to the twelve rare pieces from index 7 on.
        const std::size_t pick = r < 400   ? 0
                                 : r < 450 ? 1
                                 : r < 460 ? 2
                                 : r < 520 ? 3
                                 : r < 900 ? 4
                                 : r < 960 ? 5
                                 : r < 985 ? 6
                                           : 7 + random.below(std::size(pieces) - 7);
        s += pieces[pick];
    }
    return s;
}

// Two hex digits and a blank per byte, used for trace messages.
std::string hex(std::string_view bytes) {
    std::string s;
    for (const char c : bytes) {
        // "xx " and the terminating NUL fill the four bytes exactly.
        char b[4];
        std::snprintf(b, sizeof b, "%02x ", static_cast<unsigned char>(c));
        s += b;
    }
    return s;
}

// What strict UTF-8 reads of the bytes by ICU's macros, which share no code
// with ours: where the first ill-formed or cut sequence starts, the UTF-16
// units and the line feeds before it.
Utf8Decoded icu_reading(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto n = static_cast<std::int32_t>(bytes.size());
    std::size_t units = 0;
    std::size_t lines = 0;
    // U8_NEXT advances i over one sequence, or over the bytes it refuses.
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // A negative code point means the sequence is ill-formed or cut off, so the result is the
        // offset where it starts, with the units and line feeds before it.
        if (c < 0)
            return {static_cast<std::size_t>(start), units, lines, false};
        // One unit below U+10000, two (a surrogate pair) above.
        units += U16_LENGTH(c);
        lines += c == '\n';
    }
    return {bytes.size(), units, lines, true};
}

} // namespace

// The wide path gives what the plain one gives, valid text or not, wherever
// a block starts.
TEST(Utf8, WidePathAgreesWithThePlainOne) {
    // The wide path cannot run without these instructions, so the comparison is skipped and not
    // passed.
    if (!wide_codecs_supported())
        GTEST_SKIP() << "this machine has no AVX-512 with VBMI2";
    Random random;
    for (int round = 0; round < 3000; ++round) {
        // 1 to 700 bytes, enough to span several 64-byte blocks and to start faults anywhere in
        // them.
        const std::string bytes = random_utf8(random, 1 + random.below(700));
        SCOPED_TRACE("round " + std::to_string(round) + ", the bytes " + hex(bytes));
        std::vector<char16_t> plain_out(utf16_room(bytes.size()));
        std::vector<char16_t> wide_out(utf16_room(bytes.size()));
        // The same bytes decoded once on each path; all four counts and the written units must
        // agree.
        allow_wide_codecs(false);
        const Utf8Decoded plain = utf8_to_utf16(bytes, plain_out.data());
        allow_wide_codecs(true);
        const Utf8Decoded wide = utf8_to_utf16(bytes, wide_out.data());
        ASSERT_EQ(wide.bytes, plain.bytes) << round;
        ASSERT_EQ(wide.units, plain.units) << round;
        ASSERT_EQ(wide.line_feeds, plain.line_feeds) << round;
        ASSERT_EQ(wide.complete, plain.complete) << round;
        ASSERT_TRUE(
            std::equal(plain_out.begin(), plain_out.begin() + plain.units, wide_out.begin()));

        // And back: both paths write the same bytes, which are the bytes read.
        const std::u16string_view text(plain_out.data(), plain.units);
        // Only the valid prefix is encoded back, and on both paths it must give exactly the bytes
        // that were read.
        std::string plain_back(utf8_room(text.size()), '\0');
        std::string wide_back(utf8_room(text.size()), '\0');
        allow_wide_codecs(false);
        const Utf8Written p = utf16_to_utf8(text, plain_back.data());
        allow_wide_codecs(true);
        const Utf8Written w = utf16_to_utf8(text, wide_back.data());
        ASSERT_EQ(p.bytes, w.bytes);
        ASSERT_EQ(p.units, text.size());
        ASSERT_EQ(w.units, text.size());
        ASSERT_EQ(plain_back.substr(0, p.bytes), bytes.substr(0, plain.bytes));
        ASSERT_EQ(wide_back.substr(0, w.bytes), bytes.substr(0, plain.bytes));
    }
    // Leaves the wide path on for the tests that follow.
    allow_wide_codecs(true);
}

// Checking without decoding stops where decoding stops, says as much of the
// bytes and counts the same line feeds, on both paths; and both stop where
// ICU's reading of strict UTF-8 stops, so that a rule both get wrong alike
// shows too.
void expect_check_as_decoding(const std::string& bytes, const std::string& what) {
    // ICU's reading is the reference for both the decoder and the checker.
    const Utf8Decoded reference = icu_reading(bytes);
    std::vector<char16_t> units(utf16_room(bytes.size()));
    allow_wide_codecs(false);
    const Utf8Decoded decoded = utf8_to_utf16(bytes, units.data());
    ASSERT_EQ(decoded.bytes, reference.bytes) << what << " (decoded)";
    ASSERT_EQ(decoded.units, reference.units) << what << " (decoded)";
    ASSERT_EQ(decoded.line_feeds, reference.line_feeds) << what << " (decoded)";
    ASSERT_EQ(decoded.complete, reference.complete) << what << " (decoded)";
    // The plain and wide checkers must both match the reference; check_utf8 has no units to
    // compare.
    for (const bool wide : {false, true}) {
        allow_wide_codecs(wide);
        const Utf8Checked checked = check_utf8(bytes);
        ASSERT_EQ(checked.bytes, reference.bytes) << what << (wide ? " (wide)" : " (plain)");
        ASSERT_EQ(checked.line_feeds, reference.line_feeds) << what << (wide ? " (wide)" : "");
        ASSERT_EQ(checked.complete, reference.complete) << what << (wide ? " (wide)" : "");
    }
    allow_wide_codecs(true);
}

// Every sequence of up to four bytes drawn from the values where the rules
// change (ASCII, each edge of the continuation range, every kind of lead,
// overlong and surrogate and too-large leads, bytes that start nothing), in
// text on both sides of a 64-byte block's edge and cut at the end of the text,
// after ASCII and after three-byte characters.
TEST(Utf8, CheckingStopsWhereDecodingStopsOnEverySequence) {
    // 28 values; sequences of up to three bytes draw on all of them, and four-byte ones only on
    // the 18 values from 0xc0 up, giving 28 + 784 + 21952 + 395136 = 417900 sequences.
    static constexpr unsigned char values[] = {
        0x00, 0x0a, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf,
        0xe0, 0xe1, 0xe4, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xf7, 0xf8, 0xfe, 0xff};
    std::vector<std::string> sequences;
    for (const unsigned char a : values) {
        sequences.emplace_back(1, static_cast<char>(a));
        for (const unsigned char b : values) {
            sequences.push_back({static_cast<char>(a), static_cast<char>(b)});
            for (const unsigned char c : values) {
                sequences.push_back(
                    {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
                // After a byte below 0xc0, which starts no sequence, a fourth byte tests nothing
                // the three-byte sequences have not.
                if (a < 0xc0)
                    continue; // four bytes after one that leads nothing: the three do it
                for (const unsigned char d : values)
                    sequences.push_back({static_cast<char>(a), static_cast<char>(b),
                                         static_cast<char>(c), static_cast<char>(d)});
            }
        }
    }
    // 200 ASCII bytes with a line feed at every 37th place, so line counts are tested too.
    std::string ascii;
    for (int i = 0; i < 200; ++i)
        ascii += i % 37 == 36 ? '\n' : static_cast<char>('a' + i % 26);
    std::string ideographs;
    while (ideographs.size() < 200)
        ideographs += ideographs.size() % 39 == 0 ? "\n" : "\xe4\xb8\xad";
    // A build can define TOVREL_SWEEP_STEP to test only every step-th sequence and so shorten the
    // sweep.
    std::size_t step = 1;
#ifdef TOVREL_SWEEP_STEP
    step = TOVREL_SWEEP_STEP;
#endif
    for (std::size_t i = 0; i < sequences.size(); i += step) {
        const std::string& s = sequences[i];
        for (const std::string* context : {&ascii, &ideographs}) {
            // Before the sequence: characters of the context up to a place
            // near the edge of the first block.
            for (const std::size_t near : {std::size_t{60}, std::size_t{62}, std::size_t{63},
                                           std::size_t{64}, 128 - s.size()}) {
                std::size_t cut = near;
                // Steps back over continuation bytes so the head ends on a whole character; near
                // 128 − s.size() the sequence otherwise ends at byte 128.
                while ((static_cast<unsigned char>((*context)[cut]) & 0xc0) == 0x80)
                    --cut;
                const std::string head = context->substr(0, cut);
                // Once followed by ASCII, and once ending the text, so that cut-off sequences are
                // tested at the end of the input.
                expect_check_as_decoding(head + s + ascii.substr(0, 130), hex(s) + "in text");
                expect_check_as_decoding(head + s, hex(s) + "at the end");
                // An ASSERT inside the helper returns only from the helper, so the sweep checks
                // for it here and stops at the first fatal failure.
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Longer texts, valid or with a fault somewhere.
TEST(Utf8, CheckingStopsWhereDecodingStopsOnRandomText) {
    Random random;
    for (int round = 0; round < 2000; ++round) {
        const std::string bytes = random_utf8(random, 1 + random.below(700));
        expect_check_as_decoding(bytes, "round " + std::to_string(round));
        if (HasFatalFailure())
            return;
    }
}

// A surrogate written as UTF-8 (ED A0..BF) stops decoding and checking at
// its lead, at every place of a block of ideographs long enough for the wide
// path, on the path the parameter names. The plain path runs on every
// machine; the wide one is skipped, and says so, where the machine lacks it.
class EncodedSurrogate : public testing::TestWithParam<bool> {};

// Switches the process-wide path to the one the parameter names before decoding or checking.
TEST_P(EncodedSurrogate, StopsDecodingAndChecking) {
    const bool wide = GetParam();
    if (wide && !wide_codecs_supported())
        GTEST_SKIP() << "this machine has no AVX-512 with VBMI2";
    allow_wide_codecs(wide);
    // Three-byte characters with an "a" now and then, so that characters start at every place
    // within a block.
    std::string ideographs;
    while (ideographs.size() < 300)
        ideographs += ideographs.size() % 31 == 0 ? "a" : "\xe4\xb8\xad";
    for (const std::string_view surrogate : {"\xed\xa0\x80", "\xed\xbf\xbf", "\xed\xb0\x80"}) {
        for (std::size_t at = 0; at < 130; ++at) {
            // Whole characters before it.
            std::size_t cut = at;
            // Only places on a character boundary are used; any other place is skipped.
            while ((static_cast<unsigned char>(ideographs[cut]) & 0xc0) == 0x80)
                --cut;
            if (cut != at)
                continue;
            // Whole characters, then the encoded surrogate, then more ideographs, so the fault
            // sits at offset at, inside a long valid run.
            const std::string bytes =
                ideographs.substr(0, at) + std::string(surrogate) + ideographs;
            SCOPED_TRACE(hex(surrogate) + "after " + std::to_string(at) + " bytes");
            std::vector<char16_t> units(utf16_room(bytes.size()));
            const Utf8Decoded decoded = utf8_to_utf16(bytes, units.data());
            EXPECT_FALSE(decoded.complete);
            EXPECT_EQ(decoded.bytes, at);
            const Utf8Checked checked = check_utf8(bytes);
            EXPECT_FALSE(checked.complete);
            EXPECT_EQ(checked.bytes, at);
            // One failing place is enough; stopping here keeps the output to one report for each
            // surrogate.
            if (HasFailure())
                break;
        }
    }
    allow_wide_codecs(true);
}

// Names the two instances PlainPath and WidePath.
INSTANTIATE_TEST_SUITE_P(Utf8, EncodedSurrogate, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WidePath" : "PlainPath";
                         });

TEST(Utf8, EncodingStopsAtALoneSurrogate) {
    for (const bool wide : {false, true}) {
        allow_wide_codecs(wide);
        std::u16string text(100, u'\u4e2d');
        // A lone low surrogate after 70 three-byte characters, so encoding stops after 70 units
        // and 70 × 3 = 210 bytes.
        text[70] = u'\xdc00';
        std::string out(utf8_room(text.size()), '\0');
        const Utf8Written w = utf16_to_utf8(text, out.data());
        EXPECT_EQ(w.units, 70u);
        EXPECT_EQ(w.bytes, 210u);
    }
    allow_wide_codecs(true);
}
