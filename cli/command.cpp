#include "command.h"

#include "arguments.h"
#include "decode.h"
#include "encode_utf.h"
#include "export_file.h"
#include "read_file.h"
#include "tovrel.h"
#include "version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <iconv.h>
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

int say(int code, std::string_view sentence) {
    int ignored = 0;
    write_all(STDERR_FILENO, "tovrel: " + std::string(sentence) + "\n", ignored);
    return code;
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

// Appends the text in a fast encoding; false at a lone surrogate.
bool append_fast(Fast fast, std::u16string_view text, std::string& out) {
    const std::size_t at = out.size();
    if (fast == Fast::utf8) {
        out.resize(at + textfile::utf8_room(text.size()));
        const textfile::Utf8Written w = textfile::utf16_to_utf8(text, out.data() + at);
        out.resize(at + w.bytes);
        return w.units == text.size();
    }
    out.resize(at + 2 * text.size());
    char* o = out.data() + at;
    const bool little = fast == Fast::utf16le;
    for (const char16_t c : text) {
        *o++ = static_cast<char>(little ? c & 0xff : c >> 8);
        *o++ = static_cast<char>(little ? c >> 8 : c & 0xff);
    }
    return true;
}

// ------------------------------------------------------------ transforms

// Room that grows when a piece needs more and is otherwise reused as it is.
template <class T> class Room {
public:
    T* at_least(std::size_t count) {
        if (count > size_) {
            size_ = std::max(count, 2 * size_);
            data_ = std::make_unique_for_overwrite<T[]>(size_);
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
void convert_line_breaks(LineBreaks mode, std::u16string_view text, std::u16string& out) {
    out.clear();
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (mode == LineBreaks::lf && c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        if (mode == LineBreaks::crlf && c == u'\n' && (i == 0 || text[i - 1] != u'\r'))
            out.push_back(u'\r');
        out.push_back(c);
    }
}

std::u16string finish_text(const Arguments& a, std::u16string text) {
    if (a.line_breaks == LineBreaks::keep)
        return text;
    std::u16string out;
    convert_line_breaks(a.line_breaks, text, out);
    return out;
}

std::uint64_t line_of(std::u16string_view text, std::size_t at) {
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + at, u'\n'));
}

// ----------------------------------------------------------------- inputs

struct Input {
    std::string name; // as messages call it
    textfile::FileBytes file;
    std::string encoding; // found on the first reading
    bool byte_order_mark = false;
};

struct Failure {
    int code = exit_ok;
    std::string message;
};

Failure read_input(const std::string& argument, Input& input) {
    const bool stdin_input = argument == "-";
    input.name = stdin_input ? std::string(standard_input) : argument;
    textfile::MapResult m = stdin_input ? textfile::map_descriptor(STDIN_FILENO, standard_input)
                                        : textfile::map_file(argument);
    if (m.status != textfile::ReadResult::Status::read)
        return {exit_unreadable, m.error};
    input.file = std::move(m.file);
    return {};
}

textfile::DecodeOptions decode_options(const Arguments& a) {
    textfile::DecodeOptions options;
    options.encoding = a.from == "locale" ? locale_code_page() : a.from;
    return options;
}

Failure decode_failure(const Input& input, const textfile::DecodeResult& r) {
    return {r.status == textfile::DecodeResult::Status::unsupported ? exit_usage : exit_invalid,
            textfile::decode_error_message(input.name, r)};
}

// Decodes the whole input at once.
Failure decode_whole(const Arguments& a, Input& input, std::u16string& text) {
    textfile::DecodeResult r = textfile::decode_text(input.file.bytes(), decode_options(a));
    if (r.status != textfile::DecodeResult::Status::decoded)
        return decode_failure(input, r);
    input.encoding = r.encoding;
    input.byte_order_mark = r.byte_order_mark;
    text = std::move(r.text);
    return {};
}

// Only finds whether the input decodes, and in what, without keeping the
// text: pieces go through one reused buffer.
Failure validate(const Arguments& a, Input& input) {
    const std::string_view bytes = input.file.bytes();
    std::string encoding = decode_options(a).encoding;
    if (encoding.empty())
        encoding = textfile::detected_encoding(bytes);
    textfile::StreamDecoder decoder(encoding);
    textfile::DecodeResult r;
    r.encoding = encoding;
    if (decoder.status() != textfile::DecodeResult::Status::decoded) {
        r.status = decoder.status();
        return decode_failure(input, r);
    }
    constexpr std::size_t piece = 1 << 16;
    std::u16string scratch;
    for (std::size_t at = 0;; at += piece) {
        scratch.clear();
        const bool last = at + piece >= bytes.size();
        if (!decoder.decode(bytes.substr(std::min(at, bytes.size()), piece), last, scratch)) {
            r.status = decoder.status();
            r.bad_offset = decoder.bad_offset();
            r.bad_line = decoder.bad_line();
            return decode_failure(input, r);
        }
        if (last)
            break;
    }
    input.encoding = encoding;
    input.byte_order_mark = decoder.byte_order_mark();
    return {};
}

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

Failure unwritable_failure(const Unwritable& u) {
    return {exit_unwritable, to_utf8(unwritable_message(u)) +
                                 " Nothing was written; --unwritable=question-mark writes \"?\" "
                                 "for them."};
}

void warn_replaced(const Unwritable& u) {
    if (u.count > 0)
        say(exit_ok, to_utf8(unwritable_message(u)) + " Each is written as \"?\".");
}

Failure write_failure(std::string_view what, int error) {
    return {exit_write_failed,
            "Cannot write " + std::string(what) + ": " + textfile::system_reason(error) + "."};
}

// Encodes a whole text, byte-order mark included.
Failure encode_whole(const Arguments& a, const OutputEncoding& out, std::u16string_view text,
                     bool with_mark, std::string& bytes) {
    bytes.clear();
    if (out.fast != Fast::none) {
        if (with_mark)
            bytes = byte_order_mark(out.fast);
        if (!append_fast(out.fast, text, bytes)) {
            EncodeResult r = encode_text(out.code_page, text, a.unwritable);
            if (r.status == EncodeResult::Status::unwritable)
                return unwritable_failure(r.unwritable);
        }
        return {};
    }
    EncodeResult r = encode_text(out.code_page, text, a.unwritable);
    if (r.status == EncodeResult::Status::unwritable)
        return unwritable_failure(r.unwritable);
    if (r.status == EncodeResult::Status::failed)
        return {exit_unwritable,
                "Cannot write in " + out.code_page + ": " + to_utf8(r.error) + "."};
    warn_replaced(r.unwritable);
    bytes = std::move(r.bytes);
    return {};
}

// Decodes, transforms and writes a text that has already been found valid,
// piece by piece: the pieces stay in the cache, and the memory used does not
// grow with the file. A piece ends after a line feed, which is safe for the
// transforms: it belongs to the pass-through set and ends every cluster, so
// each side of it is transformed as it would be in the whole text. Only the
// blanks that open a piece need care: the transforms strip them as if they
// opened the text, which only the first piece's blanks do.
Failure stream(const Arguments& a, const Input& input, const OutputEncoding& out, bool with_mark) {
    constexpr std::size_t piece = 1 << 16;
    const std::string_view bytes = input.file.bytes();
    textfile::StreamDecoder decoder(input.encoding);
    std::u16string units;
    units.reserve(piece + 64);
    Room<char16_t> result_room;
    std::u16string broken;
    std::string encoded;
    encoded.reserve(textfile::utf8_room(2 * piece));
    if (with_mark)
        encoded = byte_order_mark(out.fast);
    bool first = true;
    int error = 0;
    for (std::size_t at = 0;; at += piece) {
        const bool last = at + piece >= bytes.size();
        if (!decoder.decode(bytes.substr(std::min(at, bytes.size()), piece), last, units)) {
            // Found valid before, so only a file changed meanwhile gets here.
            textfile::DecodeResult r;
            r.status = decoder.status();
            r.encoding = input.encoding;
            r.bad_offset = decoder.bad_offset();
            r.bad_line = decoder.bad_line();
            return decode_failure(input, r);
        }
        std::size_t cut = units.size();
        if (!last) {
            const std::size_t lf = units.rfind(u'\n');
            if (lf == std::u16string::npos)
                continue;
            cut = lf + 1;
        }
        const std::u16string_view text(units.data(), cut);
        std::size_t blanks = 0;
        if (!first) {
            while (blanks < text.size() && text[blanks] == u' ')
                ++blanks;
            if (blanks == text.size() && last)
                blanks = 0;
        }
        first = false;
        char16_t* result = result_room.at_least(blanks + room_for(a.transform, text.size()));
        std::fill_n(result, blanks, u' ');
        const std::size_t length =
            blanks + transform_into(a.transform, text.substr(blanks), result + blanks);
        std::u16string_view done(result, length);
        if (a.line_breaks != LineBreaks::keep) {
            convert_line_breaks(a.line_breaks, done, broken);
            done = broken;
        }
        if (!append_fast(out.fast, done, encoded))
            return {exit_unwritable,
                    "A character of " + input.name + " has no bytes in " + out.code_page + "."};
        write_all(STDOUT_FILENO, encoded, error);
        if (error != 0)
            return write_failure("standard output", error);
        encoded.clear();
        units.erase(0, cut);
        if (last)
            break;
    }
    return {};
}

int fail(const Failure& f) {
    return say(f.code, f.message);
}

int check(const Arguments& a, std::vector<Input>& inputs) {
    int code = exit_ok;
    for (Input& input : inputs) {
        std::u16string text;
        if (const Failure f = decode_whole(a, input, text); f.code != exit_ok)
            return fail(f);
        const std::u16string done = transform_text(a.transform, text);
        const auto [left, right] =
            std::mismatch(text.begin(), text.end(), done.begin(), done.end());
        if (left == text.end() && right == done.end())
            continue;
        const std::size_t at = static_cast<std::size_t>(left - text.begin());
        say(exit_check_failed,
            input.name + ", line " + std::to_string(line_of(text, at)) + ": not as " +
                (a.transform == Transform::add_space ? "add-space" : "remove-space") +
                " would leave it.");
        code = exit_check_failed;
    }
    return code;
}

int to_standard_output(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    // Everything is read, decoded and, where a character may have no bytes,
    // encoded before the first byte goes out, so that an error leaves no
    // half-written output behind.
    std::vector<std::string> encoded(inputs.size());
    std::vector<bool> streamed(inputs.size());
    std::vector<OutputEncoding> outputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Input& input = inputs[i];
        if (const Failure f = validate(a, input); f.code != exit_ok)
            return fail(f);
        // Several inputs make one output, in the first one's encoding.
        outputs.push_back(i == 0 ? output_for(a, to, input) : outputs.front());
        const OutputEncoding& out = outputs.back();
        if (out.fast != Fast::none) {
            streamed[i] = true;
            continue;
        }
        std::u16string text;
        if (const Failure f = decode_whole(a, input, text); f.code != exit_ok)
            return fail(f);
        const std::u16string done = finish_text(a, transform_text(a.transform, text));
        if (const Failure f = encode_whole(a, out, done, false, encoded[i]); f.code != exit_ok)
            return fail(f);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const bool with_mark = i == 0 && outputs[i].byte_order_mark;
        if (streamed[i]) {
            if (const Failure f = stream(a, inputs[i], outputs[i], with_mark); f.code != exit_ok)
                return fail(f);
            continue;
        }
        int error = 0;
        write_all(STDOUT_FILENO, encoded[i], error);
        if (error != 0)
            return fail(write_failure("standard output", error));
    }
    return exit_ok;
}

// Writes one text to a file through the export's writer, which replaces the
// file only once the whole of it is on disk.
Failure write_file(const Arguments& a, const std::string& path, const OutputEncoding& out,
                   std::u16string text) {
    if (out.byte_order_mark)
        text.insert(text.begin(), u'\xfeff');
    if (out.fast == Fast::none && a.unwritable == Unrepresentable::write_question_mark) {
        const EncodeResult r = encode_text(out.code_page, text, a.unwritable);
        warn_replaced(r.unwritable);
    }
    const ExportResult r = write_text_file(path, out.code_page, text, a.unwritable);
    if (r.status == ExportResult::Status::unwritable)
        return unwritable_failure(r.unwritable);
    if (r.status == ExportResult::Status::failed)
        return {exit_write_failed, to_utf8(r.error)};
    return {};
}

int to_file(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    std::u16string all;
    OutputEncoding out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::u16string text;
        if (const Failure f = decode_whole(a, inputs[i], text); f.code != exit_ok)
            return fail(f);
        if (i == 0)
            out = output_for(a, to, inputs[i]);
        all += finish_text(a, transform_text(a.transform, text));
    }
    inputs.clear(); // -o may name an input: its mapping goes before it is replaced
    if (const Failure f = write_file(a, a.output, out, std::move(all)); f.code != exit_ok)
        return fail(f);
    return exit_ok;
}

int in_place(const Arguments& a, const std::string& to, std::vector<Input>& inputs) {
    // Every file is decoded, and checked against the output encoding, before
    // the first one is rewritten.
    std::vector<std::u16string> texts(inputs.size());
    std::vector<OutputEncoding> outputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::u16string text;
        if (const Failure f = decode_whole(a, inputs[i], text); f.code != exit_ok)
            return fail(f);
        outputs.push_back(output_for(a, to, inputs[i]));
        texts[i] = finish_text(a, transform_text(a.transform, text));
        if (outputs[i].fast == Fast::none && a.unwritable == Unrepresentable::refuse) {
            const EncodeResult r = encode_text(outputs[i].code_page, texts[i], a.unwritable);
            if (r.status == EncodeResult::Status::unwritable)
                return fail({exit_unwritable, inputs[i].name + ": " +
                                                  to_utf8(unwritable_message(r.unwritable)) +
                                                  " No file was rewritten."});
        }
    }
    std::vector<std::string> paths;
    for (const Input& input : inputs)
        paths.push_back(input.name);
    inputs.clear(); // the mappings go before their files are replaced
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (const Failure f = write_file(a, paths[i], outputs[i], std::move(texts[i]));
            f.code != exit_ok)
            return fail(f);
    }
    return exit_ok;
}

} // namespace

std::optional<int> run_command_line(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (!wants_command_line(arguments))
        return std::nullopt;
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

    if (!a.from.empty() && a.from != "locale" &&
        textfile::StreamDecoder(a.from).status() == textfile::DecodeResult::Status::unsupported)
        return say(exit_usage, "Unknown encoding '" + a.from + "' for --from.");
    const std::string to = a.to == "locale" ? locale_code_page() : a.to;
    if (!to.empty() && !can_encode_to(to))
        return say(exit_usage, "Unknown encoding '" + a.to + "' for --to.");

    std::vector<std::string> files = a.files;
    if (files.empty())
        files.push_back("-");
    std::vector<Input> inputs(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (const Failure f = read_input(files[i], inputs[i]); f.code != exit_ok)
            return fail(f);
    }
    if (a.check)
        return check(a, inputs);
    if (a.in_place)
        return in_place(a, to, inputs);
    if (!a.output.empty())
        return to_file(a, to, inputs);
    return to_standard_output(a, to, inputs);
}

} // namespace cli
