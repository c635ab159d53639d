// Writes the code-page tables of the web page from the C library's iconv, so
// that the page, which has no iconv that writes these code pages, reads and
// writes the very bytes the program does. Per code page:
//   - what each single byte reads as (or that it opens a longer sequence);
//   - what each two-byte sequence reads as, over the smallest grid of lead and
//     trail bytes that holds them all, 0 for none; a value in the surrogate
//     block is an index into a list of longer readings (two code points, or a
//     code point beyond the BMP);
//   - GB18030's four-byte sequences as runs where the sequence's index and the
//     code point both go up by one;
//   - the writing direction only where it is not the reading direction turned
//     round (the first sequence in byte order that reads as a code point):
//     the code points iconv writes otherwise, or not at all.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <iconv.h>

namespace {

struct Page {
    const char* name;  // iconv's
    const char* ident; // in the generated source
    bool four_byte;
};

constexpr Page pages[] = {
    {"BIG5", "big5", false}, {"BIG5-HKSCS", "big5hkscs", false}, {"GB18030", "gb18030", true},
    {"GBK", "gbk", false},   {"SHIFT_JIS", "shift_jis", false},  {"EUC-KR", "euc_kr", false},
};

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            std::fprintf(stderr, "codepage_gen: iconv has no conversion from %s to %s\n", from, to);
            std::exit(1);
        }
    }
    ~Converter() { iconv_close(cd_); }

    // The whole of `in` converted and the converter brought back to its first
    // state, or nothing when iconv refuses it or finds it cut short.
    std::optional<std::string> whole(const std::string& in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char out[64];
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        char* dst = out;
        std::size_t room = sizeof out;
        if (iconv(cd_, &src, &left, &dst, &room) == static_cast<std::size_t>(-1) || left)
            return std::nullopt;
        if (iconv(cd_, nullptr, nullptr, &dst, &room) == static_cast<std::size_t>(-1))
            return std::nullopt;
        return std::string(out, static_cast<std::size_t>(dst - out));
    }

    // Whether iconv takes the bytes for the start of a longer sequence.
    bool incomplete(const std::string& in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char out[64];
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        char* dst = out;
        std::size_t room = sizeof out;
        return iconv(cd_, &src, &left, &dst, &room) == static_cast<std::size_t>(-1) &&
               errno == EINVAL;
    }

private:
    iconv_t cd_;
};

std::u32string codes_of(const std::string& wide) {
    std::u32string codes(wide.size() / 4, U'\0');
    std::memcpy(codes.data(), wide.data(), codes.size() * 4);
    return codes;
}

std::string wide_of(std::u32string_view codes) {
    return std::string(reinterpret_cast<const char*>(codes.data()), codes.size() * 4);
}

// Sequences as one number, first byte highest; the length goes beside it.
std::uint32_t packed(const std::string& bytes) {
    std::uint32_t v = 0;
    for (unsigned char b : bytes)
        v = v << 8 | b;
    switch (bytes.size()) {
    case 1:
        return 0x100 | v;
    case 2:
        return 0x10000 | v;
    default:
        return v; // four bytes, the first of them at least 0x81
    }
}

std::uint32_t gb_index(std::uint32_t b1, std::uint32_t b2, std::uint32_t b3, std::uint32_t b4) {
    return (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
}

std::string gb_bytes(std::uint32_t index) {
    std::string s(4, '\0');
    s[3] = static_cast<char>(0x30 + index % 10);
    index /= 10;
    s[2] = static_cast<char>(0x81 + index % 126);
    index /= 126;
    s[1] = static_cast<char>(0x30 + index % 10);
    index /= 10;
    s[0] = static_cast<char>(0x81 + index);
    return s;
}

void write_page(const Page& page) {
    Converter decode("WCHAR_T", page.name);
    Converter encode(page.name, "WCHAR_T");
    const char* id = page.ident;

    // Reading.
    std::uint32_t single[256];
    std::vector<bool> lead(256, false);
    std::map<std::uint32_t, std::u32string> double_read; // packed two bytes -> codes
    for (int b = 0; b < 256; ++b) {
        const std::string s(1, static_cast<char>(b));
        single[b] = 0xFFFFFFFF;
        if (auto w = decode.whole(s)) {
            const std::u32string c = codes_of(*w);
            if (c.size() != 1) {
                std::fprintf(stderr, "codepage_gen: %s reads byte %02X as %zu code points\n",
                             page.name, b, c.size());
                std::exit(1);
            }
            single[b] = c[0];
        } else if (decode.incomplete(s)) {
            lead[b] = true;
        }
    }
    int lead_min = 256, lead_max = -1, trail_min = 256, trail_max = -1;
    for (int l = 0; l < 256; ++l) {
        if (!lead[l])
            continue;
        for (int t = 0; t < 256; ++t) {
            const std::string s{static_cast<char>(l), static_cast<char>(t)};
            if (auto w = decode.whole(s)) {
                double_read[static_cast<std::uint32_t>(l << 8 | t)] = codes_of(*w);
                lead_min = std::min(lead_min, l);
                lead_max = std::max(lead_max, l);
                trail_min = std::min(trail_min, t);
                trail_max = std::max(trail_max, t);
            }
        }
    }
    struct Run {
        std::uint32_t index, code, count;
    };
    std::vector<Run> runs;
    if (page.four_byte) {
        for (std::uint32_t b1 = 0x81; b1 <= 0xFE; ++b1)
            for (std::uint32_t b2 = 0x30; b2 <= 0x39; ++b2)
                for (std::uint32_t b3 = 0x81; b3 <= 0xFE; ++b3)
                    for (std::uint32_t b4 = 0x30; b4 <= 0x39; ++b4) {
                        const std::uint32_t index = gb_index(b1, b2, b3, b4);
                        auto w = decode.whole(gb_bytes(index));
                        if (!w)
                            continue;
                        const std::u32string c = codes_of(*w);
                        if (c.size() != 1) {
                            std::fprintf(stderr,
                                         "codepage_gen: a four-byte sequence of %s "
                                         "reads as several code points\n",
                                         page.name);
                            std::exit(1);
                        }
                        if (!runs.empty() && runs.back().index + runs.back().count == index &&
                            runs.back().code + runs.back().count == c[0])
                            ++runs.back().count;
                        else
                            runs.push_back({index, c[0], 1});
                    }
    }

    std::printf("// %s\n", page.name);
    std::printf("static const std::uint32_t %s_single[256] = {", id);
    for (int b = 0; b < 256; ++b)
        std::printf("%s0x%X,", b % 12 ? "" : "\n", single[b]);
    std::printf("};\n");

    std::vector<std::u32string> longer;
    const int width = trail_max - trail_min + 1;
    std::printf("static const std::uint16_t %s_double[] = {", id);
    int n = 0;
    for (int l = lead_min; l <= lead_max; ++l)
        for (int t = trail_min; t <= trail_max; ++t, ++n) {
            unsigned v = 0;
            auto it = double_read.find(static_cast<std::uint32_t>(l << 8 | t));
            if (it != double_read.end()) {
                const std::u32string& c = it->second;
                if (c.size() == 1 && c[0] < 0x10000 && (c[0] < 0xD800 || c[0] > 0xDFFF) &&
                    c[0] != 0) {
                    v = c[0];
                } else {
                    v = 0xD800 + static_cast<unsigned>(longer.size());
                    longer.push_back(c);
                }
            }
            std::printf("%s%u,", n % 16 ? "" : "\n", v);
        }
    std::printf("};\n");
    if (longer.size() > 0x800) {
        std::fprintf(stderr, "codepage_gen: too many longer readings in %s\n", page.name);
        std::exit(1);
    }
    std::printf("static const std::uint32_t %s_longer[][2] = {{0, 0},", id);
    for (std::size_t i = 0; i < longer.size(); ++i)
        std::printf("%s{0x%X, 0x%X},", i % 6 ? "" : "\n", unsigned(longer[i][0]),
                    longer[i].size() > 1 ? unsigned(longer[i][1]) : 0u);
    std::printf("};\n");
    std::printf("static const FourByteRun %s_runs[] = {{0, 0, 0},", id);
    for (std::size_t i = 0; i < runs.size(); ++i)
        std::printf("%s{%u, 0x%X, %u},", i % 4 ? "" : "\n", runs[i].index, unsigned(runs[i].code),
                    runs[i].count);
    std::printf("};\n");

    // Writing: iconv's bytes for each code point written alone, where they
    // read back as that code point, against the reading turned round.
    std::map<char32_t, std::uint32_t> turned;
    for (int b = 0; b < 256; ++b)
        if (single[b] != 0xFFFFFFFF)
            turned.emplace(single[b], 0x100 | b);
    for (const auto& [bytes, codes] : double_read)
        if (codes.size() == 1)
            turned.emplace(codes[0], 0x10000 | bytes);
    for (const Run& r : runs)
        for (std::uint32_t i = 0; i < r.count; ++i)
            turned.emplace(r.code + i, packed(gb_bytes(r.index + i)));
    std::vector<std::pair<char32_t, std::uint32_t>> exceptions;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::uint32_t written = 0;
        if (auto bytes = encode.whole(wide_of(std::u32string(1, c)))) {
            auto back = decode.whole(*bytes);
            if (!bytes->empty() && back && codes_of(*back) == std::u32string(1, c))
                written = packed(*bytes);
        }
        auto it = turned.find(c);
        const std::uint32_t expected = it == turned.end() ? 0 : it->second;
        if (written != expected)
            exceptions.emplace_back(c, written);
    }
    std::printf("static const std::uint32_t %s_writes[][2] = {{0, 0},", id);
    for (std::size_t i = 0; i < exceptions.size(); ++i)
        std::printf("%s{0x%X, 0x%X},", i % 6 ? "" : "\n", unsigned(exceptions[i].first),
                    exceptions[i].second);
    std::printf("};\n");
    std::printf("static const CodePageTable %s_table = {\"%s\", %s_single, %s_double, 0x%X, 0x%X, "
                "0x%X, 0x%X, %s_longer + 1, %zu, %s_runs + 1, %zu, %s_writes + 1, %zu};\n\n",
                id, page.name, id, id, lead_min, lead_max, trail_min, trail_max, id, longer.size(),
                id, runs.size(), id, exceptions.size());
    std::fprintf(stderr,
                 "codepage_gen: %s: %zu two-byte readings (grid %d x %d), %zu longer, "
                 "%zu four-byte runs, %zu writing exceptions\n",
                 page.name, double_read.size(), lead_max - lead_min + 1, width, longer.size(),
                 runs.size(), exceptions.size());
}

} // namespace

int main() {
    std::printf("// Written by codepage_gen from the C library's iconv; do not edit.\n");
    for (const Page& page : pages)
        write_page(page);
    std::printf("const CodePageTable* const code_page_tables[] = {");
    for (const Page& page : pages)
        std::printf("&%s_table, ", page.ident);
    std::printf("};\n");
    return 0;
}
