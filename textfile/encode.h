#pragma once

#include "export_file.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

// A code page's name as iconv compares names: upper case, without "-" or "_"
// ("big5-hkscs" and "BIG5HKSCS" are one).
std::string code_page_key(std::string_view code_page);

// The code pages that write each character the same whatever comes before or
// after it: no shift states, and nothing that joins two characters into one
// code when written or read back. Their text is put together one remembered
// character at a time; any other goes through iconv whole and is read back
// whole.
std::span<const std::string_view> code_pages_written_alone();

// Whether a code page's bytes for a character may depend on what came before
// it: a shift state, a byte-order mark, characters joined into one code.
// Such text cannot be encoded in separate parts and put together.
bool writes_with_state(std::string_view code_page);

// Whether a code point joins no neighbour by the rules that cover nearly every
// text: its grapheme-break property is Other, Control, CR or LF. Taken from
// the transforms' table, so that writing a code page needs no ICU.
bool plain_break(char32_t code);

// A text that comes in pieces, encoded as encode_text would encode it whole:
// one converter carries its state (a byte-order mark written once, a shift
// state) from each piece to the next.
class TextEncoder {
public:
    TextEncoder(std::string_view code_page, Unrepresentable unrepresentable);
    ~TextEncoder();
    TextEncoder(const TextEncoder&) = delete;
    TextEncoder& operator=(const TextEncoder&) = delete;

    const std::string& code_page() const;

    // The bytes of the next piece, and its unwritable characters with their
    // lines counted from the piece's start. Once a piece is refused, the
    // stream has no sound continuation.
    EncodeResult encode(std::u16string_view piece);
    // The bytes that bring the converter back to its first state (a shift
    // back to ASCII) after the last piece.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};
