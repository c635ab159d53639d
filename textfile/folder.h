#pragma once

#include <memory>
#include <string>

#include <sys/types.h>

// A folder held open. What was found in it is reached through it, never again
// by its path: a folder on that path swapped for a link meanwhile (by anyone
// who may write in the folder above it) would lead somewhere else entirely.
class Folder {
public:
    explicit Folder(int fd) : fd_(fd) {}
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int fd() const { return fd_; }

    // The folder a path names, links followed as for any name the user
    // gave ("" is the current one); null with errno on failure.
    static std::shared_ptr<const Folder> open(const std::string& path);
    // The folder `name` in this one, never through a link; null with errno
    // (ENOTDIR or ELOOP for a link) on failure.
    std::shared_ptr<const Folder> open_inside(const std::string& name) const;

private:
    int fd_;
};

// Opens the entry `name` of a folder, never through a link (ELOOP). The name
// is one part, never "." or "..", so O_NOFOLLOW alone keeps it inside the
// folder: openat2's RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS would add nothing
// for it. -1 with errno on failure.
int open_entry(int folder, const std::string& name, int flags, mode_t mode = 0);
