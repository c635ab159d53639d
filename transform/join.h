#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// "Join": takes away the blanks that OCR, speech recognition and tokenised
// model output leave between characters a Chinese or Japanese reader sets
// solid, and keeps the word spaces of English, Korean and every other script.
// It works on characters as tovrel() does (extended grapheme clusters).
//
// A character is close-set when its first code point is East Asian Wide or
// Fullwidth, except Hangul, pictographic emoji and U+3000 (a space itself).
// Full-width punctuation is a close-set character of a punctuation category.
// Ambiguous punctuation (East Asian Width Ambiguous: … — “ ” and the like) is
// full-width beside a close-set character and narrow elsewhere.
// docs/joining.md has the classes and the rules as a table.
//
// - A run of blanks (U+0020) between two close-set characters on one line goes.
// - A run of blanks next to full-width punctuation goes, whatever is on its
//   other side, unless it opens or ends a line (indentation stays); so does one
//   between ambiguous punctuation and a close-set character.
// - A run of blanks between a close-set character and a Latin letter or digit
//   follows JoinOptions::latin.
// - Every other blank, tab, U+3000 and separator stays.
// - With JoinOptions::lines, a single line break (LF or CR LF, with any blanks
//   around it) between two close-set characters goes too; an empty line stays.
//
// - A run never goes where the characters either side would then read as one.
//
// Joining twice gives what joining once gives, and no character other than the
// blanks and line breaks these rules name is ever dropped.

enum class LatinSpacing {
    keep,   // a blank between Han and Latin stays as it is, and none is added
    remove, // it goes: 去Taipei
    one,    // exactly one: 去 Taipei, also where there was none
};

struct JoinOptions {
    LatinSpacing latin = LatinSpacing::keep;
    bool lines = false;
};

std::u16string join(std::u16string_view text, JoinOptions options = {});

// The same straight on UTF-8 (valid UTF-8 in, UTF-8 out).
std::string join_utf8(std::string_view text, JoinOptions options = {});

// The same writing into a buffer the caller provides, with room for at least
// join_room(text.size(), options) units; returns the length of the result.
std::size_t join_into(std::u16string_view text, char16_t* out, JoinOptions options = {});

// Latin spacing "one" may put a blank between every two characters.
constexpr std::size_t join_room(std::size_t length, JoinOptions options = {}) {
    return options.latin == LatinSpacing::one ? 2 * length : length;
}

// What the join carries from one piece of a text to the next.
struct JoinCarry {
    std::size_t blanks_before_break = 0; // blanks held back, before a held line break
    std::size_t blanks_after_break = 0;  // and after it
    unsigned char line_break = 0;        // a held line break: 0 none, 1 LF, 2 CR LF
    unsigned char before = 0;            // the kind of the character before them (0: a
                                         // line break, or the start of the text)
    unsigned char before_state = 0;      // where the cluster rules stood at its end
};

// "Join" a piece at a time, for a filter that keeps only a piece in memory, as
// Utf8Transform in tovrel_utf8.h does for the other two transforms:
//
//     Utf8Join joining(options);
//     while (a piece of the text is read) {
//         char* out = buffer_with_room(joining.room(piece.size()));
//         write(out, joining.piece(piece, out));
//     }
//     write(out, joining.finish(out)); // with room for joining.held() bytes
//
// Each piece must be valid UTF-8, and every piece but the last must end with a
// line feed, which ends every character. Whether blanks go depends on the
// character after them, and with `lines` whether a line break goes depends on
// the next line's first character: what the rules cannot settle yet (blanks
// and at most one line break, kept as counts, so memory stays bounded by the
// piece) is held back and comes out at the start of the next piece's result,
// or from finish().
class Utf8Join {
public:
    explicit Utf8Join(JoinOptions options = {}) : options_(options) {}

    // The room the result of a piece of `bytes` bytes needs at most.
    std::size_t room(std::size_t bytes) const { return held() + join_room(bytes, options_); }

    // Writes the result of the next piece to out, which has room(bytes.size())
    // bytes, and returns its length.
    std::size_t piece(std::string_view bytes, char* out);

    // Writes what is still held back (held() bytes: the text ends there, so it
    // all stays) and returns its length.
    std::size_t finish(char* out);

    // Bytes held back at the end of the results so far.
    std::size_t held() const {
        return carry_.blanks_before_break + carry_.line_break + carry_.blanks_after_break;
    }

private:
    JoinOptions options_;
    JoinCarry carry_;
};
