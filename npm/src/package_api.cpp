// What the npm package's module has beyond the page's entry points
// (web/src/page_api.cpp): join, and the transforms with a narrower space in
// the blank's place, over text its JavaScript puts into the module's memory as
// UTF-16 code units.
#include "join.h"
#include "separator.h"

#include <emscripten/emscripten.h>

#include <cstddef>
#include <string>

namespace {

// The last result of the separators' transforms, until the next call; the
// wrapper copies it out at once.
std::u16string result;

} // namespace

extern "C" {

// The room `out` needs for a text of `length` units, in units.
EMSCRIPTEN_KEEPALIVE std::size_t npm_join_room(std::size_t length, int latin, int lines) {
    return join_room(length, {static_cast<LatinSpacing>(latin), lines != 0});
}

// `latin` as LatinSpacing numbers it: 0 keep, 1 remove, 2 one. Writes into
// `out`, which has npm_join_room() units, and returns the result's length.
EMSCRIPTEN_KEEPALIVE std::size_t npm_join(const char16_t* text, std::size_t length, int latin,
                                          int lines, char16_t* out) {
    return join_into({text, length}, out, {static_cast<LatinSpacing>(latin), lines != 0});
}

// `separator` is the separator's code unit (a Separator); `remove` chooses
// Remove Space. Returns the result's length; npm_result() holds it.
EMSCRIPTEN_KEEPALIVE std::size_t npm_separated(const char16_t* text, std::size_t length,
                                               int separator, int remove) {
    const auto s = static_cast<Separator>(separator);
    result = remove ? remove_tovrel({text, length}, s) : tovrel({text, length}, s);
    return result.size();
}

EMSCRIPTEN_KEEPALIVE const char16_t* npm_result() {
    return result.data();
}

} // extern "C"
