#pragma once

#include <string>
#include <string_view>

// Puts one blank (U+0020) after every character outside the pass-through set
// (printable ASCII, CR and LF) unless a blank already follows it, then strips
// blanks from both ends. A surrogate pair counts as one character.
std::u16string tovrel(std::u16string_view text);

// Drops the one blank that directly follows a character outside the
// pass-through set, then strips blanks from both ends.
std::u16string remove_tovrel(std::u16string_view text);
