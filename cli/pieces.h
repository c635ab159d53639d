#pragma once

// An input's text, piece by piece: cut where the transforms may cut it and
// decoded as it is read.

#include "decode.h"
#include "inputs.h"
#include "messages.h"
#include "room.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// Where a text may be cut in pieces that are transformed one at a time; the
// transforms keep what they do to a whole text (see cut_long_line). A piece
// ends after its input's last line feed so far, so that a slow producer's
// lines go out as they come; a line with no line feed is cut once it is this
// long, so that memory does not grow with it.
inline constexpr std::size_t long_line = 1 << 18;

// The text of an input, piece by piece, decoded as it is read, in buffers
// that are reused: fresh memory is costly, and on some virtual machines far
// more than the work itself.
class Pieces {
public:
    static constexpr std::size_t read_chunk = 1 << 17;

    // An empty encoding is detected: from the byte-order mark, and with
    // code pages (--from auto) from the first bytes.
    Pieces(const Input& input, const textfile::DecodeOptions& options)
        : input_(input), encoding_(options.encoding),
          detect_(options.encoding.empty() && options.code_pages), fallback_(options.fallback) {}

    // Reads what the encoding and its byte-order mark are told by; both are
    // known afterwards, before any piece. With `bytes_if_utf8`, UTF-8 input
    // is handed on as its own bytes (next_bytes()), checked but not decoded.
    Failure start(bool bytes_if_utf8 = false);

    const std::string& encoding() const { return encoding_; }
    bool byte_order_mark() const { return raw_ ? mark_ : decoder_ && decoder_->byte_order_mark(); }
    bool raw() const { return raw_; }
    // --from auto on an input that cannot be looked into ahead, ASCII so
    // far: encoding() is UTF-8 until a later byte says otherwise. The
    // pieces handed meanwhile are ASCII, the same text in any encoding.
    bool undecided() const { return undecided_; }
    // Once after the encoding was decided while the pieces were handed.
    bool take_decided() { return std::exchange(decided_, false); }

    // The next piece of UTF-8 bytes, checked, cut as next() cuts the text;
    // false at the end or on a failure, which is then set.
    bool next_bytes(std::string_view& piece, bool& blank_after, Failure& failure);

    // The next piece; false at the end or on a failure, which is then set.
    // blank_after: add-space puts a blank after the piece (see PieceCut).
    bool next(std::u16string_view& text, bool& blank_after, Failure& failure);

private:
    static bool could_be_mark(std::string_view b);
    std::string_view bytes() const {
        return std::string_view(buffer_.data() + used_, have_ - used_);
    }
    void cut_bytes(std::string_view v, bool& blank_after);
    static bool cut_character(std::string_view b);
    bool check(Failure& failure);
    bool read(Failure& failure);
    bool decode();
    bool decode_ascii();
    bool decode_front(std::size_t count);
    Failure fail() const;
    std::vector<std::string> likely_at(std::uint64_t at);
    textfile::Detection detection_at(std::uint64_t at);
    static constexpr std::uint64_t no_offset = ~std::uint64_t{0};
    std::uint64_t first_beyond_ascii(std::uint64_t from) const;

    const Input& input_;
    std::string encoding_;
    bool detect_ = false;
    std::string fallback_;
    std::vector<std::string> likely_; // when the decoder found bytes that are not UTF-8
    std::string head_;                // of an input that is no regular file: its start
    bool head_ended_ = false;         // and all of it
    std::optional<textfile::StreamDecoder> decoder_;
    std::string buffer_;
    std::size_t have_ = 0;
    std::size_t used_ = 0;
    bool eof_ = false;
    std::u16string units_;
    std::size_t handed_ = 0;
    std::size_t scanned_ = 0; // units_ (raw: bytes from used_) before this hold no line feed
    std::size_t limit_ = long_line;
    // Raw UTF-8: the bytes from used_ to valid_ are checked.
    bool raw_ = false;
    bool mark_ = false;
    std::size_t valid_ = 0;
    std::uint64_t consumed_ = 0; // bytes checked, a byte-order mark included
    std::uint64_t lines_ = 0;    // line feeds among them
    Room<char16_t> units_room_;
    // Undecided: ASCII decoded so far, and whether the bytes held start a line.
    bool undecided_ = false;
    bool decided_ = false;
    bool line_start_ = true;
    std::uint64_t ascii_bytes_ = 0;
    std::uint64_t ascii_lines_ = 0;
    // Where the decoder of the encoding decided later starts.
    std::uint64_t decoded_before_ = 0;
    std::uint64_t lines_before_ = 0;
    std::optional<std::vector<std::string>> later_likely_;
    // The ASCII bytes a candidate reads otherwise; held back up to
    // held_ascii bytes, and passed on beyond that.
    static constexpr std::size_t held_ascii = std::size_t{1} << 22;
    std::optional<std::string> otherwise_;
    bool passed_otherwise_ = false;
    std::optional<Failure> refused_;
};

} // namespace cli
