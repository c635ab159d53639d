#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// A text's bytes in the encoding a diff is written in; nothing when it has
// none for some character.
using DiffEncoding = std::function<std::optional<std::string>(std::u16string_view)>;

// Writes a unified diff of `before` into `after`, with three lines of
// context, as `diff -u` prints it; nothing when they are equal. Its lines are
// in UTF-8, or what `encoding` makes of each text where it is given and
// keeps the line feeds as they are: then they are the file's own bytes,
// which patch looks for. The lines are paired by the line feeds both texts
// keep: add-space and remove-space change lines but never add or take away a
// line break, and join --lines makes one line of several.
// The diff goes to `write` in pieces, so that it need not be held whole; a
// false from `write` ends it.
using DiffSink = std::function<bool(std::string_view)>;
void unified_diff(std::u16string_view before, std::u16string_view after, std::string_view name,
                  bool color, const DiffSink& write, const DiffEncoding& encoding = {});

} // namespace cli
