/*
 * Opens each input (standard input, a named file, a file -r found in a held-open folder, or a FIFO
 * put off until its turn) and records how it was opened. That record is used later to read the
 * input whole, read it again at an offset, or check it for change before it is replaced. open()
 * decides whether the descriptor is owned and where the input begins; ready() completes a put-off
 * FIFO, and load() calls it before reading everything into memory. The decoding helpers turn
 * --from into options, decode a loaded input, and word the failure for bytes that do not decode.
 */
#include "inputs.h"

#include "export_file.h"

#include <cerrno>

#include <fcntl.h>

namespace cli {

Failure Input::open(const std::string& argument, textfile::FifoWriter fifo, textfile::Links links,
                    int folder) {
    // Standard input is never owned, so close() leaves it open; a folder on it is refused.
    if (argument == "-") {
        name = standard_input;
        fd_ = STDIN_FILENO;
        struct stat info {};
        if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode))
            return {exit_unreadable, name + " is a folder, not a file."};
        regular_ = S_ISREG(info.st_mode);
        opened_ = info;
        // Standard input may come in partly read already; the rest is the
        // input. A file opened here starts at its beginning.
        if (regular_)
            start_ = std::max<off_t>(0, ::lseek(fd_, 0, SEEK_CUR));
        return {};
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
        // One -r found in a folder is no FIFO, and is not looked for again
        // by its path.
        if (folder < 0 && fifo == textfile::FifoWriter::wait &&
            ::stat(argument.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
            // Only readability is checked now, for the effective ids; ready() opens the FIFO
            // itself later.
            if (::faccessat(AT_FDCWD, argument.c_str(), R_OK, AT_EACCESS) != 0)
                return {exit_unreadable, textfile::read_error_message(name, errno)};
            deferred_ = true;
            return {};
        }
        folder_ = folder;
        textfile::Opened opened = textfile::open_for_reading(argument, fifo, links, folder);
        // With links refused, ELOOP means the entry -r listed has since become a symbolic link,
        // which gets its own sentence rather than the system's.
        if (opened.status != textfile::ReadResult::Status::read &&
            links == textfile::Links::refuse && opened.system_error == ELOOP)
            return {exit_unreadable, "Cannot read " + name +
                                         ": it became a link after -r found it in its folder, "
                                         "and -r does not follow links met in folders."};
        // Without -r a folder is not walked; the sentence says how to.
        if (opened.status == textfile::ReadResult::Status::directory)
            return {exit_unreadable, name + " is a folder, not a file; -r (--recursive) takes "
                                            "the files in it."};
        if (opened.status != textfile::ReadResult::Status::read)
            return {exit_unreadable, opened.error};
        // From here the descriptor is owned and closed by close() or the destructor; opened_ is
        // what changed_since_opened() compares against.
        fd_ = opened.fd;
        owned_ = true;
        opened_ = opened.file;
        regular_ = S_ISREG(opened_.st_mode);
    }
    return {};
}

Failure Input::ready() {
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

// Once it has succeeded, a second call returns at once. A regular file is read from offset 0, and
// bytes() then drops the first start_ bytes: standard input handed over at offset 10 of a 100-byte
// file keeps 90.
Failure Input::load() {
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

// pread leaves the shared offset alone; offsets count from start_, and a short or failed read ends
// it with what was got. For anything not regular the loop never runs and the result is empty.
std::string Input::bytes_at(std::uint64_t offset, std::size_t count) const {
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

// Same device and inode as standard output, checked only for regular files.
bool Input::is_standard_output() const {
    struct stat in {
    }, out{};
    return regular_ && ::fstat(fd_, &in) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// The name is looked up again: inside the held folder by its last part without following a link,
// otherwise by path. A missing name, another device or inode, a failed fstat, or a new size or
// modification time all count as changed.
bool Input::changed_since_opened() const {
    struct stat now {};
    struct stat named {};
    const std::size_t slash = name.rfind('/');
    const bool found =
        folder_ >= 0
            ? ::fstatat(folder_, name.substr(slash == std::string::npos ? 0 : slash + 1).c_str(),
                        &named, AT_SYMLINK_NOFOLLOW) == 0
            : ::stat(name.c_str(), &named) == 0;
    return ::fstat(fd_, &now) != 0 || !found || named.st_dev != opened_.st_dev ||
           named.st_ino != opened_.st_ino || now.st_size != opened_.st_size ||
           now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec;
}

bool detects(const Arguments& a) {
    return a.from == "auto";
}

// Under --from auto, a locale that is itself UTF-8 leaves no fallback. Otherwise the encoding is
// fixed ("locale" meaning the locale's code page) and code_pages is turned off.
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

namespace {

// What to try when the bytes are not UTF-8: the encodings the detector finds
// likely, or --from auto.
std::string try_instead(const std::vector<std::string>& likely, bool detected) {
    // Names are upper-cased in ASCII and joined with commas and "or" before the last: {a, b, c}
    // gives "--from A, --from B or --from C".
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
    // With nothing likely left after --from auto ran, the only advice is to name the encoding.
    if (detected)
        return "; nor is it in another encoding --from auto tells apart: name its encoding "
               "with --from.";
    return "; if it is in another encoding, try --from auto, or name it with --from.";
}

} // namespace

// Unsupported encodings are usage errors. Otherwise the message names the encoding in words and
// leaves out the likely list. The suggestions are added only for bytes tried as UTF-8 and not
// judged non-text.
Failure decode_failure(const Input& input, const textfile::DecodeResult& r, bool detected) {
    if (r.status == textfile::DecodeResult::Status::unsupported)
        return {exit_usage, textfile::decode_error_message(input.name, r)};
    textfile::DecodeResult shown = r;
    shown.encoding = in_words(r.encoding);
    shown.likely.clear();
    std::string message = textfile::decode_error_message(input.name, shown);
    if (r.not_text)
        return {exit_invalid, message};
    if (textfile::same_encoding(r.encoding, "UTF-8")) {
        message.pop_back(); // its full stop
        message += try_instead(r.likely, detected);
    }
    return {exit_invalid, message};
}

void say_encoding(const Arguments& a, const Input& input) {
    if (!a.verbose || !detects(a))
        return;
    std::string words = in_words(input.encoding);
    // The six-character prefix matches any name that begins with UTF-16, such as UTF-16LE.
    if (!input.byte_order_mark && textfile::same_encoding(input.encoding.substr(0, 6), "UTF-16"))
        words += " without a byte-order mark";
    say(exit_ok, input.name + ": " + words);
}

// The encoding and byte-order mark found are kept on the input before it is announced.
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

} // namespace cli
