#pragma once

// What a command does with its inputs, one function for each mode: each
// says what went wrong itself and returns the exit status.

#include "arguments.h"
#include "inputs.h"
#include "walk.h"

#include <string>
#include <vector>

namespace cli {

// Standard output (mode_stream.cpp).
int to_standard_output(const Arguments& a, const std::string& to, std::vector<Input>& inputs);
// -o (mode_file.cpp).
int to_file(const Arguments& a, const std::string& to, std::vector<Input>& inputs);
// --in-place (in_place.cpp): each file is opened by the job that works on it.
int in_place(const Arguments& a, const std::string& to, const FoundFiles& named);
// --check and --diff (check.cpp).
int check(const Arguments& a, const std::string& to, std::vector<Input>& inputs);

} // namespace cli
