#pragma once

#include "temporary_files.h"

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

// A file written in two steps, so that several can be written all or nothing
// and a text of any length can go out without being held whole: prepare()
// finds what the name stands for and opens where the bytes go, write() takes
// them as they come, finish() makes them durable, and commit() puts them in
// place. Until commit() nothing the name stands for has changed, and a
// StagedFile dropped before it leaves nothing behind.
// The bytes go to a new file beside the target, private from its creation and
// given the old file's owner, group, mode and extended attributes (its ACL
// among them) before the first byte, which commit() renames over the target.
// Where no new file can take the name (the folder is closed to the user, or
// keeps its entries by chattr +a or +i, a sticky folder keeps another's
// name), where the new file could not be given all the old one has (another
// user's file in a folder shared through a group), and for a file with
// several hard links, they wait in an unnamed file elsewhere and commit()
// rewrites the target in place, its room reserved first; an I/O error part
// way then leaves it incomplete (partly_written). A file that is append-only
// or immutable is refused by prepare(). A FIFO, device or socket is written
// into as the bytes come, when asked to (NotRegular).
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // A path as the system gives it, raw bytes; messages name it as `shown`.
    // On failure the result says why and nothing was made.
    ExportResult prepare(const std::string& path, std::u16string_view shown,
                         std::string_view code_page, NotRegular not_regular);
    // 0 or an errno value.
    int write(std::string_view bytes);
    // Everything written is on disk; still nothing in place.
    ExportResult finish();
    // The same for a caller that made the bytes durable itself, by syncing
    // the whole file system the new file is on (FileTransaction).
    ExportResult finish_synced();
    // The file system the new file is on (st_dev), while it waits to be
    // made durable by its caller; 0 for anything else.
    unsigned long long awaiting_sync_on() const {
        return mode_ == Mode::temporary && fd_ >= 0 ? folder_device_ : 0;
    }
    // For a file rewritten in place, reserves its room for the new content
    // now, after finish(), so that a caller replacing several files finds a
    // full disk before it replaces the first. It changes the file's time,
    // which abort() gives back.
    ExportResult reserve();
    // Puts the new content in place; after finish(). A new file renamed over
    // the target is made durable by syncing its folder, at once or, for many
    // files, by the caller once they are all in place (sync_folder() with
    // renamed_into()): a crash before that sync may lose the rename.
    enum class FolderSync { now, by_caller };
    ExportResult commit(FolderSync folder_sync = FolderSync::now);
    // The folder a commit() with FolderSync::by_caller renamed into ("" for
    // the current one), or nullopt when it renamed nothing.
    const std::optional<std::string>& renamed_into() const { return renamed_into_; }
    // Forgets the new content: the temporary file goes.
    void abort();
    // For a caller that still holds every byte, when write() failed for want
    // of room beside the target (first_error): forgets the new file and
    // rewrites the target itself with the bytes, its room reserved first.
    ExportResult rewrite(std::string_view bytes, int first_error);

    // The bytes go straight into a FIFO, device or socket, as they come.
    bool writes_into_target() const { return mode_ == Mode::into_target; }
    // commit() rewrites the file itself rather than renaming a new one.
    bool rewrites_in_place() const { return mode_ == Mode::spooled; }

private:
    enum class Mode { none, temporary, spooled, into_target };
    ExportResult fail(int error, bool partly_written = false) const;

    Mode mode_ = Mode::none;
    int fd_ = -1;
    long ticket_ = -1; // among the temporary files a signal removes
    std::string temporary_;
    std::string target_;
    std::u16string shown_;
    std::string code_page_;
    unsigned long long device_ = 0, inode_ = 0;
    unsigned long long folder_device_ = 0; // where the new file is made
    bool exists_ = false;
    bool reserved_ = false;
    // The target's time before and after reserve().
    timespec modified_{};
    timespec reserved_at_{};
    std::optional<std::string> renamed_into_;
};

// Makes the renames into a folder durable; a failure is no failure to save,
// as the files are in place by then.
void sync_folder(const std::string& folder);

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
