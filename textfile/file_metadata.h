#pragma once

#include <string>

#include <sys/stat.h>

// What a file has beside its bytes, for a new file that takes its place.

// Gives the new file (open as fd) the owner, group and mode of the old one,
// the entry `name` of a folder held open, with `status`, and every extended attribute it has: its
// ACL (system.posix_acl_access) and the user's own attributes among them. Returns 0, or an errno
// value when the new file cannot even be given the mode; `all_kept` says whether all the rest was
// given too. A user who may not give a file away, or set an attribute of the system, cannot give
// the new file everything: the old file is then better rewritten in place.
int take_over_metadata(int fd, int folder, const std::string& name, const struct stat& status,
                       bool& all_kept);

// The attributes (chattr) that keep a file, or the entries of a folder, as
// they are.
struct FileFlags {
    bool append_only = false; // +a: bytes may only be added; no entry leaves
    bool immutable = false;   // +i: nothing changes
};
// Of the entry `name` of a folder held open, never through a link; "" for
// the folder itself.
FileFlags file_flags(int folder, const std::string& name);

// Gives a file written since it was given `mode` its set-user-ID and
// set-group-ID bits back, which the kernel takes from a file on the first
// write by a process that may not keep them (without CAP_FSETID). Whether
// the file has all of `mode` now.
bool keep_special_bits(int fd, mode_t mode);
