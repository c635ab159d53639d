/*
 * Reads bytes in a code page into UTF-16 and writes UTF-16 back out, with arithmetic for UTF-8 and
 * UTF-16LE and generated tables for the other pages. Reading uses the tables as they are: a
 * single-byte map, a lead-by-trail grid whose surrogate-block values point into a list of longer
 * readings, and GB18030's four-byte runs sorted by index. Writing needs the tables turned round,
 * so each page's Writing is built on first use from its readings plus the listed exceptions.
 * lookup() then returns packed bytes whose size marker gives their length. encode() takes one
 * character at a time, as character_end delimits it, so a character with any unwritable code point
 * is dropped whole.
 */
#include "codepages.h"

#include "clusters.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace codepages {

namespace {

#include "codepage_tables.inc"

// Page values below utf8 index code_page_tables directly, so the generated list must hold exactly
// that many tables.
static_assert(std::size(code_page_tables) == utf8, "one table for each code page before UTF-8");

// The writing direction, made from the reading direction when a code page is
// first written: the first sequence in byte order that reads as a code point,
// then the code points iconv writes otherwise.
struct Writing {
    // Indexed by code point, with 0 for no bytes; a packed sequence is never 0 because its size
    // marker or its first four-byte byte (at least 0x81) sets high bits.
    std::vector<std::uint32_t> bmp = std::vector<std::uint32_t>(0x10000, 0);
    // Kept sorted for lower_bound, which searches with (c, 0u) and so lands on the entry for c, if
    // there is one.
    std::vector<std::pair<char32_t, std::uint32_t>> beyond; // sorted
    // Sorted by code so that upper_bound finds the last run starting at or below a code point.
    std::vector<FourByteRun> runs;                          // sorted by code
    struct Pair {
        char32_t first, second;
        std::uint32_t bytes;
    };
    // Searched linearly by encode(), pair by pair.
    std::vector<Pair> pairs; // two code points written as one sequence
};

// Returns packed bytes, or 0 when the page writes nothing for c; entries from the shorter
// sequences and the exceptions are tried before the four-byte runs.
std::uint32_t lookup(const Writing& w, char32_t c) {
    if (c < 0x10000) {
        if (w.bmp[c])
            return w.bmp[c];
    } else {
        auto it = std::lower_bound(w.beyond.begin(), w.beyond.end(), std::make_pair(c, 0u));
        if (it != w.beyond.end() && it->first == c)
            return it->second;
    }
    auto run = std::upper_bound(w.runs.begin(), w.runs.end(), c,
                                [](char32_t c, const FourByteRun& r) { return c < r.code; });
    if (run == w.runs.begin())
        return 0;
    --run;
    // Here c is at least run->code, so the unsigned difference cannot wrap; at or past count, c
    // falls in a gap after the run.
    if (c - run->code >= run->count)
        return 0;
    // Turns the run index into bytes with digits of 10, 126 and 10, the inverse of gb_index in
    // codepage_gen; for a run {index 0, code 0x80}, c = 0x82 gives 81 30 81 32.
    std::uint32_t index = run->index + (c - run->code);
    std::uint32_t b4 = 0x30 + index % 10;
    index /= 10;
    std::uint32_t b3 = 0x81 + index % 126;
    index /= 126;
    std::uint32_t b2 = 0x30 + index % 10;
    std::uint32_t b1 = 0x81 + index / 10;
    // The first byte is at least 0x81, so the value is at least 0x1000000, which unpacked() reads
    // as four bytes.
    return b1 << 24 | b2 << 16 | b3 << 8 | b4;
}

// The first sequence stored for a code point stays, so the scan order in make_writing decides
// which one is kept; beyond is checked linearly because it is sorted only afterwards.
void set_first(Writing& w, char32_t c, std::uint32_t bytes) {
    if (c < 0x10000) {
        if (!w.bmp[c])
            w.bmp[c] = bytes;
    } else if (std::none_of(w.beyond.begin(), w.beyond.end(),
                            [c](const auto& e) { return e.first == c; })) {
        w.beyond.emplace_back(c, bytes);
    }
}

// Singles first, then the grid in lead-then-trail order, which is the order in which codepage_gen
// builds its turned-round map, so the exceptions apply on top of the same base.
Writing make_writing(const CodePageTable& t) {
    Writing w;
    for (unsigned b = 0; b < 256; ++b)
        if (t.single[b] != 0xFFFFFFFF)
            set_first(w, t.single[b], 0x100 | b);
    const unsigned width = t.trail_max - t.trail_min + 1;
    for (unsigned l = t.lead_min; l <= t.lead_max; ++l)
        for (unsigned tr = t.trail_min; tr <= t.trail_max; ++tr) {
            const std::uint16_t v = t.two_byte[(l - t.lead_min) * width + (tr - t.trail_min)];
            const std::uint32_t bytes = 0x10000 | l << 8 | tr;
            if (!v)
                continue;
            if (v < 0xD800 || v > 0xDFFF) {
                set_first(w, v, bytes);
                continue;
            }
            // The generated list is passed one entry past a leading {0, 0}, so v - 0xD800 counts
            // from the first real reading; a zero second code point means a single code point.
            const auto& longer = t.longer[v - 0xD800];
            if (longer[1])
                w.pairs.push_back({longer[0], longer[1], bytes});
            else
                set_first(w, longer[0], bytes);
        }
    // Sorted only now, after every set_first, because the exception loop below relies on
    // lower_bound.
    std::sort(w.beyond.begin(), w.beyond.end());
    w.runs.assign(t.runs, t.runs + t.run_count);
    std::sort(w.runs.begin(), w.runs.end(),
              [](const FourByteRun& a, const FourByteRun& b) { return a.code < b.code; });
    // A code point the runs write comes after the shorter sequences: keep
    // those, and let lookup() find the rest in the runs.
    for (std::size_t i = 0; i < t.write_count; ++i) {
        const char32_t c = t.writes[i][0];
        const std::uint32_t bytes = t.writes[i][1];
        if (c < 0x10000) {
            // The exception replaces any earlier value, and that includes 0.
            w.bmp[c] = bytes;
        } else {
            auto it = std::lower_bound(w.beyond.begin(), w.beyond.end(), std::make_pair(c, 0u));
            if (it != w.beyond.end() && it->first == c)
                it->second = bytes;
            else
                w.beyond.insert(it, {c, bytes});
        }
    }
    return w;
}

// The array has one slot per table page, so page must be below utf8; each Writing is built once
// and is kept from then on.
const Writing& writing(Page page) {
    static std::array<std::unique_ptr<Writing>, utf8> made;
    if (!made[page])
        made[page] = std::make_unique<Writing>(make_writing(*code_page_tables[page]));
    return *made[page];
}

bool surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Expects c up to 0x10FFFF and not a surrogate; U+00E9 becomes C3 A9.
void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Low byte first; U+1F600 becomes the units D83D and DE00.
void append_utf16le(char32_t c, std::string& out) {
    const auto unit = [&out](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    if (c < 0x10000) {
        unit(c);
    } else {
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

// A lone or reversed surrogate comes back as itself, with length 1, and written() then refuses it.
char32_t code_at(std::u16string_view text, std::size_t at, std::size_t& length) {
    if (at + 1 < text.size() && (text[at] & 0xFC00) == 0xD800 &&
        (text[at + 1] & 0xFC00) == 0xDC00) {
        length = 2;
        return 0x10000 + ((char32_t(text[at]) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
    }
    length = 1;
    return text[at];
}

} // namespace

const char* iconv_name(Page page) {
    if (page == utf8)
        return "UTF-8";
    if (page == utf16le)
        return "UTF-16LE";
    return code_page_tables[page]->name;
}

// Any nonzero result means writable; for the table pages it is the packed sequence itself.
std::uint32_t written(Page page, char32_t code) {
    if (surrogate(code) || code >= 0x110000)
        return 0;
    if (page == utf8 || page == utf16le)
        return 1; // every other code point has bytes
    return lookup(writing(page), code);
}

// The size marker sets the length, and 0 gives no bytes.
std::string unpacked(std::uint32_t bytes) {
    std::string s;
    if (bytes >= 0x1000000) {
        for (int shift = 24; shift >= 0; shift -= 8)
            s += static_cast<char>(bytes >> shift & 0xFF);
    } else if (bytes >= 0x10000) {
        s += static_cast<char>(bytes >> 8 & 0xFF);
        s += static_cast<char>(bytes & 0xFF);
    } else if (bytes >= 0x100) {
        s += static_cast<char>(bytes & 0xFF);
    }
    return s;
}

// Stops at the first bad sequence, with ok false and bad_offset at the sequence's first byte; the
// text decoded so far is kept.
Decoded decode_utf8(std::string_view bytes) {
    Decoded d;
    d.text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        const unsigned b = at(i);
        if (b < 0x80) {
            d.text += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        // Strict: no overlong forms, no surrogates, nothing past U+10FFFF.
        const std::size_t length = b >= 0xC2 && b <= 0xDF   ? 2
                                   : b >= 0xE0 && b <= 0xEF ? 3
                                   : b >= 0xF0 && b <= 0xF4 ? 4
                                                            : 0;
        // The bounds on the second byte rule out overlong forms after E0 and F0, surrogates after
        // ED and code points past U+10FFFF after F4; F4 90 fails.
        const unsigned low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        const unsigned high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        // Lead bytes 80 to C1 and F5 and above give length 0, and a sequence cut off by the end
        // fails here too.
        if (!length || i + length > bytes.size() || at(i + 1) < low || at(i + 1) > high) {
            d.ok = false;
            d.bad_offset = i;
            return d;
        }
        // The mask keeps 5, 4 or 3 payload bits for lengths 2, 3 and 4; C3 A9 gives 3, then 3 << 6
        // | 0x29 = 0xE9.
        char32_t c = b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((at(i + k) & 0xC0) != 0x80) {
                d.ok = false;
                d.bad_offset = i;
                return d;
            }
            c = c << 6 | (at(i + k) & 0x3F);
        }
        append_utf16(d.text, c);
        i += length;
    }
    return d;
}

// Handles UTF-8 and the table pages; any other page value would index code_page_tables.
Decoded decode(Page page, std::string_view bytes) {
    if (page == utf8)
        return decode_utf8(bytes);
    Decoded d;
    const CodePageTable& t = *code_page_tables[page];
    const unsigned width = t.trail_max - t.trail_min + 1;
    d.text.reserve(bytes.size());
    const auto bad = [&d](std::size_t at) {
        d.ok = false;
        d.bad_offset = at;
        return d;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned b = static_cast<unsigned char>(bytes[i]);
        // 0xFFFFFFFF marks a byte that has no reading of its own.
        if (t.single[b] != 0xFFFFFFFF) {
            append_utf16(d.text, t.single[b]);
            ++i;
            continue;
        }
        if (b < t.lead_min || b > t.lead_max || i + 1 >= bytes.size())
            return bad(i);
        const unsigned b2 = static_cast<unsigned char>(bytes[i + 1]);
        // On a page with runs, a digit as second byte selects a four-byte sequence.
        if (t.run_count && b2 >= 0x30 && b2 <= 0x39) {
            if (i + 3 >= bytes.size())
                return bad(i);
            const unsigned b3 = static_cast<unsigned char>(bytes[i + 2]);
            const unsigned b4 = static_cast<unsigned char>(bytes[i + 3]);
            if (b < 0x81 || b3 < 0x81 || b3 > 0xFE || b4 < 0x30 || b4 > 0x39)
                return bad(i);
            // Consecutive sequences get consecutive indices: 81 30 81 30 is 0, 81 30 81 31 is 1.
            const std::uint32_t index =
                (((b - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
            // codepage_gen writes the runs in the order in which it scans the indices, upward, so
            // upper_bound by index holds.
            auto run = std::upper_bound(
                t.runs, t.runs + t.run_count, index,
                [](std::uint32_t index, const FourByteRun& r) { return index < r.index; });
            if (run == t.runs)
                return bad(i);
            --run;
            if (index - run->index >= run->count)
                return bad(i);
            append_utf16(d.text, run->code + (index - run->index));
            i += 4;
            continue;
        }
        if (b2 < t.trail_min || b2 > t.trail_max)
            return bad(i);
        // With lead_min 0x81, trail_min 0x40 and width 0xBF, bytes 82 41 read slot 1 * 0xBF + 1 =
        // 192.
        const std::uint16_t v = t.two_byte[(b - t.lead_min) * width + (b2 - t.trail_min)];
        if (!v)
            return bad(i);
        // A reading never decodes to a lone surrogate, so this block is free to hold indices into
        // the longer readings.
        if (v >= 0xD800 && v <= 0xDFFF) {
            const auto& longer = t.longer[v - 0xD800];
            append_utf16(d.text, longer[0]);
            if (longer[1])
                append_utf16(d.text, longer[1]);
        } else {
            d.text += static_cast<char16_t>(v);
        }
        i += 2;
    }
    return d;
}

// Counts every unwritable character, lists the first unwritable_listed of them with their 1-based
// line, and writes '?' for each one when asked.
Encoded encode(Page page, std::u16string_view text, bool cr_lf, bool question_marks) {
    Encoded e;
    e.bytes.reserve(text.size() * 2);
    const Writing* w = page < utf8 ? &writing(page) : nullptr;
    const auto put = [&](char32_t c, std::string& out) {
        if (page == utf8)
            append_utf8(c, out);
        else if (page == utf16le)
            append_utf16le(c, out);
        else
            out += unpacked(lookup(*w, c));
    };
    std::size_t line = 1;
    // Line feeds are counted only up to each listed character, so every unit is scanned at most
    // once, and counting stops once the list is full.
    std::size_t counted_to = 0;
    std::string bytes;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = character_end(text.data(), text.size(), at);
        // The character's bytes, or none when a code point of it has none.
        bytes.clear();
        bool ok = true;
        // The bytes collect apart from e.bytes, so a character that fails part way writes nothing.
        for (std::size_t i = at; i < end && ok;) {
            std::size_t length;
            const char32_t c = code_at(text, i, length);
            // Big5-HKSCS writes some letters with the mark after them as one
            // code, and has none for the mark alone.
            if (w && !w->pairs.empty() && i + length < end) {
                std::size_t next_length;
                const char32_t next = code_at(text, i + length, next_length);
                auto pair = std::find_if(w->pairs.begin(), w->pairs.end(), [&](const auto& p) {
                    return p.first == c && p.second == next;
                });
                if (pair != w->pairs.end()) {
                    bytes += unpacked(pair->bytes);
                    i += length + next_length;
                    continue;
                }
            }
            ok = written(page, c) != 0;
            if (ok) {
                // Adds CR before an LF unless the unit before it is already CR; this also applies
                // to an LF that opens the text.
                if (c == U'\n' && cr_lf && (i == 0 || text[i - 1] != u'\r'))
                    put(U'\r', bytes);
                put(c, bytes);
            }
            i += length;
        }
        if (ok) {
            e.bytes += bytes;
            at = end;
            continue;
        }
        ++e.unwritable;
        if (e.first.size() < unwritable_listed) {
            for (; counted_to < at; ++counted_to)
                line += text[counted_to] == u'\n';
            e.first.push_back({std::u16string(text.substr(at, end - at)), line});
        }
        if (question_marks)
            put(U'?', e.bytes);
        at = end;
    }
    return e;
}

} // namespace codepages
