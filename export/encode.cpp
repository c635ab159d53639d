#include "export_file.h"
#include "system_reason.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <iconv.h>

// The text goes to the code page through iconv, but iconv's word that it
// converted a character is not enough: some converters write nothing for a
// character and report success (the tag characters in Big5), others write
// bytes that read back as another character. So every character is written
// alone once, read back, and remembered as good bytes or as unwritable; the
// text is then put together from what was remembered, which also costs the
// same however many of its characters are unwritable.

namespace {

// The C library's own wide characters: one step from and to any code page,
// where UTF-16 would take two and make each refused character costly.
constexpr const char* wide = "WCHAR_T";
static_assert(sizeof(wchar_t) == 4, "wide characters must be whole code points");

// Code pages that write each character the same whatever comes before or
// after it: no shift states, no characters that combine into one code. Their
// text is put together one remembered character at a time. Any other goes
// through iconv whole, so that its shifts and combinations come out as iconv
// makes them.
bool writes_each_character_alone(std::string_view code_page) {
    std::string key;
    for (char c : code_page)
        if (c != '-' && c != '_')
            key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    static constexpr std::string_view plain[] = {
        "UTF8",        "ANSIX3.41968", "ASCII",       "USASCII",     "BIG5",        "ISO88591",
        "ISO88592",    "ISO88593",     "ISO88594",    "ISO88595",    "ISO88596",    "ISO88597",
        "ISO88598",    "ISO88599",     "ISO885910",   "ISO885913",   "ISO885914",   "ISO885915",
        "ISO885916",   "GB18030",      "GBK",         "EUCKR",       "EUCTW",       "EUCJP",
        "KOI8R",       "KOI8U",        "CP1250",      "CP1251",      "CP1252",      "CP1253",
        "CP1254",      "CP1255",       "CP1256",      "CP1257",      "CP1258",      "WINDOWS1250",
        "WINDOWS1251", "WINDOWS1252",  "WINDOWS1253", "WINDOWS1254", "WINDOWS1256", "WINDOWS1257",
        "UTF16LE",     "UTF16BE",      "UTF32LE",     "UTF32BE",
    };
    for (std::string_view p : plain)
        if (key == p)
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
    char bytes[14] = {};
};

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

bool is_pair(std::u16string_view text, std::size_t at) {
    return at + 1 < text.size() && (text[at] & 0xFC00) == 0xD800 &&
           (text[at + 1] & 0xFC00) == 0xDC00;
}

char32_t code_at(std::u16string_view text, std::size_t at, std::size_t& length) {
    if (is_pair(text, at)) {
        length = 2;
        return 0x10000 + ((char32_t(text[at]) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
    }
    length = 1;
    return text[at];
}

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

// One remembered character at a time.
void encode_plain(std::u16string_view text, CharacterTable& table, bool replace, Reporter& reporter,
                  std::string& out) {
    const Entry question = table[U'?'];
    // ASCII as itself, the common case, without a look-up.
    bool ascii_as_is = true;
    for (char32_t c = 0; c < 0x80 && ascii_as_is; ++c) {
        const Entry& e = table[c];
        ascii_as_is = e.state == Entry::good && e.size == 1 && e.bytes[0] == static_cast<char>(c);
    }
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
        const Entry* entry = &table[code];
        if (entry->state != Entry::good) {
            reporter.add(at, length);
            entry = replace ? &question : nullptr;
        }
        if (entry) {
            std::memcpy(out.data() + used, entry->bytes, entry->size);
            used += entry->size;
        }
        at += length;
    }
    out.resize(used);
}

// Through iconv whole, for code pages with shifts or combinations. A
// character that iconv takes but loses when written alone is never handed to
// it; the whole result is read back all the same, since a character may still
// be lost next to its neighbours. Returns 0 or an errno value.
int encode_whole(std::u16string_view text, CharacterTable& table, Iconv& to, Iconv& from,
                 bool replace, Reporter& reporter, std::string& out) {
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
    std::vector<char> left_out(codes.size(), 0);
    for (std::size_t i = 0; i < codes.size(); ++i)
        left_out[i] = table[static_cast<char32_t>(codes[i])].state == Entry::lost;

    const wchar_t question = L'?';
    // Each round that finds one more lost character leaves it out, and tries
    // again; lost characters that only a neighbour makes lost are rare.
    for (int round = 0; round < 100; ++round) {
        std::vector<std::size_t> unwritable;
        std::vector<wchar_t> expected;          // what the result must read back as
        std::vector<std::size_t> expected_from; // the code each of them stands for
        expected.reserve(codes.size());
        expected_from.reserve(codes.size());
        to.reset();
        out.assign(text.size() + 16, '\0');
        std::size_t used = 0;
        std::size_t end = 0; // of the run of codes that iconv may see
        for (std::size_t i = 0; i < codes.size();) {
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
            if (i == codes.size())
                break;
            if (error != 0 && error != EILSEQ && error != EINVAL)
                return error;
            unwritable.push_back(i);
            if (replace) {
                const char* q = reinterpret_cast<const char*>(&question);
                std::size_t q_left = sizeof question;
                if (const int e = to.convert(q, q_left, out, used); e != 0)
                    return e;
                expected.push_back(question);
                expected_from.push_back(i);
            }
            ++i;
        }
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
            for (std::size_t u : unwritable)
                reporter.add(starts[u], starts[u + 1] - starts[u]);
            return 0;
        }
        if (same >= expected.size() || left_out[expected_from[same]] || expected[same] == question)
            return EILSEQ;
        left_out[expected_from[same]] = 1;
    }
    return EILSEQ;
}

} // namespace

EncodeResult encode_text(std::string_view code_page, std::u16string_view text,
                         Unrepresentable unrepresentable) {
    EncodeResult result;
    result.unwritable.code_page = code_page;
    const std::string name(code_page);
    Iconv to(name.c_str(), wide);
    Iconv from(wide, name.c_str());
    if (!to.ok() || !from.ok()) {
        result.status = EncodeResult::Status::failed;
        result.system_error = to.ok() ? from.error() : to.error();
        result.error = u"the system cannot convert text to the code page " + widen(code_page) +
                       u" (" + system_reason(result.system_error) + u")";
        return result;
    }
    CharacterTable table(to, from);
    Reporter reporter(text, result.unwritable);
    const bool replace = unrepresentable == Unrepresentable::write_question_mark;
    if (writes_each_character_alone(code_page)) {
        encode_plain(text, table, replace, reporter, result.bytes);
    } else if (const int error =
                   encode_whole(text, table, to, from, replace, reporter, result.bytes)) {
        result.status = EncodeResult::Status::failed;
        result.bytes.clear();
        result.error = u"the system cannot convert the text to the code page " + widen(code_page) +
                       u" (" + system_reason(error) + u")";
        return result;
    }
    if (result.unwritable.count > 0 && !replace) {
        result.status = EncodeResult::Status::unwritable;
        result.bytes.clear();
    }
    return result;
}
