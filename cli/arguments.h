#pragma once

#include "export_file.h"
#include "join.h"
#include "separator.h"

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// What the command line exits with; the help text and the man page list them.
enum ExitCode : int {
    exit_ok = 0,
    exit_check_failed = 1, // --check: the text is not as the transform would leave it
    exit_usage = 2,        // the arguments make no sense, or name an unknown encoding
    exit_unreadable = 3,   // an input is missing, unreadable or a folder
    exit_invalid = 4,      // an input is not text in its encoding
    exit_unwritable = 5,   // the output encoding has no bytes for some characters
    exit_write_failed = 6, // the output cannot be written
};

enum class Transform { add_space, remove_space, join };

// The command's own name, as it is typed.
const char* command_name(Transform t);
enum class LineBreaks { keep, crlf, lf };
enum class Color { automatic, always, never };

struct Arguments {
    enum class Action { run, help, version };
    Action action = Action::run;
    Transform transform = Transform::add_space;
    Separator separator = Separator::space; // --separator: what add-space puts, remove-space takes
    JoinOptions join;                       // join's --latin and --lines
    std::vector<std::string> files;         // "-" is standard input; none means it too
    std::string output;                     // -o; empty: standard output
    bool in_place = false;
    bool check = false;
    bool diff = false;                 // --diff: show the change as a unified diff, write nothing
    bool quiet = false;                // -q: --check and --diff say nothing, only exit
    Color color = Color::automatic;    // --diff's colour
    bool recursive = false;            // -r: folders among the files are walked
    std::vector<std::string> includes; // --include: globs of the files a walk takes
    bool verbose = false;              // --verbose: a walk names what it skips
    std::string files0_from;           // --files0-from: NUL-separated names; "-" standard input
    std::string from;                  // empty: detect
    std::string to; // empty: each input's own encoding; "locale" resolved by the caller
    LineBreaks line_breaks = LineBreaks::keep;
    Unrepresentable unwritable = Unrepresentable::refuse;
    unsigned jobs = 0; // --jobs; 0: one for each core
};

struct ParsedArguments {
    bool ok = false;
    Arguments arguments;
    std::string error; // when not ok: one sentence
};

// Whether something of this name is on the disk: a file, a folder, a link.
bool name_exists(const std::string& name);

// Whether the arguments ask for the command line at all: a command anywhere
// before "--", --help / --version or one of the command line's options
// first, or a first word that names nothing on the disk and has neither "/"
// nor "." in it, as a mistyped command has not. Anything else (nothing, the
// toolkit's own options such as -platform, a file's name first or after
// "--") is for the windows.
bool wants_command_line(const std::vector<std::string>& arguments,
                        bool (*exists)(const std::string&) = name_exists);

// The arguments of the windows, apart: the toolkit's, and the names of files
// to open, which are the first argument when it is a word, and every one
// after "--"; the toolkit never sees those, so that a file named like one of
// its options stays a file.
struct WindowsArguments {
    std::vector<std::string> toolkit;
    std::vector<std::string> files;
};
WindowsArguments windows_arguments(const std::vector<std::string>& arguments);

// Parses the arguments after the program's name.
ParsedArguments parse_arguments(const std::vector<std::string>& arguments);

std::string help_text();

} // namespace cli
