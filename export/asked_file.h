#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

// What the question before replacing a file was about: the folder the name
// was looked up in (the current directory then) and the entry found there,
// both by identity rather than by name. Opening a file moves the current
// directory, and another program may put another file under the name; an
// answer given after either must not replace a file nobody was asked about.
struct AskedFile {
    std::u16string name;
    dev_t folder_device = 0;
    ino_t folder_inode = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// The entry the name stands for in the current directory, in the code page
// of names; nothing when there is none or it cannot be looked at.
std::optional<AskedFile> ask_about(std::string_view code_page, std::u16string_view name);

// Whether writing the name now still replaces only what the question was
// about: the current directory is the folder it was asked in, and the entry
// under the name is the same one or gone (writing it then replaces nothing).
// A directory under the name counts as the same, as writing it fails and
// says so.
bool still_the_asked_file(std::string_view code_page, const AskedFile& asked);
