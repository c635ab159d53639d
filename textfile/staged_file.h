#pragma once

#include "export_file.h"
#include "folder.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

// A file written in two steps, so that several can be written all or nothing
// and a text of any length can go out without being held whole: prepare()
// finds what the name stands for and opens where the bytes go, write() takes
// them as they come, finish() makes them durable, and commit() puts them in
// place. Until commit() nothing the name stands for has changed, and a
// StagedFile dropped before it leaves nothing behind.
// The target's folder is held open from prepare() on, and everything after
// goes through it: the new file is made in it, renamed in it and the folder
// synced, never by a path that a folder swapped for a link meanwhile would
// lead elsewhere.
// The bytes go to a new file beside the target, private from its creation and
// given the old file's owner, group, mode and extended attributes (its ACL
// among them) before the first byte, which commit() renames over the target;
// set-user-ID and set-group-ID bits, which the kernel takes from a file as it
// is written, are given again after the last byte (written()).
// Where no new file can take the name (the folder is closed to the user, or
// keeps its entries by chattr +a or +i, a sticky folder keeps another's
// name, the file is mounted on its own), where the new file could not be
// given all the old one has (another user's file in a folder shared through
// a group), and for a file with several hard links, they wait in an unnamed
// file elsewhere and commit() rewrites the target in place, its room
// reserved first; an I/O error part way then leaves it incomplete
// (partly_written). A file that is append-only or immutable is refused by
// prepare(), and so is a set-user-ID or set-group-ID file that would be
// rewritten in place by someone other than its owner, which would lose the
// bits. A FIFO, device or socket is written into as the bytes come, when
// asked to (NotRegular).
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // A path as the system gives it, raw bytes; messages name it as `shown`.
    // On failure the result says why and nothing was made.
    ExportResult prepare(const std::string& path, std::u16string_view shown,
                         std::string_view code_page, NotRegular not_regular);
    // The same for the entry `name` of a folder held open (a file found by
    // walking a folder), which is never followed when it is a link: a
    // FIFO, device, socket or link there is refused.
    ExportResult prepare_in(std::shared_ptr<const Folder> folder, const std::string& name,
                            std::u16string_view shown, std::string_view code_page);
    // 0 or an errno value.
    int write(std::string_view bytes);
    // After the last write(): the new file gets back the set-user-ID and
    // set-group-ID bits the writes took away. finish() does it when it has
    // not been done.
    ExportResult written();
    // Everything written is on disk; still nothing in place.
    ExportResult finish();
    // The same for a caller that made the bytes durable itself, by syncing
    // the whole file system the new file is on (FileTransaction), after
    // written().
    ExportResult finish_synced();
    // The file system the new file is on (st_dev), while it waits to be
    // made durable by its caller; 0 for anything else.
    unsigned long long awaiting_sync_on() const {
        return mode_ == Mode::temporary && fd_ >= 0 ? folder_device_ : 0;
    }
    // For a file rewritten in place, reserves its room for the new content
    // now, after finish(), so that a caller replacing several files finds a
    // full disk before it replaces the first. It changes the file's time,
    // which abort() gives back.
    ExportResult reserve();
    // Puts the new content in place; after finish(). A new file renamed over
    // the target is made durable by syncing its folder, at once or, for many
    // files, by the caller once they are all in place (sync_folder() with
    // renamed_into()): a crash before that sync may lose the rename.
    enum class FolderSync { now, by_caller };
    ExportResult commit(FolderSync folder_sync = FolderSync::now);
    // The folder a commit() with FolderSync::by_caller renamed into, or null
    // when it renamed nothing.
    const std::shared_ptr<const Folder>& renamed_into() const { return renamed_into_; }
    // Forgets the new content: the temporary file goes.
    void abort();
    // For a caller that still holds every byte, when write() failed for want
    // of room beside the target (first_error): forgets the new file and
    // rewrites the target itself with the bytes, its room reserved first.
    ExportResult rewrite(std::string_view bytes, int first_error);

    // The bytes go straight into a FIFO, device or socket, as they come.
    bool writes_into_target() const { return mode_ == Mode::into_target; }
    // commit() rewrites the file itself rather than renaming a new one.
    bool rewrites_in_place() const { return mode_ == Mode::spooled; }

private:
    enum class Mode { none, temporary, spooled, into_target };
    ExportResult fail(int error, bool partly_written = false) const;
    ExportResult fail(ExportResult::Failure failure, bool partly_written = false) const;
    ExportResult ready() const;

    Mode mode_ = Mode::none;
    int fd_ = -1;
    long ticket_ = -1;                     // among the temporary files a signal removes
    std::shared_ptr<const Folder> folder_; // the target's, held open
    std::string temporary_;                // the new file's name in it
    std::string name_;                     // the target's name in it
    std::u16string shown_;
    std::string code_page_;
    unsigned long long device_ = 0, inode_ = 0;
    unsigned long long folder_device_ = 0; // where the new file is made
    mode_t file_mode_ = 0;                 // what the target's mode was
    uid_t owner_ = 0;                      // and its owner
    bool exists_ = false;
    bool reserved_ = false;
    bool settled_ = false; // written() was done
    // The target's time before and after reserve().
    timespec modified_{};
    timespec reserved_at_{};
    std::shared_ptr<const Folder> renamed_into_;
};

// Makes the renames into a folder held open durable; a failure is no failure
// to save, as the files are in place by then.
void sync_folder(const Folder& folder);
