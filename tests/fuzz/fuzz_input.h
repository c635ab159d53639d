#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Turns fuzzer bytes into UTF-16 text. Most bytes pick from the code units the
// transforms treat specially, so short inputs already mix blanks, line breaks,
// ideographs, surrogate halves and units that join characters; a byte of 0xf0
// or more takes the next two bytes as any code unit at all.
inline std::u16string fuzz_text(const std::uint8_t* data, std::size_t size) {
    // After the blanks, line breaks, ideographs and surrogate halves: units
    // that join characters (a combining mark, the zero-width joiner, an emoji
    // presentation selector, a prepended mark, Hangul jamo, and halves of
    // regional indicators, a skin tone and a variation selector beyond U+FFFF).
    static constexpr char16_t interesting[] = {
        u' ',   u' ',   u' ',   u'\r',  u'\n',  u'\t',  u'a',   u'Z',   u'0',   u'"',
        u'~',   0x7f,   0x00,   0x1f,   0x80,   0xa0,   u'中',  u'文',  0x3000, 0xff0c,
        0xfe56, 0xd800, 0xdbff, 0xdc00, 0xdfff, 0xd840, 0xdc00, 0xfffd, 0xffff, u'*',
        u'/',   u'\\',  u'|',   u'.',   0x0301, 0x200d, 0xfe0f, 0x0600, 0x1100, 0x1161,
        0x11a8, 0x3099, 0xd83c, 0xddf9, 0xddfc, 0xdffd, 0xdb40, 0xdd00,
    };
    constexpr std::size_t count = sizeof(interesting) / sizeof(interesting[0]);
    std::u16string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (b >= 0xf0 && i + 2 < size) {
            text.push_back(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
            i += 2;
        } else {
            text.push_back(interesting[b % count]);
        }
    }
    return text;
}
