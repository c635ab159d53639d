#include "export_file.h"
#include "export_messages.h"
#include "file_metadata.h"
#include "system_reason.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* utf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

ExportResult failed(std::u16string_view name, std::string_view code_page,
                    ExportResult::Failure failure, int error = 0, bool partly_written = false) {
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

ExportResult failed(std::u16string_view name, std::string_view code_page, int error,
                    bool partly_written = false) {
    return failed(name, code_page, ExportResult::Failure::system, error, partly_written);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

struct Target {
    std::string path;
    bool exists = false;
    struct stat status {};
};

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

enum class Outcome { done, failed, protected_link };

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

// A new, empty file beside the target. In place of an existing file it is
// private at first and gets the old file's owner, group and mode before any
// of the text; a new export gets the usual permissions that the process's
// umask gives, which it ends up with anyway.
int create_temporary(const std::string& directory, bool replacing, std::string& path,
                     long& ticket) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once in each thread: seeding costs more than the names, and the
    // command line makes a thousand of them for a thousand files.
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = directory + ".tovrel-";
        for (int i = 0; i < 8; ++i)
            path += letters[pick(random)];
        const int fd =
            create_temporary_file(path, O_RDWR | O_CLOEXEC, replacing ? 0600 : 0666, ticket);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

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

void sync_directory(const std::string& path) {
    sync_folder(directory_of(path));
}

// An unnamed file for bytes that wait until every check has passed; nothing
// is left of it however the process ends.
int open_spool() {
    const char* folder = std::getenv("TMPDIR");
    std::string directory = folder && *folder ? folder : "/tmp";
    int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Named for a moment, and known to the signal handler all the while.
    std::string path;
    long ticket = -1;
    fd = create_temporary(directory + "/", true, path, ticket);
    if (fd >= 0) {
        unlink(path.c_str());
        forget_temporary(ticket);
    }
    return fd;
}

// The kernel's rule for regular files and FIFOs in shared folders such as
// /tmp (protected_regular): one that another user put there, owned by neither
// the user nor the folder's owner, is not opened by a program that would
// create the name. Anyone may plant such a file to be handed what the user
// meant for a file of their own.
// The process never changes its user, and the rules ask for every file.
uid_t effective_user() {
    static const uid_t user = geteuid();
    return user;
}

bool protected_file(const struct stat& folder, const struct stat& status) {
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
           status.st_uid != effective_user() && status.st_uid != folder.st_uid;
}

bool sticky_name_kept(const struct stat& folder, const struct stat& status) {
    return effective_user() != 0 && (folder.st_mode & S_ISVTX) &&
           status.st_uid != effective_user() && folder.st_uid != effective_user();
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

// What rewriting in place copies: bytes in memory, or those of a spool.
struct Source {
    std::string_view bytes;
    int fd = -1;
    off_t size = 0;
};

// Rewrites the file itself, for when no new file can take its name. The
// room for the text is reserved first, so that a full disk fails before a
// byte changes; only a failure while writing (an I/O error, say) leaves the
// file part old, part new, which `touched` then says.
int rewrite_in_place(const std::string& path, dev_t device, ino_t inode, const Source& source,
                     bool& touched) {
    touched = false;
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    const off_t size = source.fd >= 0 ? source.size : static_cast<off_t>(source.bytes.size());
    struct stat st;
    int error = fstat(fd, &st) == 0 ? 0 : errno;
    // Another file took the name meanwhile: it is not the one that was meant.
    if (error == 0 && (st.st_dev != device || st.st_ino != inode))
        error = EAGAIN;
    if (error == 0 && !S_ISREG(st.st_mode))
        error = EINVAL;
    if (error == 0 && size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        errno != EOPNOTSUPP)
        error = errno;
    std::string block;
    if (error == 0) {
        touched = true;
        off_t done = 0;
        while (error == 0 && done < size) {
            std::string_view part;
            if (source.fd >= 0) {
                block.resize(1 << 20);
                const ssize_t got =
                    pread(source.fd, block.data(), std::min<off_t>(size - done, 1 << 20), done);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    error = got < 0 ? errno : EIO;
                    break;
                }
                part = std::string_view(block.data(), static_cast<std::size_t>(got));
            } else {
                part = source.bytes.substr(static_cast<std::size_t>(done));
            }
            const ssize_t n = pwrite(fd, part.data(), part.size(), done);
            if (n < 0 && errno != EINTR)
                error = errno;
            else if (n > 0)
                done += n;
        }
    }
    if (error == 0 && ftruncate(fd, size) != 0)
        error = errno;
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Where the file may be written but no new file can take its name: the
// folder is closed to the user, a sticky folder keeps another's name, or the
// disk has no room for a second copy.
bool worth_rewriting_in_place(int error) {
    return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT;
}

// The name as the file system takes it: in the same code page as the text,
// as everything else the locale's programs write and show.
std::optional<std::string> encode_name(std::string_view code_page, std::u16string_view name) {
    EncodeResult encoded = encode_text(code_page, name);
    if (encoded.status != EncodeResult::Status::encoded)
        return std::nullopt;
    return std::move(encoded.bytes);
}

// A stateful code page can write a "/" inside another character, and the
// name would then lead into a folder. Only a "/" of the name itself may
// make one.
bool adds_a_slash(std::u16string_view name, std::string_view bytes) {
    return std::count(bytes.begin(), bytes.end(), '/') !=
           std::count(name.begin(), name.end(), u'/');
}

// How a message names a path given as bytes: as the code page reads it, and
// a byte it cannot read as \xHH.
std::u16string shown_path(std::string_view code_page, const std::string& path) {
    std::u16string shown;
    std::size_t at = 0;
    const std::string page(code_page);
    iconv_t cd = iconv_open(utf16, page.c_str());
    while (at < path.size()) {
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            char* src = const_cast<char*>(path.data() + at);
            std::size_t src_left = path.size() - at;
            std::u16string part(src_left + 4, u'\0');
            char* dst = reinterpret_cast<char*>(part.data());
            std::size_t dst_left = part.size() * sizeof(char16_t);
            iconv(cd, &src, &src_left, &dst, &dst_left);
            part.resize(part.size() - dst_left / sizeof(char16_t));
            shown += part;
            at = path.size() - src_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (at == path.size())
                break;
        }
        const unsigned char byte = static_cast<unsigned char>(path[at++]);
        static constexpr char hex[] = "0123456789ABCDEF";
        shown += u"\\x";
        shown += static_cast<char16_t>(hex[byte >> 4]);
        shown += static_cast<char16_t>(hex[byte & 15]);
    }
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
    return shown;
}

ExportResult write_bytes(const std::string& path, std::u16string_view shown,
                         std::string_view code_page, std::u16string_view text,
                         Unrepresentable unrepresentable, NotRegular not_regular,
                         bool byte_order_mark = false) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return failed(shown, code_page, EINVAL);
    EncodeResult encoded = encode_text(code_page, text, unrepresentable);
    if (encoded.status == EncodeResult::Status::failed)
        return failed(shown, code_page, ExportResult::Failure::no_converter, encoded.system_error);
    if (encoded.status == EncodeResult::Status::unwritable) {
        ExportResult result;
        result.code_page = code_page;
        result.name = shown;
        result.unwritable = std::move(encoded.unwritable);
        result.status = ExportResult::Status::unwritable;
        return result;
    }
    // U+FEFF in the code page's own bytes; one that cannot write it gets none.
    if (byte_order_mark) {
        const EncodeResult mark = encode_text(code_page, u"\uFEFF");
        if (mark.status == EncodeResult::Status::encoded)
            encoded.bytes.insert(0, mark.bytes);
    }
    StagedFile staged;
    ExportResult r = staged.prepare(path, shown, code_page, not_regular);
    if (r.status != ExportResult::Status::written)
        return r;
    const int error = staged.write(encoded.bytes);
    if (error != 0 && !staged.writes_into_target() && worth_rewriting_in_place(error))
        r = staged.rewrite(encoded.bytes, error);
    else if (error != 0)
        r = failed(shown, code_page, error);
    else if (r = staged.finish(); r.status == ExportResult::Status::written)
        r = staged.commit();
    r.unwritable = std::move(encoded.unwritable);
    return r;
}

} // namespace

// ------------------------------------------------------------- StagedFile

StagedFile::StagedFile(StagedFile&& other) noexcept {
    *this = std::move(other);
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        abort();
        mode_ = std::exchange(other.mode_, Mode::none);
        fd_ = std::exchange(other.fd_, -1);
        ticket_ = std::exchange(other.ticket_, -1);
        temporary_ = std::move(other.temporary_);
        target_ = std::move(other.target_);
        shown_ = std::move(other.shown_);
        code_page_ = std::move(other.code_page_);
        device_ = other.device_;
        inode_ = other.inode_;
        folder_device_ = other.folder_device_;
        exists_ = other.exists_;
        reserved_ = std::exchange(other.reserved_, false);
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
    return failed(shown_, code_page_, error, partly_written);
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
        return failed(shown, code_page, ExportResult::Failure::protected_link);
    case Outcome::failed:
        return fail(error);
    case Outcome::done:
        break;
    }
    if (target.exists && S_ISDIR(target.status.st_mode))
        return fail(EISDIR);
    // The folder the new file would be made in, looked at once for every
    // rule below.
    const std::string directory = directory_of(target.path);
    struct stat folder_status {};
    const bool folder_known =
        stat(directory.empty() ? "." : directory.c_str(), &folder_status) == 0;
    folder_device_ = folder_known ? folder_status.st_dev : 0;
    if (target.exists && folder_known && protected_file(folder_status, target.status))
        return failed(shown, code_page, ExportResult::Failure::protected_file);
    target_ = target.path;
    exists_ = target.exists;
    device_ = target.status.st_dev;
    inode_ = target.status.st_ino;
    modified_ = target.status.st_mtim;
    ExportResult ready;
    ready.code_page = code_page;
    ready.name = shown;
    if (target.exists && !S_ISREG(target.status.st_mode)) {
        if (not_regular == NotRegular::refuse)
            return failed(shown, code_page, ExportResult::Failure::not_regular_file);
        fd_ = open_into(target.path, target.status);
        if (fd_ < 0)
            return fail(errno);
        mode_ = Mode::into_target;
        return ready;
    }
    // Neither renamed over nor rewritten: found now, before a caller that
    // replaces several files replaced any of them.
    if (target.exists && S_ISREG(target.status.st_mode)) {
        const FileFlags flags = file_flags(target.path);
        if (flags.immutable)
            return failed(shown, code_page, ExportResult::Failure::immutable);
        if (flags.append_only)
            return failed(shown, code_page, ExportResult::Failure::append_only);
    }
    // Replacing through a rename needs only the directory to be writable; a
    // file the user may not write stays as it is, as it would for an
    // ordinary write.
    if (target.exists && faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
        return fail(errno);
    // Every name of a file with several links must see the new text, which a
    // new file under one of the names would not give them.
    // A sticky folder lets only the file's and the folder's owners take the
    // name away: anyone else's new file could not be renamed over it.
    // A folder that keeps its entries (chattr +a or +i) lets no new file
    // take the name, and one made there could not be removed again.
    const bool shared = target.exists && target.status.st_nlink > 1;
    const bool name_kept =
        target.exists && folder_known && sticky_name_kept(folder_status, target.status);
    const FileFlags folder = target.exists ? file_flags(directory) : FileFlags{};
    if (!shared && !name_kept && !folder.append_only && !folder.immutable) {
        fd_ = create_temporary(directory, target.exists, temporary_, ticket_);
        if (fd_ >= 0) {
            mode_ = Mode::temporary;
            bool all_kept = true;
            if (target.exists)
                if (const int e = take_over_metadata(fd_, target.path, target.status, all_kept);
                    e != 0) {
                    abort();
                    return fail(e);
                }
            if (all_kept)
                return ready;
            // The file keeps what a new one could not be given (its owner,
            // an attribute of the system) when it is rewritten itself.
            abort();
        } else {
            error = errno;
            if (!target.exists || !worth_rewriting_in_place(error))
                return fail(error);
        }
    }
    fd_ = open_spool();
    if (fd_ < 0)
        return fail(error != 0 ? error : errno);
    mode_ = Mode::spooled;
    return ready;
}

int StagedFile::write(std::string_view bytes) {
    return fd_ < 0 ? EBADF : write_all(fd_, bytes);
}

ExportResult StagedFile::finish() {
    ExportResult done;
    done.code_page = code_page_;
    done.name = shown_;
    // A finished temporary file needs no descriptor to be renamed: closing
    // it here lets any number of files wait for their commit.
    if (mode_ == Mode::temporary && fd_ >= 0) {
        int error = fsync(fd_) == 0 ? 0 : errno;
        if (close(std::exchange(fd_, -1)) != 0 && error == 0)
            error = errno;
        if (error != 0)
            return fail(error);
    }
    return done;
}

ExportResult StagedFile::finish_synced() {
    ExportResult done;
    done.code_page = code_page_;
    done.name = shown_;
    if (mode_ == Mode::temporary && fd_ >= 0 && close(std::exchange(fd_, -1)) != 0)
        return fail(errno);
    return done;
}

ExportResult StagedFile::commit(FolderSync folder_sync) {
    renamed_into_.reset();
    ExportResult done;
    done.code_page = code_page_;
    done.name = shown_;
    int error = 0;
    switch (mode_) {
    case Mode::none:
        return fail(EBADF);
    case Mode::into_target:
        if (close(std::exchange(fd_, -1)) != 0)
            error = errno;
        break;
    case Mode::temporary:
        if (fd_ >= 0)
            if (const ExportResult r = finish(); r.status != ExportResult::Status::written) {
                abort();
                return r;
            }
        if (error == 0 && rename(temporary_.c_str(), target_.c_str()) != 0)
            error = errno;
        if (error != 0) {
            unlink(temporary_.c_str());
        } else if (folder_sync == FolderSync::now) {
            // Makes the rename itself durable. The file is in place by now,
            // so a failure here is no failure to save.
            sync_directory(target_);
        } else {
            renamed_into_ = directory_of(target_);
        }
        forget_temporary(std::exchange(ticket_, -1));
        break;
    case Mode::spooled: {
        struct stat st;
        error = fstat(fd_, &st) == 0 ? 0 : errno;
        bool touched = false;
        if (error == 0)
            error = rewrite_in_place(target_, static_cast<dev_t>(device_),
                                     static_cast<ino_t>(inode_), {{}, fd_, st.st_size}, touched);
        close(std::exchange(fd_, -1));
        mode_ = Mode::none;
        reserved_ = false;
        if (error != 0)
            return fail(error, touched);
        return done;
    }
    }
    mode_ = Mode::none;
    if (error != 0)
        return fail(error);
    return done;
}

ExportResult StagedFile::rewrite(std::string_view bytes, int first_error) {
    const bool was_temporary = mode_ == Mode::temporary;
    abort();
    if (!exists_)
        return fail(first_error);
    bool touched = false;
    const int error = rewrite_in_place(target_, static_cast<dev_t>(device_),
                                       static_cast<ino_t>(inode_), {bytes, -1, 0}, touched);
    // When rewriting cannot begin either, the first reason is the one that
    // tells the user most.
    if (error != 0)
        return fail(touched || !was_temporary ? error : first_error, touched);
    ExportResult done;
    done.code_page = code_page_;
    done.name = shown_;
    return done;
}

ExportResult StagedFile::reserve() {
    ExportResult done;
    done.code_page = code_page_;
    done.name = shown_;
    if (mode_ != Mode::spooled)
        return done;
    struct stat spool;
    if (fstat(fd_, &spool) != 0)
        return fail(errno);
    const int fd = open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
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
    return error == 0 ? done : fail(error);
}

void StagedFile::abort() {
    if (fd_ >= 0)
        close(std::exchange(fd_, -1));
    if (mode_ == Mode::temporary)
        unlink(temporary_.c_str());
    forget_temporary(std::exchange(ticket_, -1));
    // A file whose room was reserved for nothing gets its time back, unless
    // another program wrote to it since. The room stays, past its end, until
    // the file is next cut or rewritten: taking it back could cut what
    // another program adds meanwhile.
    if (std::exchange(reserved_, false)) {
        const int fd = open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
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

void sync_folder(const std::string& folder) {
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

std::string locale_code_page() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!locale)
        locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    std::string code_page = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return code_page;
}

bool export_file_exists(std::u16string_view name) {
    return export_file_exists_in(locale_code_page(), name);
}

bool export_file_exists_in(std::string_view code_page, std::u16string_view name) {
    const std::optional<std::string> path = encode_name(code_page, name);
    if (!path || path->find('\0') != std::string::npos || adds_a_slash(name, *path))
        return false;
    struct stat st;
    if (lstat(path->c_str(), &st) != 0)
        return false;
    // A link to a directory stands for the directory; a dangling link still
    // names something that saving would write through.
    if (S_ISLNK(st.st_mode))
        return stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    return !S_ISDIR(st.st_mode);
}

ExportResult write_export_file(std::u16string_view name, std::u16string_view text,
                               Unrepresentable unrepresentable, const ExportEncoding& encoding) {
    return write_export_file_in(locale_code_page(), name, text, unrepresentable, encoding);
}

ExportResult write_export_file_in(std::string_view code_page, std::u16string_view name,
                                  std::u16string_view text, Unrepresentable unrepresentable,
                                  const ExportEncoding& encoding) {
    EncodeResult encoded = encode_text(code_page, name);
    if (encoded.status == EncodeResult::Status::failed)
        return failed(name, code_page, ExportResult::Failure::no_converter, encoded.system_error);
    if (encoded.status == EncodeResult::Status::unwritable)
        return failed(name, code_page, ExportResult::Failure::name_not_in_code_page);
    if (adds_a_slash(name, encoded.bytes))
        return failed(name, code_page, ExportResult::Failure::name_becomes_path);
    const std::string_view text_code_page =
        encoding.code_page.empty() ? code_page : std::string_view(encoding.code_page);
    return write_bytes(encoded.bytes, name, text_code_page, text, unrepresentable,
                       NotRegular::refuse, encoding.byte_order_mark);
}

ExportResult write_text_file(const std::string& path, std::string_view code_page,
                             std::u16string_view text, Unrepresentable unrepresentable,
                             NotRegular not_regular) {
    return write_bytes(path, shown_path(code_page, path), code_page, text, unrepresentable,
                       not_regular);
}

std::u16string unwritable_message(const Unwritable& unwritable) {
    return unwritable_message(unwritable, Language::english);
}
