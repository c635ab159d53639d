/*
 * Converts between UTF-8 and UTF-16 with hand-written loops that write into caller-provided
 * buffers, taking fast paths for runs of ASCII and for three-byte characters. In both directions
 * several bytes are loaded into an integer with memcpy and the first byte is read as its lowest,
 * as on a little-endian machine. Each malformed sequence or lone surrogate becomes a single
 * U+FFFD.
 */
#include "utf8.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char16_t replacement = u'\xfffd';

// Eight bytes at a time while the text is ASCII.
bool all_ascii(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // The high bit of any of the eight bytes marks a non-ASCII byte; the caller checks that eight
    // bytes remain.
    return (word & 0x8080808080808080ULL) == 0;
}

bool continuation(unsigned char c) {
    // Continuation bytes have the form 10xxxxxx, 0x80 to 0xbf.
    return (c & 0xc0) == 0x80;
}

} // namespace

std::size_t utf8_to_utf16(std::string_view in, char16_t* out) {
    char16_t* o = out;
    const char* p = in.data();
    const char* const end = p + in.size();
    while (p < end) {
        if (end - p >= 8 && all_ascii(p)) {
            for (int i = 0; i < 8; ++i)
                *o++ = static_cast<unsigned char>(p[i]);
            p += 8;
            continue;
        }
        // Ideographs are three bytes: one load checks the lead and both
        // continuation bytes at once.
        if (end - p >= 4) {
            std::uint32_t word;
            std::memcpy(&word, p, sizeof word);
            // The lead is masked to 1110xxxx and the next two bytes to 10xxxxxx; e.g. bytes e4 b8
            // ad load as 0x..adb8e4 and give u = 0x4000 | 0x38 << 6 | 0x2d = 0x4e2d. Four bytes
            // are read though three are decoded, hence end - p >= 4.
            if ((word & 0xc0c0f0) == 0x8080e0) {
                const char32_t u =
                    (word & 0x0f) << 12 | (word >> 8 & 0x3f) << 6 | (word >> 16 & 0x3f);
                // Overlong forms and surrogates leave the fast path; the byte-wise code below
                // turns them into U+FFFD.
                if (u >= 0x800 && (u < 0xd800 || u >= 0xe000)) {
                    *o++ = static_cast<char16_t>(u);
                    // A spaced ideograph: the blank after it comes along.
                    if (word < 0x80000000u) {
                        *o++ = static_cast<char16_t>(word >> 24);
                        // word < 0x80000000 means the fourth byte is any ASCII byte, not only a
                        // blank; it is written as its own unit and four bytes are consumed.
                        p += 4;
                    } else {
                        p += 3;
                    }
                    continue;
                }
            }
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            *o++ = c;
            ++p;
        } else if (c >= 0xc2 && c < 0xe0 && end - p >= 2 && continuation(p[1])) {
            *o++ = static_cast<char16_t>((c & 0x1f) << 6 | (p[1] & 0x3f));
            // Leads c0 and c1 are excluded, as they could only encode overlong forms.
            p += 2;
        } else if (c >= 0xe0 && c < 0xf0 && end - p >= 3 && continuation(p[1]) &&
                   continuation(p[2])) {
            const char32_t u = (c & 0x0f) << 12 | (p[1] & 0x3f) << 6 | (p[2] & 0x3f);
            *o++ =
                (u < 0x800 || (u >= 0xd800 && u < 0xe000)) ? replacement : static_cast<char16_t>(u);
            // One U+FFFD stands for all three bytes of an overlong or surrogate sequence.
            p += 3;
        } else if (c >= 0xf0 && c < 0xf5 && end - p >= 4 && continuation(p[1]) &&
                   continuation(p[2]) && continuation(p[3])) {
            const char32_t u =
                (c & 0x07) << 18 | (p[1] & 0x3f) << 12 | (p[2] & 0x3f) << 6 | (p[3] & 0x3f);
            if (u < 0x10000 || u > 0x10ffff) {
                *o++ = replacement;
            } else {
                *o++ = static_cast<char16_t>(0xd800 + ((u - 0x10000) >> 10));
                *o++ = static_cast<char16_t>(0xdc00 + ((u - 0x10000) & 0x3ff));
            }
            // Leads above f4 are rejected in the test and values past 0x10ffff here; e.g. U+1F600
            // becomes 0xd83d and 0xde00.
            p += 4;
        } else {
            *o++ = replacement;
            // A bad lead or a cut-short sequence costs one byte; its continuation bytes then fail
            // every test, and each becomes a U+FFFD of its own.
            ++p;
        }
    }
    // No branch writes more units than the bytes it consumes, so in.size() units of room suffice.
    return static_cast<std::size_t>(o - out);
}

std::size_t utf16_to_utf8(std::u16string_view in, char* out) {
    char* o = out;
    const auto put = [&o](unsigned value) { *o++ = static_cast<char>(value); };
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i];
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xc0 | c >> 6);
            put(0x80 | (c & 0x3f));
        } else if (c >= 0xd800 && c < 0xdc00 && i + 1 < in.size() && in[i + 1] >= 0xdc00 &&
                   in[i + 1] < 0xe000) {
            // Both units are consumed and give four bytes, within the room of three a unit.
            const char32_t u = 0x10000 + ((c - 0xd800) << 10) + (in[++i] - 0xdc00);
            put(0xf0 | u >> 18);
            put(0x80 | (u >> 12 & 0x3f));
            put(0x80 | (u >> 6 & 0x3f));
            put(0x80 | (u & 0x3f));
        } else {
            const char16_t u = (c >= 0xd800 && c < 0xe000) ? replacement : c;
            // One store of four bytes, the fourth overwritten by what follows
            // (the room is three bytes a unit, so it always fits).
            const std::uint32_t word =
                (0xe0u | u >> 12) | (0x80u | (u >> 6 & 0x3f)) << 8 | (0x80u | (u & 0x3f)) << 16;
            // On the last unit nothing follows to overwrite a fourth byte, so the three are
            // written one at a time.
            if (i + 1 < in.size()) {
                std::memcpy(o, &word, sizeof word);
                o += 3;
            } else {
                put(0xe0 | u >> 12);
                put(0x80 | (u >> 6 & 0x3f));
                put(0x80 | (u & 0x3f));
            }
        }
    }
    return static_cast<std::size_t>(o - out);
}
