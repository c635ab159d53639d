#pragma once

// What a name to save under stands for, and the rules that decide whether
// and how it may be replaced. Shared by StagedFile and the export functions;
// not for use elsewhere.

#include "export_file.h"

#include <string>
#include <string_view>

#include <sys/stat.h>

ExportResult save_failure(std::u16string_view name, std::string_view code_page,
                          ExportResult::Failure failure, int error = 0,
                          bool partly_written = false);
ExportResult save_failure(std::u16string_view name, std::string_view code_page, int error,
                          bool partly_written = false);

// The folder part of a path, with its last "/"; "" for none.
std::string directory_of(const std::string& path);

struct Target {
    std::string path;
    bool exists = false;
    struct stat status {};
};

enum class Outcome { done, failed, protected_link };

// Follows symbolic links to the entry the name finally stands for, so that
// the link itself survives the replace. Sets error to 0 or an errno value.
Outcome find_target(std::string path, Target& target, int& error);

// The kernel's rule for regular files and FIFOs in shared folders such as
// /tmp (protected_regular).
bool protected_file(const struct stat& folder, const struct stat& status);

// A sticky folder lets only the file's and the folder's owners take the
// name away: anyone else's new file could not be renamed over it.
bool sticky_name_kept(const struct stat& folder, const struct stat& status);

// A file that is the root of a mount of its own (mount --bind onto it): it
// cannot be renamed over or away, only rewritten.
bool mounted_on_its_own(int folder, const std::string& name, const struct stat& folder_status,
                        const struct stat& status);

// Opens a FIFO, device or socket to write into, as a shell redirection would.
int open_into(const std::string& path, const struct stat& status);

// Where the file may be written but no new file can take its name: the
// folder is closed to the user, a sticky folder keeps another's name, or the
// disk has no room for a second copy.
bool worth_rewriting_in_place(int error);
