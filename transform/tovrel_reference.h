#pragma once

#include <string>
#include <string_view>

// The plain, character-by-character versions of the two transforms. They are
// the yardstick the fast versions in tovrel.h are tested against; nothing in
// the program calls them.
namespace reference {

std::u16string tovrel(std::u16string_view text);
std::u16string remove_tovrel(std::u16string_view text);

} // namespace reference
