/*
 * Overwrites an existing file's bytes through its own inode rather than replacing it.
 * rewrite_in_place opens the entry without following links, checks it is still the meant regular
 * file, reserves room, copies the source in order with pwrite, truncates, restores special bits
 * and syncs. open_spool gives the unnamed file that a Source descriptor can point at.
 */
#include "rewrite_in_place.h"
#include "file_metadata.h"
#include "folder.h"
#include "temporary_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int rewrite_in_place(int folder, const std::string& name, dev_t device, ino_t inode, mode_t mode,
                     const Source& source, bool& touched, bool& bits_lost) {
    touched = false;
    bits_lost = false;
    const int fd = open_entry(folder, name, O_WRONLY | O_NOCTTY);
    if (fd < 0)
        return errno;
    // A spool's length comes from the caller's size; memory's from its bytes.
    const off_t size = source.fd >= 0 ? source.size : static_cast<off_t>(source.bytes.size());
    struct stat st;
    int error = fstat(fd, &st) == 0 ? 0 : errno;
    // Another file took the name meanwhile: it is not the one that was meant.
    if (error == 0 && (st.st_dev != device || st.st_ino != inode))
        error = EAGAIN;
    if (error == 0 && !S_ISREG(st.st_mode))
        error = EINVAL;
    // FALLOC_FL_KEEP_SIZE reserves blocks without changing the length; where unsupported, nothing
    // is reserved and writing goes on.
    if (error == 0 && size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        errno != EOPNOTSUPP)
        error = errno;
    std::string block;
    if (error == 0) {
        // Set before the first write, so any later failure reports a possibly mixed file.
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
                // A spool ending before size is reached gives EIO.
                if (got <= 0) {
                    error = got < 0 ? errno : EIO;
                    break;
                }
                part = std::string_view(block.data(), static_cast<std::size_t>(got));
            } else {
                part = source.bytes.substr(static_cast<std::size_t>(done));
            }
            const ssize_t n = pwrite(fd, part.data(), part.size(), done);
            // EINTR retries the same offset; a short write continues from where it stopped.
            if (n < 0 && errno != EINTR)
                error = errno;
            else if (n > 0)
                done += n;
        }
    }
    // Cuts an older, longer tail: 10 old bytes, 6 new, leaves 6.
    if (error == 0 && ftruncate(fd, size) != 0)
        error = errno;
    if (error == 0 && !keep_special_bits(fd, mode))
        bits_lost = true;
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    // A close error counts only when nothing failed before it.
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

int open_spool() {
    const char* folder = std::getenv("TMPDIR");
    std::string directory = folder && *folder ? folder : "/tmp";
    int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Named for a moment, and known to the signal handler all the while.
    std::string path;
    long ticket = -1;
    fd = create_temporary_beside(AT_FDCWD, directory + "/", 0600, path, ticket);
    if (fd >= 0) {
        // Unlinked at once, then dropped from the handler's list, which no longer needs to remove
        // it.
        unlink(path.c_str());
        forget_temporary(ticket);
    }
    return fd;
}
