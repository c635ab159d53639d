#include "command.h"

#include "arguments.h"
#include "decode.h"
#include "export_file.h"
#include "export_messages.h"
#include "read_file.h"
#include "tovrel.h"
#include "utf8.h"
#include "version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr std::string_view standard_input = "standard input";

// ------------------------------------------------------------- messages

std::string to_utf8(std::u16string_view text) {
    std::string out(textfile::utf8_room(text.size()), '\0');
    const textfile::Utf8Written w = textfile::utf16_to_utf8(text, out.data());
    out.resize(w.bytes);
    // A lone surrogate cannot be shown; the messages name it by number too.
    if (w.units < text.size())
        out += "\xef\xbf\xbd" + to_utf8(text.substr(w.units + 1));
    return out;
}

void write_all(int fd, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

int say(int code, std::string_view sentence) {
    int ignored = 0;
    write_all(STDERR_FILENO, "tovrel: " + std::string(sentence) + "\n", ignored);
    return code;
}

// ------------------------------------------------------------ encodings

enum class Fast { none, utf8, utf16le, utf16be };

// Where the output goes and in what: a name iconv knows, with or without a
// byte-order mark, and whether our own converter writes it.
struct OutputEncoding {
    std::string code_page;
    bool byte_order_mark = false;
    Fast fast = Fast::none;
};

OutputEncoding output_encoding(std::string_view name, bool byte_order_mark) {
    OutputEncoding e{std::string(name), byte_order_mark, Fast::none};
    if (textfile::same_encoding(name, "UTF-8")) {
        e = {"UTF-8", byte_order_mark, Fast::utf8};
    } else if (textfile::same_encoding(name, "UTF-16LE")) {
        e = {"UTF-16LE", byte_order_mark, Fast::utf16le};
    } else if (textfile::same_encoding(name, "UTF-16BE")) {
        e = {"UTF-16BE", byte_order_mark, Fast::utf16be};
    } else if (textfile::same_encoding(name, "UTF-16")) {
        // Unmarked UTF-16 is read as big-endian, so it is always marked.
        e = {"UTF-16LE", true, Fast::utf16le};
    }
    return e;
}

bool can_encode_to(const std::string& name) {
    const iconv_t cd = iconv_open(name.c_str(), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

// Room to write a text in a fast encoding.
std::size_t fast_room(Fast fast, std::size_t units) {
    return fast == Fast::utf8 ? textfile::utf8_room(units) : 2 * units;
}

// Writes the text in a fast encoding into fast_room() bytes, returning their
// count; nothing at a lone surrogate, which has no bytes in either.
std::optional<std::size_t> encode_fast(Fast fast, std::u16string_view text, char* out) {
    if (fast == Fast::utf8) {
        const textfile::Utf8Written w = textfile::utf16_to_utf8(text, out);
        if (w.units < text.size())
            return std::nullopt;
        return w.bytes;
    }
    char* o = out;
    const bool little = fast == Fast::utf16le;
    for (const char16_t c : text) {
        *o++ = static_cast<char>(little ? c & 0xff : c >> 8);
        *o++ = static_cast<char>(little ? c >> 8 : c & 0xff);
    }
    return 2 * text.size();
}

bool append_fast(Fast fast, std::u16string_view text, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + fast_room(fast, text.size()));
    const std::optional<std::size_t> written = encode_fast(fast, text, out.data() + at);
    out.resize(at + written.value_or(0));
    return written.has_value();
}

// ------------------------------------------------------------ transforms

// Room that grows when a piece needs more and is otherwise reused as it is,
// never cleared: fresh memory is what costs, not the work on it.
template <class T> class Room {
public:
    T* at_least(std::size_t count, std::size_t keep = 0) {
        if (count > size_) {
            size_ = std::max(count, 2 * size_);
            auto grown = std::make_unique_for_overwrite<T[]>(size_);
            std::copy_n(data_.get(), keep, grown.get());
            data_ = std::move(grown);
        }
        return data_.get();
    }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

std::size_t transform_into(Transform t, std::u16string_view text, char16_t* out) {
    return t == Transform::add_space ? tovrel_into(text, out) : remove_tovrel_into(text, out);
}

std::size_t room_for(Transform t, std::size_t units) {
    return t == Transform::add_space ? tovrel_room(units) : remove_tovrel_room(units);
}

std::u16string transform_text(Transform t, std::u16string_view text) {
    return t == Transform::add_space ? tovrel(text) : remove_tovrel(text);
}

// Line breaks as asked; CR LF and a lone LF are line breaks, a lone CR is not.
void convert_line_breaks(LineBreaks mode, std::u16string_view text, std::u16string& out) {
    out.clear();
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (mode == LineBreaks::lf && c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        if (mode == LineBreaks::crlf && c == u'\n' && (i == 0 || text[i - 1] != u'\r'))
            out.push_back(u'\r');
        out.push_back(c);
    }
}

std::u16string finish_text(const Arguments& a, std::u16string text) {
    if (a.line_breaks == LineBreaks::keep)
        return text;
    std::u16string out;
    convert_line_breaks(a.line_breaks, text, out);
    return out;
}

std::uint64_t line_of(std::u16string_view text, std::size_t at) {
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + at, u'\n'));
}

// ----------------------------------------------------------------- inputs

struct Failure {
    int code = exit_ok;
    std::string message;
};

// An input, read as it goes where that is enough, or whole (a regular file
// mapped) where the text is needed at once.
class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        if (owned_)
            ::close(fd_);
    }

    Failure open(const std::string& argument) {
        if (argument == "-") {
            name = standard_input;
            fd_ = STDIN_FILENO;
            struct stat info {};
            if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode))
                return {exit_unreadable, name + " is a folder, not a file."};
        } else {
            name = argument;
            textfile::Opened opened = textfile::open_for_reading(argument);
            if (opened.status != textfile::ReadResult::Status::read)
                return {exit_unreadable, opened.error};
            fd_ = opened.fd;
            owned_ = true;
        }
        struct stat info {};
        regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
        // Standard input may come in partly read already; the rest is the input.
        if (regular_)
            start_ = std::max<off_t>(0, ::lseek(fd_, 0, SEEK_CUR));
        return {};
    }

    // The whole input in memory; a regular file is mapped, not copied.
    Failure load() {
        if (loaded_)
            return {};
        if (regular_)
            ::lseek(fd_, 0, SEEK_SET);
        textfile::MapResult m = textfile::map_descriptor(fd_, name);
        if (m.status != textfile::ReadResult::Status::read)
            return {exit_unreadable, m.error};
        file_ = std::move(m.file);
        loaded_ = true;
        return {};
    }
    bool loaded() const { return loaded_; }
    std::string_view bytes() const {
        return file_.bytes().substr(std::min<std::size_t>(start_, file_.bytes().size()));
    }

    // Reading as it goes; a regular file can start over.
    bool can_start_over() const { return regular_; }
    void start_over() const { ::lseek(fd_, start_, SEEK_SET); }
    int descriptor() const { return fd_; }

    bool is_standard_output() const {
        struct stat in {
        }, out{};
        return regular_ && ::fstat(fd_, &in) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
               in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    }

    std::string name;     // as messages call it
    std::string encoding; // found on the first reading
    bool byte_order_mark = false;

private:
    int fd_ = -1;
    bool owned_ = false;
    bool regular_ = false;
    off_t start_ = 0;
    bool loaded_ = false;
    textfile::FileBytes file_;
};

textfile::DecodeOptions decode_options(const Arguments& a) {
    textfile::DecodeOptions options;
    options.encoding = a.from == "locale" ? locale_code_page() : a.from;
    return options;
}

// A code page in messages, as the windows name it: "ASCII", not the C
// library's "ANSI_X3.4-1968".
std::string in_words(std::string_view code_page) {
    return to_utf8(code_page_words(code_page, Language::english));
}

Failure decode_failure(const Input& input, const textfile::DecodeResult& r) {
    if (r.status == textfile::DecodeResult::Status::unsupported)
        return {exit_usage, textfile::decode_error_message(input.name, r)};
    textfile::DecodeResult shown = r;
    shown.encoding = in_words(r.encoding);
    return {exit_invalid, textfile::decode_error_message(input.name, shown)};
}

// Decodes the whole input at once.
Failure decode_whole(const Arguments& a, Input& input, std::u16string& text) {
    if (const Failure f = input.load(); f.code != exit_ok)
        return f;
    textfile::DecodeResult r = textfile::decode_text(input.bytes(), decode_options(a));
    if (r.status != textfile::DecodeResult::Status::decoded)
        return decode_failure(input, r);
    input.encoding = r.encoding;
    input.byte_order_mark = r.byte_order_mark;
    text = std::move(r.text);
    return {};
}

// The text of an input, piece by piece, each piece but the last ending after a
// line feed, in buffers that are reused: fresh memory is costly, and on some
// virtual machines far more than the work itself. The input is read as it
// goes, or taken from memory when it was loaded whole.
class Pieces {
public:
    // Small enough for every buffer a piece goes through to stay in the
    // cache; the input is read, and the output written, in larger chunks.
    static constexpr std::size_t piece = 1 << 14;
    static constexpr std::size_t read_chunk = 1 << 15;

    // An empty encoding is detected from the byte-order mark.
    Pieces(const Input& input, std::string encoding)
        : input_(input), encoding_(std::move(encoding)) {
        if (!input.loaded())
            input.start_over();
    }

    // Known once the first piece is out.
    const std::string& encoding() const { return encoding_; }
    bool byte_order_mark() const {
        return utf8_ ? byte_order_mark_ : decoder_ && decoder_->byte_order_mark();
    }

    // The next piece; false at the end or on a failure, which is then set.
    bool next(std::u16string_view& text, Failure& failure) {
        if (first_ && !begin(failure))
            return false;
        return utf8_ ? next_utf8(text, failure) : next_other(text, failure);
    }

private:
    // Bytes past those consumed: at least `want` of them unless the input
    // ends first. False on a read error.
    bool window(std::size_t want, std::string_view& bytes, bool& end, Failure& failure) {
        if (input_.loaded()) {
            bytes = input_.bytes().substr(consumed_);
            end = true;
            return true;
        }
        if (have_ - used_ < want && !eof_) {
            // Reads go in large chunks, pieces in small ones.
            const std::size_t room = std::max(want, read_chunk);
            char* buffer = buffer_.at_least(room, have_);
            std::memmove(buffer, buffer + used_, have_ - used_);
            have_ -= used_;
            used_ = 0;
            while (have_ < want && !eof_) {
                const ssize_t n = ::read(input_.descriptor(), buffer + have_, room - have_);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    failure = {exit_unreadable, textfile::read_error_message(input_.name, errno)};
                    return false;
                }
                eof_ = n == 0;
                have_ += static_cast<std::size_t>(n);
            }
        }
        bytes = std::string_view(buffer_.at_least(0) + used_, have_ - used_);
        end = eof_;
        return true;
    }

    void consume(std::size_t count) {
        consumed_ += count;
        if (!input_.loaded())
            used_ += count;
    }

    bool begin(Failure& failure) {
        first_ = false;
        std::string_view bytes;
        bool end = false;
        if (!window(4, bytes, end, failure))
            return false;
        if (encoding_.empty())
            encoding_ = textfile::detected_encoding(bytes);
        utf8_ = textfile::same_encoding(encoding_, "UTF-8");
        if (utf8_ && bytes.starts_with("\xef\xbb\xbf")) {
            byte_order_mark_ = true;
            consume(3);
        }
        if (!utf8_) {
            decoder_.emplace(encoding_);
            if (decoder_->status() == textfile::DecodeResult::Status::unsupported) {
                failure = fail(decoder_->status(), 0, 0);
                return false;
            }
        }
        return true;
    }

    Failure fail(textfile::DecodeResult::Status status, std::uint64_t offset,
                 std::uint64_t line) const {
        textfile::DecodeResult r;
        r.status = status;
        r.encoding = encoding_;
        r.bad_offset = offset;
        r.bad_line = line;
        return decode_failure(input_, r);
    }

    // UTF-8 is cut after a line feed byte, which is never part of a longer
    // sequence, so each piece decodes on its own.
    bool next_utf8(std::u16string_view& text, Failure& failure) {
        std::string_view bytes;
        bool end = false;
        std::size_t want = 2 * piece;
        std::size_t cut = 0;
        while (true) {
            if (!window(want, bytes, end, failure))
                return false;
            if (bytes.empty())
                return false;
            cut = bytes.size();
            if (bytes.size() > piece) {
                // The first line feed past a piece's worth.
                if (const void* lf = std::memchr(bytes.data() + piece, '\n', bytes.size() - piece))
                    cut = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
                else if (!end) {
                    want = 2 * bytes.size(); // a line longer than what was read
                    continue;
                }
            } else if (!end) {
                want = 2 * bytes.size();
                continue;
            }
            break;
        }
        bytes = bytes.substr(0, cut);
        char16_t* out = room_.at_least(textfile::utf16_room(bytes.size()));
        const textfile::Utf8Decoded r = textfile::utf8_to_utf16(bytes, out);
        if (!r.complete) {
            failure = fail(textfile::DecodeResult::Status::invalid, consumed_ + r.bytes,
                           lines_ + r.line_feeds + 1);
            return false;
        }
        lines_ += r.line_feeds;
        consume(cut);
        text = {out, r.units};
        return true;
    }

    // Other encodings go through the decoder, which keeps a character cut
    // between two pieces; the units after the last line feed wait for more.
    bool next_other(std::u16string_view& text, Failure& failure) {
        units_.erase(0, kept_);
        kept_ = 0;
        while (!done_) {
            std::string_view bytes;
            bool end = false;
            if (!window(piece, bytes, end, failure))
                return false;
            const std::size_t take = std::min(piece, bytes.size());
            const bool last = end && take == bytes.size();
            if (!decoder_->decode(bytes.substr(0, take), last, units_)) {
                failure = fail(decoder_->status(), decoder_->bad_offset(), decoder_->bad_line());
                return false;
            }
            consume(take);
            done_ = last;
            if (const std::size_t lf = units_.rfind(u'\n'); !done_ && lf != std::u16string::npos) {
                kept_ = lf + 1;
                text = std::u16string_view(units_).substr(0, kept_);
                return true;
            }
        }
        kept_ = units_.size();
        text = units_;
        return std::exchange(handed_, true) == false || !units_.empty();
    }

    const Input& input_;
    std::string encoding_;
    bool utf8_ = false;
    bool byte_order_mark_ = false;
    bool first_ = true;
    bool handed_ = false;
    bool done_ = false;
    std::optional<textfile::StreamDecoder> decoder_;
    std::uint64_t consumed_ = 0;
    std::uint64_t lines_ = 0;
    Room<char> buffer_;
    std::size_t have_ = 0;
    std::size_t used_ = 0;
    bool eof_ = false;
    Room<char16_t> room_;
    std::u16string units_;
    std::size_t kept_ = 0;
};

// Only finds whether the input decodes, and in what, without keeping the
// text.
Failure validate(const Arguments& a, Input& input) {
    Pieces pieces(input, decode_options(a).encoding);
    std::u16string_view text;
    Failure failure;
    while (pieces.next(text, failure)) {
    }
    if (failure.code != exit_ok)
        return failure;
    input.encoding = pieces.encoding();
    input.byte_order_mark = pieces.byte_order_mark();
    return {};
}

// ---------------------------------------------------------------- outputs

std::string_view byte_order_mark(Fast fast) {
    switch (fast) {
    case Fast::utf8:
        return "\xef\xbb\xbf";
    case Fast::utf16le:
        return "\xff\xfe";
    case Fast::utf16be:
        return "\xfe\xff";
    case Fast::none:
        break;
    }
    return {};
}

OutputEncoding output_for(const Arguments& a, const std::string& to, const Input& input) {
    return a.to.empty() ? output_encoding(input.encoding, input.byte_order_mark)
                        : output_encoding(to, false);
}

Failure unwritable_failure(const Unwritable& u) {
    return {exit_unwritable, to_utf8(unwritable_message(u)) +
                                 " Nothing was written; --unwritable=question-mark writes \"?\" "
                                 "for them."};
}

void warn_replaced(const Unwritable& u) {
    if (u.count > 0)
        say(exit_ok, to_utf8(unwritable_message(u)) + " Each is written as \"?\".");
}

Failure write_failure(std::string_view what, int error) {
    return {exit_write_failed,
            "Cannot write " + std::string(what) + ": " + textfile::system_reason(error) + "."};
}

// Encodes a whole text, byte-order mark included.
Failure encode_whole(const Arguments& a, const OutputEncoding& out, std::u16string_view text,
                     bool with_mark, std::string& bytes) {
    bytes.clear();
    if (out.fast != Fast::none) {
        if (with_mark)
            bytes = byte_order_mark(out.fast);
        if (!append_fast(out.fast, text, bytes)) {
            EncodeResult r = encode_text(out.code_page, text, a.unwritable);
            if (r.status == EncodeResult::Status::unwritable)
                return unwritable_failure(r.unwritable);
        }
        return {};
    }
    EncodeResult r = encode_text(out.code_page, text, a.unwritable);
    if (r.status == EncodeResult::Status::unwritable)
        return unwritable_failure(r.unwritable);
    if (r.status == EncodeResult::Status::failed)
        return {exit_unwritable,
                "Cannot write in " + in_words(out.code_page) + ": " + to_utf8(r.error) + "."};
    warn_replaced(r.unwritable);
    bytes = std::move(r.bytes);
    return {};
}

// Decodes, transforms and writes a text piece by piece: the pieces stay in the cache, and the
// memory used does not grow with the file. A piece ends after a line feed, which is safe for the
// transforms: it belongs to the pass-through set and ends every cluster, so
// each side of it is transformed as it would be in the whole text. Only the
// blanks that open a piece need care: the transforms strip them as if they
// opened the text, which only the first piece's blanks do.
// `out` is the output's encoding when known; otherwise it is found from this
// input's once its first piece is read.
Failure stream(const Arguments& a, const std::string& to, Input& input,
               std::optional<OutputEncoding>& out, bool first_input) {
    Pieces pieces(input, input.encoding.empty() ? decode_options(a).encoding : input.encoding);
    Room<char16_t> result_room;
    std::u16string broken;
    // Output gathers to this much before it is written.
    constexpr std::size_t write_chunk = 1 << 15;
    Room<char> encoded_room;
    std::size_t filled = 0;
    bool first = true;
    std::u16string_view text;
    Failure failure;
    while (pieces.next(text, failure)) {
        std::size_t blanks = 0;
        if (first) {
            input.encoding = pieces.encoding();
            input.byte_order_mark = pieces.byte_order_mark();
            if (!out)
                out = output_for(a, to, input);
            if (first_input && out->byte_order_mark) {
                int error = 0;
                write_all(STDOUT_FILENO, byte_order_mark(out->fast), error);
                if (error != 0)
                    return write_failure("standard output", error);
            }
        } else {
            while (blanks < text.size() && text[blanks] == u' ')
                ++blanks;
            // Blanks that close the text go, wherever its last piece starts.
            if (blanks == text.size())
                blanks = 0;
        }
        first = false;
        char16_t* result = result_room.at_least(blanks + room_for(a.transform, text.size()));
        std::fill_n(result, blanks, u' ');
        const std::size_t length =
            blanks + transform_into(a.transform, text.substr(blanks), result + blanks);
        std::u16string_view done(result, length);
        if (a.line_breaks != LineBreaks::keep) {
            convert_line_breaks(a.line_breaks, done, broken);
            done = broken;
        }
        char* encoded = encoded_room.at_least(filled + fast_room(out->fast, done.size()), filled);
        const std::optional<std::size_t> bytes = encode_fast(out->fast, done, encoded + filled);
        if (!bytes)
            return {exit_unwritable, "A character of " + input.name + " has no bytes in " +
                                         in_words(out->code_page) + "."};
        filled += *bytes;
        if (filled >= write_chunk) {
            int error = 0;
            write_all(STDOUT_FILENO, {encoded, filled}, error);
            if (error != 0)
                return write_failure("standard output", error);
            filled = 0;
        }
    }
    if (failure.code != exit_ok)
        return failure;
    int error = 0;
    write_all(STDOUT_FILENO, {encoded_room.at_least(filled), filled}, error);
    if (error != 0)
        return write_failure("standard output", error);
    return {};
}

int fail(const Failure& f) {
    return say(f.code, f.message);
}

int check(const Arguments& a, std::vector<Input>& inputs) {
    int code = exit_ok;
    for (Input& input : inputs) {
        std::u16string text;
        if (const Failure f = decode_whole(a, input, text); f.code != exit_ok)
            return fail(f);
        const std::u16string done = transform_text(a.transform, text);
        const auto [left, right] =
            std::mismatch(text.begin(), text.end(), done.begin(), done.end());
        if (left == text.end() && right == done.end())
            continue;
        const std::size_t at = static_cast<std::size_t>(left - text.begin());
        say(exit_check_failed,
            input.name + ", line " + std::to_string(line_of(text, at)) + ": not as " +
                (a.transform == Transform::add_space ? "add-space" : "remove-space") +
                " would leave it.");
        code = exit_check_failed;
    }
    return code;
}

// Standard output that is a regular file, written from its end, can be cut
// back to where it was when an error comes up halfway; anything else (a pipe,
// a terminal) cannot take back what it was given.
struct Undo {
    bool possible = false;
    off_t start = 0;
};

Undo undo_point() {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at < 0 || at != info.st_size)
        return {};
    return {true, at};
}

int undo_and_fail(const Undo& undo, const Failure& f) {
    if (undo.possible && ::ftruncate(STDOUT_FILENO, undo.start) == 0)
        ::lseek(STDOUT_FILENO, undo.start, SEEK_SET);
    return fail(f);
}

bool fast(const std::string& encoding) {
    return encoding.empty() || output_encoding(encoding, false).fast != Fast::none;
}

int to_standard_output(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    // Everything is read, decoded and, where a character may have no bytes,
    // encoded before the first byte goes out, so that an error leaves no
    // half-written output behind; output that can be cut back on an error
    // need not wait.
    const Undo undo = undo_point();
    for (const Input& input : inputs) {
        if (input.is_standard_output())
            return fail({exit_usage, input.name + " is standard output too: it would be read "
                                                  "while it is written; -o or --in-place "
                                                  "write it safely."});
    }
    // Several inputs make one output, in the first one's encoding; what the
    // input is decides it only when no --to is given. Detected input is in
    // UTF-8 or UTF-16, which the text goes through piece by piece.
    const bool streamed = a.to.empty() ? fast(decode_options(a).encoding) : fast(to);
    std::optional<OutputEncoding> out;
    if (!a.to.empty())
        out = output_encoding(to, false);
    std::vector<std::string> encoded(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Input& input = inputs[i];
        if (streamed) {
            if (undo.possible)
                continue;
            // A pipe cannot be read twice, so it is kept whole.
            if (!input.can_start_over())
                if (const Failure f = input.load(); f.code != exit_ok)
                    return fail(f);
            if (const Failure f = validate(a, input); f.code != exit_ok)
                return fail(f);
            continue;
        }
        std::u16string text;
        if (const Failure f = decode_whole(a, input, text); f.code != exit_ok)
            return fail(f);
        if (!out)
            out = output_for(a, to, input);
        const std::u16string done = finish_text(a, transform_text(a.transform, text));
        if (const Failure f =
                encode_whole(a, *out, done, i == 0 && out->byte_order_mark, encoded[i]);
            f.code != exit_ok)
            return fail(f);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (streamed) {
            if (const Failure f = stream(a, to, inputs[i], out, i == 0); f.code != exit_ok)
                return undo_and_fail(undo, f);
            continue;
        }
        int error = 0;
        write_all(STDOUT_FILENO, encoded[i], error);
        if (error != 0)
            return undo_and_fail(undo, write_failure("standard output", error));
    }
    return exit_ok;
}

// Writes one text to a file through the export's writer, which replaces the
// file only once the whole of it is on disk.
Failure write_file(const Arguments& a, const std::string& path, const OutputEncoding& out,
                   std::u16string text) {
    if (out.byte_order_mark)
        text.insert(text.begin(), u'\xfeff');
    if (out.fast == Fast::none && a.unwritable == Unrepresentable::write_question_mark) {
        const EncodeResult r = encode_text(out.code_page, text, a.unwritable);
        warn_replaced(r.unwritable);
    }
    const ExportResult r = write_text_file(path, out.code_page, text, a.unwritable);
    if (r.status == ExportResult::Status::unwritable)
        return unwritable_failure(r.unwritable);
    if (r.status == ExportResult::Status::failed)
        return {exit_write_failed, to_utf8(r.error)};
    return {};
}

int to_file(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    std::u16string all;
    OutputEncoding out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::u16string text;
        if (const Failure f = decode_whole(a, inputs[i], text); f.code != exit_ok)
            return fail(f);
        if (i == 0)
            out = output_for(a, to, inputs[i]);
        all += finish_text(a, transform_text(a.transform, text));
    }
    inputs.clear(); // -o may name an input: its mapping goes before it is replaced
    if (const Failure f = write_file(a, a.output, out, std::move(all)); f.code != exit_ok)
        return fail(f);
    return exit_ok;
}

int in_place(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    // Every file is decoded, and checked against the output encoding, before
    // the first one is rewritten.
    std::vector<std::u16string> texts(inputs.size());
    std::vector<OutputEncoding> outputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::u16string text;
        if (const Failure f = decode_whole(a, inputs[i], text); f.code != exit_ok)
            return fail(f);
        outputs.push_back(output_for(a, to, inputs[i]));
        texts[i] = finish_text(a, transform_text(a.transform, text));
        if (outputs[i].fast == Fast::none && a.unwritable == Unrepresentable::refuse) {
            const EncodeResult r = encode_text(outputs[i].code_page, texts[i], a.unwritable);
            if (r.status == EncodeResult::Status::unwritable)
                return fail({exit_unwritable, inputs[i].name + ": " +
                                                  to_utf8(unwritable_message(r.unwritable)) +
                                                  " No file was rewritten."});
        }
    }
    std::vector<std::string> paths;
    for (const Input& input : inputs)
        paths.push_back(input.name);
    inputs.clear(); // the mappings go before their files are replaced
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (const Failure f = write_file(a, paths[i], outputs[i], std::move(texts[i]));
            f.code != exit_ok)
            return fail(f);
    }
    return exit_ok;
}

} // namespace

std::optional<int> run_command_line(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (!wants_command_line(arguments))
        return std::nullopt;
    const ParsedArguments parsed = parse_arguments(arguments);
    if (!parsed.ok)
        return say(exit_usage, parsed.error);
    const Arguments& a = parsed.arguments;
    int error = 0;
    if (a.action == Arguments::Action::help) {
        write_all(STDOUT_FILENO, help_text(), error);
        return error == 0 ? exit_ok : exit_write_failed;
    }
    if (a.action == Arguments::Action::version) {
        write_all(STDOUT_FILENO, "tovrel " TOVREL_VERSION "\n", error);
        return error == 0 ? exit_ok : exit_write_failed;
    }

    if (!a.from.empty() && a.from != "locale" &&
        textfile::StreamDecoder(a.from).status() == textfile::DecodeResult::Status::unsupported)
        return say(exit_usage, "Unknown encoding '" + a.from + "' for --from.");
    const std::string to = a.to == "locale" ? locale_code_page() : a.to;
    if (!to.empty() && !can_encode_to(to))
        return say(exit_usage, "Unknown encoding '" + a.to + "' for --to.");

    std::vector<std::string> files = a.files;
    if (files.empty())
        files.push_back("-");
    std::vector<Input> inputs(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (const Failure f = inputs[i].open(files[i]); f.code != exit_ok)
            return fail(f);
    }
    if (a.check)
        return check(a, inputs);
    if (a.in_place)
        return in_place(a, to, inputs);
    if (!a.output.empty())
        return to_file(a, to, inputs);
    return to_standard_output(a, to, inputs);
}

} // namespace cli
