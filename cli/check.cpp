#include "diff.h"
#include "encodings.h"
#include "jobs.h"
#include "modes.h"
#include "transforms.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <unistd.h>

namespace cli {

// --check and --diff: every input is looked at, whatever an earlier one was.
int check(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    // Colour on a terminal, unless NO_COLOR (any value but empty) asks for
    // none; --color=always and never outrank NO_COLOR, as its convention says.
    const char* no_color = std::getenv("NO_COLOR");
    const bool color =
        a.color == Color::always ||
        (a.color == Color::automatic && ::isatty(STDOUT_FILENO) && !(no_color && *no_color));
    // Each file is read and compared on its own; the verdicts are said in the
    // order of the files. A diff needs both texts until it is printed, so
    // they are kept only for a file that differs, and only for --diff.
    struct Verdict {
        Failure failure;
        std::u16string text;
        std::u16string done;
        std::optional<Place> place;
    };
    std::vector<Verdict> verdicts(inputs.size());
    const auto judge = [&](std::size_t i) {
        Verdict& v = verdicts[i];
        if (inputs[i].unopened.code != exit_ok) {
            v.failure = inputs[i].unopened;
            return;
        }
        if (const Failure f = decode_whole(a, inputs[i], v.text); f.code != exit_ok) {
            v.failure = f;
            return;
        }
        v.done = transform_text(a, v.text);
        if (a.line_breaks != LineBreaks::keep) {
            std::u16string broken;
            convert_line_breaks(a.line_breaks, std::u16string_view(v.done), broken);
            v.done = std::move(broken);
        }
        // A byte-order mark is part of the first line the diff shows, as
        // patch finds it in the file, and as what would be written has it
        // or not.
        if (a.diff && inputs[i].byte_order_mark)
            v.text.insert(v.text.begin(), u'\ufeff');
        if (a.diff && output_for(a, to, inputs[i]).byte_order_mark)
            v.done.insert(v.done.begin(), u'\ufeff');
        Place place;
        if (first_difference(v.text, v.done, place))
            v.place = place;
        if (!v.place || !a.diff || a.quiet) {
            v.text = std::u16string();
            v.done = std::u16string();
        }
    };
    int code = exit_ok;
    int output_error = 0;
    const auto say_verdict = [&](std::size_t i, std::string&) {
        Verdict v = std::move(verdicts[i]);
        verdicts[i] = Verdict{};
        if (v.failure.code != exit_ok) {
            fail(v.failure);
            code = std::max(code, v.failure.code); // the worst
            return true;
        }
        if (!v.place)
            return true;
        code = code == exit_ok ? exit_check_failed : code;
        if (a.quiet)
            return true;
        const Input& input = inputs[i];
        const std::string name =
            a.diff && input.name == standard_input ? std::string("-") : input.name;
        if (a.diff)
            unified_diff(v.text, v.done, name, color, [&output_error](std::string_view bytes) {
                write_all(STDOUT_FILENO, bytes, output_error);
                return output_error == 0;
            });
        else
            write_all(STDOUT_FILENO,
                      name + ":" + std::to_string(v.place->line) + ":" +
                          std::to_string(v.place->column) + ": not as " +
                          command_name(a.transform) + " would leave it.\n",
                      output_error);
        if (output_error != 0) {
            code = fail(write_failure("standard output", output_error));
            return false;
        }
        return true;
    };
    // Without a diff a file looked at holds nothing but its verdict.
    in_order(inputs.size(), jobs_for(a), judge, say_verdict, a.diff ? 0 : inputs.size());
    return code;
}

} // namespace cli
