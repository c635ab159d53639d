#pragma once

#include "decode.h"

#include <string>
#include <string_view>

#include <sys/stat.h>

namespace textfile {

struct ReadResult {
    enum class Status {
        read,
        missing,     // no such file, or a folder on the way is missing
        directory,   // the name is a folder
        unreadable,  // no permission, an I/O error, ...
        cancelled,   // the progress callback said so
        not_regular, // read_file only: a FIFO, device or socket
    };
    Status status = Status::read;
    std::string bytes;
    // Unless read or cancelled: one sentence that names the file and gives
    // the system's reason, e.g. "Cannot read notes.txt: Permission denied."
    std::string error;
    // When unreadable, the system's error number, for a window to say the
    // same in its own words.
    int system_error = 0;
};

// Reads the whole file into memory. The name is passed to the system as it
// is, so it is the bytes the system gave (argv, a file dialog's local path).
// Only a regular file is read: a FIFO may wait for its writer, and a device
// may never end, where a window must not stop answering.
ReadResult read_file(const std::string& path, const Progress& progress = {});

// The same for a descriptor that is already open (standard input); `name`
// is what messages call it.
ReadResult read_descriptor(int fd, std::string_view name, const Progress& progress = {});

// Opens a file for reading, telling the same failures apart as read_file
// (a folder among them). The caller closes the descriptor.
struct Opened {
    ReadResult::Status status = ReadResult::Status::read;
    int fd = -1;
    std::string error;    // as ReadResult's
    int system_error = 0; // as ReadResult's
    struct stat file {};  // what was opened
};
// A FIFO is opened again, waiting for its writer as cat does, unless the
// caller will refuse it anyway.
enum class FifoWriter { wait, dont_wait };
// A name that must lead to the file itself, not through a link (a file found
// in a folder, where a link may lead out of it), is refused when it is one.
enum class Links { follow, refuse };
// `folder`: a folder held open that the path's last part is opened in, never
// through a link, rather than by the path; -1 for none.
Opened open_for_reading(const std::string& path, FifoWriter fifo = FifoWriter::wait,
                        Links links = Links::follow, int folder = -1);

// The sentence for a read that failed with this error number.
std::string read_error_message(std::string_view name, int error);

// The system's reason for an error number, in English whatever the locale, as
// the rest of each sentence is English.
std::string system_reason(int error);

} // namespace textfile
