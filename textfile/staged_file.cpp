#include "staged_file.h"
#include "file_metadata.h"
#include "rewrite_in_place.h"
#include "save_target.h"
#include "temporary_files.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The last part of a path, as its folder names it.
std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether this process writing a set-user-ID or set-group-ID file would lose
// the bits for good: the kernel takes them from a file written without
// CAP_FSETID, and only the file's owner (or root) may give them back.
// Set-group-ID without the group's execute bit marks no program, and stays.
bool would_lose_special_bits(const struct stat& status) {
    const bool special =
        (status.st_mode & S_ISUID) || ((status.st_mode & S_ISGID) && (status.st_mode & S_IXGRP));
    return special && geteuid() != 0 && geteuid() != status.st_uid;
}

} // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept {
    *this = std::move(other);
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        abort();
        mode_ = std::exchange(other.mode_, Mode::none);
        fd_ = std::exchange(other.fd_, -1);
        ticket_ = std::exchange(other.ticket_, -1);
        folder_ = std::move(other.folder_);
        temporary_ = std::move(other.temporary_);
        name_ = std::move(other.name_);
        shown_ = std::move(other.shown_);
        code_page_ = std::move(other.code_page_);
        device_ = other.device_;
        inode_ = other.inode_;
        folder_device_ = other.folder_device_;
        file_mode_ = other.file_mode_;
        owner_ = other.owner_;
        exists_ = other.exists_;
        reserved_ = std::exchange(other.reserved_, false);
        settled_ = other.settled_;
        modified_ = other.modified_;
        reserved_at_ = other.reserved_at_;
        renamed_into_ = std::move(other.renamed_into_);
    }
    return *this;
}

StagedFile::~StagedFile() {
    abort();
}

ExportResult StagedFile::fail(int error, bool partly_written) const {
    return save_failure(shown_, code_page_, error, partly_written);
}

ExportResult StagedFile::fail(ExportResult::Failure failure, bool partly_written) const {
    return save_failure(shown_, code_page_, failure, 0, partly_written);
}

ExportResult StagedFile::ready() const {
    ExportResult done;
    done.code_page = code_page_;
    done.name = shown_;
    return done;
}

ExportResult StagedFile::prepare(const std::string& path, std::u16string_view shown,
                                 std::string_view code_page, NotRegular not_regular) {
    abort();
    shown_ = shown;
    code_page_ = code_page;
    if (path.empty() || path.find('\0') != std::string::npos)
        return fail(EINVAL);
    Target target;
    int error = 0;
    switch (find_target(path, target, error)) {
    case Outcome::protected_link:
        return fail(ExportResult::Failure::protected_link);
    case Outcome::failed:
        return fail(error);
    case Outcome::done:
        break;
    }
    if (target.exists && S_ISDIR(target.status.st_mode))
        return fail(EISDIR);
    const std::string name = name_of(target.path);
    if (name.empty() || name == "." || name == "..")
        return fail(EISDIR);
    std::shared_ptr<const Folder> folder = Folder::open(directory_of(target.path));
    if (!folder)
        return fail(errno);
    if (target.exists && !S_ISREG(target.status.st_mode)) {
        struct stat folder_status {};
        if (fstat(folder->fd(), &folder_status) == 0 &&
            protected_file(folder_status, target.status))
            return fail(ExportResult::Failure::protected_file);
        if (not_regular == NotRegular::refuse)
            return fail(ExportResult::Failure::not_regular_file);
        fd_ = open_into(target.path, target.status);
        if (fd_ < 0)
            return fail(errno);
        mode_ = Mode::into_target;
        return ready();
    }
    return prepare_in(std::move(folder), name, shown, code_page);
}

ExportResult StagedFile::prepare_in(std::shared_ptr<const Folder> folder, const std::string& name,
                                    std::u16string_view shown, std::string_view code_page) {
    abort();
    shown_ = shown;
    code_page_ = code_page;
    folder_ = std::move(folder);
    name_ = name;
    settled_ = false;
    const int dir = folder_->fd();
    struct stat status {};
    const bool exists = fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return fail(errno);
    if (exists && S_ISLNK(status.st_mode))
        return fail(ELOOP);
    if (exists && S_ISDIR(status.st_mode))
        return fail(EISDIR);
    // The folder the new file would be made in, looked at once for every
    // rule below.
    struct stat folder_status {};
    const bool folder_known = fstat(dir, &folder_status) == 0;
    folder_device_ = folder_known ? folder_status.st_dev : 0;
    if (exists && folder_known && protected_file(folder_status, status))
        return fail(ExportResult::Failure::protected_file);
    if (exists && !S_ISREG(status.st_mode))
        return fail(ExportResult::Failure::not_regular_file);
    exists_ = exists;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    modified_ = status.st_mtim;
    file_mode_ = status.st_mode;
    owner_ = status.st_uid;
    // Neither renamed over nor rewritten: found now, before a caller that
    // replaces several files replaced any of them.
    if (exists) {
        const FileFlags flags = file_flags(dir, name);
        if (flags.immutable)
            return fail(ExportResult::Failure::immutable);
        if (flags.append_only)
            return fail(ExportResult::Failure::append_only);
    }
    // Replacing through a rename needs only the directory to be writable; a
    // file the user may not write stays as it is, as it would for an
    // ordinary write.
    if (exists && faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0)
        return fail(errno);
    // Every name of a file with several links must see the new text, which a
    // new file under one of the names would not give them.
    // A sticky folder lets only the file's and the folder's owners take the
    // name away: anyone else's new file could not be renamed over it.
    // A folder that keeps its entries (chattr +a or +i) lets no new file
    // take the name, and one made there could not be removed again.
    // A file mounted on its own (mount --bind) cannot be renamed over.
    const bool shared = exists && status.st_nlink > 1;
    const bool name_kept = exists && folder_known && sticky_name_kept(folder_status, status);
    const bool mounted =
        exists && folder_known && mounted_on_its_own(dir, name, folder_status, status);
    const FileFlags folder_flags = exists ? file_flags(dir, "") : FileFlags{};
    int error = 0;
    if (!shared && !name_kept && !mounted && !folder_flags.append_only && !folder_flags.immutable) {
        fd_ = create_temporary_beside(dir, "", exists ? 0600 : 0666, temporary_, ticket_);
        if (fd_ >= 0) {
            mode_ = Mode::temporary;
            bool all_kept = true;
            if (exists)
                if (const int e = take_over_metadata(fd_, dir, name, status, all_kept); e != 0) {
                    abort();
                    return fail(e);
                }
            if (all_kept)
                return ready();
            // The file keeps what a new one could not be given (its owner,
            // an attribute of the system) when it is rewritten itself.
            abort();
        } else {
            error = errno;
            if (!exists || !worth_rewriting_in_place(error))
                return fail(error);
        }
    }
    // Rewritten in place by anyone but its owner, a set-user-ID or
    // set-group-ID file would lose the bits, with no way to give them back.
    if (would_lose_special_bits(status))
        return fail(ExportResult::Failure::special_bits_not_kept);
    fd_ = open_spool();
    if (fd_ < 0)
        return fail(error != 0 ? error : errno);
    mode_ = Mode::spooled;
    return ready();
}

int StagedFile::write(std::string_view bytes) {
    return fd_ < 0 ? EBADF : write_all(fd_, bytes);
}

ExportResult StagedFile::written() {
    if (mode_ != Mode::temporary || fd_ < 0 || std::exchange(settled_, true))
        return ready();
    // Set before the first byte, and taken away by it.
    if (exists_ && !keep_special_bits(fd_, file_mode_))
        return fail(ExportResult::Failure::special_bits_not_kept);
    return ready();
}

ExportResult StagedFile::finish() {
    // A finished temporary file needs no descriptor to be renamed: closing
    // it here lets any number of files wait for their commit.
    if (mode_ == Mode::temporary && fd_ >= 0) {
        if (ExportResult r = written(); r.status != ExportResult::Status::written)
            return r;
        int error = fsync(fd_) == 0 ? 0 : errno;
        if (close(std::exchange(fd_, -1)) != 0 && error == 0)
            error = errno;
        if (error != 0)
            return fail(error);
    }
    return ready();
}

ExportResult StagedFile::finish_synced() {
    if (mode_ == Mode::temporary && fd_ >= 0) {
        if (ExportResult r = written(); r.status != ExportResult::Status::written)
            return r;
        if (close(std::exchange(fd_, -1)) != 0)
            return fail(errno);
    }
    return ready();
}

ExportResult StagedFile::commit(FolderSync folder_sync) {
    renamed_into_.reset();
    int error = 0;
    switch (mode_) {
    case Mode::none:
        return fail(EBADF);
    case Mode::into_target:
        if (close(std::exchange(fd_, -1)) != 0)
            error = errno;
        break;
    case Mode::temporary: {
        if (fd_ >= 0)
            if (const ExportResult r = finish(); r.status != ExportResult::Status::written) {
                abort();
                return r;
            }
        const int dir = folder_->fd();
        if (renameat(dir, temporary_.c_str(), dir, name_.c_str()) != 0)
            error = errno;
        if (error != 0) {
            unlinkat(dir, temporary_.c_str(), 0);
        } else if (folder_sync == FolderSync::now) {
            // Makes the rename itself durable. The file is in place by now,
            // so a failure here is no failure to save.
            sync_folder(*folder_);
        } else {
            renamed_into_ = folder_;
        }
        forget_temporary(std::exchange(ticket_, -1));
        break;
    }
    case Mode::spooled: {
        struct stat st;
        error = fstat(fd_, &st) == 0 ? 0 : errno;
        bool touched = false, bits_lost = false;
        if (error == 0)
            error = rewrite_in_place(folder_->fd(), name_, static_cast<dev_t>(device_),
                                     static_cast<ino_t>(inode_), file_mode_, {{}, fd_, st.st_size},
                                     touched, bits_lost);
        close(std::exchange(fd_, -1));
        mode_ = Mode::none;
        reserved_ = false;
        if (error != 0)
            return fail(error, touched);
        if (bits_lost)
            return fail(ExportResult::Failure::special_bits_not_kept);
        return ready();
    }
    }
    mode_ = Mode::none;
    if (error != 0)
        return fail(error);
    return ready();
}

ExportResult StagedFile::rewrite(std::string_view bytes, int first_error) {
    const bool was_temporary = mode_ == Mode::temporary;
    abort();
    if (!exists_)
        return fail(first_error);
    struct stat status {};
    status.st_mode = file_mode_;
    status.st_uid = owner_;
    if (would_lose_special_bits(status))
        return fail(ExportResult::Failure::special_bits_not_kept);
    bool touched = false, bits_lost = false;
    const int error = rewrite_in_place(folder_->fd(), name_, static_cast<dev_t>(device_),
                                       static_cast<ino_t>(inode_), file_mode_, {bytes, -1, 0},
                                       touched, bits_lost);
    // When rewriting cannot begin either, the first reason is the one that
    // tells the user most.
    if (error != 0)
        return fail(touched || !was_temporary ? error : first_error, touched);
    if (bits_lost)
        return fail(ExportResult::Failure::special_bits_not_kept);
    return ready();
}

ExportResult StagedFile::reserve() {
    if (mode_ != Mode::spooled)
        return ready();
    struct stat spool;
    if (fstat(fd_, &spool) != 0)
        return fail(errno);
    const int fd = open_entry(folder_->fd(), name_, O_WRONLY | O_NOCTTY);
    if (fd < 0)
        return fail(errno);
    struct stat st;
    int error = fstat(fd, &st) == 0 ? 0 : errno;
    if (error == 0 && (st.st_dev != device_ || st.st_ino != inode_))
        error = EAGAIN;
    if (error == 0 && spool.st_size > 0) {
        reserved_ = true;
        if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, spool.st_size) != 0 && errno != EOPNOTSUPP)
            error = errno;
        if (fstat(fd, &st) == 0)
            reserved_at_ = st.st_mtim;
    }
    close(fd);
    return error == 0 ? ready() : fail(error);
}

void StagedFile::abort() {
    if (fd_ >= 0)
        close(std::exchange(fd_, -1));
    if (mode_ == Mode::temporary)
        unlinkat(folder_->fd(), temporary_.c_str(), 0);
    forget_temporary(std::exchange(ticket_, -1));
    // A file whose room was reserved for nothing gets its time back, unless
    // another program wrote to it since. The room stays, past its end, until
    // the file is next cut or rewritten: taking it back could cut what
    // another program adds meanwhile.
    if (std::exchange(reserved_, false)) {
        const int fd = open_entry(folder_->fd(), name_, O_WRONLY | O_NOCTTY);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_ &&
            st.st_mtim.tv_sec == reserved_at_.tv_sec &&
            st.st_mtim.tv_nsec == reserved_at_.tv_nsec) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, modified_};
            futimens(fd, times);
        }
        if (fd >= 0)
            close(fd);
    }
    mode_ = Mode::none;
}

void sync_folder(const Folder& folder) {
    fsync(folder.fd());
}
