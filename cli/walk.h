#pragma once

#include "arguments.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The names --include takes when none is given: the text files the windows'
// Open offers.
extern const std::vector<std::string> default_includes;

struct FoundFiles {
    int code = exit_ok; // otherwise the failure, said in `message`
    std::string message;
    std::vector<std::string> files; // "-" is standard input
};

// The inputs the arguments name: each FILE, each name --files0-from gives,
// and with -r the files of each folder among them, in sorted order. Skips
// are told through `tell` when --verbose asks for them.
FoundFiles find_files(const Arguments& a, const std::function<void(std::string_view)>& tell);

} // namespace cli
