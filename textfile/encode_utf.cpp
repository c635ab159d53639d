/*
 * Converts UTF-16 to UTF-8 in one pass, writing one to four bytes for each unit or surrogate pair
 * depending on its range. It stops at the first surrogate that has no partner, and the two
 * returned counts tell the caller where.
 */
#include "encode_utf.h"

#include <cstdint>
#include <cstring>

namespace textfile {

Utf8Written utf16_to_utf8(std::u16string_view in, char* out) {
    char* o = out;
    const auto put = [&o](unsigned value) { *o++ = static_cast<char>(value); };
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        const char16_t c = in[i];
        if (c < 0x80) {
            put(c);
            ++i;
        } else if (c < 0x800) {
            // Two bytes cover U+0080 to U+07FF: U+00E9 gives C3 A9.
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
            // A high surrogate followed by a low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = U+1F600, written F0 9F 98 80.
            const char32_t u = 0x10000 + ((c - 0xd800) << 10) + (in[i + 1] - 0xdc00);
            put(0xf0 | u >> 18);
            put(0x80 | (u >> 12 & 0x3f));
            put(0x80 | (u >> 6 & 0x3f));
            put(0x80 | (u & 0x3f));
            i += 2;
        } else {
            // A low surrogate, or a high one at the end or before anything but a low one: the
            // units count is left at this unit's index.
            break;
        }
    }
    return {static_cast<std::size_t>(o - out), i};
}

} // namespace textfile
