#include "export_name.h"

#include <algorithm>

bool export_name_ok(std::u16string_view name) {
    // A control character, a pasted line break above all, would make a second
    // file whose name only differs by what cannot be seen.
    const auto control = [](char16_t c) { return c < 0x20 || c == 0x7F; };
    return !name.empty() && name.find_first_of(u"*/\\|\"") == std::u16string_view::npos &&
           std::none_of(name.begin(), name.end(), control);
}
