#pragma once

#include <span>
#include <string_view>

// The code pages that write each character the same whatever comes before or
// after it: no shift states, and nothing that joins two characters into one
// code when written or read back. Their text is put together one remembered
// character at a time; any other goes through iconv whole and is read back
// whole.
std::span<const std::string_view> code_pages_written_alone();
