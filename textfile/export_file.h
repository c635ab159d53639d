#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A character of the text that the code page has no bytes for, as a reader
// sees it: a grapheme cluster (an emoji with its skin tone, a letter with its
// marks) with a code point the code page cannot write, or one lone surrogate.
struct UnwritableCharacter {
    std::u16string character;
    std::size_t line; // 1-based

    friend bool operator==(const UnwritableCharacter&, const UnwritableCharacter&) = default;
};

struct Unwritable {
    std::string code_page;
    std::size_t count = 0;
    std::vector<UnwritableCharacter> first; // the first few, in text order
};

// How many unwritable characters a report lists by name.
inline constexpr std::size_t unwritable_listed = 5;

enum class Unrepresentable {
    refuse,              // write nothing and report them
    write_question_mark, // write each of them as "?"
};

struct EncodeResult {
    enum class Status { encoded, unwritable, failed };
    Status status = Status::encoded;
    std::string bytes;     // when encoded
    Unwritable unwritable; // the characters written as "?", or when unwritable the ones refused
    std::u16string error;  // when failed: why, as the end of a sentence
    int system_error = 0;  // when failed: the errno value behind it
};

// The text in the code page, without a byte-order mark. A character counts as
// unwritable when the converter refuses one of its code points, writes one as
// no bytes at all, or writes bytes that do not read back as that same
// character. Nothing but the text's own characters and one "?" for each
// unwritable one ever comes out.
EncodeResult encode_text(std::string_view code_page, std::u16string_view text,
                         Unrepresentable unrepresentable = Unrepresentable::refuse);

struct ExportResult {
    enum class Status { written, unwritable, failed };
    Status status = Status::written;
    Unwritable unwritable; // filled when status is unwritable
    std::u16string error;  // filled when status is failed: one sentence with the reason

    // What the sentence says, for saying it in another language.
    enum class Failure {
        none,
        system,                // system_error says why
        no_converter,          // no conversion to the code page (system_error)
        name_not_in_code_page, // the code page has no bytes for the name
        name_becomes_path,     // the name's bytes hold a "/"
        protected_link,        // a link another user put in a shared sticky folder
        protected_file,        // a file another user put in a shared sticky folder
        not_regular_file,      // a FIFO, device or socket, which Save File does not replace
        append_only,           // chattr +a: it may only grow
        immutable,             // chattr +i: it may not change
        special_bits_not_kept, // set-user-ID or set-group-ID, which writing would take away
    };
    Failure failure = Failure::none;
    int system_error = 0;
    std::string code_page;
    std::u16string name;         // the file as messages name it
    bool partly_written = false; // rewritten in place and stopped part way
};

// The code page of the locale the environment names (LC_ALL, LC_CTYPE, LANG),
// whatever locale the process has switched to since it started. A locale that
// is not installed counts as the C locale, as the C library itself treats it.
std::string locale_code_page();

// Whether saving under this name replaces something: any existing entry that
// is not a directory counts, dot files and symbolic links included. The name
// is taken literally, relative to the current directory.
bool export_file_exists(std::u16string_view name);
bool export_file_exists_in(std::string_view code_page, std::u16string_view name);

// What saving does with a name that stands for something other than a regular
// file or a folder (a FIFO, a character device, a socket).
enum class NotRegular {
    refuse,     // say so and write nothing: Save File writes files
    write_into, // open it and write into it, as a shell redirection does
};

// The code page Export writes the text in, where the user chose one other
// than the locale's.
struct ExportEncoding {
    std::string code_page;        // any name iconv knows; empty: the locale's
    bool byte_order_mark = false; // the file opens with one (UTF-8, UTF-16)
};

// Writes the text, exactly as given, to the named file in the locale's code
// page, or in the one `encoding` names, with a byte-order mark only where it
// asks for one; the name is in the locale's code page either way, as the
// file system's other names are. Normally a new file, private from its
// creation and given the old file's owner, group, mode and extended
// attributes before any of the text, takes the name once all of it is on
// disk: on any failure the old file stays as it was and no temporary file is
// left behind. A FIFO, device or socket is never replaced: saving refuses
// it. A regular file that another user put in a shared sticky folder (such
// as /tmp) is refused, as the kernel refuses to open it for a program that
// would create it. A symbolic link keeps pointing where it did and its
// target gets the new content; a link that another user put in a shared
// sticky folder is refused, as the kernel refuses it. An append-only or
// immutable file is refused. Where no new file can take the name (the folder
// is closed to the user or keeps its entries, a sticky folder keeps
// another's name, the disk has no room for a second copy) or could not be
// given all the old file has, but the file may be written, and for a file
// with several hard links, the file is rewritten in place: its room is
// reserved first, so a full disk still changes nothing, but an I/O error
// part way leaves it incomplete (partly_written).
ExportResult write_export_file(std::u16string_view name, std::u16string_view text,
                               Unrepresentable unrepresentable = Unrepresentable::refuse,
                               const ExportEncoding& encoding = {});
ExportResult write_export_file_in(std::string_view code_page, std::u16string_view name,
                                  std::u16string_view text,
                                  Unrepresentable unrepresentable = Unrepresentable::refuse,
                                  const ExportEncoding& encoding = {});

// The same for a path as the system gives it (from the command line, say):
// raw bytes, written as they are. Messages name the path as the code page
// reads it.
ExportResult write_text_file(const std::string& path, std::string_view code_page,
                             std::u16string_view text,
                             Unrepresentable unrepresentable = Unrepresentable::refuse,
                             NotRegular not_regular = NotRegular::refuse);

// Tells the user how many characters cannot be written, and which.
std::u16string unwritable_message(const Unwritable& unwritable);
