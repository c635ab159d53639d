#pragma once

// The outputs: the Writer that encodes the transformed text, one encoder
// state for each output stream, and the sinks its bytes go to.

#include "arguments.h"
#include "encode.h"
#include "encodings.h"
#include "messages.h"
#include "room.h"
#include "tovrel_utf8.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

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
    void set_encoding(const OutputEncoding& out);

    // Goes out with the first piece, or at the end: an input refused at
    // once leaves nothing, not even its mark.
    void raw(std::string_view bytes) { pending_ += bytes; }

    Failure put(std::u16string_view text, const std::string& input_name);

    // The same for a text whose characters all come from one line of the
    // input, from 1, which the messages name: join --lines takes line breaks
    // away, so that the lines of its result are not the input's.
    Failure put_from_line(std::u16string_view text, const std::string& input_name,
                          std::size_t line);

    // The result of a piece of UTF-8 bytes, transformed straight into the
    // output: UTF-8 has bytes for every character. The result goes into
    // memory that is reused and never cleared first, as it is all written.
    Failure put_utf8(Utf8Transform& t, std::string_view piece, bool blank_after);

    // Bytes written already in this output's encoding.
    Failure pass(std::string_view bytes);

    Failure flush();

    // After the last input: an encoding with shift states shifts back.
    Failure end_output();

    // At the end of an input: refused characters fail it, and characters
    // written as "?" are said.
    Failure end_input(std::string_view prefix);

    bool refused() const { return refused_; }
    // Whether any bytes went to the output.
    bool sent() const { return sent_; }

private:
    void gather(const Unwritable& u);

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
    bool one_line_ = false; // put_from_line: every character is on the line after lines_
};

// What a refusal says of the output: nothing, or where it stopped once
// bytes went out that cannot be taken back.
Failure said_of_output(Failure f, bool sent);

// Writes into a descriptor, which stays open.
Writer::Sink descriptor_sink(int fd);

// An unnamed file to hold output for a while: in $TMPDIR (or /tmp) where
// its file system makes unnamed files, otherwise in memory, which leaves
// nothing behind whatever ends the process. Some file systems cannot make
// them (O_TMPFILE), and TMPDIR may name a folder that is not there.
int unnamed_file(std::string& where, int& error);

// Whether the path leads to what standard output is.
bool is_standard_output(const std::string& path);

// A name for one of this process's own descriptors (/dev/stderr, /dev/fd/5,
// /proc/self/fd/5) that is no regular file nor folder: a pipe or a socket
// has no name to be reached by, only the descriptor, which is written into
// as a shell's 5>&1 would. Returns a descriptor of its own, or -1.
int descriptor_named(const std::string& path);

} // namespace cli
