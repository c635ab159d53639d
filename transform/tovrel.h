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

// A text too long to hold whole goes through the transforms in pieces. After a
// line feed it may always be cut: the line feed passes through and ends every
// character. A long line is cut between two characters neither of which is a
// blank, where the characters either side read the same to the transforms as
// in the whole text; each piece is then transformed alone, and only the blank
// that add-space would put after the piece's last character, which the end of
// a piece leaves off as the end of a text does, is added back by the caller.
struct PieceCut {
    std::size_t end = 0;      // units in the piece; 0: no place to cut was found
    bool blank_after = false; // add-space puts a blank between the two pieces
};

// Where a text with no line feed in it, more of which follows, may be cut:
// the last such place within its first `limit` units, or nowhere. The text
// past the cut is read too, so that the characters after it are seen whole.
PieceCut cut_long_line(std::u16string_view text, std::size_t limit);
