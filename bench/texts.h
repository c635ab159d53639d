#pragma once

#include <cstddef>
#include <string>

// Made-up but typical texts for the benchmarks, the same on every run: lines
// of about sixty characters ending in CR LF.

// Traditional Chinese prose with full-width punctuation and the odd Latin word
// or number, as pasted from a document.
std::u16string cjk_heavy_text(std::size_t units);

// English prose with the odd Chinese term in it.
std::u16string latin_heavy_text(std::size_t units);

// French prose as people type it: accented letters, guillemets, typographic
// quotes and apostrophes, dashes, the euro sign and the ellipsis, each a
// character outside printable ASCII among the plain letters.
std::u16string accented_latin_text(std::size_t units);

// Chinese prose where nearly a third of the characters are made of several
// code points: emoji sequences, flags, combining marks, variation selectors.
std::u16string emoji_heavy_text(std::size_t units);

// The Chinese prose of cjk_heavy_text with an emoji about every thirty
// characters: a smile alone, or a heart or thumbs-up of two code points.
std::u16string cjk_with_odd_emoji_text(std::size_t units);

// A text as "Remove Space" finds it: spaced by "Add Space", then cut back to
// the given number of units.
std::u16string spaced_text(std::u16string text, std::size_t units);
