#pragma once

#include <string>
#include <string_view>

// What "Add Space" puts after a character and "Remove Space" takes away: the
// blank, or one of the narrower spaces typesetters put between Chinese and
// Latin text.
enum class Separator : char16_t {
    space = u'\u0020',
    thin = u'\u2009',
    hair = u'\u200a',
};

// tovrel() and remove_tovrel() with another separator in the blank's place.
// The separator counts as the blank does: a character that a separator or a
// blank already follows gets none, a separator gets none after it, and
// separators and blanks are stripped from both ends. remove_tovrel() takes
// the one separator that directly follows a character outside the
// pass-through set, so that it takes back what tovrel() put in. With
// Separator::space these are the two transforms of tovrel.h themselves;
// with the others they go a character at a time over the same characters.
std::u16string tovrel(std::u16string_view text, Separator separator);
std::u16string remove_tovrel(std::u16string_view text, Separator separator);
