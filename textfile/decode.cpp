#include "decode.h"
#include "byte_order_marks.h"
#include "encode.h"
#include "unicode.h"
#include "utf16_unmarked.h"
#include "utf8.h"
#include "wide_path.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include <iconv.h>
#include <unicode/uchar.h>

namespace textfile {

namespace {

// Work is done in slices of this many bytes, between which progress is told.
constexpr std::size_t slice = std::size_t{1} << 22;

bool is_continuation(unsigned char c) {
    return (c & 0xc0) == 0x80;
}

// Eight bytes at a time while the text is ASCII.
bool all_ascii(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

std::uint64_t count_line_feeds(const char16_t* begin, const char16_t* end) {
    return static_cast<std::uint64_t>(std::count(begin, end, u'\n'));
}

// How many bytes the UTF-8 sequence that starts with `lead` needs (0: the byte
// cannot start one), and the range its second byte must fall in, which rules
// out overlong forms, surrogates and values beyond U+10FFFF.
struct Lead {
    int length;
    unsigned char low, high;
};

Lead lead_of(unsigned char c) {
    if (c < 0x80)
        return {1, 0, 0};
    if (c < 0xc2)
        return {0, 0, 0};
    if (c < 0xe0)
        return {2, 0x80, 0xbf};
    if (c == 0xe0)
        return {3, 0xa0, 0xbf};
    if (c == 0xed)
        return {3, 0x80, 0x9f};
    if (c < 0xf0)
        return {3, 0x80, 0xbf};
    if (c == 0xf0)
        return {4, 0x90, 0xbf};
    if (c < 0xf4)
        return {4, 0x80, 0xbf};
    if (c == 0xf4)
        return {4, 0x80, 0x8f};
    return {0, 0, 0};
}

enum class Step { done, invalid, cut };

// Decodes the sequences that start before `limit`; they may read on up to
// `end`. Stops at the first invalid sequence, or at one that `end` cuts.
Step utf8_to_utf16_plain(const char*& p, const char* limit, const char* end, char16_t*& o,
                         std::size_t& lines) {
    while (p < limit) {
        if (end - p >= 8 && all_ascii(p)) {
            for (int i = 0; i < 8; ++i) {
                o[i] = static_cast<unsigned char>(p[i]);
                lines += p[i] == '\n';
            }
            o += 8;
            p += 8;
            continue;
        }
        // Ideographs are three bytes: one load checks the lead and both
        // continuation bytes at once.
        if (end - p >= 4) {
            std::uint32_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0xc0c0f0) == 0x8080e0) {
                const char32_t u =
                    (word & 0x0f) << 12 | (word >> 8 & 0x3f) << 6 | (word >> 16 & 0x3f);
                if (u >= 0x800 && (u < 0xd800 || u >= 0xe000)) {
                    *o++ = static_cast<char16_t>(u);
                    // A spaced ideograph: the blank after it comes along.
                    if (word < 0x80000000u) {
                        *o++ = static_cast<char16_t>(word >> 24);
                        lines += word >> 24 == '\n';
                        p += 4;
                    } else {
                        p += 3;
                    }
                    continue;
                }
            }
        }
        const auto c = static_cast<unsigned char>(*p);
        const Lead lead = lead_of(c);
        if (lead.length == 0)
            return Step::invalid;
        if (lead.length == 1) {
            *o++ = c;
            lines += c == '\n';
            ++p;
            continue;
        }
        const auto have = std::min<std::ptrdiff_t>(end - p, lead.length);
        // A sequence is bad at its first byte that cannot belong to it; the
        // lead then is the first bad byte. Check the bytes present first, so
        // that a cut sequence is told apart from a broken one.
        if (have >= 2) {
            const auto second = static_cast<unsigned char>(p[1]);
            if (second < lead.low || second > lead.high)
                return Step::invalid;
        }
        for (std::ptrdiff_t i = 2; i < have; ++i) {
            if (!is_continuation(static_cast<unsigned char>(p[i])))
                return Step::invalid;
        }
        if (have < lead.length)
            return Step::cut;
        char32_t u = c & (0x7f >> lead.length);
        for (int i = 1; i < lead.length; ++i)
            u = u << 6 | (static_cast<unsigned char>(p[i]) & 0x3f);
        if (u >= 0x10000) {
            *o++ = static_cast<char16_t>(0xd800 + ((u - 0x10000) >> 10));
            *o++ = static_cast<char16_t>(0xdc00 + ((u - 0x10000) & 0x3ff));
        } else {
            *o++ = static_cast<char16_t>(u);
        }
        p += lead.length;
    }
    return Step::done;
}

// The same, taking the wide path where it can; the room needs 64 units more
// than the bytes.
Step utf8_to_utf16(const char*& p, const char* limit, const char* end, char16_t*& o,
                   std::size_t& lines) {
    while (p < limit) {
        const char* stop = limit;
        if (detail::wide_codecs) {
            detail::utf8_to_utf16_wide(p, limit, end, o, lines);
            // A stretch the wide path could not take goes the plain way.
            stop = p + std::min<std::ptrdiff_t>(limit - p, 64);
        }
        if (const Step step = utf8_to_utf16_plain(p, stop, end, o, lines); step != Step::done)
            return step;
    }
    return Step::done;
}

DecodeResult run(std::string_view bytes, const std::string& encoding, const Progress& progress) {
    DecodeResult result;
    result.encoding = encoding;
    StreamDecoder decoder(encoding);
    if (decoder.status() != DecodeResult::Status::decoded) {
        result.status = decoder.status();
        return result;
    }
    // UTF-8 never needs more units than bytes, and most texts far fewer, so
    // count them first rather than hold three times the room for an ideograph.
    if (same_encoding(encoding, "UTF-8")) {
        std::size_t units = 0;
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            units += !is_continuation(b) + (b >= 0xf0);
        }
        // Room for a slice more: each slice first takes room for its bytes.
        result.text.reserve(units + std::min(slice, bytes.size()) + 64);
    } else if (code_page_key(encoding).starts_with("UTF16")) {
        result.text.reserve(bytes.size() / 2);
    } else {
        result.text.reserve(bytes.size());
    }
    std::uint64_t done = 0;
    while (true) {
        const std::size_t n = std::min(slice, bytes.size() - done);
        const bool last = done + n == bytes.size();
        if (!decoder.decode(bytes.substr(done, n), last, result.text)) {
            result.status = decoder.status();
            result.bad_offset = decoder.bad_offset();
            result.bad_line = decoder.bad_line();
            result.text.clear();
            return result;
        }
        done += n;
        if (progress && !progress(done, bytes.size())) {
            result.status = DecodeResult::Status::cancelled;
            result.text.clear();
            return result;
        }
        if (last)
            break;
    }
    result.byte_order_mark = decoder.byte_order_mark();
    return result;
}

} // namespace

bool same_encoding(std::string_view a, std::string_view b) {
    return code_page_key(a) == code_page_key(b);
}

Utf8Decoded utf8_to_utf16(std::string_view bytes, char16_t* out) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    char16_t* o = out;
    std::size_t lines = 0;
    const Step step = utf8_to_utf16(p, end, end, o, lines);
    return {static_cast<std::size_t>(p - bytes.data()), static_cast<std::size_t>(o - out), lines,
            step == Step::done};
}

Utf8Checked check_utf8(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    std::size_t lines = 0;
    // What the wide check does not take, a character it stopped before
    // included, is decoded into a scratch buffer that stays in the cache:
    // the decoder then names the place of a fault as it always does.
    constexpr std::ptrdiff_t stretch = 4096;
    char16_t scratch[utf16_room(stretch)];
    while (p < end) {
        if (detail::wide_codecs)
            detail::check_utf8_wide(bytes.data(), p, end, lines);
        const char* stop = p + std::min(end - p, detail::wide_codecs ? 64 : stretch);
        char16_t* o = scratch;
        if (utf8_to_utf16_plain(p, stop, end, o, lines) != Step::done)
            return {static_cast<std::size_t>(p - bytes.data()), lines, false};
    }
    return {static_cast<std::size_t>(p - bytes.data()), lines, true};
}

DecodeResult decode_text(std::string_view bytes, const DecodeOptions& options,
                         const Progress& progress) {
    if (!options.encoding.empty())
        return run(bytes, options.encoding, progress);
    const std::string detected = detected_encoding(bytes);
    if (detected != "UTF-8" || bytes.starts_with(utf8_bom))
        return run(bytes, detected, progress);
    const std::string_view fallback = options.code_pages ? options.fallback : std::string_view();
    // NUL bytes: UTF-16 without a mark, or no text at all; read as UTF-8
    // neither would come out as what it is.
    if (const std::string_view head = bytes.substr(0, detection_sample);
        head.find('\0') != std::string_view::npos) {
        const Detection zeros = detect_encoding(head, head.size() == bytes.size(), fallback);
        const bool utf16 = code_page_key(zeros.encoding).starts_with("UTF16");
        if (utf16 && options.code_pages)
            return run(bytes, zeros.encoding, progress);
        if (utf16 || zeros.not_text) {
            DecodeResult refused;
            refused.status = DecodeResult::Status::invalid;
            refused.encoding = "UTF-8";
            refused.not_text = zeros.not_text;
            if (utf16) {
                refused.likely = {zeros.encoding};
                where_not_utf8(bytes, true, refused.bad_offset, refused.bad_line);
            } else {
                first_nul(bytes, refused.bad_offset, refused.bad_line);
            }
            return refused;
        }
    }
    // The detector looks at the start: a text is in one encoding throughout.
    Detection found;
    if (options.code_pages) {
        const std::string_view sample = bytes.substr(0, detection_sample);
        found = detect_encoding(sample, sample.size() == bytes.size(), fallback);
        if (!found.encoding.empty() && found.encoding != "UTF-8")
            return run(bytes, found.encoding, progress);
    }
    DecodeResult utf8 = run(bytes, "UTF-8", progress);
    if (utf8.status != DecodeResult::Status::invalid)
        return utf8;
    // A start that is UTF-8 (ASCII, mostly) says nothing of the bytes after
    // it: they are told from the start of the line where UTF-8 ends, when
    // that is beyond the start the detector looks at.
    if (!options.code_pages || found.encoding == "UTF-8") {
        const auto from = static_cast<std::size_t>(detection_start(bytes, 0, utf8.bad_offset));
        const std::string_view rest = bytes.substr(std::min(from, bytes.size()), detection_sample);
        found = detect_encoding(rest, from + rest.size() == bytes.size(), fallback);
        if (options.code_pages && !found.encoding.empty()) {
            DecodeResult other = run(bytes, found.encoding, progress);
            if (other.status != DecodeResult::Status::invalid)
                return other;
        }
    }
    utf8.likely = found.encoding.empty() ? found.likely : std::vector{found.encoding};
    if (options.fallback.empty())
        return utf8;
    // Neither UTF-8 nor the locale's code page: the fault shown is the later
    // one, as that encoding read the more of the text.
    DecodeResult other = run(bytes, options.fallback, progress);
    if (other.status == DecodeResult::Status::unsupported ||
        (other.status == DecodeResult::Status::invalid && other.bad_offset < utf8.bad_offset))
        return utf8;
    other.likely = std::move(utf8.likely);
    return other;
}

std::string likely_words(const std::vector<std::string>& likely) {
    std::string s;
    for (std::size_t i = 0; i < likely.size(); ++i)
        s += (i == 0 ? "" : i + 1 == likely.size() ? " or " : ", ") + likely[i];
    if (std::any_of(likely.begin(), likely.end(), [](const std::string& name) {
            return code_page_key(name).starts_with("UTF16");
        }))
        s += " without a byte-order mark";
    return s;
}

std::string decode_error_message(std::string_view name, const DecodeResult& result) {
    std::string s(name);
    if (result.status == DecodeResult::Status::unsupported)
        return s + " cannot be read as " + result.encoding + ": no such encoding is known.";
    if (result.not_text)
        return s + " is not a text file: it holds NUL bytes (the first is byte " +
               std::to_string(result.bad_offset) + ", line " + std::to_string(result.bad_line) +
               ").";
    s += " is not valid " + result.encoding + ": byte " + std::to_string(result.bad_offset) +
         " (line " + std::to_string(result.bad_line) + ") is not part of a character.";
    if (!result.likely.empty())
        s += " It may be " + likely_words(result.likely) + ".";
    return s;
}

StreamDecoder::StreamDecoder(std::string_view encoding) {
    const std::string name = code_page_key(encoding);
    if (name == "UTF8") {
        kind_ = Kind::utf8;
    } else if (name == "UTF16LE") {
        kind_ = Kind::utf16le;
    } else if (name == "UTF16BE") {
        kind_ = Kind::utf16be;
    } else if (name == "UTF16") {
        kind_ = Kind::utf16_detect;
    } else {
        kind_ = Kind::other;
        const iconv_t cd = iconv_open(native_utf16, std::string(encoding).c_str());
        if (cd == reinterpret_cast<iconv_t>(-1))
            status_ = DecodeResult::Status::unsupported;
        else
            converter_ = cd;
    }
}

StreamDecoder::~StreamDecoder() {
    if (converter_)
        iconv_close(static_cast<iconv_t>(converter_));
}

bool StreamDecoder::fail(std::uint64_t offset, std::uint64_t line) {
    status_ = DecodeResult::Status::invalid;
    bad_offset_ = offset;
    bad_line_ = line;
    return false;
}

bool StreamDecoder::decode(std::string_view bytes, bool last, std::u16string& out) {
    if (status_ != DecodeResult::Status::decoded)
        return false;
    switch (kind_) {
    case Kind::utf8:
        return decode_utf8(bytes, last, out);
    case Kind::utf16le:
    case Kind::utf16be:
    case Kind::utf16_detect:
        return decode_utf16(bytes, last, out);
    case Kind::other:
        return decode_other(bytes, last, out);
    }
    return false;
}

// A character cut by the end of the last piece is joined with the start of
// this one; the copy happens only then.
std::string_view StreamDecoder::join(std::string_view bytes, std::string& joined) {
    if (carry_.empty())
        return bytes;
    joined = std::move(carry_);
    joined.append(bytes);
    carry_.clear();
    return joined;
}

// Whether the byte-order mark can be told yet; drops it when there is one.
bool StreamDecoder::start(std::string_view& bytes, bool last, std::string_view mark) {
    if (started_)
        return true;
    if (bytes.size() < mark.size() && !last && mark.starts_with(bytes)) {
        carry_.assign(bytes);
        return false;
    }
    started_ = true;
    if (bytes.starts_with(mark)) {
        byte_order_mark_ = true;
        bytes.remove_prefix(mark.size());
        consumed_ += mark.size();
    }
    return true;
}

bool StreamDecoder::decode_utf8(std::string_view bytes, bool last, std::u16string& out) {
    std::string joined;
    bytes = join(bytes, joined);
    if (!start(bytes, last, utf8_bom))
        return true;
    const std::size_t at = out.size();
    out.resize(at + bytes.size() + 64);
    const char* p = bytes.data();
    char16_t* o = out.data() + at;
    const char* const end = bytes.data() + bytes.size();
    std::size_t lines = 0;
    const Step step = utf8_to_utf16(p, end, end, o, lines);
    lines_ += lines;
    out.resize(static_cast<std::size_t>(o - out.data()));
    const auto used = static_cast<std::size_t>(p - bytes.data());
    if (step == Step::invalid || (step == Step::cut && last))
        return fail(consumed_ + used, lines_ + 1);
    consumed_ += used;
    carry_.assign(bytes.substr(used));
    return true;
}

bool StreamDecoder::decode_utf16(std::string_view bytes, bool last, std::u16string& out) {
    std::string joined;
    bytes = join(bytes, joined);
    if (kind_ == Kind::utf16_detect) {
        if (bytes.size() < 2 && !last) {
            // Not a byte yet, or one.
            carry_ = bytes.empty() ? std::string() : std::string(1, bytes[0]);
            return true;
        }
        // Without a mark the order is big-endian, as iconv reads it too.
        kind_ = bytes.starts_with(utf16le_bom) ? Kind::utf16le : Kind::utf16be;
    }
    if (!start(bytes, last, kind_ == Kind::utf16le ? utf16le_bom : utf16be_bom))
        return true;
    const bool little = kind_ == Kind::utf16le;
    const std::size_t units = bytes.size() / 2;
    const std::size_t at = out.size();
    out.resize(at + units);
    char16_t* const o = out.data() + at;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i < units; ++i) {
        const unsigned lo = b[2 * i + !little];
        const unsigned hi = b[2 * i + little];
        o[i] = static_cast<char16_t>(hi << 8 | lo);
    }
    // Every surrogate must be one half of a pair.
    std::size_t good = 0;
    bool cut = false;
    while (good < units) {
        const char16_t c = o[good];
        if (c < 0xd800 || c >= 0xe000) {
            ++good;
        } else if (c < 0xdc00 && good + 1 < units && (o[good + 1] & 0xfc00) == 0xdc00) {
            good += 2;
        } else if (c < 0xdc00 && good + 1 == units) {
            cut = true;
            break;
        } else {
            break;
        }
    }
    lines_ += count_line_feeds(o, o + good);
    out.resize(at + good);
    const bool odd_byte = bytes.size() % 2 != 0;
    if (good < units && !cut)
        return fail(consumed_ + 2 * good, lines_ + 1);
    if (last && (cut || odd_byte))
        return fail(consumed_ + 2 * good, lines_ + 1);
    consumed_ += 2 * good;
    carry_.assign(bytes.substr(2 * good));
    return true;
}

bool StreamDecoder::decode_other(std::string_view bytes, bool last, std::u16string& out) {
    std::string joined;
    bytes = join(bytes, joined);
    const auto cd = static_cast<iconv_t>(converter_);
    char* src = const_cast<char*>(bytes.data());
    std::size_t src_left = bytes.size();
    std::size_t at = out.size();
    int error = 0;
    do {
        // Room for a character of the common encodings per byte, and more
        // whenever iconv asks for it.
        out.resize(at + src_left + 16);
        char* dst = reinterpret_cast<char*>(out.data() + at);
        std::size_t dst_left = (out.size() - at) * sizeof(char16_t);
        const std::size_t room = dst_left;
        const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        error = r == static_cast<std::size_t>(-1) ? errno : 0;
        const std::size_t written = (room - dst_left) / sizeof(char16_t);
        lines_ += count_line_feeds(out.data() + at, out.data() + at + written);
        at += written;
    } while (error == E2BIG);
    if (error == 0 && last) {
        // A stateful encoding may still owe its shift back.
        out.resize(at + 16);
        char* dst = reinterpret_cast<char*>(out.data() + at);
        std::size_t dst_left = 16 * sizeof(char16_t);
        iconv(cd, nullptr, nullptr, &dst, &dst_left);
        at += 16 - dst_left / sizeof(char16_t);
    }
    out.resize(at);
    const std::size_t used = bytes.size() - src_left;
    if (error == EILSEQ || (error == EINVAL && last) || (error != 0 && error != EINVAL))
        return fail(consumed_ + used, lines_ + 1);
    consumed_ += used;
    carry_.assign(bytes.substr(used));
    return true;
}

} // namespace textfile
