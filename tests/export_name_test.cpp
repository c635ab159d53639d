/*
 * Checks export_name_ok, the rule for names typed into Save File, against a table in which each
 * Case pairs a name with the answer expected, one test per case.
 */
#include "export_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    std::u16string input;
    bool ok;
};

// gtest finds this PrintTo beside Case, so a failing case is reported by its name and not as a
// dump of its UTF-16 input.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ExportNameTest : public testing::TestWithParam<Case> {};

TEST_P(ExportNameTest, AnswersByTheRule) {
    EXPECT_EQ(export_name_ok(GetParam().input), GetParam().ok);
}

// The table holds the rule. Refused: asterisk, backslash, slash, bar, double quote, the empty
// name, and the control characters tried (NUL, tab, CR, LF, 0x1F, DEL). Accepted: blanks, question
// mark, colon, angle brackets, single quote and a fullwidth asterisk. The lambda makes each name
// field the test's name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportNameTest,
    testing::Values(
        Case{"plain", u"a.txt", true}, Case{"design_name", u"*.txt", false},
        Case{"asterisk", u"a*.txt", false}, Case{"backslash", u"dir\\a.txt", false},
        Case{"slash", u"dir/a.txt", false}, Case{"bar", u"a|b", false},
        Case{"double_quote", u"a\"b", false}, Case{"empty", u"", false},
        Case{"three_blanks", u"   ", true}, Case{"blanks_kept", u" a.txt ", true},
        Case{"question_mark", u"a?.txt", true}, Case{"colon", u"a:b", true},
        Case{"angle_brackets", u"<a>", true}, Case{"no_extension", u"out", true},
        Case{"chinese", u"中文.txt", true}, Case{"dot_file", u".profile", true},
        Case{"refused_last", u"a.txt\"", false}, Case{"refused_after_accepted", u"abc/", false},
        Case{"fullwidth_asterisk_is_another_character", u"a\uff0a.txt", true},
        Case{"single_quote", u"a'b", true}, Case{"pasted_line_break", u"out.txt\n", false},
        Case{"carriage_return", u"out.txt\r", false}, Case{"tab", u"a\tb.txt", false},
        Case{"nul", std::u16string(u"a\0b", 3), false}, Case{"unit_separator", u"a\x1F", false},
        Case{"delete", u"a\x7F", false}, Case{"blank_is_no_control_character", u"a b", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
