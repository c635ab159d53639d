#pragma once

// The one place where the toolkit's strings meet the std::u16string the
// transforms and the writer work on. Both sides hold UTF-16 code units, so each
// conversion is a plain copy (or none, for a view), unit for unit: no
// normalisation, and lone surrogates pass through as they are.

#include <QString>

#include <string>
#include <string_view>

// Valid only while `s` lives and is not changed.
inline std::u16string_view u16view(const QString& s) {
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

inline std::u16string to_u16(const QString& s) {
    return std::u16string(u16view(s));
}

inline QString to_qstring(std::u16string_view s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
