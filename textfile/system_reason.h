#pragma once

#include <string>
#include <string_view>

#include <string.h>

inline std::u16string widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The English text of the system's reason, whatever the locale: the rest of
// the sentence is English, and the text must not depend on a code page.
inline std::u16string system_reason(int error) {
    const char* text = strerrordesc_np(error);
    return text ? widen(text) : u"error " + widen(std::to_string(error));
}
