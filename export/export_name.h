#pragma once

#include <string_view>

// Whether a typed export name may be saved: not empty, free of the five
// characters that make a name a pattern or a path (* / \ | "), and free of
// control characters (below U+0020, and U+007F). Everything else passes as
// typed, blanks and other punctuation included; whatever the file system
// still refuses is reported when the file is written.
bool export_name_ok(std::u16string_view name);
