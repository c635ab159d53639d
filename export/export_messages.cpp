/*
 * Turns the export writer's results into sentences in English or Traditional Chinese.
 * code_page_words normalises a code-page name and maps the known ones to familiar spellings, and
 * both message builders name the page through it. unwritable_message gives the count of characters
 * with no bytes and lists the recorded ones by code point, glyph and line. failure_message picks a
 * reason for each Failure kind, using chinese_reason for errno values in Chinese, and wraps it
 * with the shown file name. It adds a warning when the file was partly rewritten.
 */
#include "export_messages.h"
#include "system_reason.h"

#include <cerrno>
#include <cstdio>

namespace {

std::u16string number(std::size_t n) {
    return widen(std::to_string(n));
}

// Drops '-' and '_' and uppercases ASCII letters only, so "utf-8", "UTF_8" and "Utf8" all become
// "UTF8". Each char is widened to one char16_t, so the key is only meant for comparing against the
// ASCII keys below.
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

std::u16string code_point(const UnwritableCharacter& c) {
    // A two-unit entry is joined as a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. A single unit is taken as the code point itself.
    char32_t code = c.character[0];
    if (c.character.size() == 2)
        code = 0x10000 + ((code - 0xD800) << 10) + (c.character[1] - 0xDC00);
    char hex[16];
    // %04X pads to at least four hex digits, giving U+0041 but U+1F600.
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
    return widen(hex);
}

// A lone surrogate cannot be shown, only named.
bool showable(const UnwritableCharacter& c) {
    // A two-unit entry counts as a pair without its units being checked; a single unit outside
    // D800–DFFF is an ordinary character.
    return c.character.size() == 2 || c.character[0] < 0xD800 || c.character[0] > 0xDFFF;
}

} // namespace

std::u16string code_page_words(std::string_view code_page, Language language) {
    const std::u16string key = upper_key(code_page);
    const bool english = language == Language::english;
    // These are the keys of ASCII's spellings after upper_key; "ANSI_X3.4-1968" becomes
    // "ANSIX3.41968". Only this case differs by language, since it carries advice.
    if (key == u"ANSIX3.41968" || key == u"ASCII" || key == u"USASCII")
        return english ? u"ASCII (the locale is C; start Tovrel under a UTF-8 or Big5 locale)"
                       : u"ASCII（目前的語系是 C；請在 UTF-8 或 Big5 語系下啟動 Tovrel）";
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
    // Unrecognised names come back as given, not as the normalised key.
    return widen(code_page);
}

std::u16string unwritable_message(const Unwritable& unwritable, Language language) {
    const std::u16string page = code_page_words(unwritable.code_page, language);
    std::u16string s;
    if (language == Language::chinese) {
        s = u"文字中有 " + number(unwritable.count) + u" 個字元在字碼頁 " + page +
            u" 中沒有對應的位元組：";
        // Only the entries in first are listed; count may be larger, and the rest are reported as
        // a number.
        for (std::size_t i = 0; i < unwritable.first.size(); ++i) {
            const UnwritableCharacter& c = unwritable.first[i];
            s += (i ? u"、" : u"") + code_point(c);
            if (showable(c))
                s += u"「" + c.character + u"」";
            s += u"（第 " + number(c.line) + u" 行）";
        }
        // With count 12 and 5 listed, this appends "另外還有 7 個".
        if (unwritable.count > unwritable.first.size())
            s += u"，另外還有 " + number(unwritable.count - unwritable.first.size()) + u" 個";
        return s + u"。";
    }
    // The singular is used only for exactly one character.
    const bool one = unwritable.count == 1;
    s = number(unwritable.count);
    s += one ? u" character of the text has" : u" characters of the text have";
    s += u" no bytes in the code page " + page + u": ";
    for (std::size_t i = 0; i < unwritable.first.size(); ++i) {
        const UnwritableCharacter& c = unwritable.first[i];
        s += (i ? u", " : u"") + code_point(c);
        if (showable(c))
            s += u" \"" + c.character + u"\"";
        s += u" on line " + number(c.line);
    }
    // With count 12 and 5 listed, this appends ", and 7 more".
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
    // none shares the system branch, so it yields the reason text for whatever system_error holds.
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
    case Failure::protected_file:
        why = english ? u"it belongs to another user, who put it in a shared folder that anyone "
                        u"may write; the system refuses to write into such files for anyone "
                        u"else, and so does Tovrel"
                      : u"這個檔案屬於其他使用者，放在任何人都能寫入的共用資料夾中；系統不讓別人"
                        u"寫入這種檔案，Tovrel 也不會";
        break;
    case Failure::not_regular_file:
        why = english ? u"it is not a regular file but a device, a pipe or a socket, which "
                        u"Save File does not replace"
                      : u"這不是一般檔案，而是裝置、管道或通訊端，「儲存檔案」不會取代它";
        break;
    }
    std::u16string s;
    if (english) {
        s = u"Could not save \"" + std::u16string(shown_name) + u"\": " + why + u".";
        // partly_written adds a second sentence after the reason.
        if (result.partly_written)
            s += u" The file was being rewritten in place and may now be incomplete.";
    } else {
        s = u"無法儲存「" + std::u16string(shown_name) + u"」：" + why + u"。";
        if (result.partly_written)
            s += u"檔案正在原地重寫，內容可能已不完整。";
    }
    return s;
}
