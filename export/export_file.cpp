#include "export_file.h"
#include "system_reason.h"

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

std::u16string failure(std::u16string_view name, std::u16string_view reason) {
    std::u16string s = u"Could not save \"";
    s += name;
    s += u"\": ";
    s += reason;
    s += u".";
    return s;
}

ExportResult failed(std::u16string_view name, std::u16string_view why) {
    ExportResult r;
    r.status = ExportResult::Status::failed;
    r.error = failure(name, why);
    return r;
}

ExportResult failed(std::u16string_view name, int error) {
    return failed(name, system_reason(error));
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

// Follows symbolic links to the entry the name finally stands for, so that
// the link itself survives the replace. Returns 0 or an errno value.
int find_target(std::string path, Target& target) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            target = {path, false, {}};
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = {path, true, st};
            return 0;
        }
        std::string link(256, '\0');
        for (;;) {
            const ssize_t n = readlink(path.c_str(), link.data(), link.size());
            if (n < 0)
                return errno;
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        path = link.starts_with('/') ? link : directory_of(path) + link;
    }
    return ELOOP;
}

// A new, empty file beside the target. Created with mode 0666 so that the
// process's umask gives a new export the usual permissions.
int create_temporary(const std::string& directory, std::string& path) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = directory + ".tovrel-";
        for (int i = 0; i < 8; ++i)
            path += letters[pick(random)];
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

// Fills the temporary file and puts it in the target's place. Returns 0 or an
// errno value; the temporary file is gone either way.
int replace(const Target& target, std::string_view bytes) {
    std::string temporary;
    int fd = create_temporary(directory_of(target.path), temporary);
    if (fd < 0)
        return errno;
    int error = write_all(fd, bytes);
    if (error == 0 && target.exists) {
        if (fchown(fd, target.status.st_uid, target.status.st_gid) != 0) {
            // Only root may give a file away; anyone else's export becomes
            // their own file, as any fresh copy would.
        }
        // After fchown, which clears set-user-ID and set-group-ID.
        if (fchmod(fd, target.status.st_mode & 07777) != 0)
            error = errno;
    }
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
    const std::string directory = directory_of(target.path);
    const int dir =
        open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

// The name as the file system takes it: in the same code page as the text,
// as everything else the locale's programs write and show.
std::optional<std::string> encode_name(std::string_view code_page, std::u16string_view name) {
    EncodeResult encoded = encode_text(code_page, name);
    if (encoded.status != EncodeResult::Status::encoded)
        return std::nullopt;
    return std::move(encoded.bytes);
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
        return failed(shown, EINVAL);
    EncodeResult encoded = encode_text(code_page, text, unrepresentable);
    if (encoded.status == EncodeResult::Status::failed)
        return failed(shown, encoded.error);
    ExportResult result;
    result.unwritable = std::move(encoded.unwritable);
    if (encoded.status == EncodeResult::Status::unwritable) {
        result.status = ExportResult::Status::unwritable;
        return result;
    }

    Target target;
    int error = find_target(path, target);
    if (error == 0 && target.exists && S_ISDIR(target.status.st_mode))
        error = EISDIR;
    // Replacing through a rename needs only the directory to be writable; a
    // file the user may not write stays as it is, as it would for an
    // ordinary write.
    if (error == 0 && target.exists && faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS))
        error = errno;
    if (error == 0)
        error = replace(target, encoded.bytes);
    if (error != 0)
        return failed(shown, error);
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
    if (!path || path->find_first_of(std::string_view("/\0", 2)) != std::string::npos)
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
        return failed(name, encoded.error);
    if (encoded.status == EncodeResult::Status::unwritable)
        return failed(name, u"the code page " + widen(code_page) +
                                u" has no bytes for some characters of the name");
    // A stateful code page can write a "/" inside another character: the
    // name would then lead into a folder.
    if (encoded.bytes.find('/') != std::string::npos)
        return failed(name, u"in the code page " + widen(code_page) +
                                u" the name holds the byte of \"/\", which would make it a path");
    return write_bytes(encoded.bytes, name, code_page, text, unrepresentable);
}

ExportResult write_text_file(const std::string& path, std::string_view code_page,
                             std::u16string_view text, Unrepresentable unrepresentable) {
    return write_bytes(path, shown_path(code_page, path), code_page, text, unrepresentable);
}

std::u16string unwritable_message(const Unwritable& unwritable) {
    const bool one = unwritable.count == 1;
    std::u16string s = widen(std::to_string(unwritable.count));
    s += one ? u" character of the text has" : u" characters of the text have";
    s += u" no bytes in the code page " + widen(unwritable.code_page) + u": ";
    for (std::size_t i = 0; i < unwritable.first.size(); ++i) {
        const UnwritableCharacter& c = unwritable.first[i];
        if (i > 0)
            s += u", ";
        char32_t code = c.character[0];
        if (c.character.size() == 2)
            code = 0x10000 + ((code - 0xD800) << 10) + (c.character[1] - 0xDC00);
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
        s += widen(hex);
        // A lone surrogate cannot be shown.
        if (code < 0xD800 || code > 0xDFFF)
            s += u" \"" + c.character + u"\"";
        s += u" on line " + widen(std::to_string(c.line));
    }
    if (unwritable.count > unwritable.first.size())
        s += u", and " + widen(std::to_string(unwritable.count - unwritable.first.size())) +
             u" more";
    s += u".";
    return s;
}
