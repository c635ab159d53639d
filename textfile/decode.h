#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Turning the bytes of a text file into the UTF-16 text the transforms and the
// text box work on. Nothing here knows of Qt, so the command line and the
// windows decode a file the very same way.
namespace textfile {

// Called now and then with the bytes done so far and the bytes in all;
// returning false cancels the work.
using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

struct DecodeOptions {
    // Empty: detect. A UTF-8 or UTF-16 byte-order mark names the encoding;
    // without one, valid UTF-8 is UTF-8, and other bytes are taken for the
    // encoding detect_encoding() finds. Otherwise any name iconv knows
    // ("UTF-16LE", "BIG5", "GB18030", ...); UTF-8 and UTF-16 also drop a
    // byte-order mark that opens the text.
    std::string encoding;
    // With detection only: the locale's code page (the windows pass it), one
    // more encoding the bytes may be in, and the one taken when the detector
    // cannot tell. Empty: none.
    std::string fallback;
    // With detection only. false: bytes with no byte-order mark must be
    // UTF-8 (or the fallback), as the command line reads them unless told
    // --from auto; a refusal still names the encodings they may be in.
    bool code_pages = true;
};

struct DecodeResult {
    enum class Status {
        decoded,
        invalid,     // the bytes are not a text in the encoding
        unsupported, // iconv knows no encoding of that name
        cancelled,   // the progress callback said so
    };
    Status status = Status::decoded;
    std::u16string text;          // when decoded: without the byte-order mark
    std::string encoding;         // the encoding used or tried: "UTF-8", "UTF-16LE", "BIG5", ...
    bool byte_order_mark = false; // when decoded: the bytes opened with one
    // When invalid: the first byte that is not part of a character, 0-based,
    // and its line, 1-based (a line ends at each line feed). When the bytes
    // are neither UTF-8 nor the fallback, the place reported is the later of
    // the two, as that encoding read the more of the text.
    std::uint64_t bad_offset = 0;
    std::uint64_t bad_line = 0;
    // When invalid: the encodings the bytes may be in instead, most likely
    // first, as detect_encoding() names them. Several when the detector could
    // not tell which of them it is, and the decode was refused for that.
    std::vector<std::string> likely;
    // When invalid: the bytes hold NUL bytes and are no text in UTF-16
    // either, as a program or an image is; bad_offset is the first NUL.
    bool not_text = false;
};

DecodeResult decode_text(std::string_view bytes, const DecodeOptions& options,
                         const Progress& progress = {});

// The encoding detection picks by the byte-order mark: "UTF-8", "UTF-16LE" or
// "UTF-16BE"; without a mark "UTF-8".
std::string detected_encoding(std::string_view bytes);

// How many bytes from the start of a text detect_encoding() needs to see:
// enough for the detector, and little enough to read before a stream is
// decoded.
constexpr std::size_t detection_sample = std::size_t{64} << 10;

// Where the encoding of bytes that are not UTF-8 from `fault` on is told
// from: the text's start when the fault lies in the bytes detection looks at
// there; otherwise the start of the fault's line, if it is at most
// detection_lookback bytes back (else the fault itself), on an even offset if
// the bytes hold a NUL, where UTF-16's units begin. `window` is the text from
// `offset` on, and holds at least those bytes.
constexpr std::size_t detection_lookback = 4096;
std::uint64_t detection_start(std::string_view window, std::uint64_t offset, std::uint64_t fault);

// The ASCII bytes that one of the encodings detect_encoding() may find, or
// `fallback`, reads as another character (Shift_JIS's yen sign for the
// backslash, say).
std::string ascii_read_otherwise(std::string_view fallback);

struct Detection {
    // "UTF-8", "UTF-16LE", "UTF-16BE", "Big5", "Big5-HKSCS", "GB18030",
    // "Shift_JIS", "EUC-JP", "EUC-KR" or the fallback; empty when the bytes
    // fit none of them, or when the detector cannot tell which.
    std::string encoding;
    // When there is no encoding: the ones the bytes may be in, most likely
    // first (those they fit; when they fit none, those the detector thinks
    // they were meant to be).
    std::vector<std::string> likely;
    // The bytes hold NUL bytes and are not UTF-16: no text, whatever
    // encoding it is told to be in (the likely ones are then none).
    bool not_text = false;
};

// Which encoding the bytes of a text with no byte-order mark are most likely
// in. `sample` is the text (`whole`) or its first bytes, where a character cut
// by the end is no fault. Bytes with a zero in every other place are UTF-16
// of mostly ASCII, the zeros' side telling its order (see utf16_by_zeros()),
// though NUL bytes are valid UTF-8. Other valid UTF-8 is always UTF-8. Bytes
// that are not and hold NUL bytes are UTF-16 or no text (not_text).
// Otherwise ICU's charset detector ranks the encodings the bytes decode in; it
// is unsure when none of those has more than its least confidence, or when it
// ranks an encoding that is not one of them higher. UTF-16 without a mark
// needs code units of ASCII, which its zero bytes give, in one byte order far
// more than in the other; or, where those do not tell, line breaks,
// punctuation and code points Unicode assigns, which only the right order
// gives. `fallback` (the locale's code page) is considered too, and taken
// when the detector cannot tell and the bytes decode in it.
Detection detect_encoding(std::string_view sample, bool whole, std::string_view fallback = {});

// "UTF-16LE" or "UTF-16BE" when the bytes have a zero in at least every
// other place on one side (odd offsets: little-endian) and few on the other,
// and are a text in that order: UTF-16 of mostly ASCII, which is also valid
// UTF-8. Empty otherwise.
std::string utf16_by_zeros(std::string_view sample, bool whole);

// Where the first NUL byte of `bytes` is, and its line (1-based), for
// DecodeResult::bad_offset and bad_line.
void first_nul(std::string_view bytes, std::uint64_t& offset, std::uint64_t& line);

// Where bytes that hold NUL bytes are shown not to be UTF-8 text: at the
// first byte that is not part of a character, or, in valid UTF-8, at the
// first NUL. `whole`: a character cut by the end is a fault too.
void where_not_utf8(std::string_view bytes, bool whole, std::uint64_t& offset, std::uint64_t& line);

// The one sentence that tells the user why the bytes of `name` could not be
// decoded (not for Status::decoded or cancelled), e.g.
// "a.txt is not valid UTF-8: byte 17 (line 2) is not part of a character.",
// followed by the likely encodings: "It may be Big5 or GB18030."; for bytes
// that are no text "a.bin is not a text file: it holds NUL bytes (the first
// is byte 24, line 1)."
std::string decode_error_message(std::string_view name, const DecodeResult& result);

// The likely encodings as a sentence says them: "Big5", "Big5 or GB18030",
// "Big5, GB18030 or EUC-KR"; UTF-16 "without a byte-order mark".
std::string likely_words(const std::vector<std::string>& likely);

// Whether two names stand for the same encoding as far as this decoder and
// iconv care: case, "-" and "_" do not count ("utf8" is "UTF-8").
bool same_encoding(std::string_view a, std::string_view b);

// A decoder for bytes that arrive in pieces, so a large input never needs to
// be in memory as a whole. Takes a named encoding (no detection, no fallback);
// UTF-8 and UTF-16 drop a byte-order mark that opens the text.
class StreamDecoder {
public:
    // status() is unsupported when iconv knows no such encoding.
    explicit StreamDecoder(std::string_view encoding);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Appends the text of `bytes` to `out`. A character cut at the end of the
    // piece waits for the next piece; `last` says no piece follows. Returns
    // false once the bytes are found invalid (status(), bad_offset() and
    // bad_line() then say where); `out` then holds the text before that place.
    bool decode(std::string_view bytes, bool last, std::u16string& out);

    DecodeResult::Status status() const { return status_; }
    bool byte_order_mark() const { return byte_order_mark_; }
    // UTF-16 named without its byte order: which one the text turned out to
    // be in (a mark says; without one it is big-endian), once it has begun.
    bool big_endian() const { return kind_ == Kind::utf16be; }
    std::uint64_t bad_offset() const { return bad_offset_; }
    std::uint64_t bad_line() const { return bad_line_; }

private:
    enum class Kind { utf8, utf16le, utf16be, utf16_detect, other };

    bool fail(std::uint64_t offset, std::uint64_t line);
    std::string_view join(std::string_view bytes, std::string& joined);
    bool start(std::string_view& bytes, bool last, std::string_view mark);
    bool decode_utf8(std::string_view bytes, bool last, std::u16string& out);
    bool decode_utf16(std::string_view bytes, bool last, std::u16string& out);
    bool decode_other(std::string_view bytes, bool last, std::u16string& out);

    Kind kind_;
    void* converter_ = nullptr; // iconv_t, for Kind::other
    DecodeResult::Status status_ = DecodeResult::Status::decoded;
    bool started_ = false;
    bool byte_order_mark_ = false;
    std::string carry_;          // the start of a character cut by the last piece
    std::uint64_t consumed_ = 0; // bytes before the current piece, carry_ included
    std::uint64_t lines_ = 0;    // line feeds decoded so far
    std::uint64_t bad_offset_ = 0;
    std::uint64_t bad_line_ = 0;
};

} // namespace textfile
