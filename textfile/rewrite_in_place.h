#pragma once

// A file rewritten itself, for when no new file can take its name, and the
// unnamed file its new bytes wait in meanwhile.

#include <string>
#include <string_view>

#include <sys/types.h>

// What rewriting in place copies: bytes in memory, or those of a spool.
struct Source {
    std::string_view bytes;
    int fd = -1;
    off_t size = 0;
};

// Rewrites the entry `name` of a folder held open, if it is still the file
// (device, inode) that was meant. The room for the text is reserved first,
// so that a full disk fails before a byte changes; only a failure while
// writing (an I/O error, say) leaves the file part old, part new, which
// `touched` then says. The file ends with `mode`: set-user-ID and
// set-group-ID bits that writing took away are given back, and `bits_lost`
// says when they could not be. 0 or an errno value.
int rewrite_in_place(int folder, const std::string& name, dev_t device, ino_t inode, mode_t mode,
                     const Source& source, bool& touched, bool& bits_lost);

// An unnamed file for bytes that wait until every check has passed; nothing
// is left of it however the process ends.
int open_spool();
