// The fair floor of a filter: what any program that reads its input and
// writes a result of a given size must pay, and nothing else. It reads
// standard input in pieces of the size the command line asks for and, after
// each piece, writes the piece's share of the result to standard output,
// straight from the buffer it read into: no transform, no copy. Before that it
// looks at both descriptors as the command line does (fstat, lseek). It uses
// the C library alone, so that its start-up is a C program's, like cat's.
//
//   fair_floor RESULT_BYTES [READ_SIZE] < in > out
//
// `cat` and `cp` are no floor for a filter: they copy file to file inside the
// kernel (copy_file_range), which nothing that looks at the bytes can do.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fair_floor: cannot %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void write_all(const char* data, unsigned long long size) {
    while (size > 0) {
        const ssize_t n = ::write(1, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("write");
        data += n;
        size -= static_cast<unsigned long long>(n);
    }
}

// A file no bigger than a piece can make a result much bigger than itself;
// a part of the buffer already written is written again.
void write_bytes(const char* buffer, unsigned long long room, unsigned long long size) {
    while (size > 0) {
        const unsigned long long n = size < room ? size : room;
        write_all(buffer, n);
        size -= n;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: fair_floor RESULT_BYTES [READ_SIZE] < in > out\n", stderr);
        return 2;
    }
    const unsigned long long result = std::strtoull(argv[1], nullptr, 10);
    const unsigned long long piece = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1 << 17;
    if (piece == 0)
        return 2;
    struct stat in {};
    struct stat out {};
    if (::fstat(0, &in) != 0 || ::fstat(1, &out) != 0)
        fail("look at standard input or output");
    ::lseek(0, 0, SEEK_CUR);
    ::lseek(1, 0, SEEK_CUR);
    // The input's size, where it has one, spreads the result over the pieces
    // as the transform's would be; a pipe's result all follows its last piece.
    const unsigned long long size =
        S_ISREG(in.st_mode) ? static_cast<unsigned long long>(in.st_size) : 0;
    // Room for the largest share a piece may have to write.
    const unsigned long long room =
        piece + (size > 0 && result > size ? piece * (result - size) / size + 1 : 0);
    char* buffer = static_cast<char*>(std::malloc(room));
    if (!buffer)
        fail("allocate its buffer");
    // What it writes is never garbage, and the pages are there before the
    // first piece, as a filter's reused buffers are.
    std::memset(buffer, ' ', room);
    unsigned long long read_so_far = 0;
    unsigned long long written = 0;
    for (;;) {
        const ssize_t n = ::read(0, buffer, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("read");
        if (n == 0)
            break;
        read_so_far += static_cast<unsigned long long>(n);
        if (size > 0 && read_so_far <= size) {
            const unsigned long long due = static_cast<unsigned long long>(
                static_cast<long double>(result) * read_so_far / size);
            if (due > written) {
                write_bytes(buffer, room, due - written);
                written = due;
            }
        }
    }
    if (result > written)
        write_bytes(buffer, room, result - written);
    std::free(buffer);
    return 0;
}
