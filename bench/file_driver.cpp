// A small command around the transforms, for comparing whole processes with
// the one-liners people use instead: reads a UTF-8 file, transforms it, writes
// a UTF-8 file.
//
//   tovrel_file add|remove IN OUT
//   tovrel_file add8|remove8 IN OUT                  the same straight on UTF-8
//   tovrel_file make [spaced-]KIND UNITS OUT         writes a benchmark text, KIND
//                                                    one of cjk, latin, accented,
//                                                    emoji, odd-emoji
#include "texts.h"
#include "tovrel.h"
#include "tovrel_utf8.h"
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

void write_all(int fd, std::string_view data, const char* name) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("write", name);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void write_file(const char* name, std::string_view data) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail("create", name);
    write_all(fd, data, name);
    if (::close(fd) != 0)
        fail("write", name);
}

void write_utf8(const char* name, std::u16string_view text) {
    const auto out = std::make_unique<char[]>(textfile::utf8_room(text.size()));
    write_file(name, {out.get(), textfile::utf16_to_utf8(text, out.get()).bytes});
}

// Room that grows when a piece needs more and is otherwise reused as it is.
template <class T> class Room {
public:
    T* at_least(std::size_t count) {
        if (count > size) {
            size = std::max(count, 2 * size);
            data = std::make_unique<T[]>(size);
        }
        return data.get();
    }

private:
    std::unique_ptr<T[]> data;
    std::size_t size = 0;
};

// The text goes through in pieces that each end in a line feed, in buffers
// small enough to stay in the cache and be reused: a pass over the whole text
// at once spends most of its time having the kernel supply and clear fresh
// memory, and on a virtual machine that can cost more than the work. Cutting
// after a line feed changes nothing: both transforms look one unit to either
// side, a line feed is in the pass-through set, and it is never part of a
// multi-byte sequence. Only the blanks that open a piece need care: the
// transforms strip them as if they opened the text, which only the first
// piece's blanks do, and blanks that close the text are stripped wherever the
// last piece starts.
void transform_file(const char* input, const char* output, bool add) {
    constexpr std::size_t piece = 1 << 16; // bytes, before the next line feed
    const MappedFile file(input);
    std::string_view rest = file.bytes();
    const int fd = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail("create", output);
    Room<char16_t> text_room;
    Room<char16_t> result_room;
    Room<char> out_room;
    bool first = true;
    while (!rest.empty()) {
        std::size_t cut = rest.size();
        if (rest.size() > piece) {
            if (const void* lf = std::memchr(rest.data() + piece, '\n', rest.size() - piece))
                cut = static_cast<std::size_t>(static_cast<const char*>(lf) - rest.data()) + 1;
        }
        const std::string_view bytes = rest.substr(0, cut);
        rest.remove_prefix(cut);
        char16_t* text = text_room.at_least(textfile::utf16_room(bytes.size()));
        const std::size_t length = textfile::utf8_to_utf16(bytes, text).units;
        std::size_t blanks = 0;
        if (!first) {
            while (blanks < length && text[blanks] == u' ')
                ++blanks;
            if (blanks == length && rest.empty())
                blanks = 0;
        }
        first = false;
        char16_t* result = result_room.at_least(blanks + tovrel_room(length));
        std::fill_n(result, blanks, u' ');
        const std::u16string_view body(text + blanks, length - blanks);
        const std::size_t result_length =
            blanks +
            (add ? tovrel_into(body, result + blanks) : remove_tovrel_into(body, result + blanks));
        char* out = out_room.at_least(textfile::utf8_room(result_length));
        write_all(fd, {out, textfile::utf16_to_utf8({result, result_length}, out).bytes}, output);
    }
    if (::close(fd) != 0)
        fail("write", output);
}

// The same in one pass over the UTF-8 bytes: each piece goes straight from
// the mapped file through the transform into a buffer that is written out.
void transform_file_utf8(const char* input, const char* output, bool add) {
    constexpr std::size_t piece = 1 << 16;
    const MappedFile file(input);
    std::string_view rest = file.bytes();
    const int fd = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail("create", output);
    Utf8Transform transform(add ? Utf8Transform::Kind::add_space
                                : Utf8Transform::Kind::remove_space);
    Room<char> out_room;
    while (!rest.empty()) {
        std::size_t cut = rest.size();
        if (rest.size() > piece) {
            if (const void* lf = std::memchr(rest.data() + piece, '\n', rest.size() - piece))
                cut = static_cast<std::size_t>(static_cast<const char*>(lf) - rest.data()) + 1;
        }
        const std::string_view bytes = rest.substr(0, cut);
        rest.remove_prefix(cut);
        char* out = out_room.at_least(transform.room(bytes.size()));
        write_all(fd, {out, transform.piece(bytes, out)}, output);
    }
    if (::close(fd) != 0)
        fail("write", output);
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "add" || mode == "remove") && argc == 4) {
        transform_file(argv[2], argv[3], mode == "add");
        return 0;
    }
    if ((mode == "add8" || mode == "remove8") && argc == 4) {
        transform_file_utf8(argv[2], argv[3], mode == "add8");
        return 0;
    }
    if (mode == "make" && argc == 5) {
        const std::string kind = argv[2];
        const auto units = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
        const bool spaced = kind.rfind("spaced-", 0) == 0;
        const std::string base = spaced ? kind.substr(7) : kind;
        std::u16string (*const make)(std::size_t) = base == "latin"       ? latin_heavy_text
                                                    : base == "accented"  ? accented_latin_text
                                                    : base == "emoji"     ? emoji_heavy_text
                                                    : base == "odd-emoji" ? cjk_with_odd_emoji_text
                                                    : base == "cjk"       ? cjk_heavy_text
                                                                          : nullptr;
        if (!make) {
            std::fprintf(stderr, "tovrel_file: no text of the kind %s\n", base.c_str());
            return 2;
        }
        std::u16string text = make(units);
        if (spaced)
            text = spaced_text(std::move(text), units);
        write_utf8(argv[4], text);
        return 0;
    }
    std::fputs("usage: tovrel_file add|remove|add8|remove8 IN OUT\n"
               "       tovrel_file make [spaced-]cjk|latin|accented|emoji|odd-emoji UNITS OUT\n",
               stderr);
    return 2;
}
