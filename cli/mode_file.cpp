#include "filter.h"
#include "modes.h"
#include "outputs.h"
#include "staged_file.h"
#include "temporary_files.h"

#include <unistd.h>

namespace cli {

// -o: a regular file is replaced only once the whole text is on disk; a FIFO,
// a device or a socket is written into as the text comes, as a shell
// redirection would, and so is standard output named by a path.
int to_file(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    if (is_standard_output(a.output))
        return to_standard_output(a, to, inputs);
    if (const int held = descriptor_named(a.output); held >= 0) {
        Writer writer(a, descriptor_sink(held), a.output, true);
        const Failure f = stream_all(a, to, inputs, writer);
        ::close(held);
        return f.code == exit_ok ? exit_ok : fail(said_of_output(f, writer.sent()));
    }
    StagedFile staged;
    const ExportResult prepared =
        staged.prepare(a.output, shown_name(a.output), "UTF-8", NotRegular::write_into);
    if (prepared.status != ExportResult::Status::written)
        return fail({exit_write_failed, to_utf8(prepared.error)});
    Writer writer(
        a, [&staged](std::string_view bytes) { return staged.write(bytes); }, a.output,
        staged.writes_into_target());
    if (const Failure f = stream_all(a, to, inputs, writer); f.code != exit_ok)
        return fail(said_of_output(f, staged.writes_into_target() && writer.sent()));
    ExportResult r = staged.finish();
    // A file rewritten in place (a hard link) must not be left half written.
    const SignalsHeld held;
    if (r.status == ExportResult::Status::written)
        r = staged.commit();
    if (r.status != ExportResult::Status::written)
        return fail({exit_write_failed, to_utf8(r.error)});
    return exit_ok;
}

} // namespace cli
