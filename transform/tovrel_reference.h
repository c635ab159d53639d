#pragma once

#include <string>
#include <string_view>

// The plain versions of the two transforms: one character at a time, where a
// character is an extended grapheme cluster as ICU's character break iterator
// finds it, with nothing of the fast versions' shortcuts. They are the
// yardstick the fast versions in tovrel.h are tested against; nothing in the
// program calls them.
namespace reference {

std::u16string tovrel(std::u16string_view text);
std::u16string remove_tovrel(std::u16string_view text);

} // namespace reference
