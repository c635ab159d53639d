#pragma once

#include <bit>
#include <string_view>

// What decoding and detecting both look for at a text's start, and the UTF-16
// iconv writes for this machine.
namespace textfile {

constexpr std::string_view utf8_bom = "\xef\xbb\xbf";
constexpr std::string_view utf16le_bom = "\xff\xfe";
constexpr std::string_view utf16be_bom = "\xfe\xff";

constexpr const char* native_utf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

} // namespace textfile
