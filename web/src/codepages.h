#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The code pages of Open and Export, read and written by tables that the
// build takes from the C library's iconv (codepage_gen), for the web page,
// whose C library cannot write them. They give the bytes iconv gives.
namespace codepages {

struct FourByteRun {
    std::uint32_t index; // of the first sequence among all four-byte ones
    std::uint32_t code;  // the code point it reads as
    std::uint32_t count;
};

// One code page's tables, as codepage_gen writes them.
struct CodePageTable {
    const char* name;              // iconv's
    const std::uint32_t* single;   // 256 readings; 0xFFFFFFFF: none
    const std::uint16_t* two_byte; // over [lead_min, lead_max] x [trail_min, trail_max]
    unsigned lead_min, lead_max, trail_min, trail_max;
    const std::uint32_t (*longer)[2]; // two_byte values 0xD800 + i: these, 0 for none second
    std::size_t longer_count;
    const FourByteRun* runs; // GB18030's four-byte sequences
    std::size_t run_count;
    const std::uint32_t (*writes)[2]; // code point, packed bytes (0: none) where not the reading
    std::size_t write_count;
};

// The code pages in the order of Export's list; then those written by code.
enum Page : int { big5, big5_hkscs, gb18030, gbk, shift_jis, euc_kr, utf8, utf16le, page_count };

const char* iconv_name(Page page);

// The bytes of one code point written alone, as a number: 0 for none,
// 0x100 | b for one byte, 0x10000 | b1 b2 for two, b1 b2 b3 b4 for four (b1 is
// 0x81 or more).
std::uint32_t written(Page page, char32_t code);
std::string unpacked(std::uint32_t bytes);

struct Decoded {
    bool ok = true;
    std::u16string text;
    std::size_t bad_offset = 0; // when not ok: the first byte not part of a character
};

// The text of the bytes, no byte-order mark looked for; UTF-8 strictly, as
// the program reads it. Not for UTF-16.
Decoded decode(Page page, std::string_view bytes);

struct Unwritable {
    std::u16string character; // a whole character, as a reader sees it
    std::size_t line;         // 1-based
};

struct Encoded {
    std::string bytes;
    std::size_t unwritable = 0;    // how many characters have no bytes
    std::vector<Unwritable> first; // the first few of them
};

// How many unwritable characters are named.
inline constexpr std::size_t unwritable_listed = 5;

// The text in the code page, each line feed written as CR LF when `cr_lf`,
// the characters the code page has no bytes for counted and, when
// `question_marks`, written as "?" (otherwise left out: the caller does not
// write such bytes). A character is unwritable when any code point of it is.
Encoded encode(Page page, std::u16string_view text, bool cr_lf, bool question_marks);

} // namespace codepages
