#include "encode.h"
#include "export_file.h"
#include "system_reason.h"
#include "unicode.h"

#include "clusters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <iconv.h>

// The text goes to the code page through iconv, but iconv's word that it
// converted a character is not enough: some converters write nothing for a
// character and report success (the tag characters in Big5), others write
// bytes that read back as another character. So every code point is written
// alone once, read back, and remembered as good bytes or as unwritable; the
// text is then put together from what was remembered, which also costs the
// same however many of its characters are unwritable.
//
// What is counted, listed and written as "?" is a character as a reader sees
// it, a grapheme cluster: a thumbs-up with its skin tone is one "?", not two.
// A cluster is written only when every code point of it is; the clusters are
// looked for only around code points that are not, or that may join others.

std::string code_page_key(std::string_view code_page) {
    std::string key;
    for (char c : code_page)
        if (c != '-' && c != '_')
            key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return key;
}

namespace {

// The C library's own wide characters: one step from and to any code page,
// where UTF-16 would take two and make each refused character costly.
constexpr const char* wide = "WCHAR_T";
static_assert(sizeof(wchar_t) == 4, "wide characters must be whole code points");

// CP1255 and CP1258 are not among them: their converters join a letter and
// the mark after it into one precomposed character when reading back (and
// split some precomposed ones when writing), so a letter and its mark written
// apart may read back as another character.
constexpr std::string_view written_alone[] = {
    "UTF-8",        "ANSI_X3.4-1968", "ASCII",        "US-ASCII",     "BIG5",
    "ISO-8859-1",   "ISO-8859-2",     "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",     "ISO-8859-8",   "ISO-8859-9",   "ISO-8859-10",
    "ISO-8859-13",  "ISO-8859-14",    "ISO-8859-15",  "ISO-8859-16",  "GB18030",
    "GBK",          "EUC-KR",         "EUC-TW",       "EUC-JP",       "KOI8-R",
    "KOI8-U",       "CP1250",         "CP1251",       "CP1252",       "CP1253",
    "CP1254",       "CP1256",         "CP1257",       "WINDOWS-1250", "WINDOWS-1251",
    "WINDOWS-1252", "WINDOWS-1253",   "WINDOWS-1254", "WINDOWS-1256", "WINDOWS-1257",
    "UTF-16LE",     "UTF-16BE",       "UTF-32LE",     "UTF-32BE",
};

bool writes_each_character_alone(std::string_view code_page) {
    const std::string key = code_page_key(code_page);
    for (std::string_view p : written_alone)
        if (key == code_page_key(p))
            return true;
    return false;
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)), error_(ok() ? 0 : errno) {}
    ~Iconv() {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    int error() const { return error_; }
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

    // Converts as much of in as it can into out from used on, growing out;
    // returns 0 or the errno value that stopped it and advances in.
    int convert(const char*& in, std::size_t& in_left, std::string& out, std::size_t& used) {
        for (;;) {
            char* src = const_cast<char*>(in);
            char* dst = out.data() + used;
            std::size_t dst_left = out.size() - used;
            const std::size_t r = in ? iconv(cd_, &src, &in_left, &dst, &dst_left)
                                     : iconv(cd_, nullptr, nullptr, &dst, &dst_left);
            const int error = r == static_cast<std::size_t>(-1) ? errno : 0;
            // What came out before the room ran out stays: a stateful code
            // page may have shifted already and counts itself as shifted.
            used = out.size() - dst_left;
            if (in)
                in = src;
            if (error != E2BIG)
                return error;
            out.resize(out.size() * 2 + 16);
        }
    }

private:
    iconv_t cd_;
    int error_;
};

// What the code page makes of one code point written alone.
struct Entry {
    // refused: iconv says it has no bytes for it; lost: iconv takes it but
    // writes nothing or something that reads back as another character.
    enum : std::uint8_t { unknown, good, refused, lost } state = unknown;
    std::uint8_t size = 0;
    // Joins no neighbour by the rules that cover nearly every text: its
    // grapheme-break property is Other, Control, CR or LF.
    bool plain = false;
    char bytes[13] = {};
};

} // namespace

// From the transforms' table of ICU's data, so that writing to a code page
// needs no ICU until a character may join another.
bool plain_break(char32_t code) {
    switch (cluster_class(code)) {
    case ClusterClass::other:
    case ClusterClass::pictographic:
    case ClusterClass::linking_consonant:
    case ClusterClass::control:
    case ClusterClass::cr:
    case ClusterClass::lf:
        return true;
    default:
        return false;
    }
}

namespace {

class CharacterTable {
public:
    CharacterTable(Iconv& to, Iconv& from) : to_(to), from_(from) {}

    const Entry& operator[](char32_t code) {
        std::unique_ptr<Block>& block = blocks_[code >> 8];
        if (!block)
            block = std::make_unique<Block>();
        Entry& entry = (*block)[code & 0xFF];
        if (entry.state == Entry::unknown)
            entry = learn(code);
        return entry;
    }

private:
    using Block = std::array<Entry, 256>;

    Entry learn(char32_t code) {
        Entry entry;
        entry.plain = plain_break(code);
        entry.state = Entry::refused;
        if (code >= 0xD800 && code <= 0xDFFF)
            return entry;
        const wchar_t character = static_cast<wchar_t>(code);
        to_.reset();
        std::string bytes(16, '\0');
        std::size_t used = 0;
        const char* in = reinterpret_cast<const char*>(&character);
        std::size_t left = sizeof character;
        if (to_.convert(in, left, bytes, used) != 0 || left != 0)
            return entry;
        const char* none = nullptr;
        std::size_t nothing = 0;
        if (to_.convert(none, nothing, bytes, used) != 0)
            return entry;
        entry.state = Entry::lost;
        // No bytes at all is the converter's silent loss.
        if (used == 0)
            return entry;
        bytes.resize(used);
        if (!reads_back(bytes, code))
            return entry;
        entry.state = Entry::good;
        // Longer ones come only from code pages that go through iconv whole,
        // which never takes the bytes from here.
        if (used <= sizeof entry.bytes) {
            entry.size = static_cast<std::uint8_t>(used);
            std::memcpy(entry.bytes, bytes.data(), used);
        }
        return entry;
    }

    bool reads_back(const std::string& bytes, char32_t code) {
        from_.reset();
        std::string back(16, '\0');
        std::size_t used = 0;
        const char* in = bytes.data();
        std::size_t left = bytes.size();
        if (from_.convert(in, left, back, used) != 0 || left != 0)
            return false;
        const char* none = nullptr;
        std::size_t nothing = 0;
        if (from_.convert(none, nothing, back, used) != 0 || used != sizeof(wchar_t))
            return false;
        wchar_t read;
        std::memcpy(&read, back.data(), sizeof read);
        return static_cast<char32_t>(read) == code;
    }

    Iconv& to_;
    Iconv& from_;
    std::array<std::unique_ptr<Block>, 0x110000 / 256> blocks_;
};

constexpr bool is_surrogate_pair_start(std::u16string_view text, std::size_t at) {
    return at + 1 < text.size() && (text[at] & 0xFC00) == 0xD800 &&
           (text[at + 1] & 0xFC00) == 0xDC00;
}

char32_t code_at(std::u16string_view text, std::size_t at, std::size_t& length) {
    if (is_surrogate_pair_start(text, at)) {
        length = 2;
        return 0x10000 + ((char32_t(text[at]) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
    }
    length = 1;
    return text[at];
}

// The grapheme cluster around a code point, from ICU's character break
// iterator, which is made only when a code point may join its neighbours.
class Clusters {
public:
    Clusters(std::u16string_view text, CharacterTable& table) : text_(text), table_(table) {}
    ~Clusters() {
        if (breaks_)
            icu_->close_breaks(breaks_);
    }
    Clusters(const Clusters&) = delete;
    Clusters& operator=(const Clusters&) = delete;

    // [first, end) in code units of the cluster that holds the code point of
    // `length` units at `at`.
    std::pair<std::size_t, std::size_t> around(std::size_t at, std::size_t length) {
        if (alone(at, length))
            return {at, at + length};
        // A window around the code point keeps each look-up short on a long
        // text; only a cluster longer than the window would be cut by it.
        constexpr std::size_t reach = 4096;
        const std::size_t from = at > reach ? at - reach : 0;
        const std::size_t to = std::min(text_.size(), at + length + reach);
        if (!breaks_) {
            if (tried_)
                return {at, at + length};
            tried_ = true;
            icu_ = textfile::unicode();
            breaks_ = icu_ ? icu_->open_breaks() : nullptr;
            if (!breaks_)
                return {at, at + length};
        }
        std::int32_t first = 0;
        std::int32_t end = 0;
        if (!icu_->character_around(breaks_, text_.data() + from,
                                    static_cast<std::int32_t>(to - from),
                                    static_cast<std::int32_t>(at - from),
                                    static_cast<std::int32_t>(length), &first, &end))
            return {at, at + length};
        return {from + static_cast<std::size_t>(first), from + static_cast<std::size_t>(end)};
    }

private:
    // Whether the code point is a cluster of its own by the rules that cover
    // nearly every text: it and the code point after it join nothing, and
    // the one before it leaves it alone. Anything else goes to ICU.
    bool alone(std::size_t at, std::size_t length) {
        const char32_t c = code(at);
        if (!table_[c].plain)
            return false;
        if (at > 0) {
            const std::size_t before = at >= 2 && is_surrogate_pair_start(text_, at - 2) ? 2 : 1;
            const char32_t p = code(at - before);
            // A letter after a mark may still be joined to it (Indic
            // conjuncts in newer Unicode), and a CR takes its LF.
            if (!table_[p].plain || (p == U'\r' && c == U'\n'))
                return false;
        }
        if (at + length < text_.size()) {
            const char32_t n = code(at + length);
            if (!table_[n].plain || (c == U'\r' && n == U'\n'))
                return false;
        }
        return true;
    }

    char32_t code(std::size_t at) const {
        if (is_surrogate_pair_start(text_, at))
            return 0x10000 + ((char32_t(text_[at]) - 0xD800) << 10) + (text_[at + 1] - 0xDC00);
        return text_[at];
    }

    std::u16string_view text_;
    CharacterTable& table_;
    const textfile::UnicodeCalls* icu_ = nullptr;
    void* breaks_ = nullptr;
    bool tried_ = false;
};

// Counts the unwritable characters and names the first few with their line,
// counting lines only as far as the last one named.
class Reporter {
public:
    Reporter(std::u16string_view text, Unwritable& unwritable)
        : text_(text), unwritable_(unwritable) {}

    void add(std::size_t at, std::size_t length) {
        ++unwritable_.count;
        if (unwritable_.first.size() >= unwritable_listed)
            return;
        for (; counted_to_ < at; ++counted_to_)
            line_ += text_[counted_to_] == u'\n';
        unwritable_.first.push_back({std::u16string(text_.substr(at, length)), line_});
    }

private:
    std::u16string_view text_;
    Unwritable& unwritable_;
    std::size_t counted_to_ = 0;
    std::size_t line_ = 1;
};

// One remembered code point at a time.
void encode_plain(std::u16string_view text, CharacterTable& table, bool replace, Reporter& reporter,
                  std::string& out) {
    const Entry question = table[U'?'];
    // ASCII as itself, the common case, without a look-up.
    bool ascii_as_is = true;
    for (char32_t c = 0; c < 0x80 && ascii_as_is; ++c) {
        const Entry& e = table[c];
        ascii_as_is = e.state == Entry::good && e.size == 1 && e.bytes[0] == static_cast<char>(c);
    }
    Clusters clusters(text, table);
    std::size_t written_to = 0; // the end of the last cluster written as "?" or left out
    out.resize(text.size() + 16);
    std::size_t used = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (out.size() - used < sizeof Entry::bytes)
            out.resize(out.size() * 2);
        const char16_t unit = text[at];
        if (unit < 0x80 && ascii_as_is) {
            out[used++] = static_cast<char>(unit);
            ++at;
            continue;
        }
        std::size_t length;
        const char32_t code = code_at(text, at, length);
        const Entry& entry = table[code];
        if (entry.state == Entry::good) {
            std::memcpy(out.data() + used, entry.bytes, entry.size);
            used += entry.size;
            at += length;
            continue;
        }
        // The whole character goes: what was written of it before this code
        // point comes off again.
        auto [first, end] = clusters.around(at, length);
        first = std::max(first, written_to);
        for (std::size_t i = first; i < at;) {
            std::size_t l;
            used -= table[code_at(text, i, l)].size;
            i += l;
        }
        reporter.add(first, end - first);
        if (replace) {
            std::memcpy(out.data() + used, question.bytes, question.size);
            used += question.size;
        }
        at = written_to = end;
    }
    out.resize(used);
}

// Whether the codes, written alone from the converter's first state, read
// back as exactly themselves.
bool round_trips(Iconv& to, Iconv& from, const wchar_t* codes, std::size_t count) {
    to.reset();
    std::string bytes(count * 8 + 16, '\0');
    std::size_t used = 0;
    const char* in = reinterpret_cast<const char*>(codes);
    std::size_t left = count * sizeof(wchar_t);
    const char* none = nullptr;
    std::size_t nothing = 0;
    if (to.convert(in, left, bytes, used) != 0 || left != 0 ||
        to.convert(none, nothing, bytes, used) != 0)
        return false;
    bytes.resize(used);
    from.reset();
    std::string back(count * sizeof(wchar_t) + 64, '\0');
    std::size_t back_used = 0;
    in = bytes.data();
    left = bytes.size();
    if (from.convert(in, left, back, back_used) != 0 || left != 0 ||
        from.convert(none, nothing, back, back_used) != 0)
        return false;
    return back_used == count * sizeof(wchar_t) && std::memcmp(back.data(), codes, back_used) == 0;
}

// Through iconv whole, for code pages with shifts or combinations. A
// character that iconv refuses or loses when written alone, or that does not
// read back as itself when written alone (a letter and a mark that come back
// as one precomposed letter), is never handed to it; the
// whole result is read back all the same, since a character may still be lost
// next to its neighbours. Returns 0 or an errno value.
// `written`, when given, gets the code points that went to the converter, in
// order, "?" included.
int encode_whole(std::u16string_view text, CharacterTable& table, Iconv& to, Iconv& from,
                 bool replace, Reporter& reporter, std::string& out,
                 std::vector<wchar_t>* written = nullptr) {
    std::vector<wchar_t> codes;
    std::vector<std::size_t> starts; // of each code in the text, and its end
    codes.reserve(text.size());
    starts.reserve(text.size() + 1);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length;
        const char32_t code = code_at(text, at, length);
        starts.push_back(at);
        codes.push_back(static_cast<wchar_t>(code));
        at += length;
    }
    starts.push_back(text.size());

    // The first code of each code's cluster; a code is a cluster of its own
    // unless a look-up found otherwise.
    std::vector<std::size_t> first_of(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i)
        first_of[i] = i;
    const auto cluster_end = [&](std::size_t first) {
        std::size_t end = first + 1;
        while (end < codes.size() && first_of[end] == first)
            ++end;
        return end;
    };
    std::vector<char> left_out(codes.size(), 0);
    const auto leave_out = [&](std::size_t i) {
        const std::size_t first = first_of[i];
        const std::size_t end = cluster_end(first);
        std::fill(left_out.begin() + static_cast<std::ptrdiff_t>(first),
                  left_out.begin() + static_cast<std::ptrdiff_t>(end), 1);
    };

    Clusters clusters(text, table);
    std::unordered_map<std::u16string, bool> reads_back_alone;
    for (std::size_t i = 0; i < codes.size();) {
        const char32_t code = static_cast<char32_t>(codes[i]);
        const Entry& entry = table[code];
        if (entry.state == Entry::good && entry.plain) {
            ++i;
            continue;
        }
        // The cluster around a code point that may join others, or that
        // cannot be written: the codes it spans from the one at i on.
        const auto [first_unit, end_unit] = clusters.around(starts[i], starts[i + 1] - starts[i]);
        std::size_t first = i;
        while (first > 0 && starts[first - 1] >= first_unit && first_of[first - 1] == first - 1 &&
               !left_out[first - 1])
            --first;
        std::size_t end = i + 1;
        while (end < codes.size() && starts[end] < end_unit)
            ++end;
        for (std::size_t j = first + 1; j < end; ++j)
            first_of[j] = first;
        // A code point alone by what the table learnt; several as a whole,
        // since some code pages write a letter and a mark together as one
        // code but have none for the mark alone.
        bool writable = entry.state == Entry::good;
        if (end - first > 1) {
            const std::u16string cluster(text.substr(starts[first], starts[end] - starts[first]));
            const auto known = reads_back_alone.find(cluster);
            if (known != reads_back_alone.end()) {
                writable = known->second;
            } else {
                writable = round_trips(to, from, codes.data() + first, end - first);
                reads_back_alone.emplace(cluster, writable);
            }
        }
        if (!writable)
            leave_out(first);
        i = end;
    }

    const wchar_t question = L'?';
    // Each round that finds one more lost character leaves it out, and tries
    // again; characters that only a neighbour makes lost are rare.
    for (int round = 0; round < 100; ++round) {
        std::vector<std::size_t> unwritable;    // the first code of each
        std::vector<wchar_t> expected;          // what the result must read back as
        std::vector<std::size_t> expected_from; // the code each of them stands for
        expected.reserve(codes.size());
        expected_from.reserve(codes.size());
        to.reset();
        out.assign(text.size() + 16, '\0');
        std::size_t used = 0;
        std::size_t end = 0; // of the run of codes that iconv may see
        bool again = false;
        for (std::size_t i = 0; i < codes.size();) {
            if (left_out[i]) {
                unwritable.push_back(i);
                if (replace) {
                    const char* q = reinterpret_cast<const char*>(&question);
                    std::size_t q_left = sizeof question;
                    if (const int e = to.convert(q, q_left, out, used); e != 0)
                        return e;
                    expected.push_back(question);
                    expected_from.push_back(i);
                }
                i = cluster_end(first_of[i]);
                continue;
            }
            if (end <= i)
                for (end = i; end < codes.size() && !left_out[end];)
                    ++end;
            const char* in = reinterpret_cast<const char*>(codes.data() + i);
            std::size_t in_left = (end - i) * sizeof(wchar_t);
            const int error = to.convert(in, in_left, out, used);
            const std::size_t stopped = end - in_left / sizeof(wchar_t);
            for (; i < stopped; ++i) {
                expected.push_back(codes[i]);
                expected_from.push_back(i);
            }
            if (i == end)
                continue;
            if (error != 0 && error != EILSEQ && error != EINVAL)
                return error;
            // Refused in this company: the whole character goes, and what
            // iconv already wrote of it with it, so the round starts again.
            leave_out(i);
            again = true;
            break;
        }
        if (again)
            continue;
        const char* none = nullptr;
        std::size_t nothing = 0;
        if (const int e = to.convert(none, nothing, out, used); e != 0)
            return e;
        out.resize(used);

        from.reset();
        std::string back(expected.size() * sizeof(wchar_t) + 64, '\0');
        std::size_t back_used = 0;
        const char* in = out.data();
        std::size_t in_left = out.size();
        int error = from.convert(in, in_left, back, back_used);
        if (error == 0)
            error = from.convert(none, nothing, back, back_used);
        const std::size_t read = back_used / sizeof(wchar_t);
        std::size_t same = 0;
        for (wchar_t c; same < read && same < expected.size(); ++same) {
            std::memcpy(&c, back.data() + same * sizeof c, sizeof c);
            if (c != expected[same])
                break;
        }
        if (error == 0 && in_left == 0 && same == read && read == expected.size()) {
            for (std::size_t u : unwritable) {
                const std::size_t first = first_of[u];
                reporter.add(starts[first], starts[cluster_end(first)] - starts[first]);
            }
            if (written)
                *written = std::move(expected);
            return 0;
        }
        if (same >= expected.size() || left_out[expected_from[same]] || expected[same] == question)
            return EILSEQ;
        leave_out(expected_from[same]);
    }
    return EILSEQ;
}

} // namespace

std::span<const std::string_view> code_pages_written_alone() {
    return written_alone;
}

namespace {

EncodeResult no_converter(std::string_view code_page, int error) {
    EncodeResult result;
    result.unwritable.code_page = code_page;
    result.status = EncodeResult::Status::failed;
    result.system_error = error;
    result.error = u"the system cannot convert text to the code page " + widen(code_page) + u" (" +
                   system_reason(error) + u")";
    return result;
}

EncodeResult cannot_convert(std::string_view code_page, int error) {
    EncodeResult result = no_converter(code_page, error);
    result.error = u"the system cannot convert the text to the code page " + widen(code_page) +
                   u" (" + system_reason(error) + u")";
    return result;
}

} // namespace

EncodeResult encode_text(std::string_view code_page, std::u16string_view text,
                         Unrepresentable unrepresentable) {
    EncodeResult result;
    result.unwritable.code_page = code_page;
    const std::string name(code_page);
    Iconv to(name.c_str(), wide);
    Iconv from(wide, name.c_str());
    if (!to.ok() || !from.ok())
        return no_converter(code_page, to.ok() ? from.error() : to.error());
    CharacterTable table(to, from);
    Reporter reporter(text, result.unwritable);
    const bool replace = unrepresentable == Unrepresentable::write_question_mark;
    if (writes_each_character_alone(code_page)) {
        encode_plain(text, table, replace, reporter, result.bytes);
    } else if (const int error =
                   encode_whole(text, table, to, from, replace, reporter, result.bytes)) {
        return cannot_convert(code_page, error);
    }
    if (result.unwritable.count > 0 && !replace) {
        result.status = EncodeResult::Status::unwritable;
        result.bytes.clear();
    }
    return result;
}

// The pieces are judged as encode_text judges a whole text, each on a pair of
// converters of its own that start afresh, but their bytes come from one
// converter that lives as long as the stream: a byte-order mark (UTF-32,
// UNICODE) is written once, and a shift state (ISO-2022-JP, UTF-7) goes on
// from one piece to the next instead of being closed and opened again.
struct TextEncoder::State {
    State(std::string_view code_page, Unrepresentable unrepresentable)
        : name(code_page), to(name.c_str(), wide), from(wide, name.c_str()),
          stream(name.c_str(), wide), table(to, from),
          replace(unrepresentable == Unrepresentable::write_question_mark),
          alone(writes_each_character_alone(code_page)) {}

    std::string name;
    Iconv to;
    Iconv from;
    Iconv stream;
    CharacterTable table;
    bool replace;
    bool alone;
};

TextEncoder::TextEncoder(std::string_view code_page, Unrepresentable unrepresentable)
    : state_(std::make_unique<State>(code_page, unrepresentable)) {}

TextEncoder::~TextEncoder() = default;

const std::string& TextEncoder::code_page() const {
    return state_->name;
}

EncodeResult TextEncoder::encode(std::u16string_view piece) {
    State& s = *state_;
    if (!s.to.ok() || !s.from.ok() || !s.stream.ok())
        return no_converter(s.name, !s.to.ok() ? s.to.error() : s.from.error());
    EncodeResult result;
    result.unwritable.code_page = s.name;
    Reporter reporter(piece, result.unwritable);
    if (s.alone) {
        encode_plain(piece, s.table, s.replace, reporter, result.bytes);
    } else {
        std::vector<wchar_t> codes;
        std::string judged;
        if (const int error =
                encode_whole(piece, s.table, s.to, s.from, s.replace, reporter, judged, &codes))
            return cannot_convert(s.name, error);
        if (result.unwritable.count == 0 || s.replace) {
            const char* in = reinterpret_cast<const char*>(codes.data());
            std::size_t left = codes.size() * sizeof(wchar_t);
            // Room for the most any code page writes for a code point, a
            // shift with its designation included: a converter stopped for
            // room part way through a shift may write the shift again
            // (ISO-2022-CN-EXT does).
            result.bytes.assign(std::max(judged.size(), codes.size() * 16) + 64, '\0');
            std::size_t used = 0;
            if (const int error = s.stream.convert(in, left, result.bytes, used); error != 0)
                return cannot_convert(s.name, error);
            result.bytes.resize(used);
        }
    }
    if (result.unwritable.count > 0 && !s.replace) {
        result.status = EncodeResult::Status::unwritable;
        result.bytes.clear();
    }
    return result;
}

std::string TextEncoder::finish() {
    State& s = *state_;
    std::string bytes;
    if (s.alone || !s.stream.ok())
        return bytes;
    bytes.assign(16, '\0');
    std::size_t used = 0;
    const char* none = nullptr;
    std::size_t nothing = 0;
    s.stream.convert(none, nothing, bytes, used);
    bytes.resize(used);
    return bytes;
}

bool writes_with_state(std::string_view code_page) {
    return !writes_each_character_alone(code_page);
}
