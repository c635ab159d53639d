#include "filter.h"

#include "clusters.h"
#include "export_file.h"
#include "jobs.h"
#include "pieces.h"
#include "room.h"
#include "transforms.h"
#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include <unistd.h>

namespace cli {

namespace {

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

// Join a piece at a time. Utf8Join takes pieces that end after a line feed,
// so a long line the reader cut waits here for the rest of it; what the rules
// cannot settle before the next line is Utf8Join's to hold.
class PieceJoin {
public:
    explicit PieceJoin(JoinOptions options) : join_(options) {}

    // Appends the result of the next piece to out.
    void piece(std::string_view bytes, std::string& out) {
        if (bytes.empty())
            return;
        if (bytes.back() != '\n') {
            line_ += bytes;
            return;
        }
        if (!line_.empty()) {
            line_ += bytes;
            bytes = line_;
        }
        run(bytes, out);
        line_.clear();
    }

    // After the last piece: the rest of the text.
    void finish(std::string& out) {
        if (!line_.empty())
            run(line_, out);
        line_.clear();
        const std::size_t at = out.size();
        out.resize(at + join_.held());
        out.resize(at + join_.finish(out.data() + at));
    }

private:
    void run(std::string_view bytes, std::string& out) {
        const std::size_t at = out.size();
        out.resize(at + join_.room(bytes.size()));
        out.resize(at + join_.piece(bytes, out.data() + at));
    }

    Utf8Join join_;
    std::string line_;
};

// Add Space and Remove Space with a thin or hair space go a line at a time:
// what a piece ends in waits for the rest of its line. Blanks and separators
// that open a later line stay, as only those that open the text go; those
// that close it are stripped by the last piece's transform.
class PieceSeparate {
public:
    explicit PieceSeparate(const Arguments& a) : a_(a) {}

    void piece(std::u16string_view text, std::u16string& out) {
        line_ += text;
        const std::size_t end = line_.rfind(u'\n');
        if (end == std::u16string::npos)
            return;
        run(std::u16string_view(line_).substr(0, end + 1), out);
        line_.erase(0, end + 1);
    }

    void finish(std::u16string& out) {
        run(line_, out);
        line_.clear();
    }

private:
    void run(std::u16string_view text, std::u16string& out) {
        if (text.empty())
            return;
        std::size_t spaces = 0;
        if (started_) {
            const char16_t separator = static_cast<char16_t>(a_.separator);
            while (spaces < text.size() && (text[spaces] == u' ' || text[spaces] == separator) &&
                   character_end(text.data(), text.size(), spaces) == spaces + 1)
                ++spaces;
            // Those that close the text go.
            if (spaces == text.size())
                return;
        }
        started_ = true;
        out += text.substr(0, spaces);
        out += transform_text(a_, text.substr(spaces));
    }

    const Arguments& a_;
    std::u16string line_;
    bool started_ = false;
};

// Writes the result of a piece, its line breaks as asked; with a line, all
// of it comes from that line of the input.
Failure put_units(const Arguments& a, Writer& writer, std::u16string_view done,
                  const std::string& name, std::size_t line = 0) {
    std::u16string broken;
    if (a.line_breaks != LineBreaks::keep) {
        convert_line_breaks(a.line_breaks, done, broken);
        done = broken;
    }
    return line > 0 ? writer.put_from_line(done, name, line) : writer.put(done, name);
}

// Join and the other separators take their own way through the pieces.
Failure stream_lines(const Arguments& a, Pieces& pieces, Input& input, Writer& writer,
                     const std::optional<OutputEncoding>& out, const std::function<void()>& settle,
                     std::string_view prefix) {
    Failure failure;
    if (pieces.raw()) {
        PieceJoin joining(a.join);
        std::string out, broken;
        std::string_view piece;
        bool blank_after = false;
        const auto put = [&]() -> Failure {
            std::string_view done = out;
            if (a.line_breaks != LineBreaks::keep) {
                broken.clear();
                convert_line_breaks(a.line_breaks, done, broken);
                done = broken;
            }
            Failure f = writer.pass(done);
            out.clear();
            return f;
        };
        while (pieces.next_bytes(piece, blank_after, failure)) {
            joining.piece(piece, out);
            if (Failure f = put(); f.code != exit_ok)
                return f;
        }
        if (failure.code != exit_ok)
            return failure;
        joining.finish(out);
        if (Failure f = put(); f.code != exit_ok)
            return f;
        return writer.end_input(prefix);
    }
    std::u16string_view text;
    bool blank_after = false;
    std::u16string done;
    if (a.transform == Transform::join) {
        // The text of another encoding joins as UTF-8, which Utf8Join carries
        // from piece to piece. Where characters may be refused and --lines
        // takes line breaks away, each line goes on its own, so that the
        // messages name the input's lines: what the join of a line gives
        // holds no character of another, only held blanks and line breaks.
        const auto by_line = [&] { return a.join.lines && out->fast != Fast::utf8; };
        PieceJoin joining(a.join);
        std::string bytes, out;
        std::size_t line = 1; // of the input, where the next part starts
        const auto put = [&]() -> Failure {
            done.resize(textfile::utf16_room(out.size()));
            done.resize(textfile::utf8_to_utf16(out, done.data()).units);
            out.clear();
            return put_units(a, writer, done, input.name, by_line() ? line : 0);
        };
        while (pieces.next(text, blank_after, failure)) {
            settle();
            while (!text.empty()) {
                const std::size_t end =
                    by_line() ? std::min(text.find(u'\n'), text.size() - 1) + 1 : text.size();
                const std::u16string_view part = text.substr(0, end);
                text.remove_prefix(end);
                bytes.resize(textfile::utf8_room(part.size()));
                const textfile::Utf8Written w = textfile::utf16_to_utf8(part, bytes.data());
                if (w.units < part.size())
                    return {exit_invalid, input.name + " holds half a surrogate pair, which is "
                                                       "no character."};
                bytes.resize(w.bytes);
                joining.piece(bytes, out);
                if (Failure f = put(); f.code != exit_ok)
                    return f;
                if (by_line() && part.back() == u'\n')
                    ++line;
            }
        }
        if (failure.code != exit_ok)
            return failure;
        settle();
        joining.finish(out);
        if (Failure f = put(); f.code != exit_ok)
            return f;
        return writer.end_input(prefix);
    }
    PieceSeparate separating(a);
    while (pieces.next(text, blank_after, failure)) {
        settle();
        done.clear();
        separating.piece(text, done);
        if (Failure f = put_units(a, writer, done, input.name); f.code != exit_ok)
            return f;
    }
    if (failure.code != exit_ok)
        return failure;
    settle();
    done.clear();
    separating.finish(done);
    if (Failure f = put_units(a, writer, done, input.name); f.code != exit_ok)
        return f;
    return writer.end_input(prefix);
}

} // namespace

Failure stream(const Arguments& a, const std::string& to, Input& input,
               std::optional<OutputEncoding>& out, bool first_input, Writer& writer,
               std::string_view prefix) {
    if (Failure f = input.ready(); f.code != exit_ok)
        return f;
    Pieces pieces(input, decode_options(a));
    // Without --to the output is in the input's encoding.
    const bool utf8_out = out ? out->fast == Fast::utf8 : a.to.empty();
    // Only the blank has a transform of its own on UTF-8.
    const bool by_lines = a.transform == Transform::join || a.separator != Separator::space;
    if (Failure f =
            pieces.start(utf8_out && utf8_path_allowed() && a.separator == Separator::space);
        f.code != exit_ok)
        return f;
    input.encoding = pieces.encoding();
    input.byte_order_mark = pieces.byte_order_mark();
    // Undecided, the output in the input's encoding is taken as UTF-8 until
    // the encoding is known: the ASCII written meanwhile is the same bytes
    // in every encoding the detector may settle on.
    const bool undecided = pieces.undecided();
    if (!undecided)
        pieces.take_decided(); // already in start()
    const bool out_follows = undecided && !out;
    if (!undecided)
        say_encoding(a, input);
    if (!out)
        out = output_for(a, to, input);
    writer.set_encoding(*out);
    if (first_input && out->byte_order_mark)
        writer.raw(byte_order_mark(out->fast));
    const std::function<void()> settle = [&] {
        if (!pieces.take_decided())
            return;
        input.encoding = pieces.encoding();
        say_encoding(a, input);
        if (out_follows) {
            out = output_for(a, to, input);
            writer.set_encoding(*out);
        }
    };
    if (by_lines)
        return stream_lines(a, pieces, input, writer, out, settle, prefix);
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
        settle();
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
    settle();
    return writer.end_input(prefix);
}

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

} // namespace cli
