#pragma once

// What the command line says: sentences on standard error, said in the order
// of the files however many are worked on at once, and the failures that end
// a command with their exit status.

#include "arguments.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cli {

inline constexpr std::string_view standard_input = "standard input";

std::string to_utf8(std::u16string_view text);
void write_all(int fd, std::string_view bytes, int& error);

// Where a file worked on beside others says its sentences: they wait there,
// to be said in the order of the files.
extern thread_local std::string* said;

int say(int code, std::string_view sentence);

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

int fail(const Failure& f);
Failure write_failure(std::string_view what, int error);

// A code page in messages, as the windows name it: "ASCII", not the C
// library's "ANSI_X3.4-1968".
std::string in_words(std::string_view code_page);

// A path as messages name it: its bytes read as UTF-8 where they are.
std::u16string shown_name(const std::string& path);

} // namespace cli
