#include "clusters.h"

#include <cstdint>

#include "cluster_table.inc"

namespace {

constexpr bool is_high_surrogate(char16_t c) {
    return (c & 0xfc00) == 0xd800;
}
constexpr bool is_low_surrogate(char16_t c) {
    return (c & 0xfc00) == 0xdc00;
}

// The code point at text[i], and the index after it.
inline char32_t decode(const char16_t* text, std::size_t n, std::size_t& i) {
    const char16_t u = text[i++];
    if (is_high_surrogate(u) && i < n && is_low_surrogate(text[i]))
        return 0x10000 + ((char32_t(u) - 0xd800) << 10) + (text[i++] - 0xdc00);
    return u;
}

inline char32_t decode(const char* text, std::size_t, std::size_t& i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const auto next = [text](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[k]) & 0x3f);
    };
    if (b < 0x80) {
        i += 1;
        return b;
    }
    if (b < 0xe0) {
        const char32_t c = (char32_t(b & 0x1f) << 6) | next(i + 1);
        i += 2;
        return c;
    }
    if (b < 0xf0) {
        const char32_t c = (char32_t(b & 0x0f) << 12) | (next(i + 1) << 6) | next(i + 2);
        i += 3;
        return c;
    }
    const char32_t c =
        (char32_t(b & 0x07) << 18) | (next(i + 1) << 12) | (next(i + 2) << 6) | next(i + 3);
    i += 4;
    return c;
}

template <typename Unit>
inline std::size_t end_of_character(const Unit* text, std::size_t n, std::size_t i) {
    std::uint8_t state = cluster_rules.step(0, cluster_class(decode(text, n, i)));
    while (i < n) {
        std::size_t next = i;
        const std::uint8_t step =
            cluster_rules.step(static_cast<std::uint8_t>(state & ~ClusterRules::boundary),
                               cluster_class(decode(text, n, next)));
        if (step & ClusterRules::boundary)
            return i;
        state = step;
        i = next;
    }
    return n;
}

} // namespace

std::size_t character_end(const char16_t* text, std::size_t n, std::size_t i) {
    return end_of_character(text, n, i);
}

std::size_t character_end(const char* text, std::size_t n, std::size_t i) {
    return end_of_character(text, n, i);
}
