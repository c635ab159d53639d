// How often the encoding detection is right on Chinese that nobody here
// wrote (see detect_corpus.h), and the goal it must meet: at least 99% right
// among UTF-8, Big5 and GB18030 from 200 bytes up, and valid UTF-8 never
// taken for anything else. Prints the table, in Markdown, as the README
// shows it.

#include "decode.h"
#include "detect_corpus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::u16string utf16(const std::string& utf8) {
    const textfile::DecodeResult r = textfile::decode_text(utf8, {"UTF-8", "", false});
    return r.text;
}

struct Tally {
    std::size_t right = 0;   // decoded to the very text
    std::size_t wrong = 0;   // decoded to another text: taken for another encoding
    std::size_t refused = 0; // not decoded: the detector was unsure, naming the likely ones
    std::size_t all() const { return right + wrong + refused; }
    double share() const { return all() ? 100.0 * static_cast<double>(right) / all() : 0; }
};

std::string cell(const Tally& t) {
    if (t.all() == 0)
        return "–";
    char s[64];
    std::snprintf(s, sizeof s, "%.1f%% (%zu", t.share(), t.all());
    std::string out = s;
    if (t.wrong)
        out += ", " + std::to_string(t.wrong) + " wrong";
    return out + ")";
}

TEST(DetectAccuracy, ChineseOfDebiansCatalogues) {
    std::vector<std::string> missing;
    const std::vector<corpus::Sample> samples = corpus::samples("/usr/share/locale", missing);
    for (const std::string& path : missing)
        ADD_FAILURE() << path << " is missing: scripts/install-deps installs the packages whose "
                      << "catalogues the measurement reads";

    // Big5 that is Big5-HKSCS too decodes to the same text either way: a
    // sample is right when its text comes back, whatever the name.
    std::map<std::pair<std::string, std::string>, Tally> table;
    for (const corpus::Sample& s : samples) {
        const textfile::DecodeResult r = textfile::decode_text(s.bytes, {});
        Tally& t = table[{s.encoding, s.length}];
        if (r.status != textfile::DecodeResult::Status::decoded)
            ++t.refused;
        else if (r.text == utf16(s.text))
            ++t.right;
        else
            ++t.wrong;
        if (s.encoding == "UTF-8") {
            EXPECT_EQ(r.encoding, "UTF-8")
                << s.source << ", " << s.length << ": valid UTF-8 taken for " << r.encoding;
        }
    }

    std::string markdown = "| Encoding |";
    for (const char* length : corpus::lengths)
        markdown += std::string(" ") + length + " |";
    markdown += "\n|---|";
    for (std::size_t i = 0; i < std::size(corpus::lengths); ++i)
        markdown += "---|";
    markdown += "\n";
    for (const char* encoding : corpus::encodings) {
        markdown += std::string("| ") + encoding + " |";
        for (const char* length : corpus::lengths)
            markdown += " " + cell(table[{encoding, length}]) + " |";
        markdown += "\n";
    }
    std::printf("Share of samples decoded to their own text (samples; those decoded to "
                "another text); the rest were refused as unsure:\n\n%s\n",
                markdown.c_str());

    for (const char* encoding : {"UTF-8", "BIG5", "GB18030"}) {
        for (const char* length : {"200 B", "2 KB", "whole"}) {
            const Tally& t = table[{encoding, length}];
            EXPECT_GE(t.all(), 20u) << encoding << ", " << length << ": too few samples";
            EXPECT_GE(t.share(), 99.0) << encoding << ", " << length;
        }
    }
    for (const char* length : corpus::lengths) {
        const Tally& utf8 = table[{"UTF-8", length}];
        EXPECT_EQ(utf8.right, utf8.all()) << length;
    }
}

} // namespace
