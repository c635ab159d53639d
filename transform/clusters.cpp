#include "clusters.h"

#include <cstdint>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "cluster_table.inc"

namespace {

// The code point at text[i], and the index after it: ICU's own macros, which
// need neither its library nor its data. UTF-8 here is valid.
inline char32_t decode(const char16_t* text, std::size_t n, std::size_t& i) {
    UChar32 c;
    U16_NEXT(text, i, n, c);
    return static_cast<char32_t>(c);
}

inline char32_t decode(const char* text, std::size_t, std::size_t& i) {
    UChar32 c;
    U8_NEXT_UNSAFE(text, i, c);
    return static_cast<char32_t>(c);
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
