#pragma once

#include <cstdint>

// What the rules for where a character ends need to know of a code point:
// its grapheme-break class, split where the rules for emoji sequences and for
// conjuncts of Indic consonants look further.
enum class ClusterClass : std::uint8_t {
    other,
    pictographic,      // Extended_Pictographic
    linking_consonant, // a consonant that a virama joins to the next one
    l,
    v,
    t,
    lv,
    lvt,
    regional_indicator,
    prepend,
    spacing_mark,
    extend,         // Extend, canonical combining class 0
    extend_linking, // Extend with a nonzero combining class: may stand between
                    // a consonant and its virama
    virama,
    zwj,
    control,
    cr,
    lf,
};

// Code points a block of the generated table covers.
constexpr int cluster_block = 128;
