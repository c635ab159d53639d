#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Both transforms only put blanks (U+0020) in and take them out, so a text and
// its result hold the same other code units in the same order. Moves each
// place in `before` (an offset between two code units) to the place in `after`
// that has the same of those units before it, so a cursor stays on its
// character and a line on its place in the text. A place next to blanks that
// came or went stays before the ones that came. Places past the end of
// `before` count as its end; where the two texts differ by more than blanks,
// a place goes to where they part.
void carry_places(std::u16string_view before, std::u16string_view after,
                  std::span<std::size_t> places);
