#include "command.h"

#include "arguments.h"
#include "decode.h"
#include "diff.h"
#include "encode.h"
#include "export_file.h"
#include "export_messages.h"
#include "read_file.h"
#include "tovrel.h"
#include "tovrel_utf8.h"
#include "utf8.h"
#include "vector_path.h"
#include "version.h"
#include "walk.h"
#include "wide_path.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <iconv.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr std::string_view standard_input = "standard input";

// ------------------------------------------------------------- messages

std::string to_utf8(std::u16string_view text) {
    std::string out(textfile::utf8_room(text.size()), '\0');
    const textfile::Utf8Written w = textfile::utf16_to_utf8(text, out.data());
    out.resize(w.bytes);
    // A lone surrogate cannot be shown; the messages name it by number too.
    if (w.units < text.size())
        out += "\xef\xbf\xbd" + to_utf8(text.substr(w.units + 1));
    return out;
}

void write_all(int fd, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Where a file worked on beside others says its sentences: they wait there,
// to be said in the order of the files.
thread_local std::string* said = nullptr;

int say(int code, std::string_view sentence) {
    const std::string line = "tovrel: " + std::string(sentence) + "\n";
    if (said) {
        *said += line;
        return code;
    }
    int ignored = 0;
    write_all(STDERR_FILENO, line, ignored);
    return code;
}

// Runs work(i) for every i below count on up to `jobs` threads, and done(i)
// on this one in the order of i, each as soon as work(i) and every done()
// before it have finished; what work(i) said is said after done(i), which
// may take it back (work done again). done() returning
// false ends it: work not yet begun is left undone. No more than `window`
// pieces of work (by default `jobs`) run or wait to be done at a time, so
// that what they hold stays bounded; work that holds next to nothing once
// done may have a wider window, so that a slow piece keeps no thread idle;
// this thread then works too, between the done() calls, in place of one of
// the others, rather than being woken for each piece of work another thread
// finishes. With one job, work and done simply take turns here.
void in_order(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
              const std::function<bool(std::size_t, std::string& said)>& done,
              std::size_t window = 0) {
    window = std::max<std::size_t>(window, jobs);
    if (jobs <= 1 || count <= 1) {
        std::string nothing;
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
            if (!done(i, nothing))
                return;
        }
        return;
    }
    std::mutex lock;
    std::condition_variable changed; // for the workers
    std::condition_variable ready;   // for the one that says what they said
    std::vector<std::string> sayings(count);
    std::vector<char> finished(count, 0);
    std::size_t next = 0;    // the next work to begin
    std::size_t emitted = 0; // done() has run for everything before it
    bool stop = false;
    // Takes the next work and does it with the lock let go meanwhile.
    const auto take_next = [&](std::unique_lock<std::mutex>& held) {
        const std::size_t i = next++;
        held.unlock();
        said = &sayings[i];
        work(i);
        said = nullptr;
        held.lock();
        finished[i] = 1;
        return i;
    };
    const auto worker = [&] {
        // A signal is handled in this thread, never in the middle of a
        // worker making a file.
        keep_signals_from_this_thread();
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] { return stop || next >= count || next < emitted + window; });
            if (stop || next >= count)
                return;
            const std::size_t i = take_next(held);
            // The thread that says them waits only for the next in order:
            // waking it for every other one costs a switch each time.
            if (i == emitted)
                ready.notify_one();
        }
    };
    const bool helps = window > jobs;
    std::vector<std::thread> threads;
    for (unsigned t = helps ? 1 : 0; t < std::min<std::size_t>(jobs, count); ++t)
        threads.emplace_back(worker);
    for (std::size_t i = 0; i < count; ++i) {
        {
            std::unique_lock<std::mutex> held(lock);
            while (finished[i] == 0) {
                if (helps && !stop && next < count && next < emitted + window)
                    take_next(held);
                else
                    ready.wait(held);
            }
        }
        const bool more = done(i, sayings[i]);
        int ignored = 0;
        write_all(STDERR_FILENO, sayings[i], ignored);
        std::lock_guard<std::mutex> held(lock);
        emitted = i + 1;
        if (!more)
            stop = true;
        changed.notify_all();
        if (!more)
            break;
    }
    for (std::thread& t : threads)
        t.join();
}

// By default one job for each core the process may run on, as nproc counts
// them: under taskset or a container's CPU set that is fewer than the
// machine has.
unsigned jobs_for(const Arguments& a) {
    if (a.jobs != 0)
        return a.jobs;
    cpu_set_t cores;
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Each file gets buffers of its own, freed when it is done. By default the C
// library hands a thread's freed memory back to the system at once (on a
// process with several threads that also interrupts every other core) and
// the next file takes the same pages again, each a page fault, which costs
// more than transforming a small file: over a thousand files of 50 KB they
// took two thirds of the time. Keeping what was freed, up to a bound, lets
// the next file reuse it; a large text still gets, and gives back, memory of
// its own.
void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// ------------------------------------------------------------ encodings

enum class Fast { none, utf8, utf16le, utf16be };

// Where the output goes and in what: a name iconv knows, with or without a
// byte-order mark, and whether our own converter writes it.
struct OutputEncoding {
    std::string code_page;
    bool byte_order_mark = false;
    Fast fast = Fast::none;
};

OutputEncoding output_encoding(std::string_view name, bool byte_order_mark) {
    OutputEncoding e{std::string(name), byte_order_mark, Fast::none};
    if (textfile::same_encoding(name, "UTF-8")) {
        e = {"UTF-8", byte_order_mark, Fast::utf8};
    } else if (textfile::same_encoding(name, "UTF-16LE")) {
        e = {"UTF-16LE", byte_order_mark, Fast::utf16le};
    } else if (textfile::same_encoding(name, "UTF-16BE")) {
        e = {"UTF-16BE", byte_order_mark, Fast::utf16be};
    } else if (textfile::same_encoding(name, "UTF-16")) {
        // Unmarked UTF-16 is read as big-endian, so it is always marked.
        e = {"UTF-16LE", true, Fast::utf16le};
    }
    return e;
}

bool can_encode_to(const std::string& name) {
    const iconv_t cd = iconv_open(name.c_str(), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

// Room to write a text in a fast encoding.
std::size_t fast_room(Fast fast, std::size_t units) {
    return fast == Fast::utf8 ? textfile::utf8_room(units) : 2 * units;
}

// Writes the text in a fast encoding into fast_room() bytes, returning their
// count; nothing at a lone surrogate, which has no bytes in either.
std::optional<std::size_t> encode_fast(Fast fast, std::u16string_view text, char* out) {
    if (fast == Fast::utf8) {
        const textfile::Utf8Written w = textfile::utf16_to_utf8(text, out);
        if (w.units < text.size())
            return std::nullopt;
        return w.bytes;
    }
    char* o = out;
    const bool little = fast == Fast::utf16le;
    for (const char16_t c : text) {
        *o++ = static_cast<char>(little ? c & 0xff : c >> 8);
        *o++ = static_cast<char>(little ? c >> 8 : c & 0xff);
    }
    return 2 * text.size();
}

// ------------------------------------------------------------ transforms

// Room that grows when a piece needs more and is otherwise reused as it is,
// never cleared: fresh memory is what costs, not the work on it.
template <class T> class Room {
public:
    T* at_least(std::size_t count, std::size_t keep = 0) {
        if (count > size_) {
            // Fresh memory costs a page fault per page on first use: grown
            // in large steps, the room is rarely grown again.
            size_ = std::bit_ceil(std::max(count, 2 * size_));
            auto grown = std::make_unique_for_overwrite<T[]>(size_);
            std::copy_n(data_.get(), keep, grown.get());
            data_ = std::move(grown);
        }
        return data_.get();
    }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

std::size_t transform_into(Transform t, std::u16string_view text, char16_t* out) {
    return t == Transform::add_space ? tovrel_into(text, out) : remove_tovrel_into(text, out);
}

std::size_t room_for(Transform t, std::size_t units) {
    return t == Transform::add_space ? tovrel_room(units) : remove_tovrel_room(units);
}

std::u16string transform_text(Transform t, std::u16string_view text) {
    return t == Transform::add_space ? tovrel(text) : remove_tovrel(text);
}

// Line breaks as asked; CR LF and a lone LF are line breaks, a lone CR is not.
// Appends to out; in UTF-8 the two are single bytes as in UTF-16.
template <class C>
void convert_line_breaks(LineBreaks mode, std::basic_string_view<C> text,
                         std::basic_string<C>& out) {
    out.reserve(out.size() + text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const C c = text[i];
        if (mode == LineBreaks::lf && c == C('\r') && i + 1 < text.size() && text[i + 1] == C('\n'))
            continue;
        if (mode == LineBreaks::crlf && c == C('\n') && (i == 0 || text[i - 1] != C('\r')))
            out.push_back(C('\r'));
        out.push_back(c);
    }
}

// ----------------------------------------------------------------- inputs

struct Failure {
    Failure() = default;
    Failure(int code, std::string message, std::optional<std::uint64_t> refused_at = {})
        : code(code), message(std::move(message)), refused_at(refused_at) {}

    int code = exit_ok;
    std::string message;
    // Characters the output encoding has no bytes for, refused: the output
    // stopped at this line of the input (from 1); the message does not yet
    // say what became of the output, which only the output knows.
    std::optional<std::uint64_t> refused_at;
};

// An input, read as it goes where that is enough, or whole (a regular file
// mapped) where the text is needed at once.
class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        if (owned_)
            ::close(fd_);
    }

    Failure open(const std::string& argument, textfile::FifoWriter fifo) {
        if (argument == "-") {
            name = standard_input;
            fd_ = STDIN_FILENO;
            struct stat info {};
            if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode))
                return {exit_unreadable, name + " is a folder, not a file."};
        } else if (argument.empty()) {
            return {exit_unreadable, "'' does not exist: a file name cannot be empty."};
        } else {
            name = argument;
            // A FIFO is opened when its turn comes, as cat opens it: its
            // writer may fill the FIFOs one after another, and waiting for
            // the second before the first is read would wait forever. Opened
            // without waiting it would read as empty, and closed again it
            // would leave a writer that came meanwhile without a reader.
            struct stat named {};
            if (fifo == textfile::FifoWriter::wait && ::stat(argument.c_str(), &named) == 0 &&
                S_ISFIFO(named.st_mode)) {
                if (::faccessat(AT_FDCWD, argument.c_str(), R_OK, AT_EACCESS) != 0)
                    return {exit_unreadable, textfile::read_error_message(name, errno)};
                deferred_ = true;
                return {};
            }
            textfile::Opened opened = textfile::open_for_reading(argument, fifo);
            if (opened.status != textfile::ReadResult::Status::read)
                return {exit_unreadable, opened.error};
            fd_ = opened.fd;
            owned_ = true;
        }
        struct stat info {};
        regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
        opened_ = info;
        // Standard input may come in partly read already; the rest is the input.
        if (regular_)
            start_ = std::max<off_t>(0, ::lseek(fd_, 0, SEEK_CUR));
        return {};
    }

    // Opens a FIFO left for its turn, waiting for its writer.
    Failure ready() {
        if (!deferred_)
            return {};
        deferred_ = false;
        textfile::Opened opened = textfile::open_for_reading(name, textfile::FifoWriter::wait);
        if (opened.status != textfile::ReadResult::Status::read)
            return {exit_unreadable, opened.error};
        fd_ = opened.fd;
        owned_ = true;
        return {};
    }

    // The whole input in memory. Read, not mapped: a file cut short by
    // another program while it is mapped (a log rotated by truncating it)
    // would end this one with SIGBUS.
    Failure load() {
        if (loaded_)
            return {};
        if (const Failure f = ready(); f.code != exit_ok)
            return f;
        if (regular_)
            ::lseek(fd_, 0, SEEK_SET);
        textfile::ReadResult r = textfile::read_descriptor(fd_, name);
        if (r.status != textfile::ReadResult::Status::read)
            return {exit_unreadable, r.error};
        bytes_ = std::move(r.bytes);
        loaded_ = true;
        return {};
    }
    bool loaded() const { return loaded_; }
    std::string_view bytes() const {
        return std::string_view(bytes_).substr(std::min<std::size_t>(start_, bytes_.size()));
    }

    int descriptor() const { return fd_; }
    bool regular() const { return regular_; }
    // Bytes of a regular file's input, read again from `offset` on; fewer
    // at its end, none for anything else.
    std::string bytes_at(std::uint64_t offset, std::size_t count) const {
        std::string bytes(count, '\0');
        std::size_t have = 0;
        while (regular_ && have < count) {
            const ssize_t n = ::pread(fd_, bytes.data() + have, count - have,
                                      start_ + static_cast<off_t>(offset + have));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            have += static_cast<std::size_t>(n);
        }
        bytes.resize(have);
        return bytes;
    }
    // A regular file read again from where its input began.
    void rewind() const { ::lseek(fd_, start_, SEEK_SET); }

    bool is_standard_output() const {
        struct stat in {
        }, out{};
        return regular_ && ::fstat(fd_, &in) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
               in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    }

    // Whether the file was written to since it was opened, or its name now
    // leads to another file: replacing it would lose what came meanwhile.
    bool changed_since_opened() const {
        struct stat now {};
        struct stat named {};
        return ::fstat(fd_, &now) != 0 || ::stat(name.c_str(), &named) != 0 ||
               named.st_dev != opened_.st_dev || named.st_ino != opened_.st_ino ||
               now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec;
    }

    std::string name;     // as messages call it
    Failure unopened;     // why it could not be opened, for --check and --diff
    std::string encoding; // found on the first reading
    bool byte_order_mark = false;

private:
    struct stat opened_ {};
    int fd_ = -1;
    bool owned_ = false;
    bool deferred_ = false; // a FIFO, opened when its turn comes
    bool regular_ = false;
    off_t start_ = 0;
    bool loaded_ = false;
    std::string bytes_;
};

bool detects(const Arguments& a) {
    return a.from == "auto";
}

// --from auto detects each input's encoding as the windows' Open does, the
// locale's code page among those it tells apart; otherwise a text without a
// byte-order mark is UTF-8 unless --from says.
textfile::DecodeOptions decode_options(const Arguments& a) {
    textfile::DecodeOptions options;
    if (detects(a)) {
        options.fallback = locale_code_page();
        if (textfile::same_encoding(options.fallback, "UTF-8"))
            options.fallback.clear();
    } else {
        options.encoding = a.from == "locale" ? locale_code_page() : a.from;
        options.code_pages = false;
    }
    return options;
}

// A code page in messages, as the windows name it: "ASCII", not the C
// library's "ANSI_X3.4-1968".
std::string in_words(std::string_view code_page) {
    return to_utf8(code_page_words(code_page, Language::english));
}

// What to try when the bytes are not UTF-8: the encodings the detector finds
// likely, or --from auto.
std::string try_instead(const std::vector<std::string>& likely, bool detected) {
    std::string options;
    for (std::size_t i = 0; i < likely.size(); ++i) {
        std::string name = likely[i];
        for (char& c : name)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        options += (i == 0 ? "" : i + 1 == likely.size() ? " or " : ", ") + ("--from " + name);
    }
    const std::string words = textfile::likely_words(likely);
    if (likely.size() == 1)
        return "; it looks like " + words + ": try " + (detected ? "" : "--from auto or ") +
               options + ".";
    if (likely.size() > 1)
        return "; it may be " + words + (detected ? ", which --from auto cannot tell apart" : "") +
               ": try " + options + ".";
    if (detected)
        return "; nor is it in another encoding --from auto tells apart: name its encoding "
               "with --from.";
    return "; if it is in another encoding, try --from auto, or name it with --from.";
}

Failure decode_failure(const Input& input, const textfile::DecodeResult& r, bool detected) {
    if (r.status == textfile::DecodeResult::Status::unsupported)
        return {exit_usage, textfile::decode_error_message(input.name, r)};
    textfile::DecodeResult shown = r;
    shown.encoding = in_words(r.encoding);
    shown.likely.clear();
    std::string message = textfile::decode_error_message(input.name, shown);
    if (textfile::same_encoding(r.encoding, "UTF-8")) {
        message.pop_back(); // its full stop
        message += try_instead(r.likely, detected);
    }
    return {exit_invalid, message};
}

// --verbose --from auto: the encoding each input was found in.
void say_encoding(const Arguments& a, const Input& input) {
    if (!a.verbose || !detects(a))
        return;
    std::string words = in_words(input.encoding);
    if (!input.byte_order_mark && textfile::same_encoding(input.encoding.substr(0, 6), "UTF-16"))
        words += " without a byte-order mark";
    say(exit_ok, input.name + ": " + words);
}

// Decodes the whole input at once.
Failure decode_whole(const Arguments& a, Input& input, std::u16string& text) {
    if (const Failure f = input.load(); f.code != exit_ok)
        return f;
    textfile::DecodeResult r = textfile::decode_text(input.bytes(), decode_options(a));
    if (r.status != textfile::DecodeResult::Status::decoded)
        return decode_failure(input, r, detects(a));
    input.encoding = r.encoding;
    input.byte_order_mark = r.byte_order_mark;
    say_encoding(a, input);
    text = std::move(r.text);
    return {};
}

// Where a text may be cut in pieces that are transformed one at a time; the
// transforms keep what they do to a whole text (see cut_long_line). A piece
// ends after its input's last line feed so far, so that a slow producer's
// lines go out as they come; a line with no line feed is cut once it is this
// long, so that memory does not grow with it.
constexpr std::size_t long_line = 1 << 18;

// The text of an input, piece by piece, decoded as it is read, in buffers
// that are reused: fresh memory is costly, and on some virtual machines far
// more than the work itself.
class Pieces {
public:
    static constexpr std::size_t read_chunk = 1 << 17;

    // An empty encoding is detected: from the byte-order mark, and with
    // code pages (--from auto) from the first bytes.
    Pieces(const Input& input, const textfile::DecodeOptions& options)
        : input_(input), encoding_(options.encoding),
          detect_(options.encoding.empty() && options.code_pages), fallback_(options.fallback) {}

    // Reads what the encoding and its byte-order mark are told by; both are
    // known afterwards, before any piece. With `bytes_if_utf8`, UTF-8 input
    // is handed on as its own bytes (next_bytes()), checked but not decoded.
    Failure start(bool bytes_if_utf8 = false) {
        Failure failure;
        // Only as many bytes as may still be a mark: a slow producer's first
        // line must not wait for more. UTF-16 named without its byte order
        // takes it from the first two.
        // Detection waits for as much as the detector looks at.
        const bool order_unknown = textfile::same_encoding(encoding_, "UTF-16");
        while (!eof_ && (could_be_mark(bytes()) || (order_unknown && bytes().size() < 2) ||
                         (detect_ && bytes().size() < textfile::detection_sample)))
            if (!read(failure))
                return failure;
        if (detect_) {
            const std::string_view sample = bytes().substr(0, textfile::detection_sample);
            const bool whole = eof_ && sample.size() == bytes().size();
            const textfile::Detection found = textfile::detect_encoding(sample, whole, fallback_);
            if (found.encoding.empty()) {
                // Refused: where it is not UTF-8, and what it may be.
                textfile::StreamDecoder utf8("UTF-8");
                std::u16string ignored;
                utf8.decode(sample, whole, ignored);
                textfile::DecodeResult r;
                r.status = textfile::DecodeResult::Status::invalid;
                r.encoding = "UTF-8";
                r.bad_offset = utf8.bad_offset();
                r.bad_line = utf8.bad_line();
                r.likely = found.likely;
                return decode_failure(input_, r, true);
            }
            encoding_ = found.encoding;
        }
        if (encoding_.empty())
            encoding_ = textfile::detected_encoding(bytes());
        if (bytes_if_utf8 && textfile::same_encoding(encoding_, "UTF-8")) {
            encoding_ = "UTF-8";
            raw_ = true;
            if (bytes().starts_with("\xef\xbb\xbf")) {
                mark_ = true;
                used_ += 3;
                consumed_ = 3;
            }
            valid_ = used_;
            return {};
        }
        decoder_.emplace(encoding_);
        if (decoder_->status() == textfile::DecodeResult::Status::unsupported)
            return fail();
        if (!decode())
            return fail();
        if (order_unknown)
            encoding_ = decoder_->big_endian() ? "UTF-16BE" : "UTF-16LE";
        return {};
    }

    const std::string& encoding() const { return encoding_; }
    bool byte_order_mark() const { return raw_ ? mark_ : decoder_ && decoder_->byte_order_mark(); }
    bool raw() const { return raw_; }

    // The next piece of UTF-8 bytes, checked, cut as next() cuts the text;
    // false at the end or on a failure, which is then set.
    bool next_bytes(std::string_view& piece, bool& blank_after, Failure& failure) {
        used_ += handed_;
        handed_ = 0;
        blank_after = false;
        for (;;) {
            if (!check(failure))
                return false;
            const std::string_view v(buffer_.data() + used_, valid_ - used_);
            if (!v.empty()) {
                if (eof_ && valid_ == have_) {
                    handed_ = v.size();
                } else if (const void* lf = memrchr(v.data() + std::min(scanned_, v.size()), '\n',
                                                    v.size() - std::min(scanned_, v.size()))) {
                    handed_ = static_cast<std::size_t>(static_cast<const char*>(lf) - v.data()) + 1;
                } else {
                    scanned_ = v.size();
                    if (v.size() >= limit_ + 64)
                        cut_bytes(v, blank_after);
                }
                if (handed_ > 0) {
                    scanned_ = 0;
                    piece = v.substr(0, handed_);
                    return true;
                }
            }
            if (eof_)
                return false;
            if (!read(failure))
                return false;
        }
    }

    // The next piece; false at the end or on a failure, which is then set.
    // blank_after: add-space puts a blank after the piece (see PieceCut).
    bool next(std::u16string_view& text, bool& blank_after, Failure& failure) {
        units_.erase(0, handed_);
        scanned_ -= std::min(scanned_, handed_);
        handed_ = 0;
        blank_after = false;
        for (;;) {
            if (!units_.empty()) {
                std::size_t lf = units_.size();
                while (lf > scanned_ && units_[lf - 1] != u'\n')
                    --lf;
                scanned_ = units_.size();
                if (eof_) {
                    handed_ = units_.size();
                } else if (lf > 0 && units_[lf - 1] == u'\n') {
                    handed_ = lf;
                } else if (units_.size() >= limit_ + 64) {
                    const PieceCut cut = cut_long_line(units_, limit_);
                    if (cut.end == 0)
                        limit_ *= 2; // one character this long: it is kept whole
                    handed_ = cut.end;
                    blank_after = cut.blank_after;
                }
                if (handed_ > 0) {
                    text = std::u16string_view(units_).substr(0, handed_);
                    return true;
                }
            }
            if (eof_)
                return false;
            if (!read(failure))
                return false;
            if (!decode()) {
                failure = fail();
                return false;
            }
        }
    }

private:
    static bool could_be_mark(std::string_view b) {
        for (const std::string_view mark : {"\xef\xbb\xbf", "\xff\xfe", "\xfe\xff"})
            if (b.size() < mark.size() && mark.starts_with(b))
                return true;
        return false;
    }

    std::string_view bytes() const {
        return std::string_view(buffer_.data() + used_, have_ - used_);
    }

    // A line with no line feed, cut where the UTF-16 text would be: the
    // place is found on its units and counted back in bytes.
    void cut_bytes(std::string_view v, bool& blank_after) {
        char16_t* units = units_room_.at_least(textfile::utf16_room(v.size()));
        const textfile::Utf8Decoded d = textfile::utf8_to_utf16(v, units);
        if (d.units < limit_ + 64)
            return;
        const PieceCut cut = cut_long_line(std::u16string_view(units, d.units), limit_);
        if (cut.end == 0) {
            limit_ *= 2; // one character this long: it is kept whole
            return;
        }
        std::size_t counted = 0;
        std::size_t at = 0;
        while (counted < cut.end) {
            const auto b = static_cast<unsigned char>(v[at]);
            counted += b >= 0xf0 ? 2 : 1;
            at += b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        }
        handed_ = at;
        blank_after = cut.blank_after;
    }

    // Whether the bytes are the start of a character that more bytes may
    // complete, as the decoder tells a cut character from a wrong one.
    static bool cut_character(std::string_view b) {
        const auto at = [&b](std::size_t i) { return static_cast<unsigned char>(b[i]); };
        if (b.empty() || at(0) < 0xc2 || at(0) > 0xf4)
            return false;
        const std::size_t length = at(0) < 0xe0 ? 2 : at(0) < 0xf0 ? 3 : 4;
        if (b.size() >= length)
            return false;
        for (std::size_t i = 1; i < b.size(); ++i) {
            unsigned low = 0x80, high = 0xbf;
            if (i == 1) {
                low = at(0) == 0xe0 ? 0xa0 : at(0) == 0xf0 ? 0x90 : 0x80;
                high = at(0) == 0xed ? 0x9f : at(0) == 0xf4 ? 0x8f : 0xbf;
            }
            if (at(i) < low || at(i) > high)
                return false;
        }
        return true;
    }

    // Checks the bytes read since the last check: the transform on UTF-8
    // trusts its input. A character cut by the end of what was read waits
    // for the rest.
    bool check(Failure& failure) {
        while (valid_ < have_) {
            const std::size_t n = std::min(have_ - valid_, read_chunk);
            const textfile::Utf8Checked d =
                textfile::check_utf8(std::string_view(buffer_.data() + valid_, n));
            valid_ += d.bytes;
            consumed_ += d.bytes;
            lines_ += d.line_feeds;
            if (d.complete)
                continue;
            const std::size_t chunk_left = n - d.bytes;
            if (chunk_left < 4 && valid_ + chunk_left < have_)
                continue; // cut by the chunk, not by the input
            if (valid_ + chunk_left == have_ && !eof_ &&
                cut_character(std::string_view(buffer_.data() + valid_, chunk_left)))
                return true;
            textfile::DecodeResult r;
            r.status = textfile::DecodeResult::Status::invalid;
            r.encoding = encoding_;
            r.bad_offset = consumed_;
            r.bad_line = lines_ + 1;
            r.likely = likely_at(consumed_);
            failure = decode_failure(input_, r, detect_);
            return false;
        }
        return true;
    }

    // One read, of what is there: a pipe gives what its writer has written.
    bool read(Failure& failure) {
        if (used_ == have_) {
            valid_ -= used_;
            used_ = have_ = 0;
        } else if (raw_ && used_ > 0) {
            // The start of a line waits at the front for the rest of it.
            std::memmove(buffer_.data(), buffer_.data() + used_, have_ - used_);
            have_ -= used_;
            valid_ -= used_;
            used_ = 0;
        }
        if (buffer_.size() < have_ + read_chunk) {
            // Room for the start of a line besides, so that the buffer is
            // rarely grown again.
            buffer_.reserve(std::bit_ceil(have_ + 2 * read_chunk));
            buffer_.resize(have_ + read_chunk);
        }
        for (;;) {
            const ssize_t n = ::read(input_.descriptor(), buffer_.data() + have_, read_chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failure = {exit_unreadable, textfile::read_error_message(input_.name, errno)};
                return false;
            }
            eof_ = n == 0;
            // The start of an input that cannot be read again, for the
            // detector should it turn out not to be UTF-8.
            if (!input_.regular() && head_.size() < textfile::detection_sample) {
                head_.append(buffer_.data() + have_,
                             std::min(static_cast<std::size_t>(n),
                                      textfile::detection_sample - head_.size()));
                head_ended_ = eof_;
            }
            have_ += static_cast<std::size_t>(n);
            return true;
        }
    }

    // Decodes the bytes read so far; the decoder keeps a character cut at
    // their end for the next ones.
    bool decode() {
        const bool ok = decoder_->decode(bytes(), eof_, units_);
        if (!ok && textfile::same_encoding(encoding_, "UTF-8"))
            likely_ = likely_at(decoder_->bad_offset());
        used_ = have_ = 0;
        return ok;
    }

    Failure fail() const {
        textfile::DecodeResult r;
        r.status = decoder_->status();
        r.encoding = encoding_;
        r.bad_offset = decoder_->bad_offset();
        r.bad_line = decoder_->bad_line();
        r.likely = likely_;
        return decode_failure(input_, r, detect_);
    }

    // The encodings bytes that are not UTF-8 at `at` most likely are in,
    // told from where detection_start() says. A regular file is read there
    // again; of anything else the start is kept (and read on to the end of
    // what the detector looks at), so that the answer depends on the bytes
    // alone, not on how they were read.
    std::vector<std::string> likely_at(std::uint64_t at) {
        std::string window;
        std::uint64_t base = 0;
        bool ends = false;
        if (input_.regular()) {
            base = at < textfile::detection_sample
                       ? 0
                       : at - std::min<std::uint64_t>(at, textfile::detection_lookback);
            const std::size_t wanted =
                static_cast<std::size_t>(at - base) + textfile::detection_sample;
            window = input_.bytes_at(base, wanted);
            ends = window.size() < wanted;
        } else if (at < textfile::detection_sample) {
            char block[1 << 14];
            while (!head_ended_ && head_.size() < textfile::detection_sample) {
                const ssize_t n = ::read(input_.descriptor(), block, sizeof block);
                if (n < 0 && errno == EINTR)
                    continue;
                head_ended_ = n <= 0;
                if (n > 0)
                    head_.append(block, static_cast<std::size_t>(n));
            }
            window = head_;
            ends = head_ended_;
        } else {
            return {};
        }
        const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(
            textfile::detection_start(window, base, at) - base, window.size()));
        const std::string_view sample =
            std::string_view(window).substr(from, textfile::detection_sample);
        const bool whole = ends && from + sample.size() == window.size();
        const textfile::Detection found = textfile::detect_encoding(sample, whole, fallback_);
        if (found.encoding.empty())
            return found.likely;
        if (found.encoding == "UTF-8")
            return {};
        return {found.encoding};
    }

    const Input& input_;
    std::string encoding_;
    bool detect_ = false;
    std::string fallback_;
    std::vector<std::string> likely_; // when the decoder found bytes that are not UTF-8
    std::string head_;                // of an input that is no regular file: its start
    bool head_ended_ = false;         // and all of it
    std::optional<textfile::StreamDecoder> decoder_;
    std::string buffer_;
    std::size_t have_ = 0;
    std::size_t used_ = 0;
    bool eof_ = false;
    std::u16string units_;
    std::size_t handed_ = 0;
    std::size_t scanned_ = 0; // units_ (raw: bytes from used_) before this hold no line feed
    std::size_t limit_ = long_line;
    // Raw UTF-8: the bytes from used_ to valid_ are checked.
    bool raw_ = false;
    bool mark_ = false;
    std::size_t valid_ = 0;
    std::uint64_t consumed_ = 0; // bytes checked, a byte-order mark included
    std::uint64_t lines_ = 0;    // line feeds among them
    Room<char16_t> units_room_;
};

// ---------------------------------------------------------------- outputs

std::string_view byte_order_mark(Fast fast) {
    switch (fast) {
    case Fast::utf8:
        return "\xef\xbb\xbf";
    case Fast::utf16le:
        return "\xff\xfe";
    case Fast::utf16be:
        return "\xfe\xff";
    case Fast::none:
        break;
    }
    return {};
}

OutputEncoding output_for(const Arguments& a, const std::string& to, const Input& input) {
    return a.to.empty() ? output_encoding(input.encoding, input.byte_order_mark)
                        : output_encoding(to, false);
}

Failure write_failure(std::string_view what, int error) {
    return {exit_write_failed,
            "Cannot write " + std::string(what) + ": " + textfile::system_reason(error) + "."};
}

int fail(const Failure& f) {
    return say(f.code, f.message);
}

// Takes the transformed text piece by piece, encodes it and hands the bytes
// on. A live output (a pipe, a terminal, a socket: a reader waits) gets each
// piece at once; anything else gets them in large writes. Once a character
// is refused nothing more is handed on, but the rest is still read, so that
// the message counts them all.
class Writer {
public:
    using Sink = std::function<int(std::string_view)>;

    Writer(const Arguments& a, Sink sink, std::string name, bool live)
        : a_(a), sink_(std::move(sink)), name_(std::move(name)), live_(live) {}

    // The same for every input of the output: one encoder carries its
    // state from the first to the last.
    void set_encoding(const OutputEncoding& out) {
        out_ = out;
        if (out.fast == Fast::none && (!encoder_ || encoder_->code_page() != out.code_page))
            encoder_.emplace(out.code_page, a_.unwritable);
    }

    // Goes out with the first piece, or at the end: an input refused at
    // once leaves nothing, not even its mark.
    void raw(std::string_view bytes) { pending_ += bytes; }

    Failure put(std::u16string_view text, const std::string& input_name) {
        if (out_.fast != Fast::none) {
            const std::size_t at = pending_.size();
            pending_.resize(at + fast_room(out_.fast, text.size()));
            const std::optional<std::size_t> n = encode_fast(out_.fast, text, pending_.data() + at);
            pending_.resize(at + n.value_or(0));
            if (!n)
                return {exit_unwritable, "A character of " + input_name + " has no bytes in " +
                                             in_words(out_.code_page) + "."};
        } else {
            EncodeResult r = encoder_->encode(text);
            if (r.status == EncodeResult::Status::failed)
                return {exit_unwritable, "Cannot write in " + in_words(out_.code_page) + ": " +
                                             to_utf8(r.error) + "."};
            gather(r.unwritable);
            if (r.status == EncodeResult::Status::unwritable && !refused_) {
                refused_ = true;
                refused_at_ = lines_;
            }
            if (!refused_)
                pending_ += r.bytes;
        }
        lines_ += static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n'));
        if (refused_) {
            pending_.clear();
            bytes_ = 0;
            return {};
        }
        return live_ || bytes_ + pending_.size() >= flush_at ? flush() : Failure{};
    }

    // The result of a piece of UTF-8 bytes, transformed straight into the
    // output: UTF-8 has bytes for every character. The result goes into
    // memory that is reused and never cleared first, as it is all written.
    Failure put_utf8(Utf8Transform& t, std::string_view piece, bool blank_after) {
        const bool keep = a_.line_breaks == LineBreaks::keep;
        const std::size_t room = t.room(piece.size()) + 1;
        char* into = nullptr;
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

    // Bytes written already in this output's encoding.
    Failure pass(std::string_view bytes) {
        pending_ += bytes;
        return live_ || pending_.size() >= flush_at ? flush() : Failure{};
    }

    Failure flush() {
        sent_ = sent_ || bytes_ > 0 || !pending_.empty();
        int error = 0;
        if (bytes_ > 0)
            error = sink_(std::string_view(bytes_room_.at_least(0), bytes_));
        bytes_ = 0;
        if (error == 0 && !pending_.empty())
            error = sink_(pending_);
        pending_.clear();
        return error == 0 ? Failure{} : write_failure(name_, error);
    }

    // After the last input: an encoding with shift states shifts back.
    Failure end_output() {
        if (encoder_ && !refused_)
            pending_ += encoder_->finish();
        return flush();
    }

    // At the end of an input: refused characters fail it, and characters
    // written as "?" are said.
    Failure end_input(std::string_view prefix) {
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

    bool refused() const { return refused_; }
    // Whether any bytes went to the output.
    bool sent() const { return sent_; }

private:
    void gather(const Unwritable& u) {
        if (u.count == 0)
            return;
        unwritable_.code_page = u.code_page;
        unwritable_.count += u.count;
        for (const UnwritableCharacter& c : u.first) {
            if (unwritable_.first.size() >= unwritable_listed)
                break;
            unwritable_.first.push_back({c.character, c.line + lines_});
        }
    }

    const Arguments& a_;
    Sink sink_;
    std::string name_;
    bool live_;
    // Writes wait until this much is pending, unless the output is live.
    static constexpr std::size_t flush_at = 1 << 17;

    OutputEncoding out_;
    std::optional<TextEncoder> encoder_;
    // What waits to be written: bytes_ bytes in bytes_room_, then pending_.
    Room<char> bytes_room_;
    std::size_t bytes_ = 0;
    std::string pending_;
    Room<char> scratch_;
    Unwritable unwritable_;
    std::size_t lines_ = 0; // line feeds of the input's text before the piece
    bool refused_ = false;
    std::size_t refused_at_ = 0; // lines_ at the first piece refused
    bool sent_ = false;
};

// What a refusal says of the output: nothing, or where it stopped once
// bytes went out that cannot be taken back.
Failure said_of_output(Failure f, bool sent) {
    if (!f.refused_at)
        return f;
    f.message += sent ? " Writing stopped at line " + std::to_string(*f.refused_at) +
                            ", and what came before it was written"
                      : " Nothing was written";
    f.message += "; --unwritable=question-mark writes \"?\" for them.";
    f.refused_at.reset();
    return f;
}

// Decodes, transforms and writes an input piece by piece: the pieces stay in
// the cache, and the memory used does not grow with the file. Only the blanks
// that open a piece need care: the transforms strip them as if they opened the
// text, which only the first piece's blanks do.
// `out` is the output's encoding when known; otherwise it is found from this
// input's once its first bytes are read.
// UTF-8 in and out, the common case, skips UTF-16: each piece is checked and
// transformed as bytes, in one pass. TOVREL_UTF8_PATH=off turns that off, so
// that the tests hold the two paths to the same output.
bool utf8_path_allowed() {
    static const bool allowed = [] {
        const char* v = std::getenv("TOVREL_UTF8_PATH");
        return !(v && std::string_view(v) == "off");
    }();
    return allowed;
}

// `prefix` opens each sentence about the input's text: its name, when there
// are several.
Failure stream(const Arguments& a, const std::string& to, Input& input,
               std::optional<OutputEncoding>& out, bool first_input, Writer& writer,
               std::string_view prefix = {}) {
    if (Failure f = input.ready(); f.code != exit_ok)
        return f;
    Pieces pieces(input, decode_options(a));
    // Without --to the output is in the input's encoding.
    const bool utf8_out = out ? out->fast == Fast::utf8 : a.to.empty();
    if (Failure f = pieces.start(utf8_out && utf8_path_allowed()); f.code != exit_ok)
        return f;
    input.encoding = pieces.encoding();
    input.byte_order_mark = pieces.byte_order_mark();
    say_encoding(a, input);
    if (!out)
        out = output_for(a, to, input);
    writer.set_encoding(*out);
    if (first_input && out->byte_order_mark)
        writer.raw(byte_order_mark(out->fast));
    if (pieces.raw()) {
        Utf8Transform transform(a.transform == Transform::add_space
                                    ? Utf8Transform::Kind::add_space
                                    : Utf8Transform::Kind::remove_space);
        std::string_view piece;
        bool blank_after = false;
        Failure failure;
        while (pieces.next_bytes(piece, blank_after, failure))
            if (Failure f = writer.put_utf8(transform, piece, blank_after); f.code != exit_ok)
                return f;
        if (failure.code != exit_ok)
            return failure;
        return writer.end_input(prefix);
    }
    Room<char16_t> result_room;
    std::u16string broken;
    bool first = true;
    bool blank_after = false;
    std::u16string_view text;
    Failure failure;
    while (pieces.next(text, blank_after, failure)) {
        std::size_t blanks = 0;
        if (!first) {
            while (blanks < text.size() && text[blanks] == u' ')
                ++blanks;
            // Blanks that close the text go, wherever its last piece starts.
            if (blanks == text.size())
                blanks = 0;
        }
        first = false;
        char16_t* result = result_room.at_least(blanks + 1 + room_for(a.transform, text.size()));
        std::fill_n(result, blanks, u' ');
        std::size_t length =
            blanks + transform_into(a.transform, text.substr(blanks), result + blanks);
        if (blank_after && a.transform == Transform::add_space)
            result[length++] = u' ';
        std::u16string_view done(result, length);
        if (a.line_breaks != LineBreaks::keep) {
            broken.clear();
            convert_line_breaks(a.line_breaks, done, broken);
            done = broken;
        }
        if (Failure f = writer.put(done, input.name); f.code != exit_ok)
            return f;
    }
    if (failure.code != exit_ok)
        return failure;
    return writer.end_input(prefix);
}

// Standard output that is a regular file, written from its end, can be cut
// back to where it was when an error comes up halfway; anything else (a pipe,
// a terminal) cannot take back what it was given.
struct Undo {
    bool possible = false;
    off_t start = 0;
};

Undo undo_point() {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at < 0 || at != info.st_size)
        return {};
    return {true, at};
}

int undo_and_fail(const Undo& undo, const Failure& f) {
    if (undo.possible && ::ftruncate(STDOUT_FILENO, undo.start) == 0)
        ::lseek(STDOUT_FILENO, undo.start, SEEK_SET);
    return fail(f);
}

Writer::Sink descriptor_sink(int fd) {
    return [fd](std::string_view bytes) {
        int error = 0;
        write_all(fd, bytes, error);
        return error;
    };
}

// An unnamed file to hold output for a while: in $TMPDIR (or /tmp) where
// its file system makes unnamed files, otherwise in memory, which leaves
// nothing behind whatever ends the process. Some file systems cannot make
// them (O_TMPFILE), and TMPDIR may name a folder that is not there.
int unnamed_file(std::string& where, int& error) {
    const char* folder = std::getenv("TMPDIR");
    const std::string directory = folder && *folder ? folder : "/tmp";
    where = "a temporary file in " + directory;
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    error = errno;
    fd = ::memfd_create("tovrel", MFD_CLOEXEC);
    if (fd >= 0)
        where = "a temporary file in memory";
    return fd;
}

// Every input after another into one output.
Failure stream_all(const Arguments& a, const std::string& to, std::vector<Input>& inputs,
                   Writer& writer) {
    std::optional<OutputEncoding> out;
    if (!a.to.empty())
        out = output_encoding(to, false);
    const auto prefix = [&inputs](std::size_t i) {
        return inputs.size() > 1 ? inputs[i].name + ": " : std::string();
    };
    const unsigned jobs = jobs_for(a);
    const bool all_regular = std::all_of(inputs.begin(), inputs.end(),
                                         [](const Input& input) { return input.regular(); });
    // The output's encoder goes from one file to the next: where its bytes
    // depend on what came before, a file cannot be encoded apart.
    const auto apart = [](const std::optional<OutputEncoding>& e) {
        return e->fast != Fast::none || !writes_with_state(e->code_page);
    };
    if (jobs <= 1 || inputs.size() <= 1 || !all_regular || (out && !apart(out))) {
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (Failure f = stream(a, to, inputs[i], out, i == 0, writer, prefix(i));
                f.code != exit_ok)
                return f;
        return writer.end_output();
    }
    // The first file streams straight into the output while the next ones
    // are transformed beside it, each into an unnamed file of its own that
    // is then passed on in turn. Each is written as a live output would get
    // it, so that a fault leaves before it what one file at a time leaves.
    // Without --to the output takes the first file's encoding; a file that
    // guessed another is done again once that is known.
    struct Spooled {
        int fd = -1;
        std::optional<OutputEncoding> out;
        Failure failure;
    };
    std::vector<Spooled> spooled(inputs.size());
    std::vector<std::string> spool_names(inputs.size());
    const std::optional<OutputEncoding> given = out; // `out` itself is the first file's to set
    const auto work = [&](std::size_t i) {
        if (i == 0)
            return;
        Spooled& s = spooled[i];
        int error = 0;
        s.fd = unnamed_file(spool_names[i], error);
        if (s.fd < 0) {
            s.failure = write_failure(spool_names[i], error);
            return;
        }
        s.out = given;
        Writer own(a, descriptor_sink(s.fd), spool_names[i], true);
        s.failure = stream(a, to, inputs[i], s.out, false, own, prefix(i));
    };
    Failure failure;
    const auto pass_on = [&](std::size_t i, std::string& said) {
        Spooled& s = spooled[i];
        if (i == 0) {
            failure = stream(a, to, inputs[0], out, true, writer, prefix(0));
            return failure.code == exit_ok;
        }
        const auto close_spool = [&s] {
            if (s.fd >= 0)
                ::close(s.fd);
            s.fd = -1;
        };
        if (s.fd >= 0 && s.out &&
            (s.out->code_page != out->code_page || s.out->fast != out->fast || !apart(out))) {
            close_spool();
            said.clear();
            inputs[i].rewind();
            failure = stream(a, to, inputs[i], out, false, writer, prefix(i));
            return failure.code == exit_ok;
        }
        std::string block(1 << 16, '\0');
        for (off_t at = 0; s.fd >= 0;) {
            const ssize_t n = ::pread(s.fd, block.data(), block.size(), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0 && s.failure.code == exit_ok)
                    s.failure = write_failure(spool_names[i], errno);
                break;
            }
            if (Failure f =
                    writer.pass(std::string_view(block.data(), static_cast<std::size_t>(n)));
                f.code != exit_ok) {
                s.failure = f;
                break;
            }
            at += n;
        }
        close_spool();
        failure = s.failure;
        return failure.code == exit_ok;
    };
    in_order(inputs.size(), jobs, work, pass_on);
    for (Spooled& s : spooled)
        if (s.fd >= 0)
            ::close(s.fd);
    if (failure.code != exit_ok)
        return failure;
    return writer.end_output();
}

// A filter streams: to a pipe, a terminal or a socket each piece goes out as
// soon as its input has come, and an error later ends the output where it is,
// with its message and exit status. Standard output that is a regular file
// is cut back to where it was on an error, so that it holds all or nothing.
int to_standard_output(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    for (const Input& input : inputs) {
        if (input.is_standard_output())
            return fail({exit_usage, input.name + " is standard output too: it would be read "
                                                  "while it is written; -o or --in-place "
                                                  "write it safely."});
    }
    const Undo undo = undo_point();
    struct stat info {};
    const bool live = ::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode);
    if (live || undo.possible) {
        Writer writer(a, descriptor_sink(STDOUT_FILENO), "standard output", live);
        if (const Failure f = stream_all(a, to, inputs, writer); f.code != exit_ok)
            return undo_and_fail(undo, said_of_output(f, writer.sent() && !undo.possible));
        return exit_ok;
    }
    // A file written from elsewhere than its end (1<> in the shell) cannot
    // be cut back: the output waits in an unnamed file until it is whole.
    std::string spool_name;
    int error = 0;
    const int spool = unnamed_file(spool_name, error);
    if (spool < 0)
        return fail(write_failure(spool_name, error));
    Writer writer(a, descriptor_sink(spool), spool_name, false);
    Failure f = said_of_output(stream_all(a, to, inputs, writer), false);
    std::string block(1 << 16, '\0');
    for (off_t at = 0; f.code == exit_ok;) {
        const ssize_t n = ::pread(spool, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                f = write_failure(spool_name, errno);
            break;
        }
        int error = 0;
        write_all(STDOUT_FILENO, std::string_view(block.data(), static_cast<std::size_t>(n)),
                  error);
        if (error != 0)
            f = write_failure("standard output", error);
        at += n;
    }
    ::close(spool);
    return f.code == exit_ok ? exit_ok : fail(f);
}

std::u16string shown_name(const std::string& path) {
    textfile::DecodeOptions options;
    options.encoding = "UTF-8";
    textfile::DecodeResult r = textfile::decode_text(path, options);
    if (r.status == textfile::DecodeResult::Status::decoded)
        return r.text;
    return std::u16string(path.begin(), path.end());
}

bool is_standard_output(const std::string& path) {
    struct stat target {
    }, out{};
    return ::stat(path.c_str(), &target) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           target.st_dev == out.st_dev && target.st_ino == out.st_ino;
}

// A name for one of this process's own descriptors (/dev/stderr, /dev/fd/5,
// /proc/self/fd/5) that is no regular file nor folder: a pipe or a socket
// has no name to be reached by, only the descriptor, which is written into
// as a shell's 5>&1 would. Returns a descriptor of its own, or -1.
int descriptor_named(const std::string& path) {
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    std::string at = path;
    for (int links = 0; links < 8; ++links) {
        for (const std::string_view folder :
             {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
              std::string_view(own)}) {
            if (!at.starts_with(folder) || at.size() == folder.size() ||
                at.find_first_not_of("0123456789", folder.size()) != std::string::npos ||
                at.size() - folder.size() > 9)
                continue;
            const int fd = std::stoi(at.substr(folder.size()));
            struct stat info {};
            if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) ||
                (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
                return -1;
            return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
        std::string link(4096, '\0');
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size())
            return -1;
        link.resize(static_cast<std::size_t>(n));
        if (!link.starts_with('/'))
            link = at.substr(0, at.rfind('/') + 1) + link;
        at = link;
    }
    return -1;
}

// -o: a regular file is replaced only once the whole text is on disk; a FIFO,
// a device or a socket is written into as the text comes, as a shell
// redirection would, and so is standard output named by a path.
int to_file(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    if (is_standard_output(a.output))
        return to_standard_output(a, to, inputs);
    if (const int held = descriptor_named(a.output); held >= 0) {
        Writer writer(a, descriptor_sink(held), a.output, true);
        const Failure f = stream_all(a, to, inputs, writer);
        ::close(held);
        return f.code == exit_ok ? exit_ok : fail(said_of_output(f, writer.sent()));
    }
    StagedFile staged;
    const ExportResult prepared =
        staged.prepare(a.output, shown_name(a.output), "UTF-8", NotRegular::write_into);
    if (prepared.status != ExportResult::Status::written)
        return fail({exit_write_failed, to_utf8(prepared.error)});
    Writer writer(
        a, [&staged](std::string_view bytes) { return staged.write(bytes); }, a.output,
        staged.writes_into_target());
    if (const Failure f = stream_all(a, to, inputs, writer); f.code != exit_ok)
        return fail(said_of_output(f, staged.writes_into_target() && writer.sent()));
    ExportResult r = staged.finish();
    // A file rewritten in place (a hard link) must not be left half written.
    const SignalsHeld held;
    if (r.status == ExportResult::Status::written)
        r = staged.commit();
    if (r.status != ExportResult::Status::written)
        return fail({exit_write_failed, to_utf8(r.error)});
    return exit_ok;
}

std::string listed(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& name : names)
        s += (s.empty() ? "" : ", ") + name;
    return s;
}

// Whether a file's result is the file as it is, byte for byte: compared as
// the result is written, against the file read again beside it. Such a file
// is not rewritten, so that its time, inode and links stay as they were.
class SameAsInput {
public:
    explicit SameAsInput(int fd) : fd_(fd) {}

    void compare(std::string_view bytes) {
        char buffer[1 << 14];
        while (same_ && !bytes.empty()) {
            const ssize_t n = ::pread(fd_, buffer, std::min(bytes.size(), sizeof buffer), at_);
            if (n < 0 && errno == EINTR)
                continue;
            const auto count = static_cast<std::size_t>(n);
            if (n <= 0 || std::memcmp(buffer, bytes.data(), count) != 0) {
                same_ = false;
                return;
            }
            at_ += n;
            bytes.remove_prefix(count);
        }
    }

    // The whole result is the whole file.
    bool same() const {
        struct stat info {};
        return same_ && ::fstat(fd_, &info) == 0 && info.st_size == at_;
    }

private:
    int fd_;
    off_t at_ = 0;
    bool same_ = true;
};

// --in-place in two phases. First every result is written to a new file of
// its own beside its input (or, where none can be made there, to an unnamed
// one elsewhere) and made durable, and every fault of every input is found
// and said; only when there is none do the new files take their names, and
// then the inputs that must be rewritten in place are rewritten.
int in_place(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    std::vector<StagedFile> staged(inputs.size());
    std::optional<Failure> first;
    std::vector<Failure> problems;
    const auto problem = [&](const Failure& f) {
        problems.push_back(f);
        if (!first)
            first = f;
    };
    // Each file is staged on its own, beside the others; what went wrong is
    // gathered in the order of the files.
    std::vector<Failure> outcomes(inputs.size());
    // Bytes, not bools: each job sets its own file's.
    std::vector<unsigned char> unchanged(inputs.size());
    const auto stage = [&](std::size_t i) {
        Input& input = inputs[i];
        const auto found = [&outcomes, i](const Failure& f) { outcomes[i] = f; };
        const ExportResult prepared =
            staged[i].prepare(input.name, shown_name(input.name), "UTF-8", NotRegular::refuse);
        if (prepared.failure == ExportResult::Failure::not_regular_file) {
            found({exit_write_failed,
                   "Cannot rewrite " + input.name + " in place: it is not a regular file."});
            return;
        }
        if (prepared.status != ExportResult::Status::written) {
            found({exit_write_failed, to_utf8(prepared.error)});
            return;
        }
        StagedFile& file = staged[i];
        SameAsInput same(input.descriptor());
        Writer writer(
            a,
            [&file, &same](std::string_view bytes) {
                same.compare(bytes);
                return file.write(bytes);
            },
            input.name, false);
        std::optional<OutputEncoding> out;
        if (!a.to.empty())
            out = output_encoding(to, false);
        Failure f = stream(a, to, input, out, true, writer, input.name + ": ");
        f.refused_at.reset(); // no file is rewritten, which is said below
        if (f.code == exit_ok)
            f = writer.end_output();
        if (f.code != exit_ok)
            found(f);
        else if (same.same()) {
            file.abort();
            unchanged[i] = true;
        }
    };
    // Every file is written before the first is synced. On a journalling
    // file system the sync of a new file waits for a commit of the journal:
    // each file synced as soon as it was written had a commit of its own, and
    // two jobs waited for the disk in turn, where the first sync after all
    // are written commits nearly all of them and the others find theirs done.
    const auto sync = [&](std::size_t i) {
        if (unchanged[i])
            return;
        if (const ExportResult r = staged[i].finish(); r.status != ExportResult::Status::written)
            outcomes[i] = {exit_write_failed, to_utf8(r.error)};
    };
    const auto give_up = [&] {
        staged.clear();
        for (std::size_t i = 0; i + 1 < problems.size(); ++i)
            say(problems[i].code, problems[i].message);
        return say(first->code, problems.back().message + " No file was rewritten.");
    };
    for (const std::function<void(std::size_t)>& pass :
         {std::function<void(std::size_t)>(stage), std::function<void(std::size_t)>(sync)}) {
        // A staged file holds no text, so no thread need wait for a slow
        // file before it to go on to the next.
        in_order(
            inputs.size(), jobs_for(a), pass,
            [&](std::size_t i, std::string&) {
                if (outcomes[i].code != exit_ok)
                    problem(outcomes[i]);
                return true;
            },
            inputs.size());
        if (first)
            return give_up();
    }
    // Last, once every file is on disk, each is looked at again: one that
    // another program wrote to meanwhile (a log that grew) or saved anew
    // under its name is not replaced, which would lose what it wrote. Looked
    // at any sooner, a file could still change while later ones are written
    // and synced.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (!unchanged[i] && inputs[i].changed_since_opened())
            problem({exit_write_failed, "Cannot rewrite " + inputs[i].name +
                                            " in place: it changed while it was read."});
    // Then the room of each file to be rewritten in place is reserved, so
    // that a full disk is found before a file is replaced. Reserving sets
    // the file's time, so it comes after the look.
    for (std::size_t i = 0; !first && i < inputs.size(); ++i)
        if (const ExportResult r = staged[i].reserve(); r.status != ExportResult::Status::written)
            problem({exit_write_failed, to_utf8(r.error)});
    if (first)
        return give_up();
    inputs.clear(); // the inputs are closed before their files are replaced
    // New files take their names first, as each is done at once; rewriting
    // in place, which an I/O error can stop part way, comes last. Every new
    // file is on disk already: each folder renamed into is synced once, after
    // the last rename into it, instead of once for every file, and the
    // folders side by side; so it is before any file is rewritten in place,
    // and before a failure is said.
    std::vector<std::string> folders;
    const auto sync_folders = [&] {
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        in_order(
            folders.size(), jobs_for(a), [&](std::size_t i) { sync_folder(folders[i]); },
            [](std::size_t, std::string&) { return true; }, folders.size());
        folders.clear();
    };
    std::vector<std::string> done;
    // From the first rename to the last, Ctrl+C and the like wait.
    const SignalsHeld held;
    for (const bool rewriting : {false, true}) {
        for (std::size_t i = 0; i < staged.size(); ++i) {
            if (unchanged[i] || staged[i].rewrites_in_place() != rewriting)
                continue;
            const ExportResult r = staged[i].commit(StagedFile::FolderSync::by_caller);
            if (const std::optional<std::string>& folder = staged[i].renamed_into())
                folders.push_back(*folder);
            if (r.status != ExportResult::Status::written) {
                sync_folders();
                std::string message = to_utf8(r.error);
                message += done.empty() ? " No other file was rewritten."
                                        : " Rewritten before it: " + listed(done) + ".";
                return fail({exit_write_failed, message});
            }
            done.push_back(to_utf8(r.name));
        }
        sync_folders();
    }
    return exit_ok;
}

// --check and --diff: every input is looked at, whatever an earlier one was.
int check(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    // Colour on a terminal, unless NO_COLOR (any value but empty) asks for
    // none; --color=always and never outrank NO_COLOR, as its convention says.
    const char* no_color = std::getenv("NO_COLOR");
    const bool color =
        a.color == Color::always ||
        (a.color == Color::automatic && ::isatty(STDOUT_FILENO) && !(no_color && *no_color));
    // Each file is read and compared on its own; the verdicts are said in the
    // order of the files. A diff needs both texts until it is printed, so
    // they are kept only for a file that differs, and only for --diff.
    struct Verdict {
        Failure failure;
        std::u16string text;
        std::u16string done;
        std::optional<Place> place;
    };
    std::vector<Verdict> verdicts(inputs.size());
    const auto judge = [&](std::size_t i) {
        Verdict& v = verdicts[i];
        if (inputs[i].unopened.code != exit_ok) {
            v.failure = inputs[i].unopened;
            return;
        }
        if (const Failure f = decode_whole(a, inputs[i], v.text); f.code != exit_ok) {
            v.failure = f;
            return;
        }
        v.done = transform_text(a.transform, v.text);
        if (a.line_breaks != LineBreaks::keep) {
            std::u16string broken;
            convert_line_breaks(a.line_breaks, std::u16string_view(v.done), broken);
            v.done = std::move(broken);
        }
        // A byte-order mark is part of the first line the diff shows, as
        // patch finds it in the file, and as what would be written has it
        // or not.
        if (a.diff && inputs[i].byte_order_mark)
            v.text.insert(v.text.begin(), u'\ufeff');
        if (a.diff && output_for(a, to, inputs[i]).byte_order_mark)
            v.done.insert(v.done.begin(), u'\ufeff');
        Place place;
        if (first_difference(v.text, v.done, place))
            v.place = place;
        if (!v.place || !a.diff || a.quiet) {
            v.text = std::u16string();
            v.done = std::u16string();
        }
    };
    int code = exit_ok;
    int output_error = 0;
    const auto say_verdict = [&](std::size_t i, std::string&) {
        Verdict v = std::move(verdicts[i]);
        verdicts[i] = Verdict{};
        if (v.failure.code != exit_ok) {
            fail(v.failure);
            code = std::max(code, v.failure.code); // the worst
            return true;
        }
        if (!v.place)
            return true;
        code = code == exit_ok ? exit_check_failed : code;
        if (a.quiet)
            return true;
        const Input& input = inputs[i];
        const std::string name =
            a.diff && input.name == standard_input ? std::string("-") : input.name;
        if (a.diff)
            unified_diff(v.text, v.done, name, color, [&output_error](std::string_view bytes) {
                write_all(STDOUT_FILENO, bytes, output_error);
                return output_error == 0;
            });
        else
            write_all(STDOUT_FILENO,
                      name + ":" + std::to_string(v.place->line) + ":" +
                          std::to_string(v.place->column) + ": not as " +
                          (a.transform == Transform::add_space ? "add-space" : "remove-space") +
                          " would leave it.\n",
                      output_error);
        if (output_error != 0) {
            code = fail(write_failure("standard output", output_error));
            return false;
        }
        return true;
    };
    // Without a diff a file looked at holds nothing but its verdict.
    in_order(inputs.size(), jobs_for(a), judge, say_verdict, a.diff ? 0 : inputs.size());
    return code;
}

} // namespace

std::optional<int> run_command_line(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (!wants_command_line(arguments))
        return std::nullopt;
    remove_temporary_files_on_signals();
    keep_freed_memory();
    // The tests hold the baseline vector paths to the same output too.
    if (const char* v = std::getenv("TOVREL_WIDE_PATH"); v && std::string_view(v) == "off") {
        allow_wide_vector_path(false);
        textfile::allow_wide_codecs(false);
    }
    const ParsedArguments parsed = parse_arguments(arguments);
    if (!parsed.ok)
        return say(exit_usage, parsed.error);
    const Arguments& a = parsed.arguments;
    int error = 0;
    if (a.action == Arguments::Action::help) {
        write_all(STDOUT_FILENO, help_text(), error);
        return error == 0 ? exit_ok : exit_write_failed;
    }
    if (a.action == Arguments::Action::version) {
        write_all(STDOUT_FILENO, "tovrel " TOVREL_VERSION "\n", error);
        return error == 0 ? exit_ok : exit_write_failed;
    }

    if (!a.from.empty() && a.from != "locale" && !detects(a) &&
        textfile::StreamDecoder(a.from).status() == textfile::DecodeResult::Status::unsupported)
        return say(exit_usage, "Unknown encoding '" + a.from + "' for --from.");
    const std::string to = a.to == "locale" ? locale_code_page() : a.to;
    if (!to.empty() && !can_encode_to(to))
        return say(exit_usage, "Unknown encoding '" + a.to + "' for --to.");

    const FoundFiles found =
        find_files(a, [](std::string_view sentence) { say(exit_ok, sentence); });
    if (found.code != exit_ok)
        return say(found.code, found.message);
    const std::vector<std::string>& files = found.files;
    std::vector<Input> inputs(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // --in-place refuses a FIFO, which must not wait for a writer first.
        const Failure f = inputs[i].open(files[i], a.in_place ? textfile::FifoWriter::dont_wait
                                                              : textfile::FifoWriter::wait);
        // --check and --diff look at every input, and say each that cannot
        // be read in its place among the others.
        if (f.code != exit_ok && (a.check || a.diff))
            inputs[i].unopened = f;
        else if (f.code != exit_ok)
            return fail(f);
    }
    if (a.check || a.diff)
        return check(a, to, inputs);
    if (a.in_place)
        return in_place(a, to, inputs);
    if (!a.output.empty())
        return to_file(a, to, inputs);
    return to_standard_output(a, to, inputs);
}

} // namespace cli
