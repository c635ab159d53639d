#include "arguments.h"

#include "version.h"

#include <algorithm>

namespace cli {

namespace {

constexpr std::string_view see_help = " 'tovrel --help' lists what it takes.";

bool is_help(std::string_view a) {
    return a == "--help" || a == "-h" || a == "help";
}

ParsedArguments error(std::string sentence) {
    ParsedArguments p;
    p.error = std::move(sentence);
    p.error += see_help;
    return p;
}

} // namespace

bool wants_command_line(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return false;
    // The toolkit's options all start with a dash; a word in first place can
    // only be meant as a command, if a mistyped one.
    const std::string& first = arguments.front();
    return !first.starts_with('-') || is_help(first) || first == "--version";
}

ParsedArguments parse_arguments(const std::vector<std::string>& arguments) {
    ParsedArguments p;
    Arguments& a = p.arguments;
    if (arguments.empty())
        return error("No command given.");
    const std::string& command = arguments.front();
    if (is_help(command)) {
        a.action = Arguments::Action::help;
        p.ok = true;
        return p;
    }
    if (command == "--version") {
        a.action = Arguments::Action::version;
        p.ok = true;
        return p;
    }
    if (command == "add-space")
        a.transform = Transform::add_space;
    else if (command == "remove-space")
        a.transform = Transform::remove_space;
    else
        return error("Unknown command '" + command + "'.");

    bool options_end = false;
    bool output_given = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
            a.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // An option's value follows as the next argument or after "=" (or,
        // for -o, right after the letter).
        std::string name = arg;
        std::string value;
        bool has_value = false;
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
        const auto take_value = [&]() -> bool {
            if (has_value)
                return true;
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return true;
        };
        const auto flag = [&](bool& target) -> bool {
            if (has_value)
                return false;
            target = true;
            return true;
        };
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
            if (!take_value() || value.empty())
                return error("The option " + name + " needs a file name.");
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
        } else if (name == "--from" || name == "--to") {
            if (!take_value() || value.empty())
                return error("The option " + name + " needs an encoding.");
            (name == "--from" ? a.from : a.to) = value;
        } else if (name == "--line-breaks") {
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
        } else if (name == "--unwritable") {
            if (!take_value())
                return error("The option --unwritable needs question-mark or refuse.");
            if (value == "question-mark")
                a.unwritable = Unrepresentable::write_question_mark;
            else if (value == "refuse")
                a.unwritable = Unrepresentable::refuse;
            else
                return error("The option --unwritable takes question-mark or refuse, not '" +
                             value + "'.");
        } else {
            return error("Unknown option '" + arg + "'.");
        }
    }

    const bool reads_standard_input =
        a.files.empty() || std::find(a.files.begin(), a.files.end(), "-") != a.files.end();
    if (a.in_place && output_given)
        return error("--in-place and -o cannot go together: the output is either the input "
                     "files or one other file.");
    if (a.in_place && reads_standard_input)
        return error("--in-place needs files to rewrite, not standard input.");
    if (a.check && (a.in_place || output_given))
        return error("--check writes nothing, so it cannot go with --in-place or -o.");
    if (a.in_place && a.files.size() > 1) {
        std::vector<std::string> seen = a.files;
        std::sort(seen.begin(), seen.end());
        if (std::adjacent_find(seen.begin(), seen.end()) != seen.end())
            return error("--in-place is given the same file twice.");
    }
    p.ok = true;
    return p;
}

std::string help_text() {
    return "Usage: tovrel add-space [OPTION...] [FILE...]\n"
           "       tovrel remove-space [OPTION...] [FILE...]\n"
           "       tovrel                (the windows)\n"
           "\n"
           "add-space puts a blank after every character that is not printable ASCII\n"
           "(each Chinese character, each full-width punctuation mark) unless one\n"
           "follows; remove-space takes such a blank away. Both strip blanks from both\n"
           "ends of the text, as the window's \"Add Space\" and \"Remove Space\" do.\n"
           "Each FILE is transformed on its own; \"-\" or no FILE reads standard input.\n"
           "The results go to standard output, one after another.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE      write the results to FILE instead\n"
           "  -i, --in-place         rewrite each FILE with its result\n"
           "      --from ENCODING    read the input in ENCODING (any name iconv knows,\n"
           "                         or \"locale\"); by default UTF-8, or UTF-16 or UTF-8\n"
           "                         by their byte-order mark\n"
           "      --to ENCODING      write in ENCODING (\"locale\": the locale's code\n"
           "                         page); by default in the input's own encoding, with\n"
           "                         its byte-order mark if it had one\n"
           "      --line-breaks crlf|lf|keep\n"
           "                         write line breaks as CR LF or LF, or as they are\n"
           "                         (the default)\n"
           "      --check            write nothing; fail if the text is not as the\n"
           "                         transform would leave it, naming the first such line\n"
           "      --unwritable=question-mark\n"
           "                         write \"?\" for characters the output encoding has\n"
           "                         no bytes for, instead of refusing to write\n"
           "  -h, --help             show this help\n"
           "      --version          show the version\n"
           "\n"
           "A file is written whole or not at all: on any error nothing is written.\n"
           "\n"
           "Exit status:\n"
           "  0  done (with --check: every text is as the transform would leave it)\n"
           "  1  --check: a text is not as the transform would leave it\n"
           "  2  wrong arguments, or an unknown encoding\n"
           "  3  an input is missing, unreadable or a folder\n"
           "  4  an input is not text in its encoding\n"
           "  5  the output encoding has no bytes for some characters\n"
           "  6  the output cannot be written\n"
           "\n"
           "Examples:\n"
           "  tovrel add-space notes.txt > spaced.txt\n"
           "  ocr-tool scan.png | tovrel remove-space\n"
           "  tovrel add-space --in-place --to locale --line-breaks crlf *.txt\n"
           "  tovrel add-space --check subtitles/*.srt\n";
}

} // namespace cli
