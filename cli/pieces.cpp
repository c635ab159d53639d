#include "pieces.h"

#include "tovrel.h"
#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace cli {

Failure Pieces::start(bool bytes_if_utf8) {
    Failure failure;
    // Only as many bytes as may still be a mark: a slow producer's first
    // line must not wait for more. UTF-16 named without its byte order
    // takes it from the first two, and so does an unnamed encoding, whose
    // first unit shows the zero of UTF-16's ASCII.
    // Detection waits for as much as the detector looks at.
    const bool order_unknown = textfile::same_encoding(encoding_, "UTF-16");
    const bool unnamed = encoding_.empty();
    while (!eof_ && (could_be_mark(bytes()) || ((order_unknown || unnamed) && bytes().size() < 2) ||
                     (detect_ && bytes().size() < textfile::detection_sample)))
        if (!read(failure))
            return failure;
    // NUL bytes with no mark: UTF-16 without one, or no text at all, told
    // from as much as the detector looks at. Only then is more waited for.
    if (unnamed && textfile::detected_encoding(bytes()) == "UTF-8" &&
        !bytes().starts_with("\xef\xbb\xbf") &&
        bytes().substr(0, textfile::detection_sample).find('\0') != std::string_view::npos) {
        while (!eof_ && bytes().size() < textfile::detection_sample)
            if (!read(failure))
                return failure;
        const std::string_view sample = bytes().substr(0, textfile::detection_sample);
        const bool whole = eof_ && sample.size() == bytes().size();
        const textfile::Detection found = textfile::detect_encoding(sample, whole, fallback_);
        const bool utf16 = found.encoding.starts_with("UTF-16");
        if (found.not_text || (utf16 && !detect_)) {
            textfile::DecodeResult r;
            r.status = textfile::DecodeResult::Status::invalid;
            r.encoding = "UTF-8";
            r.not_text = found.not_text;
            if (utf16) {
                r.likely = {found.encoding};
                textfile::where_not_utf8(sample, whole, r.bad_offset, r.bad_line);
            } else {
                textfile::first_nul(sample, r.bad_offset, r.bad_line);
            }
            return decode_failure(input_, r, detect_);
        }
    }
    if (detect_) {
        const std::string_view sample = bytes().substr(0, textfile::detection_sample);
        const bool whole = eof_ && sample.size() == bytes().size();
        textfile::Detection found = textfile::detect_encoding(sample, whole, fallback_);
        // ASCII reads alike in all the encodings told apart: the first byte
        // that is not says which, from its line on, as when the text is
        // decoded whole. A regular file is looked into ahead, a block at a
        // time.
        // Anything else passes its ASCII on as it comes and is decided at
        // that byte (see decode_ascii()).
        if (found.encoding == "UTF-8" && !whole &&
            std::all_of(sample.begin(), sample.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            if (!input_.regular()) {
                undecided_ = true;
            } else if (const std::uint64_t at = first_beyond_ascii(sample.size());
                       at != no_offset) {
                textfile::Detection later = detection_at(at);
                if (!later.encoding.empty())
                    found = std::move(later);
            }
        }
        if (found.encoding.empty()) {
            // Refused: where it is not UTF-8, and what it may be.
            textfile::StreamDecoder utf8("UTF-8");
            std::u16string ignored;
            utf8.decode(sample, whole, ignored);
            textfile::DecodeResult r;
            r.status = textfile::DecodeResult::Status::invalid;
            r.encoding = "UTF-8";
            r.bad_offset = utf8.bad_offset();
            r.bad_line = utf8.bad_line();
            r.likely = found.likely;
            return decode_failure(input_, r, true);
        }
        encoding_ = found.encoding;
    }
    if (encoding_.empty())
        encoding_ = textfile::detected_encoding(bytes());
    if (bytes_if_utf8 && !undecided_ && textfile::same_encoding(encoding_, "UTF-8")) {
        encoding_ = "UTF-8";
        raw_ = true;
        if (bytes().starts_with("\xef\xbb\xbf")) {
            mark_ = true;
            used_ += 3;
            consumed_ = 3;
        }
        valid_ = used_;
        return {};
    }
    decoder_.emplace(encoding_);
    if (decoder_->status() == textfile::DecodeResult::Status::unsupported)
        return fail();
    if (!decode())
        return fail();
    if (order_unknown)
        encoding_ = decoder_->big_endian() ? "UTF-16BE" : "UTF-16LE";
    return {};
}

bool Pieces::next_bytes(std::string_view& piece, bool& blank_after, Failure& failure) {
    used_ += handed_;
    handed_ = 0;
    blank_after = false;
    for (;;) {
        if (!check(failure))
            return false;
        const std::string_view v(buffer_.data() + used_, valid_ - used_);
        if (!v.empty()) {
            if (eof_ && valid_ == have_) {
                handed_ = v.size();
            } else if (const void* lf = memrchr(v.data() + std::min(scanned_, v.size()), '\n',
                                                v.size() - std::min(scanned_, v.size()))) {
                handed_ = static_cast<std::size_t>(static_cast<const char*>(lf) - v.data()) + 1;
            } else {
                scanned_ = v.size();
                if (v.size() >= limit_ + 64)
                    cut_bytes(v, blank_after);
            }
            if (handed_ > 0) {
                scanned_ = 0;
                piece = v.substr(0, handed_);
                return true;
            }
        }
        if (eof_)
            return false;
        if (!read(failure))
            return false;
    }
}

bool Pieces::next(std::u16string_view& text, bool& blank_after, Failure& failure) {
    units_.erase(0, handed_);
    scanned_ -= std::min(scanned_, handed_);
    handed_ = 0;
    blank_after = false;
    for (;;) {
        if (!units_.empty()) {
            std::size_t lf = units_.size();
            while (lf > scanned_ && units_[lf - 1] != u'\n')
                --lf;
            scanned_ = units_.size();
            if (eof_) {
                handed_ = units_.size();
            } else if (lf > 0 && units_[lf - 1] == u'\n') {
                handed_ = lf;
            } else if (units_.size() >= limit_ + 64) {
                const PieceCut cut = cut_long_line(units_, limit_);
                if (cut.end == 0)
                    limit_ *= 2; // one character this long: it is kept whole
                handed_ = cut.end;
                blank_after = cut.blank_after;
            }
            if (handed_ > 0) {
                text = std::u16string_view(units_).substr(0, handed_);
                return true;
            }
        }
        if (eof_)
            return false;
        if (!read(failure))
            return false;
        if (!decode()) {
            failure = fail();
            return false;
        }
    }
}

bool Pieces::could_be_mark(std::string_view b) {
    for (const std::string_view mark : {"\xef\xbb\xbf", "\xff\xfe", "\xfe\xff"})
        if (b.size() < mark.size() && mark.starts_with(b))
            return true;
    return false;
}

// A line with no line feed, cut where the UTF-16 text would be: the
// place is found on its units and counted back in bytes.
void Pieces::cut_bytes(std::string_view v, bool& blank_after) {
    char16_t* units = units_room_.at_least(textfile::utf16_room(v.size()));
    const textfile::Utf8Decoded d = textfile::utf8_to_utf16(v, units);
    if (d.units < limit_ + 64)
        return;
    const PieceCut cut = cut_long_line(std::u16string_view(units, d.units), limit_);
    if (cut.end == 0) {
        limit_ *= 2; // one character this long: it is kept whole
        return;
    }
    std::size_t counted = 0;
    std::size_t at = 0;
    while (counted < cut.end) {
        const auto b = static_cast<unsigned char>(v[at]);
        counted += b >= 0xf0 ? 2 : 1;
        at += b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    }
    handed_ = at;
    blank_after = cut.blank_after;
}

// Whether the bytes are the start of a character that more bytes may
// complete, as the decoder tells a cut character from a wrong one.
bool Pieces::cut_character(std::string_view b) {
    const auto at = [&b](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.empty() || at(0) < 0xc2 || at(0) > 0xf4)
        return false;
    const std::size_t length = at(0) < 0xe0 ? 2 : at(0) < 0xf0 ? 3 : 4;
    if (b.size() >= length)
        return false;
    for (std::size_t i = 1; i < b.size(); ++i) {
        unsigned low = 0x80, high = 0xbf;
        if (i == 1) {
            low = at(0) == 0xe0 ? 0xa0 : at(0) == 0xf0 ? 0x90 : 0x80;
            high = at(0) == 0xed ? 0x9f : at(0) == 0xf4 ? 0x8f : 0xbf;
        }
        if (at(i) < low || at(i) > high)
            return false;
    }
    return true;
}

// Checks the bytes read since the last check: the transform on UTF-8
// trusts its input. A character cut by the end of what was read waits
// for the rest.
bool Pieces::check(Failure& failure) {
    while (valid_ < have_) {
        const std::size_t n = std::min(have_ - valid_, read_chunk);
        const textfile::Utf8Checked d =
            textfile::check_utf8(std::string_view(buffer_.data() + valid_, n));
        valid_ += d.bytes;
        consumed_ += d.bytes;
        lines_ += d.line_feeds;
        if (d.complete)
            continue;
        const std::size_t chunk_left = n - d.bytes;
        if (chunk_left < 4 && valid_ + chunk_left < have_)
            continue; // cut by the chunk, not by the input
        if (valid_ + chunk_left == have_ && !eof_ &&
            cut_character(std::string_view(buffer_.data() + valid_, chunk_left)))
            return true;
        textfile::DecodeResult r;
        r.status = textfile::DecodeResult::Status::invalid;
        r.encoding = encoding_;
        r.bad_offset = consumed_;
        r.bad_line = lines_ + 1;
        r.likely = likely_at(consumed_);
        failure = decode_failure(input_, r, detect_);
        return false;
    }
    return true;
}

// One read, of what is there: a pipe gives what its writer has written.
bool Pieces::read(Failure& failure) {
    if (used_ == have_) {
        valid_ -= used_;
        used_ = have_ = 0;
    } else if (raw_ && used_ > 0) {
        // The start of a line waits at the front for the rest of it.
        std::memmove(buffer_.data(), buffer_.data() + used_, have_ - used_);
        have_ -= used_;
        valid_ -= used_;
        used_ = 0;
    }
    if (buffer_.size() < have_ + read_chunk) {
        // Room for the start of a line besides, so that the buffer is
        // rarely grown again.
        buffer_.reserve(std::bit_ceil(have_ + 2 * read_chunk));
        buffer_.resize(have_ + read_chunk);
    }
    for (;;) {
        const ssize_t n = ::read(input_.descriptor(), buffer_.data() + have_, read_chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = {exit_unreadable, textfile::read_error_message(input_.name, errno)};
            return false;
        }
        eof_ = n == 0;
        // The start of an input that cannot be read again, for the
        // detector should it turn out not to be UTF-8.
        if (!input_.regular() && head_.size() < textfile::detection_sample) {
            head_.append(
                buffer_.data() + have_,
                std::min(static_cast<std::size_t>(n), textfile::detection_sample - head_.size()));
            head_ended_ = eof_;
        }
        have_ += static_cast<std::size_t>(n);
        return true;
    }
}

// Decodes the bytes read so far; the decoder keeps a character cut at
// their end for the next ones.
bool Pieces::decode() {
    if (undecided_)
        return decode_ascii();
    const bool ok = decoder_->decode(bytes(), eof_, units_);
    if (!ok && textfile::same_encoding(encoding_, "UTF-8"))
        likely_ = likely_at(decoder_->bad_offset());
    used_ = have_ = 0;
    return ok;
}

Failure Pieces::fail() const {
    if (refused_)
        return *refused_;
    textfile::DecodeResult r;
    r.status = decoder_->status();
    r.encoding = encoding_;
    r.bad_offset = decoded_before_ + decoder_->bad_offset();
    r.bad_line = lines_before_ + decoder_->bad_line();
    r.likely = likely_;
    return decode_failure(input_, r, detect_);
}

namespace {

std::string upper(std::string name) {
    for (char& c : name)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

} // namespace

// ASCII reads alike in the encodings the detector tells apart (those with
// NUL bytes were told by the start), so an input that cannot be looked
// into ahead is decoded as it comes while it is ASCII; the first byte that
// is not decides, from the start of its line on with as much after it as
// the detector looks at, as when the text is decoded whole. Held back
// meanwhile: the line that byte may turn up in, up to detection_lookback
// bytes of it; and from the line of the first byte one of them reads
// otherwise (Shift_JIS's backslash), up to held_ascii bytes, so that it is
// read in the encoding decided.
bool Pieces::decode_ascii() {
    if (!otherwise_)
        otherwise_ = textfile::ascii_read_otherwise(fallback_);
    const std::string_view b = bytes();
    const auto beyond = std::find_if(b.begin(), b.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (beyond == b.end()) {
        if (!passed_otherwise_ && !eof_) {
            if (const std::size_t odd = b.find_first_of(*otherwise_);
                odd != std::string_view::npos) {
                if (b.size() <= held_ascii) {
                    const std::size_t lf = b.rfind('\n', odd);
                    if (lf == std::string_view::npos)
                        return true;
                    line_start_ = true;
                    return decode_front(lf + 1);
                }
                passed_otherwise_ = true;
            }
        }
        std::size_t keep = 0;
        if (!eof_) {
            const std::size_t lf = b.rfind('\n');
            keep = b.size() - (lf == std::string_view::npos ? 0 : lf + 1);
            if (keep > textfile::detection_lookback) {
                keep = textfile::detection_lookback;
                line_start_ = false;
            } else if (lf != std::string_view::npos) {
                line_start_ = true;
            }
        }
        const bool ok = decode_front(b.size() - keep);
        if (eof_) {
            undecided_ = false;
            decided_ = true;
        }
        return ok;
    }
    const auto at = static_cast<std::size_t>(beyond - b.begin());
    if (!eof_ && b.size() - at < textfile::detection_sample)
        return true; // more to come for the detector
    const std::size_t lf = b.substr(0, at).rfind('\n');
    std::size_t from = lf != std::string_view::npos ? lf + 1 : line_start_ ? 0 : at;
    if (at - from >= textfile::detection_lookback)
        from = at;
    const std::string_view sample = b.substr(from, textfile::detection_sample);
    const bool whole = eof_ && from + sample.size() == b.size();
    textfile::Detection found = textfile::detect_encoding(sample, whole, fallback_);
    undecided_ = false;
    decided_ = true;
    if (found.encoding.empty()) {
        // Refused where UTF-8 finds its fault, with what it may be.
        later_likely_ = std::move(found.likely);
    } else if (found.encoding != "UTF-8") {
        // What is held is read in the encoding decided from its start on.
        encoding_ = found.encoding;
        decoder_.emplace(encoding_);
        if (decoder_->status() == textfile::DecodeResult::Status::unsupported)
            return false;
        decoded_before_ = ascii_bytes_;
        lines_before_ = ascii_lines_;
        if (passed_otherwise_) {
            std::u16string read;
            for (const char c : *otherwise_)
                read += static_cast<char16_t>(c);
            std::u16string theirs;
            textfile::StreamDecoder own(encoding_);
            if (!own.decode(*otherwise_, true, theirs) || theirs != read) {
                refused_ = Failure{
                    exit_invalid,
                    input_.name + " turned out to be in " + in_words(encoding_) + " at byte " +
                        std::to_string(ascii_bytes_ + at) + ", which reads some of the ASCII " +
                        "already written otherwise (\\ or ~): name its encoding with --from " +
                        upper(encoding_) + "."};
                return false;
            }
        }
    }
    return decode();
}

// Decodes the first `count` bytes read, which are ASCII, and keeps the
// rest at the front for the next read to add to.
bool Pieces::decode_front(std::size_t count) {
    const std::string_view front = bytes().substr(0, count);
    const bool ok = decoder_->decode(front, eof_ && count == bytes().size(), units_);
    ascii_bytes_ += count;
    ascii_lines_ += static_cast<std::uint64_t>(std::count(front.begin(), front.end(), '\n'));
    std::memmove(buffer_.data(), buffer_.data() + used_ + count, have_ - used_ - count);
    have_ -= used_ + count;
    used_ = 0;
    return ok;
}

// The encodings bytes that are not UTF-8 at `at` most likely are in,
// told from where detection_start() says. A regular file is read there
// again; of anything else the start is kept (and read on to the end of
// what the detector looks at), so that the answer depends on the bytes
// alone, not on how they were read.
std::vector<std::string> Pieces::likely_at(std::uint64_t at) {
    if (later_likely_)
        return *later_likely_;
    const textfile::Detection found = detection_at(at);
    if (found.encoding.empty())
        return found.likely;
    if (found.encoding == "UTF-8")
        return {};
    return {found.encoding};
}

// Where the first byte that is not ASCII (or is a NUL) lies from `from` on,
// in a regular file read again a block at a time; no_offset if none does.
std::uint64_t Pieces::first_beyond_ascii(std::uint64_t from) const {
    constexpr std::size_t block = std::size_t{1} << 16;
    for (std::uint64_t at = from;; at += block) {
        const std::string bytes = input_.bytes_at(at, block);
        std::size_t i = 0;
        // Eight bytes at a time: a high bit, or a zero byte, stops the run.
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        for (std::uint64_t word = 0; i + 8 <= bytes.size(); i += 8) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if (((word | ((word - ones) & ~word)) & highs) != 0)
                break;
        }
        for (; i < bytes.size(); ++i)
            if (static_cast<unsigned char>(bytes[i]) >= 0x80 || bytes[i] == '\0')
                return at + i;
        if (bytes.size() < block)
            return no_offset;
    }
}

textfile::Detection Pieces::detection_at(std::uint64_t at) {
    std::string window;
    std::uint64_t base = 0;
    bool ends = false;
    if (input_.regular()) {
        base = at < textfile::detection_sample
                   ? 0
                   : at - std::min<std::uint64_t>(at, textfile::detection_lookback);
        const std::size_t wanted = static_cast<std::size_t>(at - base) + textfile::detection_sample;
        window = input_.bytes_at(base, wanted);
        ends = window.size() < wanted;
    } else if (at < textfile::detection_sample) {
        char block[1 << 14];
        while (!head_ended_ && head_.size() < textfile::detection_sample) {
            const ssize_t n = ::read(input_.descriptor(), block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            head_ended_ = n <= 0;
            if (n > 0)
                head_.append(block, static_cast<std::size_t>(n));
        }
        window = head_;
        ends = head_ended_;
    } else {
        return {"UTF-8", {}};
    }
    const std::size_t from = static_cast<std::size_t>(
        std::min<std::uint64_t>(textfile::detection_start(window, base, at) - base, window.size()));
    const std::string_view sample =
        std::string_view(window).substr(from, textfile::detection_sample);
    const bool whole = ends && from + sample.size() == window.size();
    return textfile::detect_encoding(sample, whole, fallback_);
}

} // namespace cli
