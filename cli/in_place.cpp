#include "export_file.h"
#include "file_transaction.h"
#include "filter.h"
#include "jobs.h"
#include "modes.h"
#include "outputs.h"
#include "staged_file.h"
#include "temporary_files.h"
#include "walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

std::string listed(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& name : names)
        s += (s.empty() ? "" : ", ") + name;
    return s;
}

// Whether a file's result is the file as it is, byte for byte: compared as
// the result is written, against the file read again beside it. Such a file
// is not rewritten, so that its time, inode and links stay as they were.
class SameAsInput {
public:
    explicit SameAsInput(int fd) : fd_(fd) {}

    void compare(std::string_view bytes) {
        char buffer[1 << 16];
        while (same_ && !bytes.empty()) {
            const ssize_t n = ::pread(fd_, buffer, std::min(bytes.size(), sizeof buffer), at_);
            if (n < 0 && errno == EINTR)
                continue;
            const auto count = static_cast<std::size_t>(n);
            if (n <= 0 || std::memcmp(buffer, bytes.data(), count) != 0) {
                same_ = false;
                return;
            }
            at_ += n;
            bytes.remove_prefix(count);
        }
    }

    // The whole result is the whole file.
    bool same() const {
        struct stat info {};
        return same_ && ::fstat(fd_, &info) == 0 && info.st_size == at_;
    }

private:
    int fd_;
    off_t at_ = 0;
    bool same_ = true;
};

} // namespace

// --in-place in two phases. First every result is written to a new file of
// its own beside its input (or, where none can be made there, to an unnamed
// one elsewhere) and made durable, and every fault of every input is found
// and said; only when there is none do the new files take their names, and
// then the inputs that must be rewritten in place are rewritten.
int in_place(const Arguments& a, const std::string& to, const FoundFiles& named) {
    const std::vector<std::string>& files = named.files;
    std::vector<Input> inputs(files.size());
    FileTransaction staged(inputs.size());
    std::optional<Failure> first;
    std::vector<Failure> problems;
    const auto problem = [&](const Failure& f) {
        problems.push_back(f);
        if (!first)
            first = f;
    };
    // Each file is staged on its own, beside the others; what went wrong is
    // gathered in the order of the files.
    std::vector<Failure> outcomes(inputs.size());
    // Each job opens the files it works on. A file that cannot be opened
    // is said alone, as if the files had all been opened first: in the
    // order of the files, before what went wrong in any other.
    std::vector<Failure> unopened(inputs.size());
    const auto stage = [&](std::size_t i) {
        Input& input = inputs[i];
        // A FIFO is refused below, without waiting for a writer first.
        if (Failure f = input.open(files[i], textfile::FifoWriter::dont_wait, named.links(i),
                                   named.folder_fd(i));
            f.code != exit_ok) {
            unopened[i] = f;
            return;
        }
        const auto found = [&outcomes, i](const Failure& f) { outcomes[i] = f; };
        staged.on_file_system(i, input.device(), input.descriptor());
        // A file -r found is reached through its folder, held open since
        // the walk: never again by its path, which a folder swapped for a
        // link meanwhile would lead elsewhere.
        const ExportResult prepared =
            named.folders[i] ? staged[i].prepare_in(named.folders[i], entry_name(input.name),
                                                    shown_name(input.name), "UTF-8")
                             : staged[i].prepare(input.name, shown_name(input.name), "UTF-8",
                                                 NotRegular::refuse);
        if (prepared.failure == ExportResult::Failure::not_regular_file) {
            found({exit_write_failed,
                   "Cannot rewrite " + input.name + " in place: it is not a regular file."});
            return;
        }
        if (prepared.status != ExportResult::Status::written) {
            found({exit_write_failed, to_utf8(prepared.error)});
            return;
        }
        StagedFile& file = staged[i];
        SameAsInput same(input.descriptor());
        Writer writer(
            a,
            [&file, &same](std::string_view bytes) {
                same.compare(bytes);
                return file.write(bytes);
            },
            input.name, false);
        std::optional<OutputEncoding> out;
        if (!a.to.empty())
            out = output_encoding(to, false);
        Failure f = stream(a, to, input, out, true, writer, input.name + ": ");
        f.refused_at.reset(); // no file is rewritten, which is said below
        if (f.code == exit_ok)
            f = writer.end_output();
        // Before any file system is synced whole, with the mode it ends with.
        if (f.code == exit_ok)
            if (const ExportResult r = file.written(); r.status != ExportResult::Status::written)
                f = {exit_write_failed, to_utf8(r.error)};
        if (f.code != exit_ok)
            found(f);
        else if (same.same())
            staged.leave_alone(i);
    };
    // Every file is written before the first is synced. On a journalling
    // file system the sync of a new file waits for a commit of the journal:
    // each file synced as soon as it was written had a commit of its own, and
    // two jobs waited for the disk in turn. Synced after all are written, a
    // file system that holds many of them is synced whole, once: a thousand
    // files' syncs each still ended in a flush of the disk's cache.
    const auto sync = [&](std::size_t i) {
        if (staged.left_alone(i))
            return;
        if (const ExportResult r = staged.make_durable(i);
            r.status != ExportResult::Status::written)
            outcomes[i] = {exit_write_failed, to_utf8(r.error)};
    };
    const auto give_up = [&] {
        staged.abort();
        for (std::size_t i = 0; i + 1 < problems.size(); ++i)
            say(problems[i].code, problems[i].message);
        return say(first->code, problems.back().message + " No file was rewritten.");
    };
    // A staged file holds no text, so no thread need wait for a slow file
    // before it to go on to the next. What the files say waits until none
    // turned out to be unopenable or named twice, which are said alone.
    std::string sayings;
    in_order(
        inputs.size(), jobs_for(a),
        [&](std::size_t i) {
            // With one job the work is done on this thread, which says
            // what it says at once unless told otherwise.
            if (said) {
                stage(i);
                return;
            }
            said = &sayings;
            stage(i);
            said = nullptr;
        },
        [&](std::size_t i, std::string& saying) {
            sayings += saying;
            saying.clear();
            if (outcomes[i].code != exit_ok)
                problem(outcomes[i]);
            return true;
        },
        inputs.size());
    std::vector<FileId> ids;
    for (const Input& input : inputs)
        ids.emplace_back(input.descriptor() >= 0 ? FileId{input.device(), input.inode()}
                                                 : FileId{0, 0});
    if (const std::optional<std::string> twice = same_file_twice(files, ids)) {
        staged.abort();
        return say(exit_usage, *twice);
    }
    for (const Failure& f : unopened)
        if (f.code != exit_ok) {
            staged.abort();
            return fail(f);
        }
    int ignored = 0;
    write_all(STDERR_FILENO, sayings, ignored);
    if (first)
        return give_up();
    in_order(
        inputs.size(), jobs_for(a), sync,
        [&](std::size_t i, std::string&) {
            if (outcomes[i].code != exit_ok)
                problem(outcomes[i]);
            return true;
        },
        inputs.size());
    if (first)
        return give_up();
    // Last, once every file is on disk, each is looked at again: one that
    // another program wrote to meanwhile (a log that grew) or saved anew
    // under its name is not replaced, which would lose what it wrote. Looked
    // at any sooner, a file could still change while later ones are written
    // and synced. The jobs look side by side, and close the inputs, which
    // are closed before their files are replaced.
    std::vector<char> changed(inputs.size(), 0);
    in_order(
        inputs.size(), jobs_for(a),
        [&](std::size_t i) {
            changed[i] = !staged.left_alone(i) && inputs[i].changed_since_opened();
            inputs[i].close();
        },
        [&](std::size_t i, std::string&) {
            if (changed[i])
                problem({exit_write_failed, "Cannot rewrite " + inputs[i].name +
                                                " in place: it changed while it was read."});
            return true;
        },
        inputs.size());
    // Then the room of each file to be rewritten in place is reserved.
    if (!first)
        if (const ExportResult r = staged.reserve(); r.status != ExportResult::Status::written)
            problem({exit_write_failed, to_utf8(r.error)});
    if (first)
        return give_up();
    inputs.clear();
    // Each folder renamed into is synced once, the folders side by side.
    const FileTransaction::Committed committed =
        staged.commit([&a](const std::vector<std::shared_ptr<const Folder>>& folders) {
            in_order(
                folders.size(), jobs_for(a), [&](std::size_t i) { sync_folder(*folders[i]); },
                [](std::size_t, std::string&) { return true; }, folders.size());
        });
    if (committed.failed.status != ExportResult::Status::written) {
        std::vector<std::string> done;
        for (const std::u16string& name : committed.done)
            done.push_back(to_utf8(name));
        std::string message = to_utf8(committed.failed.error);
        message += done.empty() ? " No other file was rewritten."
                                : " Rewritten before it: " + listed(done) + ".";
        return fail({exit_write_failed, message});
    }
    return exit_ok;
}

} // namespace cli
