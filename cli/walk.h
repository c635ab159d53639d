#pragma once

#include "arguments.h"
#include "folder.h"
#include "read_file.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// The names --include takes when none is given: the text files the windows'
// Open offers.
extern const std::vector<std::string> default_includes;

struct FoundFiles {
    int code = exit_ok; // otherwise the failure, said in `message`
    std::string message;
    std::vector<std::string> files; // "-" is standard input
    std::vector<char> in_folder;    // for each file: -r found it in a folder
    // For each file -r found: the folder it is in, held open from the walk
    // on, through which it is read and written; null for a file named.
    std::vector<std::shared_ptr<const Folder>> folders;
    textfile::Links links(std::size_t i) const {
        return in_folder[i] ? textfile::Links::refuse : textfile::Links::follow;
    }
    int folder_fd(std::size_t i) const { return folders[i] ? folders[i]->fd() : -1; }
};

// The last part of a path, as its folder names it.
inline std::string entry_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The inputs the arguments name: each FILE, each name --files0-from gives,
// and with -r the files of each folder among them, in sorted order. Skips
// are told through `tell` when --verbose asks for them.
FoundFiles find_files(const Arguments& a, const std::function<void(std::string_view)>& tell);

// A file as the system knows it: its device and inode ({0, 0}: not known).
using FileId = std::pair<unsigned long long, unsigned long long>;

// --in-place: the message for two names among the inputs that lead to the
// same file, if any; `ids` are the files the names opened.
std::optional<std::string> same_file_twice(const std::vector<std::string>& names,
                                           const std::vector<FileId>& ids);

} // namespace cli
