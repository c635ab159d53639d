/*
 * Holds folders open as shared descriptors and opens single entries of a held folder by name, so a
 * path is resolved once and never again.
 */
#include "folder.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

Folder::~Folder() {
    if (fd_ >= 0)
        close(fd_);
}

std::shared_ptr<const Folder> Folder::open(const std::string& path) {
    const int fd =
        ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    return fd < 0 ? nullptr : std::make_shared<const Folder>(fd);
}

std::shared_ptr<const Folder> Folder::open_inside(const std::string& name) const {
    // open_entry adds O_CLOEXEC, so it is not passed here.
    const int fd = open_entry(fd_, name, O_RDONLY | O_DIRECTORY | O_NOCTTY);
    return fd < 0 ? nullptr : std::make_shared<const Folder>(fd);
}

int open_entry(int folder, const std::string& name, int flags, mode_t mode) {
    flags |= O_CLOEXEC | O_NOFOLLOW;
    // Only a plain name of one entry is opened: a slash, "." or ".." would reach outside this
    // folder, and O_NOFOLLOW makes a link fail.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    return openat(folder, name.c_str(), flags, mode);
}
