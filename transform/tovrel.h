#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A character is what a reader sees as one: an extended grapheme cluster, as
// ICU's character break iterator finds it (a letter with its combining marks,
// a flag, an emoji sequence, an ideograph with its variation selector, CR LF).
// It lies outside the pass-through set (printable ASCII, CR and LF) when any of
// its code units does. A blank is a character that is U+0020 alone.

// Puts one blank (U+0020) after every character outside the pass-through set
// unless a blank already follows it, then strips blanks from both ends. No
// blank goes where it would join a character: not before a combining mark
// that stands on its own after a control character, nor after a prepended
// concatenation mark.
std::u16string tovrel(std::u16string_view text);

// Drops the one blank that directly follows a character outside the
// pass-through set, then strips blanks from both ends.
std::u16string remove_tovrel(std::u16string_view text);

// How line breaks are written in a text handed to the *_into functions below.
// A text box holds its lines apart with U+2029, which then belongs to the
// pass-through set just as CR and LF do, so the box's own text can be
// transformed without first rewriting every line break as CR LF and back.
enum class LineBreaks { cr_lf, paragraph_separator };

// The same two transforms, writing into a buffer the caller provides, with room
// for at least tovrel_room(text.size()) (or remove_tovrel_room) code units, so
// that the caller's own string type receives the result without an extra copy.
// They return the length of the result, which starts at out[0].
std::size_t tovrel_into(std::u16string_view text, char16_t* out,
                        LineBreaks breaks = LineBreaks::cr_lf);
std::size_t remove_tovrel_into(std::u16string_view text, char16_t* out,
                               LineBreaks breaks = LineBreaks::cr_lf);

constexpr std::size_t tovrel_room(std::size_t length) {
    return 2 * length;
}
constexpr std::size_t remove_tovrel_room(std::size_t length) {
    return length;
}
