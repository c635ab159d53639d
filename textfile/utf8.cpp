#include "utf8.h"
#include "wide_path.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace textfile {

namespace {

// Converts the units from i on, stopping after `stop` or at a lone surrogate;
// a pair may end just past `stop`. False at a lone surrogate.
bool plain(std::u16string_view in, std::size_t& i, std::size_t stop, char*& o) {
    const auto put = [&o](unsigned value) { *o++ = static_cast<char>(value); };
    const std::size_t n = in.size();
    while (i < stop) {
        const char16_t c = in[i];
        if (c < 0x80) {
            put(c);
            ++i;
        } else if (c < 0x800) {
            put(0xc0 | c >> 6);
            put(0x80 | (c & 0x3f));
            ++i;
        } else if (c < 0xd800 || c >= 0xe000) {
            // One store of four bytes, the fourth overwritten by what follows
            // (the room has a spare byte at the end).
            const std::uint32_t word =
                (0xe0u | c >> 12) | (0x80u | (c >> 6 & 0x3f)) << 8 | (0x80u | (c & 0x3f)) << 16;
            std::memcpy(o, &word, sizeof word);
            o += 3;
            ++i;
        } else if (c < 0xdc00 && i + 1 < n && (in[i + 1] & 0xfc00) == 0xdc00) {
            const char32_t u = 0x10000 + ((c - 0xd800) << 10) + (in[i + 1] - 0xdc00);
            put(0xf0 | u >> 18);
            put(0x80 | (u >> 12 & 0x3f));
            put(0x80 | (u >> 6 & 0x3f));
            put(0x80 | (u & 0x3f));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

Utf8Written utf16_to_utf8(std::u16string_view in, char* out) {
    char* o = out;
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t stop = in.size();
        if (detail::wide_codecs) {
            const char16_t* p = in.data() + i;
            detail::utf16_to_utf8_wide(p, in.data() + in.size(), o);
            i = static_cast<std::size_t>(p - in.data());
            // A stretch the wide path could not take goes the plain way.
            stop = std::min(in.size(), i + 32);
        }
        if (!plain(in, i, stop, o))
            break;
    }
    return {static_cast<std::size_t>(o - out), i};
}

} // namespace textfile
