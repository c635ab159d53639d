/*
 * Records and later rechecks which file a replace question was about. name_bytes encodes the name
 * in the given code page and rejects it when encoding fails, it comes out empty, or it holds a
 * slash or NUL. ask_about then stores the device and inode of the current directory and of the
 * entry, and still_the_asked_file repeats both lookups and compares them.
 */
#include "asked_file.h"
#include "export_file.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace {

// The name's bytes as the writer takes them, or nothing when they would not
// name an entry of the current directory.
std::optional<std::string> name_bytes(std::string_view code_page, std::u16string_view name) {
    EncodeResult encoded = encode_text(code_page, name);
    // A slash would lead into another folder, and a NUL would cut the name short where lstat reads
    // it as a C string.
    if (encoded.status != EncodeResult::Status::encoded || encoded.bytes.empty() ||
        std::count(encoded.bytes.begin(), encoded.bytes.end(), '/') != 0 ||
        encoded.bytes.find('\0') != std::string::npos)
        return std::nullopt;
    return std::move(encoded.bytes);
}

} // namespace

std::optional<AskedFile> ask_about(std::string_view code_page, std::u16string_view name) {
    const std::optional<std::string> path = name_bytes(code_page, name);
    struct stat folder;
    struct stat entry;
    // lstat rather than stat, so a symbolic link is recorded as the link itself, not as what it
    // points to.
    if (!path || stat(".", &folder) != 0 || lstat(path->c_str(), &entry) != 0)
        return std::nullopt;
    return AskedFile{std::u16string(name), folder.st_dev, folder.st_ino, entry.st_dev,
                     entry.st_ino};
}

bool still_the_asked_file(std::string_view code_page, const AskedFile& asked) {
    const std::optional<std::string> path = name_bytes(code_page, asked.name);
    struct stat folder;
    if (!path || stat(".", &folder) != 0 || folder.st_dev != asked.folder_device ||
        folder.st_ino != asked.folder_inode)
        return false;
    struct stat entry;
    // Any lstat error other than ENOENT, such as a permission error, makes the check fail.
    if (lstat(path->c_str(), &entry) != 0)
        return errno == ENOENT;
    return S_ISDIR(entry.st_mode) || (entry.st_dev == asked.device && entry.st_ino == asked.inode);
}
