#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cli {

// Where two texts first differ: line and column both from 1, the column in
// characters (code points), as editors and linters count them.
struct Place {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};

// Where `after` first differs from `before`; nothing when they are equal.
bool first_difference(std::u16string_view before, std::u16string_view after, Place& place);

// Writes a unified diff of `before` into `after` in UTF-8, with three lines
// of context, as `diff -u` prints it; nothing when they are equal. The lines
// are paired by the line feeds both texts keep: add-space and remove-space
// change lines but never add or take away a line break, and join --lines
// makes one line of several.
// The diff goes to `write` in pieces, so that it need not be held whole; a
// false from `write` ends it.
using DiffSink = std::function<bool(std::string_view)>;
void unified_diff(std::u16string_view before, std::u16string_view after, std::string_view name,
                  bool color, const DiffSink& write);

} // namespace cli
