/*
 * Reads the program's command line in three ways. wants_command_line decides from the raw
 * arguments whether they are for the command-line tool or for the windows. windows_arguments
 * splits a window call into files to open and toolkit arguments, and parse_arguments turns a tool
 * call into an Arguments value. parse_arguments scans left to right and returns at the first bad
 * argument, and only after the scan does it check how the options combine. Every error is one
 * sentence with see_help appended, returned in ParsedArguments.error.
 */
#include "arguments.h"

#include "version.h"

#include <algorithm>

#include <sys/stat.h>

namespace cli {

namespace {

// The leading blank separates it from the sentence that error puts before it.
constexpr std::string_view see_help = " 'tovrel --help' lists what it takes.";

// Option words are told apart whatever their case, as "Thin" is "thin".
bool same_word(std::string_view a, std::string_view b) {
    // Only a is folded to lower case, so b must be written in lower case; the lengths must match
    // too, so "thi" is not "thin".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
    });
}

bool is_help(std::string_view a) {
    // The bare word "help" counts as well as the two option forms.
    return a == "--help" || a == "-h" || a == "help";
}

ParsedArguments error(std::string sentence) {
    ParsedArguments p;
    p.error = std::move(sentence);
    p.error += see_help;
    // p.ok is left as constructed, so the caller sees a failure carrying the message.
    return p;
}

// The options the command line takes, as they may open the arguments.
bool is_own_option(std::string_view a) {
    // Cutting at '=' lets "--from=utf-8" match "--from"; with no '=' find gives npos and the whole
    // argument is the name.
    const std::string_view name = a.substr(0, a.find('='));
    for (const std::string_view own :
         {"--version", "-o", "--output", "-i", "--in-place", "--check", "--from", "--to",
          "--line-breaks", "--unwritable", "--diff", "-q", "--quiet", "--color", "-r",
          "--recursive", "--include", "--verbose", "--files0-from", "--jobs"})
        if (name == own)
            return true;
    // join's and the separator's
    for (const std::string_view own : {"--latin", "--lines", "--separator"})
        if (name == own)
            return true;
    // Any argument starting "-o" counts, covering a file name attached to the letter as in
    // "-oout.txt". Every option parse_arguments accepts must appear here too, or an argument list
    // opening with it goes to the windows; "-h" and "--help" are caught by is_help instead.
    return a.starts_with("-o");
}

} // namespace

const char* command_name(Transform t) {
    switch (t) {
    case Transform::add_space:
        return "add-space";
    case Transform::remove_space:
        return "remove-space";
    case Transform::join:
        return "join";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

bool name_exists(const std::string& name) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link counts as existing even when its target
    // does not.
    return ::lstat(name.c_str(), &st) == 0;
}

bool wants_command_line(const std::vector<std::string>& arguments,
                        bool (*exists)(const std::string&)) {
    // Arguments after "--" never count as commands: "tovrel -- join" opens a file named join.
    const auto end = std::find(arguments.begin(), arguments.end(), "--");
    // An empty list, or one opening with "--", goes to the windows.
    if (arguments.empty() || end == arguments.begin())
        return false;
    // A command anywhere before "--" asks for the command line, which takes
    // the options around it or says what it cannot take.
    if (std::any_of(arguments.begin(), end, [](const std::string& a) {
            return a == "add-space" || a == "remove-space" || a == "join";
        }))
        return true;
    const std::string& first = arguments.front();
    if (first.starts_with('-'))
        return first != "-" && (is_help(first) || is_own_option(first));
    if (is_help(first))
        return true;
    // A word first is a file to open, unless it names nothing and looks like
    // a mistyped command: that is said on the terminal where it was typed,
    // not in a window about a missing file. A desktop hands over whole paths.
    return !exists(first) && first.find_first_of("/.") == std::string::npos;
}

WindowsArguments windows_arguments(const std::vector<std::string>& arguments) {
    WindowsArguments w;
    auto it = arguments.begin();
    // Before "--", only the first argument can be a file, and only without a leading dash.
    if (it != arguments.end() && !it->starts_with('-'))
        w.files.push_back(*it++);
    for (; it != arguments.end(); ++it) {
        if (*it == "--") {
            // Everything after the first "--" is a file, dashes included; e.g. {"a.txt", "-style",
            // "fusion", "--", "b"} gives the files a.txt and b and the toolkit arguments "-style
            // fusion".
            w.files.insert(w.files.end(), it + 1, arguments.end());
            break;
        }
        w.toolkit.push_back(*it);
    }
    return w;
}

ParsedArguments parse_arguments(const std::vector<std::string>& arguments) {
    ParsedArguments p;
    Arguments& a = p.arguments;
    // Options may come before the command as well as after it; the first
    // argument that is not an option, nor an option's value, is the command.
    bool command_given = false;
    bool options_end = false;
    bool output_given = false;
    // Only the first is kept, so the message after the scan names the option that came first.
    std::string join_option; // the first of join's own options given
    bool separator_given = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // After "--", and for "-" or an empty argument, the argument is positional even when it
        // starts with a dash.
        if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
            if (command_given) {
                // Once a command is known, every positional argument is a file, even "help" or
                // another command word.
                a.files.push_back(arg);
                continue;
            }
            // Help ends the parse at once, so nothing after it is looked at; arguments before it
            // were already checked, so "--bogus help" reports the unknown option.
            if (is_help(arg)) {
                a.action = Arguments::Action::help;
                p.ok = true;
                return p;
            }
            if (arg == "add-space")
                a.transform = Transform::add_space;
            else if (arg == "remove-space")
                a.transform = Transform::remove_space;
            else if (arg == "join")
                a.transform = Transform::join;
            else
                return error("Unknown command '" + arg + "'.");
            // A "--" before the command does not stop one being taken: "-- add-space" still gives
            // the command.
            command_given = true;
            continue;
        }
        if (arg == "--") {
            // A second "--" after this one is positional and becomes a file or the command.
            options_end = true;
            continue;
        }
        // An option's value follows as the next argument or after "=" (or,
        // for -o, right after the letter).
        std::string name = arg;
        std::string value;
        bool has_value = false;
        // Only long options are split at "=", so "-q=x" is taken whole and is an unknown option.
        if (const std::size_t eq = arg.find('=');
            arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        } else if (arg.starts_with("-o") && arg.size() > 2) {
            name = "-o";
            value = arg.substr(2);
            has_value = true;
        }
        // An attached value is used if there is one; otherwise the next argument is consumed
        // whatever it is, so in "-o --check" the output file is named "--check".
        const auto take_value = [&]() -> bool {
            if (has_value)
                return true;
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return true;
        };
        // Flags refuse an attached value; given twice they are simply set again.
        const auto flag = [&](bool& target) -> bool {
            if (has_value)
                return false;
            target = true;
            return true;
        };
        // "--help=x" carries a value, so it is not help and ends as an unknown option.
        if (is_help(name) && !has_value) {
            a.action = Arguments::Action::help;
            p.ok = true;
            return p;
        }
        if (name == "--version" && !has_value) {
            a.action = Arguments::Action::version;
            p.ok = true;
            return p;
        }
        if (name == "-o" || name == "--output") {
            // "--output=" fails as empty, and "-o" at the end of the list fails for having no
            // value.
            if (!take_value() || value.empty())
                return error("The option " + name + " needs a file name.");
            // A second -o or --output is refused, whichever spelling each used.
            if (output_given)
                return error("The option " + name + " is given twice.");
            a.output = value;
            output_given = true;
        } else if (name == "-i" || name == "--in-place") {
            if (!flag(a.in_place))
                return error("The option " + name + " takes no value.");
        } else if (name == "--check") {
            if (!flag(a.check))
                return error("The option --check takes no value.");
        } else if (name == "--diff") {
            if (!flag(a.diff))
                return error("The option --diff takes no value.");
        } else if (name == "-q" || name == "--quiet") {
            if (!flag(a.quiet))
                return error("The option " + name + " takes no value.");
        } else if (name == "--color") {
            // Alone it means always, as in other tools; a separate value is
            // taken only when it is one of the three, never a file name.
            if (!has_value && i + 1 < arguments.size() &&
                (arguments[i + 1] == "always" || arguments[i + 1] == "auto" ||
                 arguments[i + 1] == "never"))
                value = arguments[++i];
            else if (!has_value)
                value = "always";
            // An attached value is only checked here, so "--color=" is reported as ''.
            if (value == "always")
                a.color = Color::always;
            else if (value == "auto")
                a.color = Color::automatic;
            else if (value == "never")
                a.color = Color::never;
            else
                return error("The option --color takes always, auto or never, not '" + value +
                             "'.");
        } else if (name == "-r" || name == "--recursive") {
            if (!flag(a.recursive))
                return error("The option " + name + " takes no value.");
        } else if (name == "--verbose") {
            if (!flag(a.verbose))
                return error("The option --verbose takes no value.");
        } else if (name == "--include") {
            if (!take_value() || value.empty())
                return error("The option --include needs a pattern, such as '*.txt'.");
            // May be given again; the patterns are kept in the order given.
            a.includes.push_back(value);
        } else if (name == "--files0-from") {
            if (!take_value() || value.empty())
                return error("The option --files0-from needs a file name, or - for standard "
                             "input.");
            if (!a.files0_from.empty())
                return error("The option --files0-from is given twice.");
            a.files0_from = value;
        } else if (name == "--from" || name == "--to") {
            // Given twice, the later value wins, as nothing checks for a repeat.
            if (!take_value() || value.empty())
                return error("The option " + name + " needs an encoding.");
            (name == "--from" ? a.from : a.to) = value;
        } else if (name == "--line-breaks") {
            // take_value accepts an empty value here; it then matches none of the three and is
            // reported as ''.
            if (!take_value())
                return error("The option --line-breaks needs crlf, lf or keep.");
            if (value == "crlf")
                a.line_breaks = LineBreaks::crlf;
            else if (value == "lf")
                a.line_breaks = LineBreaks::lf;
            else if (value == "keep")
                a.line_breaks = LineBreaks::keep;
            else
                return error("The option --line-breaks takes crlf, lf or keep, not '" + value +
                             "'.");
        } else if (name == "--jobs") {
            // The digit and length tests come first, so stoul only sees one to four digits and
            // cannot throw; "0" and "0000" pass them and are refused as zero, which leaves 1 to
            // 9999.
            if (!take_value() || value.empty() || value.size() > 4 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(value) == 0)
                return error("The option --jobs needs a number of files to work on at once, "
                             "from 1 to 9999.");
            a.jobs = static_cast<unsigned>(std::stoul(value));
        } else if (name == "--unwritable") {
            // A separate value is taken only when it is one of the two, so
            // that a file name after the option is never taken for one.
            if (!has_value && i + 1 < arguments.size() &&
                (arguments[i + 1] == "question-mark" || arguments[i + 1] == "refuse"))
                value = arguments[++i];
            else if (!has_value)
                return error("The option --unwritable needs its value after \"=\": "
                             "--unwritable=refuse or --unwritable=question-mark.");
            // With no value given, this option is an error rather than falling back to a default
            // as --color does.
            if (value == "question-mark")
                a.unwritable = Unrepresentable::write_question_mark;
            else if (value == "refuse")
                a.unwritable = Unrepresentable::refuse;
            else
                return error("The option --unwritable takes question-mark or refuse, not '" +
                             value + "'.");
        } else if (name == "--latin") {
            if (!take_value() || value.empty())
                return error("The option --latin needs keep, remove or one.");
            if (same_word(value, "keep"))
                a.join.latin = LatinSpacing::keep;
            else if (same_word(value, "remove"))
                a.join.latin = LatinSpacing::remove;
            else if (same_word(value, "one"))
                a.join.latin = LatinSpacing::one;
            else
                return error("The option --latin takes keep, remove or one, not '" + value + "'.");
            // Marks the first join option seen; the check after the scan names it when the command
            // is not join.
            join_option = join_option.empty() ? "--latin" : join_option;
        } else if (name == "--lines") {
            if (!flag(a.join.lines))
                return error("The option --lines takes no value.");
            join_option = join_option.empty() ? "--lines" : join_option;
        } else if (name == "--separator") {
            if (!take_value() || value.empty())
                return error("The option --separator needs space, thin or hair.");
            if (same_word(value, "space"))
                a.separator = Separator::space;
            else if (same_word(value, "thin"))
                a.separator = Separator::thin;
            else if (same_word(value, "hair"))
                a.separator = Separator::hair;
            else
                return error("The option --separator takes space, thin or hair, not '" + value +
                             "'.");
            // Remembered so the check after the scan can refuse it with join.
            separator_given = true;
        } else {
            // The whole argument is quoted, any attached value included.
            return error("Unknown option '" + arg + "'.");
        }
    }
    // The checks below run only once the whole list has been read, and the first that fails gives
    // the message; e.g. --diff --check -i reports the --diff and --check conflict.
    if (!command_given)
        return error("No command given.");
    if (!join_option.empty() && a.transform != Transform::join)
        return error("The option " + join_option + " goes with join, not with " +
                     command_name(a.transform) + ".");
    if (separator_given && a.transform == Transform::join)
        return error("The option --separator goes with add-space and remove-space, not with "
                     "join.");

    const bool dash_given = std::find(a.files.begin(), a.files.end(), "-") != a.files.end();
    // Standard input is read when neither files nor --files0-from are given, or when "-" is among
    // the files; e.g. "add-space -i" with no files is refused below.
    const bool reads_standard_input = (a.files.empty() && a.files0_from.empty()) || dash_given;
    if (a.files0_from == "-" && dash_given)
        return error("--files0-from=- reads the names from standard input, so \"-\" cannot "
                     "name it as a file too.");
    // --include only filters the files of walked folders, so it is refused without -r.
    if (!a.includes.empty() && !a.recursive)
        return error("--include chooses the files of folders, so it needs -r.");
    if (a.diff && a.check)
        return error("--diff and --check cannot go together: one shows the changes, the other "
                     "names the files.");
    if (a.diff && (a.in_place || output_given))
        return error("--diff writes nothing, so it cannot go with --in-place or -o.");
    if (a.quiet && !a.check && !a.diff)
        return error("--quiet goes with --check or --diff.");
    if (a.in_place && output_given)
        return error("--in-place and -o cannot go together: the output is either the input "
                     "files or one other file.");
    if (a.in_place && reads_standard_input)
        return error("--in-place needs files to rewrite, not standard input.");
    if (a.check && (a.in_place || output_given))
        return error("--check writes nothing, so it cannot go with --in-place or -o.");
    if (a.in_place && a.files.size() > 1) {
        // Names are compared as strings, on a sorted copy so that the order of a.files is kept.
        std::vector<std::string> seen = a.files;
        std::sort(seen.begin(), seen.end());
        if (std::adjacent_find(seen.begin(), seen.end()) != seen.end())
            return error("--in-place is given the same file twice.");
    }
    p.ok = true;
    return p;
}

std::string help_text() {
    // One string built from adjacent literals; every option parse_arguments accepts is described
    // in it, so a new option belongs here as well as in the parser and in is_own_option.
    return "Usage: tovrel add-space [OPTION...] [FILE...]\n"
           "       tovrel remove-space [OPTION...] [FILE...]\n"
           "       tovrel join [--latin keep|remove|one] [--lines] [OPTION...] [FILE...]\n"
           "       tovrel [FILE]         (the windows, with FILE opened in them)\n"
           "Options may also come before the command. 'tovrel -- FILE' opens a file\n"
           "named like a command.\n"
           "\n"
           "add-space puts a blank after every character that is not printable ASCII\n"
           "(each Chinese character, each full-width punctuation mark) unless one\n"
           "follows; remove-space takes such a blank away. Both strip blanks from both\n"
           "ends of the text, as the window's \"Add Space\" and \"Remove Space\" do.\n"
           "join takes away the blanks between Chinese and Japanese characters (East\n"
           "Asian wide and full-width ones, kana; not Hangul, emoji or U+3000) and\n"
           "next to full-width punctuation, as OCR and tokenisers leave them, and\n"
           "keeps the blanks between words of other scripts, at line starts and ends.\n"
           "Each FILE is transformed on its own; \"-\" or no FILE reads standard input.\n"
           "The results go to standard output, one after another.\n"
           "\n"
           "Options:\n"
           "      --separator space|thin|hair\n"
           "                         add-space puts, and remove-space takes, a blank\n"
           "                         (the default), a thin space (U+2009) or a hair\n"
           "                         space (U+200A)\n"
           "      --latin keep|remove|one\n"
           "                         join: between a Chinese or Japanese character and\n"
           "                         a Latin letter or digit keep the blanks as they are\n"
           "                         (the default), remove them, or leave exactly one\n"
           "      --lines            join: a single line break between two Chinese or\n"
           "                         Japanese characters goes too; empty lines stay\n"
           "  -o, --output FILE      write the results to FILE instead\n"
           "  -i, --in-place         rewrite each FILE with its result\n"
           "      --from ENCODING    read the input in ENCODING (any name iconv knows,\n"
           "                         or \"locale\"); by default UTF-8, or UTF-16 or UTF-8\n"
           "                         by their byte-order mark; \"auto\": each input in\n"
           "                         the encoding it most likely is in (see below)\n"
           "      --to ENCODING      write in ENCODING (\"locale\": the locale's code\n"
           "                         page); by default in the input's own encoding, with\n"
           "                         its byte-order mark if it had one\n"
           "      --line-breaks crlf|lf|keep\n"
           "                         write line breaks as CR LF or LF, or as they are\n"
           "                         (the default)\n"
           "      --check            write nothing; name each FILE that is not as the\n"
           "                         transform would leave it, as FILE:LINE:COLUMN of\n"
           "                         its first difference, and exit with 1\n"
           "      --diff             write nothing; show what the transform would change\n"
           "                         as a unified diff, and exit with 1 if it would\n"
           "  -q, --quiet            with --check or --diff: say nothing, only exit\n"
           "      --color[=always|auto|never]\n"
           "                         colour the diff: always, never, or (the default)\n"
           "                         on a terminal unless NO_COLOR is set\n"
           "  -r, --recursive        walk the folders among the FILEs, taking the files\n"
           "                         --include matches, none hidden, none holding NUL\n"
           "                         bytes and no link met inside, each folder's in\n"
           "                         sorted order\n"
           "      --include GLOB     take files whose names match GLOB (may be given\n"
           "                         again); by default *.txt *.srt *.ass *.ssa *.vtt\n"
           "                         *.lrc *.md *.csv *.tsv *.log\n"
           "      --verbose          name each file a walk skips, and count them; with\n"
           "                         --from auto, name each input's encoding\n"
           "      --files0-from=FILE take the FILEs from FILE (\"-\": standard input),\n"
           "                         each ended by a NUL byte, as find -print0 gives them\n"
           "      --unwritable=refuse|question-mark\n"
           "                         for characters the output encoding has no bytes\n"
           "                         for: refuse to write (the default), or write \"?\"\n"
           "      --jobs N           work on up to N files at once (by default one for\n"
           "                         each core); messages and output keep the order\n"
           "                         of the files, and --jobs 1 works on one at a time\n"
           "  -h, --help             show this help\n"
           "      --version          show the version\n"
           "\n"
           "A file (-o, --in-place, or standard output that is a file) is written\n"
           "whole or not at all: on any error it is left as it was, and --in-place\n"
           "rewrites no file unless every file can be rewritten. A pipe, a terminal,\n"
           "a socket, a FIFO or a device is written as the input comes, line by line;\n"
           "an error ends it where it is, with a message and its exit status.\n"
           "--in-place rewrites only regular files. A file that another user put in a\n"
           "shared folder anyone may write (such as /tmp) is refused.\n"
           "\n"
           "--from auto reads an input by its byte-order mark if it has one; otherwise\n"
           "valid UTF-8 is UTF-8, and other bytes are told apart by their first 64 KiB\n"
           "(read before anything is written) as UTF-16 without a mark, Big5,\n"
           "Big5-HKSCS, GB18030, Shift_JIS, EUC-JP, EUC-KR or the locale's code page.\n"
           "An input it cannot tell is refused, naming the encodings it may be in.\n"
           "Without --to each is written back in its own encoding.\n"
           "\n"
           "Exit status:\n"
           "  0  done (with --check or --diff: every text is as the transform would\n"
           "     leave it)\n"
           "  1  --check or --diff: a text is not as the transform would leave it\n"
           "  2  wrong arguments, or an unknown encoding\n"
           "  3  an input is missing, unreadable or a folder\n"
           "  4  an input is not text in its encoding\n"
           "  5  the output encoding has no bytes for some characters\n"
           "  6  the output cannot be written\n"
           "\n"
           "Examples:\n"
           "  tovrel add-space notes.txt > spaced.txt\n"
           "  ocr-tool scan.png | tovrel remove-space\n"
           "  ocr-tool scan.png | tovrel join --lines --latin one\n"
           "  tovrel add-space --in-place --to locale --line-breaks crlf *.txt\n"
           "  tovrel add-space --check subtitles/*.srt\n"
           "  tovrel add-space -r -i --from auto --verbose subtitles/\n"
           "  tovrel add-space -r --diff --color=always notes/ | less -R\n"
           "  find . -name '*.srt' -print0 | tovrel add-space --files0-from=- --in-place\n";
}

} // namespace cli
