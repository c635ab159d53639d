#pragma once

#include "cluster_class.h"

#include <cstddef>
#include <cstdint>

// Where a character (an extended grapheme cluster) ends, found by the rules of
// ICU's character break iterator over a table of ICU's own data, made when the
// program is built. The iterator itself stays the yardstick in the tests; this
// costs a few nanoseconds a character where the iterator costs tens.

// The generated table: the class of code point c is
// cluster_classes[cluster_index[c / cluster_block] * cluster_block + c % cluster_block].
extern const std::uint16_t cluster_index[0x110000 / cluster_block];
extern const std::uint8_t cluster_classes[];
// Bit p of cluster_joins_after[c]: a code point of class c continues the
// character when the one before it is of class p, as far as the pair alone
// tells; ICU's own answer for each pair, found when the program is built.
extern const std::uint32_t cluster_joins_after[];

inline ClusterClass cluster_class(char32_t c) {
    if (c >= 0x110000)
        return ClusterClass::other;
    return static_cast<ClusterClass>(
        cluster_classes[std::size_t(cluster_index[c / cluster_block]) * cluster_block +
                        c % cluster_block]);
}

// The end of the character that starts at text[i], i < n, reading no unit at
// or past n. A surrogate without its other half is a code point of its own.
std::size_t character_end(const char16_t* text, std::size_t n, std::size_t i);

// The same over UTF-8, which must be valid.
std::size_t character_end(const char* text, std::size_t n, std::size_t i);

// What the rules remember inside a character: the class of its last code
// point, and how far it has come through a pair of regional indicators, an
// emoji sequence and a conjunct.
struct ClusterState {
    ClusterClass last = ClusterClass::control;
    bool odd_indicators = false; // the regional indicators ending here are odd in number
    unsigned char emoji = 0;     // 1: pictograph and extenders, 2: and then a joiner
    unsigned char conjunct = 0;  // 1: consonant and linking marks, 2: and then a virama
};

// A blank written right before a code point of this class would join it.
constexpr bool joins_blank(ClusterClass c) {
    switch (c) {
    case ClusterClass::extend:
    case ClusterClass::extend_linking:
    case ClusterClass::virama:
    case ClusterClass::zwj:
    case ClusterClass::spacing_mark:
        return true;
    default:
        return false;
    }
}

// Whether a code point of class c continues the character that s describes.
constexpr bool continues(const ClusterState& s, ClusterClass c) {
    using enum ClusterClass;
    const ClusterClass p = s.last;
    if (p == cr)
        return c == lf;
    if (p == lf || p == control)
        return false;
    switch (c) {
    case control:
    case cr:
    case lf:
        return false;
    case extend:
    case extend_linking:
    case virama:
    case zwj:
    case spacing_mark:
        return true;
    default:
        break;
    }
    if (p == prepend)
        return true;
    switch (c) {
    case l:
        return p == l;
    case v:
        return p == l || p == lv || p == v;
    case lv:
    case lvt:
        return p == l;
    case t:
        return p == lv || p == v || p == lvt || p == t;
    case regional_indicator:
        return p == regional_indicator && s.odd_indicators;
    case pictographic:
        return s.emoji == 2;
    case linking_consonant:
        return s.conjunct == 2;
    default:
        return false;
    }
}

// The state after a code point of class c, which continues s when `joined`
// and starts a new character otherwise.
constexpr ClusterState after(const ClusterState& s, ClusterClass c, bool joined) {
    using enum ClusterClass;
    ClusterState n;
    n.last = c;
    n.odd_indicators =
        c == regional_indicator && !(joined && s.last == regional_indicator && s.odd_indicators);
    const unsigned char emoji = joined ? s.emoji : 0;
    const unsigned char conjunct = joined ? s.conjunct : 0;
    if (c == pictographic)
        n.emoji = 1;
    else if ((c == extend || c == extend_linking || c == virama) && emoji == 1)
        n.emoji = 1;
    else if (c == zwj && emoji == 1)
        n.emoji = 2;
    if (c == linking_consonant)
        n.conjunct = 1;
    else if (c == virama && conjunct != 0)
        n.conjunct = 2;
    else if ((c == extend_linking || c == zwj) && conjunct != 0)
        n.conjunct = conjunct;
    return n;
}

// The rules above as a table, so that the walk over a text costs one look-up
// a code point instead of the branches of continues() and after(): a state
// for each ClusterState the rules can reach, numbered from 0, the state
// before any code point (which nothing continues).
class ClusterRules {
public:
    static constexpr int classes = static_cast<int>(ClusterClass::lf) + 1;
    static constexpr int max_states = 128;
    // A step's bit that says a new character starts with the code point.
    static constexpr std::uint8_t boundary = 0x80;

    constexpr ClusterRules() {
        for (int& id : ids)
            id = -1;
        add(ClusterState{});
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < classes; ++c) {
                const auto cls = static_cast<ClusterClass>(c);
                const bool joined = continues(states[i], cls);
                const int next = add(after(states[i], cls, joined));
                steps[i][c] = static_cast<std::uint8_t>(next | (joined ? 0 : boundary));
            }
        for (int i = 0; i < count; ++i)
            prepend[i] = states[i].last == ClusterClass::prepend;
    }

    // The state after a code point of class c, with `boundary` set when the
    // code point starts a new character.
    constexpr std::uint8_t step(std::uint8_t state, ClusterClass c) const {
        return steps[state][static_cast<int>(c)];
    }

    // The character so far ends in a prepended mark, which takes whatever follows.
    constexpr bool ends_in_prepend(std::uint8_t state) const { return prepend[state]; }

    constexpr int size() const { return count; }

private:
    static constexpr int key(const ClusterState& s) {
        return static_cast<int>(s.last) | (s.odd_indicators ? 32 : 0) | (s.emoji << 6) |
               (s.conjunct << 8);
    }

    constexpr int add(const ClusterState& s) {
        int& id = ids[key(s)];
        if (id < 0) {
            if (count == max_states)
                throw "more states than a step can name";
            id = count;
            states[count++] = s;
        }
        return id;
    }

    std::uint8_t steps[max_states][classes]{};
    bool prepend[max_states]{};
    ClusterState states[max_states]{};
    int ids[1 << 10]{};
    int count = 0;
};

inline constexpr ClusterRules cluster_rules;
