/*
 * Maps an encoding name to an OutputEncoding, giving UTF-8 and UTF-16 names our own fast writer
 * and leaving any other name to iconv. The other helpers ask iconv whether a name can be written
 * at all and whether it keeps CR LF as ASCII bytes. encode_fast writes into a buffer sized by
 * fast_room, and byte_order_mark gives each fast encoding's mark.
 */
#include "encodings.h"

#include "decode.h"
#include "encode.h"
#include "inputs.h"
#include "utf8.h"

#include <iconv.h>

namespace cli {

OutputEncoding output_encoding(std::string_view name, bool byte_order_mark) {
    OutputEncoding e{std::string(name), byte_order_mark, Fast::none};
    if (textfile::same_encoding(name, "UTF-8")) {
        e = {"UTF-8", byte_order_mark, Fast::utf8};
    } else if (textfile::same_encoding(name, "UTF-16LE")) {
        e = {"UTF-16LE", byte_order_mark, Fast::utf16le};
    } else if (textfile::same_encoding(name, "UTF-16BE")) {
        e = {"UTF-16BE", byte_order_mark, Fast::utf16be};
    } else if (textfile::same_encoding(name, "UTF-16")) {
        // Unmarked UTF-16 is read as big-endian, so it is always marked.
        e = {"UTF-16LE", true, Fast::utf16le};
    }
    return e;
}

bool can_encode_to(const std::string& name) {
    // The converter is opened only to learn whether iconv knows the name, then closed at once.
    const iconv_t cd = iconv_open(name.c_str(), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

bool writes_every_character(std::string_view name) {
    for (const std::string_view every :
         {"UTF-8", "UTF-16", "UTF-16LE", "UTF-16BE", "UTF-32", "UTF-32LE", "UTF-32BE", "UCS-4",
          "UCS-4LE", "UCS-4BE", "UTF-7", "GB18030"})
        if (textfile::same_encoding(name, every))
            return true;
    return false;
}

bool ascii_line_breaks(std::string_view name) {
    const EncodeResult r = encode_text(name, u"\r\n");
    // Both checks are needed: UTF-16LE encodes the pair, but as four bytes with zeros between.
    return r.status == EncodeResult::Status::encoded && r.bytes == "\r\n";
}

std::size_t fast_room(Fast fast, std::size_t units) {
    // UTF-16 always takes exactly two bytes per unit; UTF-8's room depends on the units.
    return fast == Fast::utf8 ? textfile::utf8_room(units) : 2 * units;
}

std::optional<std::size_t> encode_fast(Fast fast, std::u16string_view text, char* out) {
    if (fast == Fast::utf8) {
        const textfile::Utf8Written w = textfile::utf16_to_utf8(text, out);
        // Fewer units taken than given means the conversion stopped at a lone surrogate.
        if (w.units < text.size())
            return std::nullopt;
        return w.bytes;
    }
    char* o = out;
    const bool little = fast == Fast::utf16le;
    // Each unit splits into two bytes, low first for little-endian: 0x00E9 gives E9 00, and 00 E9
    // big-endian.
    for (const char16_t c : text) {
        *o++ = static_cast<char>(little ? c & 0xff : c >> 8);
        *o++ = static_cast<char>(little ? c >> 8 : c & 0xff);
    }
    return 2 * text.size();
}

std::string_view byte_order_mark(Fast fast) {
    switch (fast) {
    case Fast::utf8:
        return "\xef\xbb\xbf";
    case Fast::utf16le:
        return "\xff\xfe";
    case Fast::utf16be:
        return "\xfe\xff";
    case Fast::none:
        break;
    }
    return {};
}

OutputEncoding output_for(const Arguments& a, const std::string& to, const Input& input) {
    // Only an output following the input keeps its byte-order mark; a --to encoding starts
    // unmarked.
    return a.to.empty() ? output_encoding(input.encoding, input.byte_order_mark)
                        : output_encoding(to, false);
}

} // namespace cli
