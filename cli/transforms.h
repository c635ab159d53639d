#pragma once

// The transform a command asks for, on a whole text or on a piece of it,
// and the line breaks it asks for.

#include "arguments.h"
#include "join.h"
#include "separator.h"
#include "tovrel.h"

#include <string>
#include <string_view>

namespace cli {

inline std::size_t transform_into(Transform t, std::u16string_view text, char16_t* out) {
    return t == Transform::add_space ? tovrel_into(text, out) : remove_tovrel_into(text, out);
}

inline std::size_t room_for(Transform t, std::size_t units) {
    return t == Transform::add_space ? tovrel_room(units) : remove_tovrel_room(units);
}

// The transform the arguments ask for on a whole text.
inline std::u16string transform_text(const Arguments& a, std::u16string_view text) {
    switch (a.transform) {
    case Transform::add_space:
        return tovrel(text, a.separator);
    case Transform::remove_space:
        return remove_tovrel(text, a.separator);
    case Transform::join:
        return join(text, a.join);
    }
    return std::u16string(text);
}

// Line breaks as asked; CR LF and a lone LF are line breaks, a lone CR is not.
// Appends to out; in UTF-8 the two are single bytes as in UTF-16.
template <class C>
void convert_line_breaks(LineBreaks mode, std::basic_string_view<C> text,
                         std::basic_string<C>& out) {
    out.reserve(out.size() + text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const C c = text[i];
        if (mode == LineBreaks::lf && c == C('\r') && i + 1 < text.size() && text[i + 1] == C('\n'))
            continue;
        if (mode == LineBreaks::crlf && c == C('\n') && (i == 0 || text[i - 1] != C('\r')))
            out.push_back(C('\r'));
        out.push_back(c);
    }
}

} // namespace cli
