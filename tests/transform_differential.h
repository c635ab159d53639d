#pragma once

#include <string>
#include <string_view>

// The fast transform, after a check that it agrees with the reference version
// in both line-break forms; the check reports through the running test.
std::u16string checked_tovrel(std::u16string_view text);
std::u16string checked_remove_tovrel(std::u16string_view text);
