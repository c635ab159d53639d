#include "export_messages.h"
#include "system_reason.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <locale.h>
#include <unicode/uchar.h>

namespace {

std::u16string number(std::size_t n) {
    return widen(std::to_string(n));
}

std::u16string upper_key(std::string_view code_page) {
    std::u16string key;
    for (char c : code_page)
        if (c != '-' && c != '_')
            key += static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return key;
}

// The reasons a save fails most often, as Traditional Chinese desktops say
// them; any other keeps the system's English text.
std::u16string chinese_reason(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return u"沒有權限";
    case ENOSPC:
        return u"磁碟空間不足";
    case EDQUOT:
        return u"超出磁碟配額";
    case EISDIR:
        return u"這是一個資料夾";
    case ENOENT:
        return u"找不到檔案或資料夾";
    case ENOTDIR:
        return u"路徑中有一部分不是資料夾";
    case ENAMETOOLONG:
        return u"檔名太長";
    case ELOOP:
        return u"符號連結層數太多";
    case EROFS:
        return u"檔案系統唯讀";
    case EFBIG:
        return u"檔案太大";
    case EIO:
        return u"輸入輸出錯誤";
    case EINVAL:
        return u"無效的引數";
    case ETXTBSY:
        return u"檔案正在使用中";
    default:
        return system_reason(error);
    }
}

std::u16string hex(char32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return widen(text);
}

// The code points of a character; a lone surrogate is one of its own.
std::u32string code_points(std::u16string_view character) {
    std::u32string codes;
    for (std::size_t i = 0; i < character.size(); ++i) {
        char32_t c = character[i];
        if ((c & 0xFC00) == 0xD800 && i + 1 < character.size() &&
            (character[i + 1] & 0xFC00) == 0xDC00)
            c = 0x10000 + ((c - 0xD800) << 10) + (character[++i] - 0xDC00);
        codes += c;
    }
    return codes;
}

// A character that shows nothing between quotes, or only a mark that would
// sit on the quote: a combining mark standing alone, a format character such
// as U+200D ZERO WIDTH JOINER, a control, a space or a line separator. These
// are named instead of shown.
bool invisible(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_FORMAT_CHAR:
    case U_CONTROL_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The Unicode name; control characters have none.
std::u16string name_of(char32_t c) {
    char name[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    if (U_FAILURE(status) || length <= 0)
        return {};
    return widen(std::string_view(name, static_cast<std::size_t>(length)));
}

// How the list names one unwritable character: its code points, then the
// character itself between quotes, or, when it would not show, the name of
// each code point instead.
std::u16string described(const UnwritableCharacter& c, Language language) {
    const std::u32string codes = code_points(c.character);
    const bool named = !codes.empty() && invisible(codes[0]);
    // A character of dozens of marks is named by its first few.
    constexpr std::size_t shown_codes = 8;
    std::u16string s;
    for (std::size_t i = 0; i < codes.size() && i < shown_codes; ++i) {
        if (i)
            s += named ? u" + " : u" ";
        s += hex(codes[i]);
        if (named)
            if (const std::u16string name = name_of(codes[i]); !name.empty())
                s += u" " + name;
    }
    if (codes.size() > shown_codes)
        s += language == Language::chinese ? u" …（共 " + number(codes.size()) + u" 個碼位）"
                                           : u" … (" + number(codes.size()) + u" code points)";
    const bool shows = !named && std::none_of(codes.begin(), codes.end(), is_surrogate);
    if (shows)
        s += language == Language::chinese ? u"「" + c.character + u"」"
                                           : u" \"" + c.character + u"\"";
    return s;
}

// The locale the environment names for characters, as the C library looks
// for it, when this system does not have it: it then falls back on C.
struct MissingLocale {
    std::string variable;
    std::string name;
};

std::optional<MissingLocale> missing_locale() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* name = std::getenv(variable);
        if (!name || !*name)
            continue;
        locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
        if (locale) {
            freelocale(locale);
            return std::nullopt;
        }
        return MissingLocale{variable, name};
    }
    return std::nullopt;
}

} // namespace

std::u16string code_page_words(std::string_view code_page, Language language) {
    const std::u16string key = upper_key(code_page);
    const bool english = language == Language::english;
    if (key == u"ANSIX3.41968" || key == u"ASCII" || key == u"USASCII") {
        // Said only of the code page that the locale itself gave: one asked
        // for by name is just ASCII.
        if (key != upper_key(locale_code_page()))
            return u"ASCII";
        if (const std::optional<MissingLocale> missing = missing_locale()) {
            const std::u16string name = widen(missing->name);
            const std::u16string variable = widen(missing->variable);
            return english ? u"ASCII (the locale " + name + u" that " + variable +
                                 u" names is not installed on this system, so ASCII is used; "
                                 u"install it, or start Tovrel under a UTF-8 or Big5 locale)"
                           : u"ASCII（" + variable + u" 指定的語系 " + name +
                                 u" 沒有安裝在這個系統上，所以使用 ASCII；請安裝它，或在 UTF-8 或 "
                                 u"Big5 語系下啟動 Tovrel）";
        }
        return english ? u"ASCII (the locale is C; start Tovrel under a UTF-8 or Big5 locale)"
                       : u"ASCII（目前的語系是 C；請在 UTF-8 或 Big5 語系下啟動 Tovrel）";
    }
    if (key == u"BIG5")
        return u"Big5";
    if (key == u"BIG5HKSCS")
        return u"Big5-HKSCS";
    if (key == u"UTF8")
        return u"UTF-8";
    if (key == u"ISO88591")
        return u"Latin-1 (ISO-8859-1)";
    if (key == u"ISO885915")
        return u"Latin-9 (ISO-8859-15)";
    return widen(code_page);
}

std::u16string unwritable_message(const Unwritable& unwritable, Language language) {
    const std::u16string page = code_page_words(unwritable.code_page, language);
    std::u16string s;
    if (language == Language::chinese) {
        s = u"文字中有 " + number(unwritable.count) + u" 個字元在字碼頁 " + page +
            u" 中沒有對應的位元組：";
        for (std::size_t i = 0; i < unwritable.first.size(); ++i) {
            const UnwritableCharacter& c = unwritable.first[i];
            s += (i ? u"、" : u"") + described(c, language);
            s += u"（第 " + number(c.line) + u" 行）";
        }
        if (unwritable.count > unwritable.first.size())
            s += u"，另外還有 " + number(unwritable.count - unwritable.first.size()) + u" 個";
        return s + u"。";
    }
    const bool one = unwritable.count == 1;
    s = number(unwritable.count);
    s += one ? u" character of the text has" : u" characters of the text have";
    s += u" no bytes in the code page " + page + u": ";
    for (std::size_t i = 0; i < unwritable.first.size(); ++i) {
        const UnwritableCharacter& c = unwritable.first[i];
        s += (i ? u", " : u"") + described(c, language);
        s += u" on line " + number(c.line);
    }
    if (unwritable.count > unwritable.first.size())
        s += u", and " + number(unwritable.count - unwritable.first.size()) + u" more";
    return s + u".";
}

std::u16string failure_message(const ExportResult& result, std::u16string_view shown_name,
                               Language language) {
    using Failure = ExportResult::Failure;
    const bool english = language == Language::english;
    const std::u16string page = code_page_words(result.code_page, language);
    std::u16string why;
    switch (result.failure) {
    case Failure::none:
    case Failure::system:
        why = english ? system_reason(result.system_error) : chinese_reason(result.system_error);
        break;
    case Failure::no_converter:
        why = english ? u"the system cannot convert text to the code page " + page + u" (" +
                            system_reason(result.system_error) + u")"
                      : u"系統無法把文字轉換成字碼頁 " + page + u"（" +
                            chinese_reason(result.system_error) + u"）";
        break;
    case Failure::name_not_in_code_page:
        why = english ? u"the code page " + page + u" has no bytes for some characters of the name"
                      : u"字碼頁 " + page + u" 沒有檔名中某些字元的位元組";
        break;
    case Failure::name_becomes_path:
        why = english ? u"in the code page " + page +
                            u" the name holds the byte of \"/\", which would make it a path"
                      : u"在字碼頁 " + page + u" 中，檔名含有「/」的位元組，會變成路徑";
        break;
    case Failure::protected_link:
        why = english ? u"it is a symbolic link that another user put in a shared folder; the "
                        u"system refuses to follow such links, and so does Tovrel"
                      : u"這是其他使用者放在共用資料夾中的符號連結；系統不會跟隨這種連結，"
                        u"Tovrel 也不會";
        break;
    }
    std::u16string s;
    if (english) {
        s = u"Could not save \"" + std::u16string(shown_name) + u"\": " + why + u".";
        if (result.partly_written)
            s += u" The file was being rewritten in place and may now be incomplete.";
    } else {
        s = u"無法儲存「" + std::u16string(shown_name) + u"」：" + why + u"。";
        if (result.partly_written)
            s += u"檔案正在原地重寫，內容可能已不完整。";
    }
    return s;
}
