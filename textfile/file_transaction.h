#pragma once

#include "export_file.h"
#include "staged_file.h"
#include "temporary_files.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Several files replaced as one, all or nothing: each new content is staged
// on its own (a StagedFile, on any thread, beside the others) and made
// durable, every fault of every file is found, and only then do they take
// their places; a transaction dropped before commit() leaves every file as
// it was and no temporary file behind.
class FileTransaction {
public:
    explicit FileTransaction(std::size_t count)
        : files_(count), unchanged_(count), announced_(count) {}

    StagedFile& operator[](std::size_t i) { return files_[i]; }
    std::size_t size() const { return files_.size(); }

    // The file's result is the file as it is: it is not rewritten, so that
    // its time, inode and links stay as they were.
    void leave_alone(std::size_t i) {
        files_[i].abort();
        unchanged_[i] = true;
    }
    bool left_alone(std::size_t i) const { return unchanged_[i] != 0; }

    // Before file i is staged: the file system it is on (st_dev) and a
    // descriptor on it (its input's) that was opened before anything of the
    // transaction was written there. Any thread; see make_durable().
    void on_file_system(std::size_t i, unsigned long long device, int fd);

    // Staged file i, written (and written() told) but not yet finished,
    // made durable and closed
    // (any thread, once every file is staged). A file system that holds
    // many of the staged files, that is known to keep what it syncs and
    // whose sync reports an error in writing back any file (Linux 5.8 on)
    // is synced whole, once, by the first file to get there; every other
    // file is synced on its own.
    ExportResult make_durable(std::size_t i);

    // Once every other check is done, just before the first file takes its
    // place: the room of each file to be rewritten in place is reserved, so
    // that a full disk is found before a file is replaced. Reserving sets
    // the file's time, so it comes after any look at the files. The first
    // failure, if any.
    ExportResult reserve();

    // Forgets every new content: the temporary files go.
    void abort() { files_.clear(); }

    // New files take their names first, as each is done at once; rewriting
    // in place, which an I/O error can stop part way, comes last. Every new
    // file is on disk already: each folder renamed into is synced once,
    // after the last rename into it, instead of once for every file, by
    // `sync_folders` (which is handed each folder once and may sync them
    // side by side); so it is before any file is rewritten in place, and
    // before a failure is returned. From the first rename until the
    // transaction ends, Ctrl+C and the like wait.
    struct Committed {
        ExportResult failed;              // written: every file is in place
        std::vector<std::u16string> done; // the files put in place before a failure
    };
    using SyncFolders =
        std::function<void(const std::vector<std::shared_ptr<const Folder>>& folders)>;
    Committed commit(const SyncFolders& sync_folders);

    FileTransaction(const FileTransaction&) = delete;
    FileTransaction& operator=(const FileTransaction&) = delete;
    ~FileTransaction();

private:
    struct FileSystem {
        unsigned long long device = 0;
        int fd = -1;           // opened before any staged file there was written
        std::size_t files = 0; // staged there, found once all are
        bool synced = false;   // whole, once
        int error = 0;
    };
    FileSystem* whole_sync_for(std::size_t i);

    std::vector<StagedFile> files_;
    // Bytes, not bools: each job sets its own file's.
    std::vector<unsigned char> unchanged_;
    std::mutex file_systems_lock_;
    std::vector<FileSystem> file_systems_;
    bool counted_ = false;
    std::vector<unsigned long long> devices_; // where each file waits for its sync
    // Where each file was said to be before it was staged: a new file made
    // elsewhere (beside a file mounted on its own) is synced on its own.
    std::vector<unsigned long long> announced_;
    std::optional<SignalsHeld> held_;
};
