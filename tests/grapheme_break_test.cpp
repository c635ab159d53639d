// Unicode's own test of where characters end (GraphemeBreakTest.txt, from
// Debian's unicode-data), every line of it, through character_end, through
// both transforms on each vector path, and through the command line as a
// process. What the transforms must give is built from the file's boundaries
// alone, with ICU's character properties for the two rules about where a
// blank would join a character.
#include "clusters.h"
#include "code_units.h"
#include "tovrel.h"
#include "vector_path.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

#if !defined(TOVREL_GRAPHEME_BREAK_TEST)
#define TOVREL_GRAPHEME_BREAK_TEST "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt"
#endif

struct Case {
    int line = 0;
    std::vector<std::u16string> characters; // the text cut where the file says
};

std::vector<Case> read_cases() {
    std::ifstream in(TOVREL_GRAPHEME_BREAK_TEST);
    EXPECT_TRUE(in) << TOVREL_GRAPHEME_BREAK_TEST
                    << " is missing: scripts/install-deps test installs unicode-data";
    std::vector<Case> cases;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        Case c;
        c.line = number;
        std::string word;
        while (words >> word) {
            if (word == "\xc3\xb7") // ÷, a boundary
                c.characters.emplace_back();
            else if (word != "\xc3\x97") // ×, none
                c.characters.back() +=
                    utf16_of(static_cast<char32_t>(std::stoul(word, nullptr, 16)));
        }
        if (c.characters.empty())
            continue;
        c.characters.pop_back(); // the boundary at the end
        cases.push_back(std::move(c));
    }
    EXPECT_GT(cases.size(), 500u);
    return cases;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = read_cases();
    return all;
}

std::u16string joined(const std::vector<std::u16string>& characters) {
    std::u16string out;
    for (const std::u16string& c : characters)
        out += c;
    return out;
}

char32_t first_code_point(const std::u16string& s) {
    UChar32 c;
    std::size_t i = 0;
    U16_NEXT(s.data(), i, s.size(), c);
    return static_cast<char32_t>(c);
}

char32_t last_code_point(const std::u16string& s) {
    UChar32 c;
    std::size_t i = s.size();
    U16_PREV(s.data(), 0, i, c);
    return static_cast<char32_t>(c);
}

int break_class(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
}

bool outside_set(const std::u16string& character) {
    for (char16_t u : character)
        if (!((u >= 0x20 && u <= 0x7e) || u == u'\r' || u == u'\n'))
            return true;
    return false;
}

bool is_blank(const std::u16string& character) {
    return character == u" ";
}

std::u16string stripped(std::vector<std::u16string> characters) {
    std::size_t first = 0;
    std::size_t last = characters.size();
    while (first < last && is_blank(characters[first]))
        ++first;
    while (last > first && is_blank(characters[last - 1]))
        --last;
    return joined({characters.begin() + static_cast<std::ptrdiff_t>(first),
                   characters.begin() + static_cast<std::ptrdiff_t>(last)});
}

// One blank after each character outside the set, unless a blank follows it
// already or the blank would join a character: after a prepended mark, or
// before a mark, joiner or spacing mark that starts the next character.
std::u16string expected_add(const std::vector<std::u16string>& characters) {
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        out.push_back(characters[i]);
        if (!outside_set(characters[i]) || i + 1 == characters.size() ||
            is_blank(characters[i + 1]))
            continue;
        const int next = break_class(first_code_point(characters[i + 1]));
        if (break_class(last_code_point(characters[i])) == U_GCB_PREPEND || next == U_GCB_EXTEND ||
            next == U_GCB_ZWJ || next == U_GCB_SPACING_MARK)
            continue;
        out.push_back(u" ");
    }
    return stripped(out);
}

// The one blank that follows a character outside the set goes.
std::u16string expected_remove(const std::vector<std::u16string>& characters) {
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        out.push_back(characters[i]);
        if (outside_set(characters[i]) && i + 1 < characters.size() && is_blank(characters[i + 1]))
            ++i;
    }
    return stripped(out);
}

// The line's characters alone, and between runs of ideographs and line feeds
// long enough for the vector loops to meet them.
std::vector<std::vector<std::u16string>> texts_of(const Case& c) {
    std::vector<std::u16string> padded(70, u"中");
    padded.push_back(u"\n");
    padded.insert(padded.end(), c.characters.begin(), c.characters.end());
    padded.push_back(u"\n");
    padded.insert(padded.end(), 70, u"中");
    return {c.characters, padded};
}

std::string describe(const Case& c) {
    return "GraphemeBreakTest.txt line " + std::to_string(c.line);
}

TEST(GraphemeBreakTest, CharacterEndFindsEveryBoundary) {
    for (const Case& c : cases()) {
        const std::u16string text = joined(c.characters);
        std::vector<std::size_t> expected;
        std::size_t at = 0;
        for (const std::u16string& character : c.characters)
            expected.push_back(at += character.size());
        std::vector<std::size_t> ends;
        for (std::size_t i = 0; i < text.size();)
            ends.push_back(i = character_end(text.data(), text.size(), i));
        EXPECT_EQ(ends, expected) << describe(c) << ", UTF-16";

        // The same in UTF-8, ends counted in characters.
        std::string bytes;
        std::vector<std::size_t> expected_bytes;
        for (const std::u16string& character : c.characters) {
            for (std::size_t i = 0; i < character.size();) {
                UChar32 cp;
                U16_NEXT(character.data(), i, character.size(), cp);
                append_utf8(bytes, static_cast<char32_t>(cp));
            }
            expected_bytes.push_back(bytes.size());
        }
        std::vector<std::size_t> byte_ends;
        for (std::size_t i = 0; i < bytes.size();)
            byte_ends.push_back(i = character_end(bytes.data(), bytes.size(), i));
        EXPECT_EQ(byte_ends, expected_bytes) << describe(c) << ", UTF-8";
    }
}

TEST(GraphemeBreakTest, TransformsPutOneBlankAfterEachCharacter) {
    for (const bool wide : {true, false}) {
        if (wide && !wide_vector_path_supported())
            continue;
        allow_wide_vector_path(wide);
        const char* path = wide ? "AVX-512" : "baseline";
        for (const Case& c : cases()) {
            for (const auto& characters : texts_of(c)) {
                const std::u16string text = joined(characters);
                const std::u16string added = tovrel(text);
                EXPECT_EQ(added, expected_add(characters)) << describe(c) << ", " << path;
                const std::u16string removed = expected_remove(characters);
                EXPECT_EQ(remove_tovrel(text), removed) << describe(c) << ", " << path;
                // Taking the blanks away again gives back what removing them
                // from the text gives: the text itself, stripped, where no
                // blank followed a character outside the set.
                EXPECT_EQ(remove_tovrel(added), removed) << describe(c) << ", " << path;
                std::u16string into(tovrel_room(text.size()), u'\xfffd');
                into.resize(tovrel_into(text, into.data()));
                EXPECT_EQ(into, added) << describe(c) << ", " << path;
            }
            if (testing::Test::HasFailure()) {
                allow_wide_vector_path(true);
                return;
            }
        }
    }
    allow_wide_vector_path(true);
}

#if defined(TOVREL_COMMAND)
std::string utf8_of(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        UChar32 cp;
        U16_NEXT(text.data(), i, text.size(), cp);
        append_utf8(out, static_cast<char32_t>(cp));
    }
    return out;
}

// Runs the command line on a file with `environment` set; its output.
std::string run_command(const std::string& environment, const std::string& command,
                        const std::string& file) {
    const std::string line =
        "env " + environment + " '" TOVREL_COMMAND "' " + command + " < '" + file + "'";
    FILE* pipe = popen(line.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
    return out;
}

// All lines in one file, a line feed after each, through the process on each
// path: UTF-8 straight and through UTF-16, AVX-512 and the baseline.
TEST(GraphemeBreakTest, CommandLineAddsAndRemovesSpaceOnEveryLine) {
    std::vector<std::u16string> characters;
    for (const Case& c : cases()) {
        characters.insert(characters.end(), c.characters.begin(), c.characters.end());
        characters.push_back(u"\n");
    }
    char name[] = "/tmp/grapheme-break-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string input = utf8_of(joined(characters));
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    const std::string added = utf8_of(expected_add(characters));
    const std::string removed = utf8_of(expected_remove(characters));
    for (const char* utf8 : {"on", "off"})
        for (const char* wide : {"on", "off"}) {
            const std::string environment =
                std::string("TOVREL_UTF8_PATH=") + utf8 + " TOVREL_WIDE_PATH=" + wide;
            EXPECT_EQ(run_command(environment, "add-space", name), added) << environment;
            EXPECT_EQ(run_command(environment, "remove-space", name), removed) << environment;
        }
    unlink(name);
}
#endif

} // namespace
