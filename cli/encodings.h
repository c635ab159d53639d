#pragma once

// What the output is written in: a name iconv knows, or one of the encodings
// our own converter writes fast (UTF-8, UTF-16).

#include "arguments.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

class Input;

enum class Fast { none, utf8, utf16le, utf16be };

// Where the output goes and in what: a name iconv knows, with or without a
// byte-order mark, and whether our own converter writes it.
struct OutputEncoding {
    std::string code_page;
    bool byte_order_mark = false;
    Fast fast = Fast::none;
};

OutputEncoding output_encoding(std::string_view name, bool byte_order_mark);
bool can_encode_to(const std::string& name);
// Whether an encoding has bytes for every character, so that writing in it
// never meets one it must refuse or write as "?".
bool writes_every_character(std::string_view name);

// Whether an encoding writes line breaks as the ASCII bytes and so keeps a
// text's lines as lines of bytes (Big5, GB18030, Shift_JIS, EUC, ISO-8859;
// not UTF-16 or UTF-32): a diff may be written in it for patch.
bool ascii_line_breaks(std::string_view name);

// Room to write a text in a fast encoding.
std::size_t fast_room(Fast fast, std::size_t units);

// Writes the text in a fast encoding into fast_room() bytes, returning their
// count; nothing at a lone surrogate, which has no bytes in either.
std::optional<std::size_t> encode_fast(Fast fast, std::u16string_view text, char* out);

std::string_view byte_order_mark(Fast fast);
// The output's encoding: --to's, or without it the input's.
OutputEncoding output_for(const Arguments& a, const std::string& to, const Input& input);

} // namespace cli
