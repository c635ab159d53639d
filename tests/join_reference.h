#pragma once

#include "join.h"

#include <string>
#include <string_view>

// The rules of join.h written out plainly over ICU's character break iterator
// and ICU's properties, for the tests to hold join() to: no table of the
// transform's, no shortcut, one character at a time.
std::u16string reference_join(std::u16string_view text, JoinOptions options);
