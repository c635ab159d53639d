// What the web page's script calls: the transforms, the export name rule and
// the code pages, over text the script puts into the module's memory as
// UTF-16 code units, the text box's own form.
#include "codepages.h"
#include "export_name.h"
#include "join.h"
#include "tovrel.h"

#include <emscripten/emscripten.h>

#include <string>

namespace {

// The last result, until the next call; the script copies it out at once.
std::u16string text_result;
codepages::Encoded encoded;
std::size_t bad_offset = 0;

} // namespace

extern "C" {

// Both write into `out`, which has room for 2 * length units (Add Space) or
// length units (Remove Space), and return the result's length.
EMSCRIPTEN_KEEPALIVE std::size_t web_add_space(const char16_t* text, std::size_t length,
                                               char16_t* out) {
    return tovrel_into({text, length}, out);
}

EMSCRIPTEN_KEEPALIVE std::size_t web_remove_space(const char16_t* text, std::size_t length,
                                                  char16_t* out) {
    return remove_tovrel_into({text, length}, out);
}

// Writes into `out`, which has room for 2 * length units, and returns the
// result's length. `latin`: 0 keep, 1 remove, 2 one.
EMSCRIPTEN_KEEPALIVE std::size_t web_join(const char16_t* text, std::size_t length, int latin,
                                          int lines, char16_t* out) {
    JoinOptions options;
    options.latin = latin == 1   ? LatinSpacing::remove
                    : latin == 2 ? LatinSpacing::one
                                 : LatinSpacing::keep;
    options.lines = lines != 0;
    return join_into({text, length}, out, options);
}

EMSCRIPTEN_KEEPALIVE int web_export_name_ok(const char16_t* name, std::size_t length) {
    return export_name_ok({name, length});
}

// Pages as codepages::Page numbers them, and one more: 8, UTF-16 BE.
// Returns whether the bytes are a text in the page; web_text() then holds it,
// otherwise web_bad_offset() says where they stop being one.
EMSCRIPTEN_KEEPALIVE int web_decode(int page, const char* bytes, std::size_t length) {
    text_result.clear();
    bad_offset = 0;
    if (page == codepages::utf16le || page == codepages::page_count) {
        const bool big = page == codepages::page_count;
        for (std::size_t i = 0; i + 1 < length; i += 2) {
            const auto b0 = static_cast<unsigned char>(bytes[i]);
            const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
            text_result += static_cast<char16_t>(big ? b0 << 8 | b1 : b1 << 8 | b0);
        }
        bad_offset = length & ~std::size_t{1};
        return length % 2 == 0;
    }
    if (page < 0 || page > codepages::utf8)
        return 0;
    codepages::Decoded d = codepages::decode(static_cast<codepages::Page>(page), {bytes, length});
    text_result = std::move(d.text);
    bad_offset = d.bad_offset;
    return d.ok;
}

EMSCRIPTEN_KEEPALIVE const char16_t* web_text() {
    return text_result.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t web_text_length() {
    return text_result.size();
}

EMSCRIPTEN_KEEPALIVE std::size_t web_bad_offset() {
    return bad_offset;
}

// The text in the code page; returns how many characters have no bytes in it.
// Flags: 1 writes those as "?"; 2 keeps the line breaks as they are (the npm
// package), where Export writes CR LF.
EMSCRIPTEN_KEEPALIVE std::size_t web_encode(int page, const char16_t* text, std::size_t length,
                                            int flags) {
    encoded = codepages::encode(static_cast<codepages::Page>(page), {text, length},
                                (flags & 2) == 0, (flags & 1) != 0);
    return encoded.unwritable;
}

EMSCRIPTEN_KEEPALIVE const char* web_encoded() {
    return encoded.bytes.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t web_encoded_size() {
    return encoded.bytes.size();
}

// The first few unwritable characters, their text and line.
EMSCRIPTEN_KEEPALIVE std::size_t web_unwritable_listed() {
    return encoded.first.size();
}

EMSCRIPTEN_KEEPALIVE const char16_t* web_unwritable(std::size_t i) {
    return encoded.first[i].character.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t web_unwritable_length(std::size_t i) {
    return encoded.first[i].character.size();
}

EMSCRIPTEN_KEEPALIVE std::size_t web_unwritable_line(std::size_t i) {
    return encoded.first[i].line;
}

} // extern "C"
