#pragma once

// The filter itself: an input read, transformed and written piece by piece
// into an output, and every input after another into one output.

#include "arguments.h"
#include "encodings.h"
#include "inputs.h"
#include "messages.h"
#include "outputs.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Decodes, transforms and writes an input piece by piece: the pieces stay in
// the cache, and the memory used does not grow with the file. Only the blanks
// that open a piece need care: the transforms strip them as if they opened the
// text, which only the first piece's blanks do.
// `out` is the output's encoding when known; otherwise it is found from this
// input's once its first bytes are read.
// `prefix` opens each sentence about the input's text: its name, when there
// are several.
Failure stream(const Arguments& a, const std::string& to, Input& input,
               std::optional<OutputEncoding>& out, bool first_input, Writer& writer,
               std::string_view prefix = {});

// Every input after another into one output.
Failure stream_all(const Arguments& a, const std::string& to, std::vector<Input>& inputs,
                   Writer& writer);

} // namespace cli
