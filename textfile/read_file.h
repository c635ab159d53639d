#pragma once

#include "decode.h"

#include <string>
#include <string_view>

namespace textfile {

struct ReadResult {
    enum class Status {
        read,
        missing,    // no such file, or a folder on the way is missing
        directory,  // the name is a folder
        unreadable, // no permission, an I/O error, ...
        cancelled,  // the progress callback said so
    };
    Status status = Status::read;
    std::string bytes;
    // Unless read or cancelled: one sentence that names the file and gives
    // the system's reason, e.g. "Cannot read notes.txt: Permission denied."
    std::string error;
};

// Reads the whole file into memory. The name is passed to the system as it
// is, so it is the bytes the system gave (argv, a file dialog's local path).
ReadResult read_file(const std::string& path, const Progress& progress = {});

// The same for a descriptor that is already open (standard input); `name`
// is what messages call it.
ReadResult read_descriptor(int fd, std::string_view name, const Progress& progress = {});

// The system's reason for an error number, in English whatever the locale, as
// the rest of each sentence is English.
std::string system_reason(int error);

} // namespace textfile
