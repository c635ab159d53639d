#include "command.h"

#include "arguments.h"
#include "decode.h"
#include "encodings.h"
#include "export_file.h"
#include "inputs.h"
#include "jobs.h"
#include "messages.h"
#include "modes.h"
#include "temporary_files.h"
#include "unicode.h"
#include "vector_path.h"
#include "version.h"
#include "walk.h"
#include "wide_path.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

// The command line as a pipeline of parts, each in a file of its own: the
// arguments (arguments.cpp) and the files they name (walk.cpp) give the
// inputs (inputs.cpp), which are opened in turn and cut into pieces as they
// are read (pieces.cpp); the filter (filter.cpp) transforms each piece and
// hands it to an output (outputs.cpp), which writes it in its encoding
// (encodings.cpp). Where the output goes is each mode's to decide (modes.h):
// standard output (mode_stream.cpp), -o (mode_file.cpp), --in-place
// (in_place.cpp), --check and --diff (check.cpp). The job runner (jobs.cpp)
// works on several files at once, and messages.cpp says what happened in the
// order of the files. Here the arguments are parsed and the mode chosen.

namespace cli {

std::optional<int> run_command_line(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (!wants_command_line(arguments))
        return std::nullopt;
    remove_temporary_files_on_signals();
    keep_freed_memory();
    // The tests hold the baseline vector paths to the same output too.
    if (const char* v = std::getenv("TOVREL_WIDE_PATH"); v && std::string_view(v) == "off") {
        allow_wide_vector_path(false);
        textfile::allow_wide_codecs(false);
    }
    const ParsedArguments parsed = parse_arguments(arguments);
    if (!parsed.ok)
        return say(exit_usage, parsed.error);
    const Arguments& a = parsed.arguments;
    int error = 0;
    if (a.action == Arguments::Action::help) {
        write_all(STDOUT_FILENO, help_text(), error);
        return error == 0 ? exit_ok : exit_write_failed;
    }
    if (a.action == Arguments::Action::version) {
        write_all(STDOUT_FILENO, "tovrel " TOVREL_VERSION "\n", error);
        return error == 0 ? exit_ok : exit_write_failed;
    }

    if (!a.from.empty() && a.from != "locale" && !detects(a) &&
        textfile::StreamDecoder(a.from).status() == textfile::DecodeResult::Status::unsupported)
        return say(exit_usage, "Unknown encoding '" + a.from + "' for --from.");
    const std::string to = a.to == "locale" ? locale_code_page() : a.to;
    if (!to.empty() && !can_encode_to(to))
        return say(exit_usage, "Unknown encoding '" + a.to + "' for --to.");

    // What ICU tells (the encodings --from auto finds; the characters, as
    // readers see them, that an output encoding cannot write, and their
    // names) comes from a module. Without it the text would come out
    // otherwise than the full install writes it, so a command that may need
    // it fails before it writes anything. --from auto loads it now; an
    // output encoding that lacks some characters needs it only if the text
    // holds one, so its file is only looked for, and ICU stays unloaded
    // for the text that needs none.
    const bool detecting = detects(a);
    const bool encoding = !to.empty() && !a.check && !a.diff && !writes_every_character(to);
    const std::string missing = detecting  ? textfile::unicode_unavailable()
                                : encoding ? textfile::unicode_module_missing()
                                           : std::string();
    if (!missing.empty())
        return say(exit_no_module, (detecting ? "--from auto" : "--to " + a.to) +
                                       " needs tovrel's Unicode module, which cannot be "
                                       "loaded: " +
                                       missing + ". Nothing was written.");

    const FoundFiles found =
        find_files(a, [](std::string_view sentence) { say(exit_ok, sentence); });
    if (found.code != exit_ok)
        return say(found.code, found.message);
    const std::vector<std::string>& files = found.files;
    if (a.in_place)
        return in_place(a, to, found);
    std::vector<Input> inputs(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Failure f = inputs[i].open(files[i], textfile::FifoWriter::wait, found.links(i),
                                         found.folder_fd(i));
        // --check and --diff look at every input, and say each that cannot
        // be read in its place among the others.
        if (f.code != exit_ok && (a.check || a.diff))
            inputs[i].unopened = f;
        else if (f.code != exit_ok)
            return fail(f);
    }
    if (a.check || a.diff)
        return check(a, to, inputs);
    if (!a.output.empty())
        return to_file(a, to, inputs);
    return to_standard_output(a, to, inputs);
}

} // namespace cli
