#include "filter.h"
#include "modes.h"
#include "outputs.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Standard output that is a regular file, written from its end, can be cut
// back to where it was when an error comes up halfway; anything else (a pipe,
// a terminal) cannot take back what it was given.
struct Undo {
    bool possible = false;
    off_t start = 0;
};

Undo undo_point() {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at < 0 || at != info.st_size)
        return {};
    return {true, at};
}

int undo_and_fail(const Undo& undo, const Failure& f) {
    if (undo.possible && ::ftruncate(STDOUT_FILENO, undo.start) == 0)
        ::lseek(STDOUT_FILENO, undo.start, SEEK_SET);
    return fail(f);
}

} // namespace

// A filter streams: to a pipe, a terminal or a socket each piece goes out as
// soon as its input has come, and an error later ends the output where it is,
// with its message and exit status. Standard output that is a regular file
// is cut back to where it was on an error, so that it holds all or nothing.
int to_standard_output(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    for (const Input& input : inputs) {
        if (input.is_standard_output())
            return fail({exit_usage, input.name + " is standard output too: it would be read "
                                                  "while it is written; -o or --in-place "
                                                  "write it safely."});
    }
    const Undo undo = undo_point();
    struct stat info {};
    const bool live = ::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode);
    if (live || undo.possible) {
        Writer writer(a, descriptor_sink(STDOUT_FILENO), "standard output", live);
        if (const Failure f = stream_all(a, to, inputs, writer); f.code != exit_ok)
            return undo_and_fail(undo, said_of_output(f, writer.sent() && !undo.possible));
        return exit_ok;
    }
    // A file written from elsewhere than its end (1<> in the shell) cannot
    // be cut back: the output waits in an unnamed file until it is whole.
    std::string spool_name;
    int error = 0;
    const int spool = unnamed_file(spool_name, error);
    if (spool < 0)
        return fail(write_failure(spool_name, error));
    Writer writer(a, descriptor_sink(spool), spool_name, false);
    Failure f = said_of_output(stream_all(a, to, inputs, writer), false);
    std::string block(1 << 16, '\0');
    for (off_t at = 0; f.code == exit_ok;) {
        const ssize_t n = ::pread(spool, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                f = write_failure(spool_name, errno);
            break;
        }
        int error = 0;
        write_all(STDOUT_FILENO, std::string_view(block.data(), static_cast<std::size_t>(n)),
                  error);
        if (error != 0)
            f = write_failure("standard output", error);
        at += n;
    }
    ::close(spool);
    return f.code == exit_ok ? exit_ok : fail(f);
}

} // namespace cli
