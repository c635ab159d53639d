#pragma once

// The inputs: opened in turn, read as they come or whole, and what their
// bytes say about the encoding they are in.

#include "arguments.h"
#include "decode.h"
#include "messages.h"
#include "read_file.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace cli {

// An input, read as it goes where that is enough, or whole (a regular file
// mapped) where the text is needed at once.
class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { close(); }
    void close() {
        if (owned_)
            ::close(fd_);
        owned_ = false;
        fd_ = -1;
    }

    // A file -r found in a folder is opened only when its name still leads
    // to it without a link: one swapped in since may lead out of the folder.
    // `folder`: the folder -r found it in, held open since, which its last
    // part is opened in rather than its path; -1 for none.
    Failure open(const std::string& argument, textfile::FifoWriter fifo,
                 textfile::Links links = textfile::Links::follow, int folder = -1);

    // Opens a FIFO left for its turn, waiting for its writer.
    Failure ready();

    // The whole input in memory. Read, not mapped: a file cut short by
    // another program while it is mapped (a log rotated by truncating it)
    // would end this one with SIGBUS.
    Failure load();
    bool loaded() const { return loaded_; }
    std::string_view bytes() const {
        return std::string_view(bytes_).substr(std::min<std::size_t>(start_, bytes_.size()));
    }

    int descriptor() const { return fd_; }
    // The file system the input is on, as it was opened.
    unsigned long long device() const { return opened_.st_dev; }
    unsigned long long inode() const { return opened_.st_ino; }
    bool regular() const { return regular_; }
    // Bytes of a regular file's input, read again from `offset` on; fewer
    // at its end, none for anything else.
    std::string bytes_at(std::uint64_t offset, std::size_t count) const;
    // A regular file read again from where its input began.
    void rewind() const { ::lseek(fd_, start_, SEEK_SET); }

    bool is_standard_output() const;

    // Whether the file was written to since it was opened, or its name now
    // leads to another file: replacing it would lose what came meanwhile.
    bool changed_since_opened() const;

    std::string name;     // as messages call it
    Failure unopened;     // why it could not be opened, for --check and --diff
    std::string encoding; // found on the first reading
    bool byte_order_mark = false;

private:
    struct stat opened_ {};
    int fd_ = -1;
    int folder_ = -1; // not owned
    bool owned_ = false;
    bool deferred_ = false; // a FIFO, opened when its turn comes
    bool regular_ = false;
    off_t start_ = 0;
    bool loaded_ = false;
    std::string bytes_;
};

bool detects(const Arguments& a);

// --from auto detects each input's encoding as the windows' Open does, the
// locale's code page among those it tells apart; otherwise a text without a
// byte-order mark is UTF-8 unless --from says.
textfile::DecodeOptions decode_options(const Arguments& a);
Failure decode_failure(const Input& input, const textfile::DecodeResult& r, bool detected);

// --verbose --from auto: the encoding each input was found in.
void say_encoding(const Arguments& a, const Input& input);

// Decodes the whole input at once.
Failure decode_whole(const Arguments& a, Input& input, std::u16string& text);

} // namespace cli
