#pragma once

#include <optional>

namespace cli {

// The command line, for tovrel's main() to call before any window toolkit
// starts: the exit status when the arguments ask for a command, nothing when
// they are for the windows. Reads standard input and writes standard output
// and standard error itself.
std::optional<int> run_command_line(int argc, char* argv[]);

} // namespace cli
