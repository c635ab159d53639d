#pragma once

#include <cstddef>

// The UTF-8 conversions use AVX-512 (with VBMI2) where the machine has it,
// for the texts that are nearly all ASCII and three-byte characters, which is
// what Chinese text in UTF-8 is; anything else takes the plain path. The tests
// turn the wide path off and on again, so both are held to the same results.
namespace textfile {

bool wide_codecs_supported();
void allow_wide_codecs(bool allowed);

namespace detail {

extern bool wide_codecs;

// Converts whole 64-byte blocks from p while at least 66 bytes remain before
// end and p is before limit, stopping at a block that holds anything but ASCII
// and valid three-byte sequences, adding the line feeds it passes to lines.
// Writes up to 64 units past o: the room must have them.
void utf8_to_utf16_wide(const char*& p, const char* limit, const char* end, char16_t*& o,
                        std::size_t& lines);

// Checks whole 64-byte blocks from p while 64 bytes remain before end,
// adding their line feeds to lines, and stops at a block that may hold a
// fault. p is left at the start of a character: every byte before it belongs
// to a whole, valid one. Reads up to three bytes before p, from `begin` on.
void check_utf8_wide(const char* begin, const char*& p, const char* end, std::size_t& lines);

// Converts blocks of 32 units while they are ASCII and units of three bytes,
// stopping before a block that holds anything else. Writes up to 64 bytes
// past o.
void utf16_to_utf8_wide(const char16_t*& p, const char16_t* end, char*& o);

} // namespace detail
} // namespace textfile
