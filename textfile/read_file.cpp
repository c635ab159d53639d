#include "read_file.h"
#include "folder.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace textfile {

namespace {

constexpr std::size_t slice = std::size_t{1} << 22;

ReadResult failure(ReadResult::Status status, std::string error) {
    ReadResult r;
    r.status = status;
    r.error = std::move(error);
    return r;
}

ReadResult read_error(std::string_view name, int error) {
    ReadResult r = failure(ReadResult::Status::unreadable, read_error_message(name, error));
    r.system_error = error;
    return r;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::string read_error_message(std::string_view name, int error) {
    return "Cannot read " + std::string(name) + ": " + system_reason(error) + ".";
}

std::string system_reason(int error) {
    const char* text = strerrordesc_np(error);
    return text ? text : "error " + std::to_string(error);
}

namespace {

// Opens the file for reading; on failure the result says why.
int open_file(const std::string& path, ReadResult& failed, int flags = 0, int folder = -1) {
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever;
    // it is cleared again before reading. Of the flags F_SETFL sets, it is
    // the only one given here.
    const int how = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags;
    const std::size_t slash = path.rfind('/');
    const int fd =
        folder >= 0
            ? open_entry(folder, slash == std::string::npos ? path : path.substr(slash + 1), how)
            : ::open(path.c_str(), how);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            failed = failure(ReadResult::Status::missing, path + " does not exist.");
        else
            failed = read_error(path, error);
        return -1;
    }
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

} // namespace

ReadResult read_file(const std::string& path, const Progress& progress) {
    ReadResult failed;
    const Descriptor fd(open_file(path, failed));
    if (fd.get() < 0)
        return failed;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return failure(ReadResult::Status::not_regular,
                       path + " is not a regular file but a device, a pipe or a socket.");
    return read_descriptor(fd.get(), path, progress);
}

ReadResult read_descriptor(int fd, std::string_view name, const Progress& progress) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return read_error(name, errno);
    if (S_ISDIR(info.st_mode))
        return failure(ReadResult::Status::directory,
                       std::string(name) + " is a folder, not a file.");
    // A regular file says how large it is; a pipe does not, and grows its
    // room as it goes.
    const auto expected =
        S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : std::uint64_t{0};
    ReadResult r;
    r.bytes.resize(S_ISREG(info.st_mode) ? static_cast<std::size_t>(expected) + 1 : slice);
    std::size_t used = 0;
    for (;;) {
        if (used == r.bytes.size())
            r.bytes.resize(r.bytes.size() * 2);
        const std::size_t want = std::min(slice, r.bytes.size() - used);
        const ssize_t n = ::read(fd, r.bytes.data() + used, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return read_error(name, errno);
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
        if (progress && !progress(used, std::max<std::uint64_t>(expected, used))) {
            r.bytes.clear();
            r.status = ReadResult::Status::cancelled;
            return r;
        }
    }
    r.bytes.resize(used);
    return r;
}

namespace {

// A FIFO opened without waiting reads as empty until its writer comes, so a
// filter given one would end at once and leave the writer hanging. Waiting
// as cat does, on the descriptor already open: poll() says the FIFO is
// readable once a writer has written, or hung up once one came and went since
// it was opened. Opening it again to wait would miss a writer that wrote and
// closed in between, and then wait for a second one forever.
bool wait_for_writer(int fd) {
    struct pollfd p {
        fd, POLLIN, 0
    };
    int ready;
    do
        ready = ::poll(&p, 1, -1);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

} // namespace

Opened open_for_reading(const std::string& path, FifoWriter fifo, Links links, int folder) {
    Opened opened;
    ReadResult failed;
    opened.fd = open_file(path, failed, links == Links::refuse ? O_NOFOLLOW : 0, folder);
    if (opened.fd >= 0) {
        struct stat& info = opened.file;
        if (::fstat(opened.fd, &info) != 0)
            failed = read_error(path, errno);
        else if (S_ISDIR(info.st_mode))
            failed = failure(ReadResult::Status::directory, path + " is a folder, not a file.");
        else if (!S_ISFIFO(info.st_mode) || fifo == FifoWriter::dont_wait)
            return opened;
        else if (wait_for_writer(opened.fd))
            return opened;
        else
            failed = read_error(path, errno);
        ::close(opened.fd);
        opened.fd = -1;
    }
    opened.status = failed.status;
    opened.error = std::move(failed.error);
    opened.system_error = failed.system_error;
    return opened;
}

} // namespace textfile
