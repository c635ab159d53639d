/*
 * Encodes the transformed text and hands its bytes to a sink, and finds out where output goes. A
 * Writer holds bytes waiting in two places, first bytes_ bytes in bytes_room_ and then pending_,
 * and flush() sends them in that order; put, put_from_line, put_utf8 and pass add to them and
 * flush once the output is live or flush_at bytes wait. end_input is called after each input,
 * which resets the line count and what was gathered of unwritable characters, and end_output once
 * after the last. descriptor_named, is_standard_output and unnamed_file pick or make the
 * descriptor a Writer's sink writes to.
 */
#include "outputs.h"

#include "export_file.h"
#include "export_messages.h"
#include "transforms.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

void Writer::set_encoding(const OutputEncoding& out) {
    out_ = out;
    // An encoder is kept while the code page stays the same, so shift state carries across inputs.
    if (out.fast == Fast::none && (!encoder_ || encoder_->code_page() != out.code_page))
        encoder_.emplace(out.code_page, a_.unwritable);
}

Failure Writer::put(std::u16string_view text, const std::string& input_name) {
    if (out_.fast != Fast::none) {
        const std::size_t at = pending_.size();
        // Room is made for the worst case; if encoding fails, value_or(0) shrinks pending_ back to
        // `at`, dropping the partial piece.
        pending_.resize(at + fast_room(out_.fast, text.size()));
        const std::optional<std::size_t> n = encode_fast(out_.fast, text, pending_.data() + at);
        pending_.resize(at + n.value_or(0));
        if (!n)
            return {exit_unwritable, "A character of " + input_name + " has no bytes in " +
                                         in_words(out_.code_page) + "."};
    } else {
        EncodeResult r = encoder_->encode(text);
        if (r.status == EncodeResult::Status::failed)
            return {exit_unwritable,
                    "Cannot write in " + in_words(out_.code_page) + ": " + to_utf8(r.error) + "."};
        gather(r.unwritable);
        if (r.status == EncodeResult::Status::unwritable && !refused_) {
            refused_ = true;
            refused_at_ = lines_;
        }
        if (!refused_)
            pending_ += r.bytes;
    }
    // Counted even after a refusal, so that later refusals and messages name the input's true
    // lines.
    lines_ += static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n'));
    if (refused_) {
        pending_.clear();
        bytes_ = 0;
        return {};
    }
    return live_ || bytes_ + pending_.size() >= flush_at ? flush() : Failure{};
}

Failure Writer::put_from_line(std::u16string_view text, const std::string& input_name,
                              std::size_t line) {
    lines_ = line - 1;
    one_line_ = true;
    Failure f = put(text, input_name);
    one_line_ = false;
    return f;
}

Failure Writer::put_utf8(Utf8Transform& t, std::string_view piece, bool blank_after) {
    const bool keep = a_.line_breaks == LineBreaks::keep;
    const std::size_t room = t.room(piece.size()) + 1;
    char* into = nullptr;
    // Line breaks kept: the result is written straight after the waiting bytes, so pending_ is
    // moved in ahead of it to keep the order. The extra byte of room is for the space added after
    // a blank.
    if (keep) {
        into = bytes_room_.at_least(bytes_ + pending_.size() + room, bytes_);
        // What is pending came before.
        std::copy(pending_.begin(), pending_.end(), into + bytes_);
        bytes_ += pending_.size();
        pending_.clear();
        into += bytes_;
    } else {
        into = scratch_.at_least(room);
    }
    std::size_t n = t.piece(piece, into);
    if (blank_after && a_.transform == Transform::add_space)
        into[n++] = ' ';
    if (keep)
        bytes_ += n;
    else
        convert_line_breaks(a_.line_breaks, std::string_view(into, n), pending_);
    return live_ || bytes_ + pending_.size() >= flush_at ? flush() : Failure{};
}

Failure Writer::pass(std::string_view bytes) {
    pending_ += bytes;
    return live_ || pending_.size() >= flush_at ? flush() : Failure{};
}

Failure Writer::flush() {
    // Set before writing, so a sink that fails partway still counts as having sent.
    sent_ = sent_ || bytes_ > 0 || !pending_.empty();
    int error = 0;
    if (bytes_ > 0)
        error = sink_(std::string_view(bytes_room_.at_least(0), bytes_));
    bytes_ = 0;
    // After a failed first write, pending_ is dropped, not sent out of order.
    if (error == 0 && !pending_.empty())
        error = sink_(pending_);
    pending_.clear();
    return error == 0 ? Failure{} : write_failure(name_, error);
}

Failure Writer::end_output() {
    // Nothing is shifted back after a refusal, as nothing more goes out.
    if (encoder_ && !refused_)
        pending_ += encoder_->finish();
    return flush();
}

Failure Writer::end_input(std::string_view prefix) {
    Failure f;
    if (refused_)
        f = {exit_unwritable, std::string(prefix) + to_utf8(unwritable_message(unwritable_)),
             refused_at_ + 1};
    else if (unwritable_.count > 0)
        say(exit_ok, std::string(prefix) + to_utf8(unwritable_message(unwritable_)) +
                         " Each is written as \"?\".");
    unwritable_ = {};
    lines_ = 0;
    return f;
}

void Writer::gather(const Unwritable& u) {
    if (u.count == 0)
        return;
    unwritable_.code_page = u.code_page;
    unwritable_.count += u.count;
    for (const UnwritableCharacter& c : u.first) {
        if (unwritable_.first.size() >= unwritable_listed)
            break;
        unwritable_.first.push_back({c.character, one_line_ ? lines_ + 1 : c.line + lines_});
    }
}

Failure said_of_output(Failure f, bool sent) {
    if (!f.refused_at)
        return f;
    f.message += sent ? " Writing stopped at line " + std::to_string(*f.refused_at) +
                            ", and what came before it was written"
                      : " Nothing was written";
    f.message += "; --unwritable=question-mark writes \"?\" for them.";
    // Cleared so that the message is added only once.
    f.refused_at.reset();
    return f;
}

Writer::Sink descriptor_sink(int fd) {
    return [fd](std::string_view bytes) {
        int error = 0;
        write_all(fd, bytes, error);
        return error;
    };
}

int unnamed_file(std::string& where, int& error) {
    const char* folder = std::getenv("TMPDIR");
    const std::string directory = folder && *folder ? folder : "/tmp";
    where = "a temporary file in " + directory;
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // The error kept is that of the folder; where still names it if memory fails too.
    error = errno;
    fd = ::memfd_create("tovrel", MFD_CLOEXEC);
    if (fd >= 0)
        where = "a temporary file in memory";
    return fd;
}

bool is_standard_output(const std::string& path) {
    struct stat target {
    }, out{};
    return ::stat(path.c_str(), &target) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           target.st_dev == out.st_dev && target.st_ino == out.st_ino;
}

int descriptor_named(const std::string& path) {
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    std::string at = path;
    for (int links = 0; links < 8; ++links) {
        for (const std::string_view folder :
             {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
              std::string_view(own)}) {
            // At most nine digits keeps std::stoi within int.
            if (!at.starts_with(folder) || at.size() == folder.size() ||
                at.find_first_not_of("0123456789", folder.size()) != std::string::npos ||
                at.size() - folder.size() > 9)
                continue;
            const int fd = std::stoi(at.substr(folder.size()));
            struct stat info {};
            // Regular files and folders give -1, leaving them to be written as files; so does a
            // descriptor open only for reading.
            if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) ||
                (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
                return -1;
            // A copy from 3 up, so closing it never closes standard input, output or error.
            return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
        std::string link(4096, '\0');
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        // A result that fills the buffer may be cut short, so it is given up on.
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size())
            return -1;
        link.resize(static_cast<std::size_t>(n));
        if (!link.starts_with('/'))
            link = at.substr(0, at.rfind('/') + 1) + link;
        at = link;
    }
    return -1;
}

} // namespace cli
