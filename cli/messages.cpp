/*
 * Converts UTF-16 messages to UTF-8 and says sentences on standard error, or into the calling
 * thread's buffer when said is set, to be emitted in file order later.
 */
#include "messages.h"

#include "decode.h"
#include "export_messages.h"
#include "read_file.h"
#include "utf8.h"

#include <cerrno>

#include <unistd.h>

namespace cli {

std::string to_utf8(std::u16string_view text) {
    std::string out(textfile::utf8_room(text.size()), '\0');
    // Conversion stops at a lone surrogate; a fixed three-byte sequence takes its place and the
    // rest is converted by recursion.
    const textfile::Utf8Written w = textfile::utf16_to_utf8(text, out.data());
    out.resize(w.bytes);
    // A lone surrogate cannot be shown; the messages name it by number too.
    if (w.units < text.size())
        out += "\xef\xbf\xbd" + to_utf8(text.substr(w.units + 1));
    return out;
}

// Retries after EINTR and partial writes; a failure stores errno and drops the rest, while success
// leaves error untouched.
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

// One per thread; null means say at once.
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

Failure write_failure(std::string_view what, int error) {
    return {exit_write_failed,
            "Cannot write " + std::string(what) + ": " + textfile::system_reason(error) + "."};
}

int fail(const Failure& f) {
    return say(f.code, f.message);
}

std::string in_words(std::string_view code_page) {
    return to_utf8(code_page_words(code_page, Language::english));
}

std::u16string shown_name(const std::string& path) {
    textfile::DecodeOptions options;
    options.encoding = "UTF-8";
    // A path that is not UTF-8 becomes one UTF-16 unit per byte.
    textfile::DecodeResult r = textfile::decode_text(path, options);
    if (r.status == textfile::DecodeResult::Status::decoded)
        return r.text;
    return std::u16string(path.begin(), path.end());
}

} // namespace cli
