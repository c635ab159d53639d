/*
 * Checks how the program's arguments are turned into work: wants_command_line chooses between the
 * command line and the windows, windows_arguments splits what the windows get into toolkit options
 * and files, and parse_arguments turns command-line arguments into an Arguments value or a
 * one-line error. Most tests are tables of argument lists with the expected choice or fields, each
 * run through the function and printed on failure. wants_command_line also has a form taking a
 * predicate that answers whether a name exists, which the file-first cases use.
 */
#include "arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cli;
using Args = std::vector<std::string>;

// Toolkit options such as -platform, -style and -reverse, with their values, leave the windows in
// charge, as does an empty list. A command word first, even a mistyped one, or help, version or
// one of the program's own options sends the list to the command line. So does a command after
// toolkit options.
TEST(WantsCommandLine, WindowsUnlessAWordOrHelpComesFirst) {
    const struct {
        Args arguments;
        bool command_line;
    } cases[] = {
        {{}, false},
        {{"-platform", "offscreen"}, false},
        {{"-style", "fusion", "-reverse"}, false},
        {{"--platform=offscreen"}, false},
        {{"add-space"}, true},
        {{"remove-space", "a.txt"}, true},
        {{"add-spaces"}, true}, // mistyped: told so rather than ignored by the windows
        {{"--help"}, true},
        {{"-h"}, true},
        {{"--version"}, true},
        // Options before the command: the command line takes them, or says
        // it cannot; the windows never start with a command in the arguments.
        {{"--in-place", "add-space", "f"}, true},
        {{"-i", "f"}, true},
        {{"--to=BIG5"}, true},
        {{"--jobs", "2", "f"}, true},
        {{"-platform", "offscreen", "add-space"}, true},
    };
    // Each failure prints the argument list, since the rows carry no names.
    for (const auto& c : cases)
        EXPECT_EQ(wants_command_line(c.arguments), c.command_line)
            << testing::PrintToString(c.arguments);
}

// A word first is a file for the windows when something of that name exists,
// or when it is a path; one that names nothing and could be a mistyped
// command is the command line's, which says so.
TEST(WantsCommandLine, AFileFirstOrAfterTheEndOfOptionsIsForTheWindows) {
    // Only these three names exist for the predicate, so add-spac opens in the windows while
    // add-spc, naming nothing, goes to the command line.
    const auto exists = [](const std::string& name) {
        return name == "notes" || name == "add-spac" || name == "add-space";
    };
    // After -- every word is a file, even a command name or nothing at all. A path with a slash,
    // or a name like missing.srt, goes to the windows though nothing exists by that name. An exact
    // command name wins over an existing file.
    const struct {
        Args arguments;
        bool command_line;
    } cases[] = {
        {{"notes"}, false},
        {{"add-spac"}, false}, // a file of that name
        {{"add-spc"}, true},
        {{"missing.srt"}, false},
        {{"sub/missing"}, false},
        {{"/home/u/Subtitles/a.srt"}, false},
        {{"notes", "-platform", "offscreen"}, false},
        {{"--", "add-space"}, false},
        {{"-platform", "xcb", "--", "remove-space"}, false},
        {{"--"}, false},
        {{"add-space"}, true}, // the command, though a file has its name
        {{"notes", "add-space"}, true},
        {{"help"}, true},
        {{"-"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wants_command_line(c.arguments, exists), c.command_line)
            << testing::PrintToString(c.arguments);
}

// The toolkit list must hold only toolkit options and their values; files get everything after --,
// even words that start with a dash such as -reverse.
TEST(WindowsArguments, TheToolkitNeverSeesAFile) {
    const struct {
        Args arguments;
        Args toolkit;
        Args files;
    } cases[] = {
        {{}, {}, {}},
        {{"a.srt"}, {}, {"a.srt"}},
        {{"a.srt", "-platform", "xcb"}, {"-platform", "xcb"}, {"a.srt"}},
        {{"-platform", "xcb", "--", "-reverse"}, {"-platform", "xcb"}, {"-reverse"}},
        {{"--", "add-space", "b"}, {}, {"add-space", "b"}},
        // The toolkit takes what is its own; the words it leaves are files.
        {{"-style", "fusion", "a.srt"}, {"-style", "fusion", "a.srt"}, {}},
    };
    for (const auto& c : cases) {
        const WindowsArguments w = windows_arguments(c.arguments);
        EXPECT_EQ(w.toolkit, c.toolkit) << testing::PrintToString(c.arguments);
        EXPECT_EQ(w.files, c.files) << testing::PrintToString(c.arguments);
    }
}

TEST(ParseArguments, OptionsAnywhereAfterTheCommand) {
    const ParsedArguments p = parse_arguments(
        {"remove-space", "a.txt", "--from=big5", "-", "--to", "locale", "--line-breaks", "crlf",
         "--unwritable=question-mark", "-o", "out", "--", "-b.txt"});
    ASSERT_TRUE(p.ok) << p.error;
    const Arguments& a = p.arguments;
    EXPECT_EQ(a.action, Arguments::Action::run);
    EXPECT_EQ(a.transform, Transform::remove_space);
    EXPECT_EQ(a.files, (Args{"a.txt", "-", "-b.txt"}));
    EXPECT_EQ(a.from, "big5");
    EXPECT_EQ(a.to, "locale");
    EXPECT_EQ(a.line_breaks, LineBreaks::crlf);
    EXPECT_EQ(a.unwritable, Unrepresentable::write_question_mark);
    EXPECT_EQ(a.output, "out");
    EXPECT_FALSE(a.in_place);
    EXPECT_FALSE(a.check);
}

// A command alone leaves every string empty, keeps line breaks as they are and refuses unwritable
// characters.
TEST(ParseArguments, Defaults) {
    const ParsedArguments p = parse_arguments({"add-space"});
    ASSERT_TRUE(p.ok) << p.error;
    const Arguments& a = p.arguments;
    EXPECT_EQ(a.transform, Transform::add_space);
    EXPECT_TRUE(a.files.empty());
    EXPECT_TRUE(a.output.empty());
    EXPECT_TRUE(a.from.empty());
    EXPECT_TRUE(a.to.empty());
    EXPECT_EQ(a.line_breaks, LineBreaks::keep);
    EXPECT_EQ(a.unwritable, Unrepresentable::refuse);
}

// Each row tries one spelling: a short flag, a long flag after the file, a short option with its
// value attached, a long one with a separate value, and --output=- taking the dash as its value.
TEST(ParseArguments, FlagsAndTheirSpellings) {
    const struct {
        Args arguments;
        bool in_place, check;
        std::string output;
    } cases[] = {
        {{"add-space", "-i", "a"}, true, false, ""},
        {{"add-space", "a", "--in-place"}, true, false, ""},
        {{"add-space", "--check", "a"}, false, true, ""},
        {{"add-space", "-oout", "a"}, false, false, "out"},
        {{"add-space", "--output", "out", "a"}, false, false, "out"},
        {{"add-space", "--output=-", "a"}, false, false, "-"},
    };
    for (const auto& c : cases) {
        const ParsedArguments p = parse_arguments(c.arguments);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.arguments.in_place, c.in_place);
        EXPECT_EQ(p.arguments.check, c.check);
        EXPECT_EQ(p.arguments.output, c.output);
    }
}

// Help and version decide the action even after a command and files, and they parse without error.
TEST(ParseArguments, HelpAndVersionWinWherever) {
    for (const Args& arguments : {Args{"--help"}, Args{"help"}, Args{"add-space", "a", "-h"},
                                  Args{"add-space", "--help"}}) {
        const ParsedArguments p = parse_arguments(arguments);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.arguments.action, Arguments::Action::help);
    }
    const ParsedArguments v = parse_arguments({"remove-space", "--version"});
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.arguments.action, Arguments::Action::version);
}

// Each row fails in a different way: an unknown option, an option with no value at the end, an
// unknown command, -i without a file, and -i together with --check.
TEST(ParseArguments, ErrorsAreOneSentenceWithAPointer) {
    for (const Args& arguments :
         {Args{"add-space", "--nope"}, Args{"add-space", "--to"}, Args{"frob"},
          Args{"add-space", "-i"}, Args{"add-space", "-i", "a", "--check"}}) {
        const ParsedArguments p = parse_arguments(arguments);
        EXPECT_FALSE(p.ok) << testing::PrintToString(arguments);
        EXPECT_TRUE(p.error.ends_with("'tovrel --help' lists what it takes.")) << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos);
    }
}

// Options before the command are taken as if they followed it. --check=no still fails, as do
// options with no command and a toolkit option before a command, which wants_command_line sends
// here.
TEST(ParseArguments, OptionsBeforeTheCommand) {
    const ParsedArguments p =
        parse_arguments({"--in-place", "--to", "BIG5", "add-space", "f.txt", "--check=no"});
    EXPECT_FALSE(p.ok);
    const ParsedArguments q = parse_arguments({"--in-place", "--to", "BIG5", "add-space", "f.txt"});
    ASSERT_TRUE(q.ok) << q.error;
    EXPECT_TRUE(q.arguments.in_place);
    EXPECT_EQ(q.arguments.to, "BIG5");
    EXPECT_EQ(q.arguments.transform, Transform::add_space);
    EXPECT_EQ(q.arguments.files, Args{"f.txt"});
    for (const Args& arguments :
         {Args{"--in-place", "f.txt"}, Args{"-platform", "x", "add-space"}}) {
        const ParsedArguments r = parse_arguments(arguments);
        EXPECT_FALSE(r.ok) << testing::PrintToString(arguments);
    }
}

// A word after --unwritable that is not one of its values fails with a message naming both
// accepted spellings. A valid value is taken, and the file after it stays a file.
TEST(ParseArguments, UnwritableNeverTakesAFileName) {
    const ParsedArguments p = parse_arguments({"add-space", "--unwritable", "a.txt"});
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find("--unwritable=refuse or --unwritable=question-mark"), std::string::npos)
        << p.error;
    const ParsedArguments q = parse_arguments({"add-space", "--unwritable", "refuse", "a.txt"});
    ASSERT_TRUE(q.ok) << q.error;
    EXPECT_EQ(q.arguments.files, Args{"a.txt"});
}

// -r counts before the command, --include gathers values from both spellings in order, and --color
// takes never as its value.
TEST(ParseArguments, FoldersAndDiffs) {
    const ParsedArguments p =
        parse_arguments({"-r", "add-space", "--include", "*.srt", "--include=*.ass", "--diff",
                         "--color", "never", "--verbose", "--files0-from=list", "-q", "d"});
    ASSERT_TRUE(p.ok) << p.error;
    const Arguments& a = p.arguments;
    EXPECT_TRUE(a.recursive);
    EXPECT_EQ(a.includes, (Args{"*.srt", "*.ass"}));
    EXPECT_TRUE(a.diff);
    EXPECT_TRUE(a.quiet);
    EXPECT_TRUE(a.verbose);
    EXPECT_EQ(a.color, Color::never);
    EXPECT_EQ(a.files0_from, "list");
    EXPECT_EQ(a.files, (Args{"d"}));
    // Alone, --color means always; a file after it is never its value.
    const ParsedArguments q = parse_arguments({"add-space", "--diff", "--color", "never.txt"});
    ASSERT_TRUE(q.ok) << q.error;
    EXPECT_EQ(q.arguments.color, Color::always);
    EXPECT_EQ(q.arguments.files, (Args{"never.txt"}));
    // A recursive flag before the command also sends the arguments to the command line.
    EXPECT_TRUE(wants_command_line({"-r", "add-space", "d"}));
    // --files0-from=- reads no text from standard input, so --in-place may go with it.
    EXPECT_TRUE(parse_arguments({"add-space", "--files0-from=-", "-i"}).ok);
}
