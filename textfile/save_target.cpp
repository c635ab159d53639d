#include "save_target.h"
#include "export_messages.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

// The kernel's own rule for links in shared folders such as /tmp, applied to
// the links the writer follows itself: a link in a sticky folder that anyone
// may write is followed only by its owner, or when the folder's owner made
// it. Anyone else could have put it there to aim the save elsewhere.
bool protected_link(const std::string& link, const struct stat& link_status) {
    const std::string directory = directory_of(link);
    struct stat folder;
    if (stat(directory.empty() ? "." : directory.c_str(), &folder) != 0)
        return false;
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
           link_status.st_uid != geteuid() && link_status.st_uid != folder.st_uid;
}

} // namespace

ExportResult save_failure(std::u16string_view name, std::string_view code_page,
                          ExportResult::Failure failure, int error, bool partly_written) {
    ExportResult r;
    r.status = ExportResult::Status::failed;
    r.failure = failure;
    r.system_error = error;
    r.code_page = code_page;
    r.name = name;
    r.partly_written = partly_written;
    r.error = failure_message(r, name, Language::english);
    return r;
}

ExportResult save_failure(std::u16string_view name, std::string_view code_page, int error,
                          bool partly_written) {
    return save_failure(name, code_page, ExportResult::Failure::system, error, partly_written);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links to the entry the name finally stands for, so that
// the link itself survives the replace. Sets error to 0 or an errno value.
Outcome find_target(std::string path, Target& target, int& error) {
    error = 0;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            error = errno;
            if (error != ENOENT)
                return Outcome::failed;
            error = 0;
            target = {path, false, {}};
            return Outcome::done;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = {path, true, st};
            return Outcome::done;
        }
        if (protected_link(path, st))
            return Outcome::protected_link;
        std::string link(256, '\0');
        for (;;) {
            const ssize_t n = readlink(path.c_str(), link.data(), link.size());
            if (n < 0) {
                error = errno;
                return Outcome::failed;
            }
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        path = link.starts_with('/') ? link : directory_of(path) + link;
    }
    error = ELOOP;
    return Outcome::failed;
}

namespace {

// The process never changes its user, and the rules ask for every file.
uid_t effective_user() {
    static const uid_t user = geteuid();
    return user;
}

} // namespace

// The kernel's rule for regular files and FIFOs in shared folders such as
// /tmp (protected_regular): one that another user put there, owned by neither
// the user nor the folder's owner, is not opened by a program that would
// create the name. Anyone may plant such a file to be handed what the user
// meant for a file of their own.
bool protected_file(const struct stat& folder, const struct stat& status) {
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
           status.st_uid != effective_user() && status.st_uid != folder.st_uid;
}

bool sticky_name_kept(const struct stat& folder, const struct stat& status) {
    return effective_user() != 0 && (folder.st_mode & S_ISVTX) &&
           status.st_uid != effective_user() && folder.st_uid != effective_user();
}

bool mounted_on_its_own(int folder, const std::string& name, const struct stat& folder_status,
                        const struct stat& status) {
    if (status.st_dev != folder_status.st_dev)
        return true;
    // A file mounted from the same file system has the device of its
    // folder; the kernel marks it as a mount's root (Linux 5.8 on).
    struct statx info {};
    return statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, 0, &info) == 0 &&
           (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// Opens a FIFO, device or socket to write into, as a shell redirection would.
int open_into(const std::string& path, const struct stat& status) {
    if (!S_ISSOCK(status.st_mode))
        return open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Where the file may be written but no new file can take its name: the
// folder is closed to the user, a sticky folder keeps another's name, or the
// disk has no room for a second copy.
bool worth_rewriting_in_place(int error) {
    return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT;
}
