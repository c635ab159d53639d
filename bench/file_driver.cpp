// A small command around the transforms, for comparing whole processes with
// the one-liners people use instead: reads a UTF-8 file, transforms it, writes
// a UTF-8 file.
//
//   tovrel_file add|remove IN OUT
//   tovrel_file make [spaced-]cjk|latin UNITS OUT    writes a benchmark text
#include "texts.h"
#include "tovrel.h"
#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what, const char* name) {
    std::fprintf(stderr, "tovrel_file: cannot %s %s: %s\n", what, name, std::strerror(errno));
    std::exit(1);
}

// The driver's buffers, written before they are read, so never filled. Most
// of a run's time would otherwise be the kernel's: faulting in and zeroing
// each 4 KiB page of tens of megabytes. Asking for huge pages, where the system
// offers them, makes that one fault per 2 MiB.
template <class T> class Buffer {
public:
    explicit Buffer(std::size_t count) : bytes(std::max<std::size_t>(count * sizeof(T), 1)) {
        void* p =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            fail("allocate", "memory");
        ::madvise(p, bytes, MADV_HUGEPAGE);
        data = static_cast<T*>(p);
    }
    ~Buffer() { ::munmap(data, bytes); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    T* get() const { return data; }

private:
    std::size_t bytes;
    T* data = nullptr;
};

// The input file, mapped rather than read: its pages come straight from the
// page cache, with no copy and no fresh memory to clear.
class MappedFile {
public:
    explicit MappedFile(const char* name) {
        const int fd = ::open(name, O_RDONLY);
        if (fd < 0)
            fail("open", name);
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            fail("read", name);
        size = static_cast<std::size_t>(info.st_size);
        if (size > 0) {
            data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (data == MAP_FAILED)
                fail("read", name);
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (size > 0)
            ::munmap(data, size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {static_cast<const char*>(data), size}; }

private:
    void* data = nullptr;
    std::size_t size = 0;
};

void write_file(const char* name, std::string_view data) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail("create", name);
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("write", name);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0)
        fail("write", name);
}

void write_utf8(const char* name, std::u16string_view text) {
    const Buffer<char> out(3 * text.size());
    write_file(name, {out.get(), utf16_to_utf8(text, out.get())});
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "add" || mode == "remove") && argc == 4) {
        auto file = std::make_unique<MappedFile>(argv[2]);
        const std::string_view bytes = file->bytes();
        const Buffer<char16_t> text(bytes.size());
        const std::u16string_view in(text.get(), utf8_to_utf16(bytes, text.get()));
        file.reset();
        const bool add = mode == "add";
        const Buffer<char16_t> result(add ? tovrel_room(in.size()) : remove_tovrel_room(in.size()));
        const std::size_t length =
            add ? tovrel_into(in, result.get()) : remove_tovrel_into(in, result.get());
        write_utf8(argv[3], {result.get(), length});
        return 0;
    }
    if (mode == "make" && argc == 5) {
        const std::string kind = argv[2];
        const auto units = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
        const bool spaced = kind.rfind("spaced-", 0) == 0;
        const std::string base = spaced ? kind.substr(7) : kind;
        std::u16string text = base == "latin" ? latin_heavy_text(units) : cjk_heavy_text(units);
        if (spaced)
            text = spaced_text(std::move(text), units);
        write_utf8(argv[4], text);
        return 0;
    }
    std::fputs("usage: tovrel_file add|remove IN OUT\n"
               "       tovrel_file make [spaced-]cjk|latin UNITS OUT\n",
               stderr);
    return 2;
}
