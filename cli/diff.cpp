#include "diff.h"

#include "utf8.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace cli {

namespace {

constexpr std::size_t context = 3;

bool is_high_surrogate(char16_t c) {
    return c >= 0xd800 && c <= 0xdbff;
}

bool is_low_surrogate(char16_t c) {
    return c >= 0xdc00 && c <= 0xdfff;
}

// The lines of a text, each with its line feed; the last may have none.
std::vector<std::u16string_view> lines_of(std::u16string_view text) {
    std::vector<std::u16string_view> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(u'\n'), text.size() - 1) + 1;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return lines;
}

// Appends the text in UTF-8.
void append_utf8(std::u16string_view text, std::string& out) {
    std::size_t at = out.size();
    out.resize(at + textfile::utf8_room(text.size()));
    // A lone surrogate has no bytes in UTF-8; U+FFFD, of as many, stands for it.
    while (!text.empty()) {
        const textfile::Utf8Written w = textfile::utf16_to_utf8(text, out.data() + at);
        at += w.bytes;
        text.remove_prefix(std::min(text.size(), w.units));
        if (!text.empty()) {
            std::copy_n("\xef\xbf\xbd", 3, out.data() + at);
            at += 3;
            text.remove_prefix(1);
        }
    }
    out.resize(at);
}

// A hunk's range as diff -u writes it: an empty range names the line
// before it, and a range of one line has no count.
std::string range(std::size_t first, std::size_t count) {
    if (count == 1)
        return std::to_string(first + 1);
    return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

// A file's name in a header as git writes it, so that patch finds the file:
// a name holding a control character, a double quote or a backslash is put
// in double quotes with C's escapes ("a/new\nline.txt"), and one holding a
// blank is followed by a tab, where patch ends a name that has blanks.
std::string header_name(std::string_view prefix, std::string_view name) {
    const std::string whole = std::string(prefix) + std::string(name);
    const bool quoted = std::any_of(whole.begin(), whole.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f || c == '"' || c == '\\';
    });
    if (!quoted)
        return whole.find(' ') == std::string::npos ? whole : whole + "\t";
    std::string out = "\"";
    for (const char c : whole) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\v':
            out += "\\v";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (b < 0x20 || b == 0x7f) {
                out += '\\';
                out += static_cast<char>('0' + (b >> 6));
                out += static_cast<char>('0' + ((b >> 3) & 7));
                out += static_cast<char>('0' + (b & 7));
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace

bool first_difference(std::u16string_view before, std::u16string_view after, Place& place) {
    const auto [left, right] =
        std::mismatch(before.begin(), before.end(), after.begin(), after.end());
    if (left == before.end() && right == after.end())
        return false;
    std::size_t at = static_cast<std::size_t>(left - before.begin());
    // The texts may share the first half of a surrogate pair.
    if (at > 0 && at < before.size() && is_low_surrogate(before[at]) &&
        is_high_surrogate(before[at - 1]))
        --at;
    const std::size_t line_start = before.substr(0, at).rfind(u'\n');
    const std::size_t from = line_start == std::u16string_view::npos ? 0 : line_start + 1;
    place.line = 1 + static_cast<std::uint64_t>(std::count(
                         before.begin(), before.begin() + static_cast<long>(from), u'\n'));
    place.column = 1;
    for (std::size_t i = from; i < at; ++i)
        if (!(i > from && is_low_surrogate(before[i]) && is_high_surrogate(before[i - 1])))
            ++place.column;
    return true;
}

namespace {

// Where the two texts' lines meet again: each pair of line feeds, one in
// either text, that the transform kept, found by walking both texts at once.
// The transforms only put in and take out blanks, separators, carriage
// returns and (join) line feeds, so what is left of the texts is the same;
// where it is not, the rest is one change.
std::vector<std::pair<std::size_t, std::size_t>> kept_line_feeds(std::u16string_view before,
                                                                 std::u16string_view after) {
    const auto space = [](char16_t c) { return c == u' ' || c == u'\u2009' || c == u'\u200a'; };
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    std::size_t i = 0, j = 0, old_line = 0, new_line = 0;
    while (i < before.size() && j < after.size()) {
        const char16_t b = before[i], a = after[j];
        if (b == a) {
            if (b == u'\n')
                kept.emplace_back(++old_line, ++new_line);
            ++i, ++j;
        } else if (space(b) || (b == u'\r' && !space(a))) {
            ++i;
        } else if (space(a) || a == u'\r') {
            ++j;
        } else if (b == u'\n') {
            ++old_line, ++i;
        } else if (a == u'\n') {
            ++new_line, ++j;
        } else {
            break;
        }
    }
    return kept;
}

// A run of lines: the same in both texts, or changed.
struct Rows {
    bool changed = false;
    std::size_t old_first = 0, old_count = 0, new_first = 0, new_count = 0;
};

} // namespace

void unified_diff(std::u16string_view before, std::u16string_view after, std::string_view name,
                  bool color, const DiffSink& write) {
    const std::vector<std::u16string_view> old_lines = lines_of(before);
    const std::vector<std::u16string_view> new_lines = lines_of(after);

    // The lines between two kept line feeds are the same, or changed.
    std::vector<Rows> rows;
    const auto add = [&](std::size_t old_end, std::size_t new_end) {
        Rows r;
        r.old_first = rows.empty() ? 0 : rows.back().old_first + rows.back().old_count;
        r.new_first = rows.empty() ? 0 : rows.back().new_first + rows.back().new_count;
        r.old_count = old_end - r.old_first;
        r.new_count = new_end - r.new_first;
        if (r.old_count == 0 && r.new_count == 0)
            return;
        r.changed = r.old_count != 1 || r.new_count != 1 ||
                    old_lines[r.old_first] != new_lines[r.new_first];
        if (r.changed && !rows.empty() && rows.back().changed) {
            rows.back().old_count += r.old_count;
            rows.back().new_count += r.new_count;
        } else {
            rows.push_back(r);
        }
    };
    for (const auto& [old_end, new_end] : kept_line_feeds(before, after))
        add(old_end, new_end);
    add(old_lines.size(), new_lines.size());

    const std::string_view red = color ? "\x1b[31m" : "";
    const std::string_view green = color ? "\x1b[32m" : "";
    const std::string_view cyan = color ? "\x1b[36m" : "";
    const std::string_view bold = color ? "\x1b[1m" : "";
    const std::string_view reset = color ? "\x1b[m" : "";

    std::string out;
    bool started = false;
    const auto line = [&](std::string_view mark, std::string_view colour, std::u16string_view text,
                          bool last) {
        const bool feed = !text.empty() && text.back() == u'\n';
        out += colour;
        out += mark;
        append_utf8(feed ? text.substr(0, text.size() - 1) : text, out);
        out += reset;
        out += '\n';
        if (!feed && last)
            out += "\\ No newline at end of file\n";
    };

    std::size_t i = 0;
    while (i < rows.size()) {
        if (!rows[i].changed) {
            ++i;
            continue;
        }
        // A hunk: this change, and every next one fewer than twice the
        // context lines away, with the context either side. Rows that are
        // the same are one line each.
        std::size_t last = i;
        for (std::size_t j = i + 1; j < rows.size() && j <= last + 2 * context + 1; ++j)
            if (rows[j].changed)
                last = j;
        const std::size_t start = i > context ? i - context : 0;
        const std::size_t end = std::min(rows.size(), last + 1 + context);
        if (!started) {
            started = true;
            out += bold;
            out += "--- " + header_name("a/", name);
            out += reset;
            out += '\n';
            out += bold;
            out += "+++ " + header_name("b/", name);
            out += reset;
            out += '\n';
        }
        const Rows& first = rows[start];
        const Rows& final = rows[end - 1];
        out += cyan;
        out += "@@ -" +
               range(first.old_first, final.old_first + final.old_count - first.old_first) + " +" +
               range(first.new_first, final.new_first + final.new_count - first.new_first) + " @@";
        out += reset;
        out += '\n';
        for (std::size_t k = start; k < end; ++k) {
            const Rows& r = rows[k];
            if (!r.changed) {
                line(" ", "", old_lines[r.old_first], r.old_first + 1 == old_lines.size());
                continue;
            }
            // First what goes, then what comes.
            for (std::size_t l = r.old_first; l < r.old_first + r.old_count; ++l)
                line("-", red, old_lines[l], l + 1 == old_lines.size());
            for (std::size_t l = r.new_first; l < r.new_first + r.new_count; ++l)
                line("+", green, new_lines[l], l + 1 == new_lines.size());
            if (out.size() >= (1 << 16)) {
                if (!write(out))
                    return;
                out.clear();
            }
        }
        i = last + 1;
    }
    if (!out.empty())
        write(out);
}

} // namespace cli
