#include "export_file.h"
#include "export_messages.h"
#include "system_reason.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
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
int create_temporary(const std::string& directory, bool replacing, std::string& path) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = directory + ".tovrel-";
        for (int i = 0; i < 8; ++i)
            path += letters[pick(random)];
        const int fd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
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

// Gives the temporary file what the file it replaces has.
int take_over(int fd, const Target& target) {
    if (!target.exists)
        return 0;
    if (fchown(fd, target.status.st_uid, target.status.st_gid) != 0) {
        // Only root may give a file away; anyone else keeps at least the
        // group, when they belong to it.
        if (fchown(fd, static_cast<uid_t>(-1), target.status.st_gid) != 0) {
        }
    }
    // After fchown, which clears set-user-ID and set-group-ID.
    return fchmod(fd, target.status.st_mode & 07777) == 0 ? 0 : errno;
}

void sync_directory(const std::string& path) {
    const std::string directory = directory_of(path);
    const int dir =
        open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

// Fills the temporary file and puts it in the target's place. Returns 0 or an
// errno value; the temporary file is gone either way.
int replace(const Target& target, std::string_view bytes) {
    std::string temporary;
    const int fd = create_temporary(directory_of(target.path), target.exists, temporary);
    if (fd < 0)
        return errno;
    int error = take_over(fd, target);
    if (error == 0)
        error = write_all(fd, bytes);
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), target.path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    // Makes the rename itself durable. The file is in place by now, so a
    // failure here is no failure to save.
    sync_directory(target.path);
    return 0;
}

// Rewrites the file itself, for when no new file can take its name. The
// room for the text is reserved first, so that a full disk fails before a
// byte changes; only a failure while writing (an I/O error, say) leaves the
// file part old, part new, which `touched` then says.
int rewrite_in_place(const Target& target, std::string_view bytes, bool& touched) {
    touched = false;
    const int fd = open(target.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    struct stat st;
    int error = fstat(fd, &st) == 0 ? 0 : errno;
    // Another file took the name meanwhile: it is not the one that was meant.
    if (error == 0 && (st.st_dev != target.status.st_dev || st.st_ino != target.status.st_ino))
        error = EAGAIN;
    if (error == 0 && !S_ISREG(st.st_mode))
        error = EINVAL;
    if (error == 0 && !bytes.empty() &&
        fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
        errno != EOPNOTSUPP)
        error = errno;
    if (error == 0) {
        touched = true;
        std::size_t done = 0;
        while (error == 0 && done < bytes.size()) {
            const ssize_t n =
                pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno != EINTR)
                error = errno;
            else if (n > 0)
                done += static_cast<std::size_t>(n);
        }
    }
    if (error == 0 && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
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
                         Unrepresentable unrepresentable) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return failed(shown, code_page, EINVAL);
    EncodeResult encoded = encode_text(code_page, text, unrepresentable);
    if (encoded.status == EncodeResult::Status::failed)
        return failed(shown, code_page, ExportResult::Failure::no_converter, encoded.system_error);
    ExportResult result;
    result.code_page = code_page;
    result.name = shown;
    result.unwritable = std::move(encoded.unwritable);
    if (encoded.status == EncodeResult::Status::unwritable) {
        result.status = ExportResult::Status::unwritable;
        return result;
    }

    Target target;
    int error = 0;
    switch (find_target(path, target, error)) {
    case Outcome::protected_link:
        return failed(shown, code_page, ExportResult::Failure::protected_link);
    case Outcome::failed:
        return failed(shown, code_page, error);
    case Outcome::done:
        break;
    }
    if (target.exists && S_ISDIR(target.status.st_mode))
        return failed(shown, code_page, EISDIR);
    // Replacing through a rename needs only the directory to be writable; a
    // file the user may not write stays as it is, as it would for an
    // ordinary write.
    if (target.exists && faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
        return failed(shown, code_page, errno);
    // Every name of a file with several links must see the new text, which a
    // new file under one of the names would not give them.
    const bool shared =
        target.exists && S_ISREG(target.status.st_mode) && target.status.st_nlink > 1;
    error = shared ? EMLINK : replace(target, encoded.bytes);
    if (target.exists && S_ISREG(target.status.st_mode) &&
        (shared || worth_rewriting_in_place(error))) {
        bool touched = false;
        const int in_place = rewrite_in_place(target, encoded.bytes, touched);
        // When rewriting cannot begin either, the first reason is the one
        // that tells the user most.
        if (in_place == 0 || touched || shared)
            error = in_place;
        if (error != 0)
            return failed(shown, code_page, error, touched);
    }
    if (error != 0)
        return failed(shown, code_page, error);
    result.status = ExportResult::Status::written;
    return result;
}

} // namespace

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
                               Unrepresentable unrepresentable) {
    return write_export_file_in(locale_code_page(), name, text, unrepresentable);
}

ExportResult write_export_file_in(std::string_view code_page, std::u16string_view name,
                                  std::u16string_view text, Unrepresentable unrepresentable) {
    EncodeResult encoded = encode_text(code_page, name);
    if (encoded.status == EncodeResult::Status::failed)
        return failed(name, code_page, ExportResult::Failure::no_converter, encoded.system_error);
    if (encoded.status == EncodeResult::Status::unwritable)
        return failed(name, code_page, ExportResult::Failure::name_not_in_code_page);
    if (adds_a_slash(name, encoded.bytes))
        return failed(name, code_page, ExportResult::Failure::name_becomes_path);
    return write_bytes(encoded.bytes, name, code_page, text, unrepresentable);
}

ExportResult write_text_file(const std::string& path, std::string_view code_page,
                             std::u16string_view text, Unrepresentable unrepresentable) {
    return write_bytes(path, shown_path(code_page, path), code_page, text, unrepresentable);
}

std::u16string unwritable_message(const Unwritable& unwritable) {
    return unwritable_message(unwritable, Language::english);
}
