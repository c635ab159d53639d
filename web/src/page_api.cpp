// What the web page's script calls: the transforms, the export name rule and
// the code pages, over text the script puts into the module's memory as
// UTF-16 code units, the text box's own form.
#include "codepages.h"
#include "export_name.h"
#include "join.h"
#include "tovrel.h"
#include "utf16_unmarked.h"

#include <emscripten/emscripten.h>

#include <string>
#include <string_view>

namespace {

// The last result, until the next call; the script copies it out at once.
std::u16string text_result;
codepages::Encoded encoded;
std::size_t bad_offset = 0;

// The browser's Unicode data, which the page has in place of ICU's: 2 for a
// code point Unicode has not assigned, 1 for punctuation, 0 otherwise.
// (The body is a C string: a backslash is spelt by its number.)
// clang-format off
EM_JS(int, unicode_kind, (int code), {
    if (!Module.unicodeKinds) {
        const escape = String.fromCharCode(92);
        Module.unicodeKinds = [new RegExp(escape + "p{Cn}", "u"), new RegExp(escape + "p{P}", "u")];
    }
    const c = String.fromCodePoint(code);
    return Module.unicodeKinds[0].test(c) ? 2 : Module.unicodeKinds[1].test(c) ? 1 : 0;
});
// clang-format on

// The bytes read as UTF-16 in one order, as the program's detector sees them.
textfile::unmarked::Reading read_utf16(std::string_view bytes, bool big, bool whole) {
    textfile::unmarked::Reading r;
    if (whole && bytes.size() % 2 != 0)
        return r;
    const std::size_t units = bytes.size() / 2;
    const auto unit = [&](std::size_t i) {
        const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
        const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
        return static_cast<char32_t>(big ? b0 << 8 | b1 : b1 << 8 | b0);
    };
    for (std::size_t i = 0; i < units; ++i) {
        char32_t c = unit(i);
        // No text holds a NUL or a C1 control.
        if (c == 0 || (c >= 0x80 && c < 0xa0))
            return r;
        if (c >= 0xd800 && c < 0xe000) {
            const bool cut = !whole && i + 1 == units;
            if (c >= 0xdc00 || (!cut && (i + 1 == units || (unit(i + 1) & 0xfc00) != 0xdc00)))
                return r;
            if (cut)
                break;
            c = 0x10000 + ((c - 0xd800) << 10) + (unit(i + 1) - 0xdc00);
            ++i;
        }
        if (c < 0x80) {
            ++r.ascii;
            continue;
        }
        const int kind = unicode_kind(static_cast<int>(c));
        r.unassigned += kind == 2;
        r.punctuation += kind == 1;
    }
    r.text = true;
    return r;
}

// How much of a file the detector looks at, as in the program.
constexpr std::size_t detection_sample = std::size_t{64} << 10;

} // namespace

extern "C" {

// What NUL bytes at the start of bytes with no byte-order mark say, as the
// program's detector tells it: 0 none there; 7 UTF-16 LE, 8 UTF-16 BE; 16
// plus 1 for LE and 2 for BE when either may be and the text does not tell
// which; 32 no text (a program, an image). `valid_utf8`: the bytes are that.
EMSCRIPTEN_KEEPALIVE int web_unmarked_utf16(const char* bytes, std::size_t length, int valid_utf8) {
    const std::string_view all(bytes, length);
    const std::string_view sample = all.substr(0, detection_sample);
    const bool whole = sample.size() == all.size();
    if (sample.find('\0') == std::string_view::npos)
        return 0;
    using textfile::unmarked::Order;
    const Order zeros = textfile::unmarked::by_zeros(sample);
    if (zeros != Order::none && read_utf16(sample, zeros == Order::big_endian, whole).text)
        return zeros == Order::big_endian ? codepages::page_count : codepages::utf16le;
    if (valid_utf8)
        return 0;
    const textfile::unmarked::Reading little = read_utf16(sample, false, whole);
    const textfile::unmarked::Reading big = read_utf16(sample, true, whole);
    switch (textfile::unmarked::decide(little, big)) {
    case Order::little_endian:
        return codepages::utf16le;
    case Order::big_endian:
        return codepages::page_count;
    case Order::none:
        break;
    }
    if (!little.text && !big.text)
        return 32;
    return 16 | (little.text ? 1 : 0) | (big.text ? 2 : 0);
}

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
