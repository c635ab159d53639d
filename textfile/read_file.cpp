#include "read_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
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
    return failure(ReadResult::Status::unreadable,
                   "Cannot read " + std::string(name) + ": " + system_reason(error) + ".");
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

std::string system_reason(int error) {
    const char* text = strerrordesc_np(error);
    return text ? text : "error " + std::to_string(error);
}

ReadResult read_file(const std::string& path, const Progress& progress) {
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever;
    // it is cleared again before reading.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return failure(ReadResult::Status::missing, path + " does not exist.");
        return read_error(path, error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return read_error(path, errno);
    if (S_ISDIR(info.st_mode))
        return failure(ReadResult::Status::directory, path + " is a folder, not a file.");
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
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

} // namespace textfile
