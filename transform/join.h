#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// "Join": takes away the blanks that OCR, speech recognition and tokenised
// model output leave between characters a Chinese or Japanese reader sets
// solid, and keeps the word spaces of English, Korean and every other script.
// It works on characters as tovrel() does (extended grapheme clusters).
//
// A character is close-set when its first code point is East Asian Wide or
// Fullwidth, except Hangul, pictographic emoji and U+3000 (a space itself).
// Full-width punctuation is a close-set character of a punctuation category.
//
// - A run of blanks (U+0020) between two close-set characters on one line goes.
// - A run of blanks next to full-width punctuation goes, whatever is on its
//   other side, unless it opens a line (indentation stays).
// - A run of blanks between a close-set character and a Latin letter or digit
//   follows JoinOptions::latin.
// - Every other blank, tab, U+3000 and separator stays.
// - With JoinOptions::lines, a single line break (LF or CR LF, with any blanks
//   around it) between two close-set characters goes too; an empty line stays.
//
// Joining twice gives what joining once gives, and no character other than the
// blanks and line breaks these rules name is ever dropped.

enum class LatinSpacing {
    keep,   // a blank between Han and Latin stays as it is, and none is added
    remove, // it goes: 去Taipei
    one,    // exactly one: 去 Taipei, also where there was none
};

struct JoinOptions {
    LatinSpacing latin = LatinSpacing::keep;
    bool lines = false;
};

std::u16string join(std::u16string_view text, JoinOptions options = {});

// The same straight on UTF-8 (valid UTF-8 in, UTF-8 out).
std::string join_utf8(std::string_view text, JoinOptions options = {});
