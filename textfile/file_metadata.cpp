#include "file_metadata.h"
#include "folder.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Names of extended attributes as the system lists them, each ended by NUL;
// false when they cannot be listed (a file system without them has none).
template <typename List> bool attribute_names(List list, std::string& names) {
    for (;;) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        names.resize(static_cast<std::size_t>(size));
        if (size == 0) // none, as nearly every file
            return true;
        const ssize_t got = list(names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) // grew between the two calls: ask again
            return false;
    }
}

template <typename Get> bool attribute_value(Get get, std::string& value) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = get(value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

std::vector<std::string> split(std::string_view names) {
    std::vector<std::string> list;
    while (!names.empty()) {
        const std::size_t end = names.find('\0');
        if (end != 0)
            list.emplace_back(names.substr(0, end));
        names.remove_prefix(end == std::string_view::npos ? names.size() : end + 1);
    }
    return list;
}

// The old file, reached through a descriptor, never again by its path: read
// where it may be read, or else through /proc as a path the system leaves
// to no one.
class OldFile {
public:
    OldFile(int folder, const std::string& name) {
        fd_ = open_entry(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd_ < 0 && (errno == EACCES || errno == EPERM)) {
            fd_ = open_entry(folder, name, O_PATH);
            if (fd_ >= 0)
                path_ = "/proc/self/fd/" + std::to_string(fd_);
        }
    }
    ~OldFile() {
        if (fd_ >= 0)
            close(fd_);
    }
    OldFile(const OldFile&) = delete;
    OldFile& operator=(const OldFile&) = delete;

    int fd() const { return fd_; }
    ssize_t list(char* names, std::size_t size) const {
        return path_.empty() ? flistxattr(fd_, names, size) : listxattr(path_.c_str(), names, size);
    }
    ssize_t get(const char* name, char* value, std::size_t size) const {
        return path_.empty() ? fgetxattr(fd_, name, value, size)
                             : getxattr(path_.c_str(), name, value, size);
    }

private:
    int fd_ = -1;
    std::string path_;
};

// The new file ends up with the old file's attributes and no others: one
// given by the folder (an ACL inherited from its default ACL) that the old
// file does not have goes.
bool copy_attributes(int fd, const OldFile& old_file, bool& any) {
    std::string listed;
    if (!attribute_names([&](char* list, std::size_t size) { return old_file.list(list, size); },
                         listed))
        return false;
    std::string had;
    if (!attribute_names([&](char* list, std::size_t size) { return flistxattr(fd, list, size); },
                         had))
        return false;
    const std::vector<std::string> names = split(listed);
    any = !listed.empty() || !had.empty();
    bool all = true;
    for (const std::string& name : split(had)) {
        bool wanted = false;
        for (const std::string& old : names)
            wanted = wanted || old == name;
        if (!wanted && fremovexattr(fd, name.c_str()) != 0)
            all = false;
    }
    for (const std::string& name : names) {
        std::string value;
        if (!attribute_value(
                [&](char* v, std::size_t size) { return old_file.get(name.c_str(), v, size); },
                value)) {
            // One removed from the old file meanwhile needs no copy.
            all = all && errno == ENODATA;
            continue;
        }
        if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0)
            continue;
        // One the user may not set may be there already, as the system
        // gave it (a security label, say): then it is kept all the same.
        std::string now;
        if (!attribute_value(
                [&](char* v, std::size_t size) { return fgetxattr(fd, name.c_str(), v, size); },
                now) ||
            now != value)
            all = false;
    }
    return all;
}

} // namespace

int take_over_metadata(int fd, int folder, const std::string& name, const struct stat& status,
                       bool& all_kept) {
    const OldFile old_file(folder, name);
    struct stat now {};
    if (old_file.fd() < 0)
        return errno;
    // Another file took the name meanwhile: it is not the one whose
    // attributes were meant.
    if (fstat(old_file.fd(), &now) != 0)
        return errno;
    if (now.st_dev != status.st_dev || now.st_ino != status.st_ino)
        return EAGAIN;
    if (fstat(fd, &now) != 0)
        return errno;
    // Only root may give a file away; anyone else keeps at least the group,
    // when they belong to it. A new file that has both already (nearly
    // always: the user's own file) is left as it is.
    const bool given = now.st_uid != status.st_uid || now.st_gid != status.st_gid;
    if (given && fchown(fd, status.st_uid, status.st_gid) != 0)
        (void)fchown(fd, static_cast<uid_t>(-1), status.st_gid);
    // After fchown, which clears set-user-ID and set-group-ID; before any
    // attribute, so that an ACL then sets the group's bits as it had them.
    if (fchmod(fd, status.st_mode & 07777) != 0)
        return errno;
    bool attributes = false;
    all_kept = copy_attributes(fd, old_file, attributes);
    // Looked at again where a change of owner, an attribute (an ACL sets
    // the group's bits) or the system (which drops set-group-ID for a user
    // outside the group) may have left it otherwise.
    if (given || attributes || (status.st_mode & 07000) != 0) {
        if (fstat(fd, &now) != 0)
            return errno;
        all_kept = all_kept && now.st_uid == status.st_uid && now.st_gid == status.st_gid &&
                   (now.st_mode & 07777) == (status.st_mode & 07777);
    }
    return 0;
}

FileFlags file_flags(int folder, const std::string& name) {
    struct statx info {};
    constexpr unsigned both = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if (statx(folder, name.c_str(),
              AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | (name.empty() ? AT_EMPTY_PATH : 0), 0,
              &info) == 0 &&
        (info.stx_attributes_mask & both) == both)
        return {(info.stx_attributes & STATX_ATTR_APPEND) != 0,
                (info.stx_attributes & STATX_ATTR_IMMUTABLE) != 0};
    // A file system that does not report them to statx may still keep them.
    const int fd = name.empty() ? fcntl(folder, F_DUPFD_CLOEXEC, 0)
                                : open_entry(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    int flags = 0;
    const bool got = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    if (!got)
        return {};
    return {(flags & FS_APPEND_FL) != 0, (flags & FS_IMMUTABLE_FL) != 0};
}

bool keep_special_bits(int fd, mode_t mode) {
    mode &= 07777;
    if ((mode & (S_ISUID | S_ISGID)) == 0)
        return true;
    struct stat now {};
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_mode & 07777) == mode)
        return true;
    return fchmod(fd, mode) == 0 && fstat(fd, &now) == 0 && (now.st_mode & 07777) == mode;
}
