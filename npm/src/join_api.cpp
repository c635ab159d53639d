// Join for the npm package's module, beside the page's entry points
// (web/src/page_api.cpp), over text its JavaScript puts into the module's
// memory as UTF-16 code units.
#include "join.h"

#include <emscripten/emscripten.h>

#include <cstddef>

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

} // extern "C"
