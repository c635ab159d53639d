#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// "Add Space" and "Remove Space" straight on UTF-8, bytes in and bytes out in
// one pass, with the rules of tovrel() and remove_tovrel() in tovrel.h (the
// same characters, the same blanks, the same ends) and no detour through
// UTF-16. A text may come a piece at a time, so that a filter keeps only a
// piece in memory:
//
//     Utf8Transform spacing(Utf8Transform::Kind::add_space);
//     while (a piece of the text is read) {
//         char* out = buffer_with_room(spacing.room(piece.size()));
//         write(out, spacing.piece(piece, out));
//     }
//     // Nothing more to write: what `spacing` still holds back are the
//     // blanks that end the text, which the transform strips.
//
// Each piece must be valid UTF-8, and every piece but the last must end with a
// line feed: a line feed ends every character and passes through, so each
// side of it is transformed as within the whole text. Only the first piece
// that holds any byte loses its leading blanks; the blanks that open a later
// piece follow a line break and stay. A piece's result may end in blanks that
// would close the text, and the caller cannot tell whether more text follows
// (a pipe may not say until it ends): they are held back rather than written,
// and come out at the start of the next piece's result, or never.
class Utf8Transform {
public:
    enum class Kind { add_space, remove_space };

    explicit Utf8Transform(Kind kind) : kind_(kind) {}

    // The room the result of a piece of `bytes` bytes needs at most.
    std::size_t room(std::size_t bytes) const {
        return held_ + (kind_ == Kind::add_space ? 2 * bytes : bytes);
    }

    // Writes the result of the next piece to out, which has room(bytes.size())
    // bytes, and returns its length.
    std::size_t piece(std::string_view bytes, char* out);

    // Blanks held back at the end of the results so far.
    std::size_t held_blanks() const { return held_; }

private:
    Kind kind_;
    bool started_ = false;
    std::size_t held_ = 0;
};

// A whole text at once.
std::string tovrel_utf8(std::string_view text);
std::string remove_tovrel_utf8(std::string_view text);
