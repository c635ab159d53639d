#pragma once

// Chinese that nobody here wrote, to measure the encoding detection on: the
// Traditional (zh_TW) and Simplified (zh_CN) message catalogues of Debian
// packages that every machine building Tovrel has, converted by iconv into
// each encoding, whole and cut into the pieces people open: three subtitle
// lines, about 200 bytes, about 2 KB. The text keeps its own blanks and
// punctuation; it is cut on character boundaries before it is converted.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <iconv.h>

namespace corpus {

// Packages that are on every Debian system (coreutils ... tar, dpkg, apt,
// bash) or that scripts/install-deps installs (make, binutils by way of g++).
inline const char* const catalogues[] = {
    "coreutils", "diffutils",     "findutils", "grep", "sed",      "tar", "dpkg",
    "apt",       "libapt-pkg6.0", "bash",      "make", "binutils", "ld",
};
inline const char* const languages[] = {"zh_TW", "zh_CN"};

// The encodings measured, as iconv names them.
inline const char* const encodings[] = {"UTF-8",   "UTF-16LE",  "UTF-16BE", "BIG5",  "BIG5-HKSCS",
                                        "GB18030", "SHIFT_JIS", "EUC-JP",   "EUC-KR"};
inline const char* const lengths[] = {"3 lines", "200 B", "2 KB", "whole"};

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The translations of a compiled catalogue (GNU gettext's .mo format: a
// header of 32-bit words, then tables of lengths and offsets), in UTF-8,
// plural forms each on its own, the catalogue's own header left out.
inline std::optional<std::vector<std::string>> read_mo(const std::string& path) {
    const std::string mo = read_all(path);
    if (mo.size() < 28)
        return std::nullopt;
    std::uint32_t magic;
    std::memcpy(&magic, mo.data(), 4);
    const bool swapped = magic == 0xde120495u;
    if (magic != 0x950412deu && !swapped)
        return std::nullopt;
    const auto word = [&](std::size_t at) -> std::optional<std::uint32_t> {
        if (at + 4 > mo.size())
            return std::nullopt;
        std::uint32_t w;
        std::memcpy(&w, mo.data() + at, 4);
        return swapped ? __builtin_bswap32(w) : w;
    };
    const auto count = word(8), originals = word(12), translations = word(16);
    if (!count || !originals || !translations)
        return std::nullopt;
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto id_length = word(*originals + 8 * i);
        const auto length = word(*translations + 8 * i);
        const auto offset = word(*translations + 8 * i + 4);
        if (!id_length || !length || !offset || std::size_t{*offset} + *length > mo.size())
            return std::nullopt;
        if (*id_length == 0)
            continue; // the header
        std::string_view s(mo.data() + *offset, *length);
        while (true) {
            const std::size_t nul = s.find('\0');
            if (!s.substr(0, nul).empty())
                out.emplace_back(s.substr(0, nul));
            if (nul == std::string_view::npos)
                break;
            s.remove_prefix(nul + 1);
        }
    }
    return out;
}

// Turns UTF-8 into one encoding; none when a character has no bytes in it.
class Converter {
public:
    explicit Converter(const char* encoding) : cd_(iconv_open(encoding, "UTF-8")) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::optional<std::string> operator()(std::string_view text) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            return std::nullopt;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out(text.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(text.data());
        std::size_t in_left = text.size();
        char* o = out.data();
        std::size_t out_left = out.size();
        const std::size_t r = iconv(cd_, &in, &in_left, &o, &out_left);
        // More than 0: characters replaced, not converted.
        if (r == static_cast<std::size_t>(-1) || r > 0)
            return std::nullopt;
        out.resize(out.size() - out_left);
        return out;
    }

private:
    iconv_t cd_;
};

inline std::size_t utf8_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

inline bool beyond_ascii(std::string_view utf8) {
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

struct Sample {
    std::string source;   // "coreutils zh_TW"
    std::string encoding; // one of encodings[]
    std::string length;   // one of lengths[]
    std::string text;     // UTF-8
    std::string bytes;    // the text in the encoding
};

// Every sample of one catalogue. The messages a encoding has no bytes for are
// left out of its text; so are samples of ASCII alone, which every encoding
// here but UTF-16 writes as the same bytes.
inline void cut_samples(const std::string& source, const std::vector<std::string>& messages,
                        std::vector<Sample>& out) {
    for (const char* encoding : encodings) {
        // The text: the messages that convert, a line feed after each.
        Converter convert(encoding);
        std::string text;
        for (const std::string& m : messages)
            if (convert(m))
                text += m + "\n";
        const auto add = [&](const char* length, std::string piece) {
            if (!beyond_ascii(piece))
                return;
            std::optional<std::string> bytes = convert(piece);
            if (bytes)
                out.push_back({source, encoding, length, std::move(piece), std::move(*bytes)});
        };
        // Three lines that hold something, as a subtitle's text is.
        std::vector<std::string_view> lines;
        for (std::string_view rest = text; !rest.empty();) {
            const std::size_t lf = rest.find('\n');
            const std::string_view line = rest.substr(0, lf);
            if (line.find_first_not_of(" \t\r") != std::string_view::npos)
                lines.push_back(line);
            rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        }
        for (std::size_t i = 0; i + 3 <= lines.size(); i += 3)
            add("3 lines", std::string(lines[i]) + "\n" + std::string(lines[i + 1]) + "\n" +
                               std::string(lines[i + 2]) + "\n");
        // Pieces of at most so many bytes in the encoding, each character
        // whole; what is left at the end, shorter, is not one.
        for (const auto& [length, limit] :
             {std::pair<const char*, std::size_t>{"200 B", 200}, {"2 KB", 2048}}) {
            std::size_t begin = 0, bytes = 0;
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t n = utf8_length(static_cast<unsigned char>(text[at]));
                const std::size_t size =
                    convert(std::string_view(text).substr(at, n)).value_or(std::string()).size();
                if (bytes + size > limit) {
                    add(length, text.substr(begin, at - begin));
                    begin = at;
                    bytes = 0;
                }
                bytes += size;
                at += n;
            }
        }
        add("whole", text);
    }
}

// The samples of every catalogue found under `root` (/usr/share/locale), and
// the catalogues that were not there.
inline std::vector<Sample> samples(const std::string& root, std::vector<std::string>& missing) {
    std::vector<Sample> out;
    for (const char* language : languages) {
        for (const char* name : catalogues) {
            const std::string path = root + "/" + language + "/LC_MESSAGES/" + name + ".mo";
            const std::optional<std::vector<std::string>> messages = read_mo(path);
            if (!messages) {
                missing.push_back(path);
                continue;
            }
            cut_samples(std::string(name) + " " + language, *messages, out);
        }
    }
    return out;
}

} // namespace corpus
