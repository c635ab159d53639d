#include "export_messages.h"
#include "system_reason.h"

#include <cerrno>
#include <cstdio>
#include <initializer_list>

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

// Marks a sentence for the translation tools, which find it by this name; the
// code here keeps the English.
#define QT_TRANSLATE_NOOP(context, text) text

// Fills the places %1 to %9 of a sentence in one pass, so that a file name
// holding "%2" stays as it is.
std::u16string fill(const std::u16string& sentence, std::initializer_list<std::u16string> args) {
    std::u16string out;
    for (std::size_t i = 0; i < sentence.size(); ++i) {
        const char16_t next = i + 1 < sentence.size() ? sentence[i + 1] : u'\0';
        if (sentence[i] == u'%' && next >= u'1' && next < u'1' + args.size()) {
            out += *(args.begin() + (next - u'1'));
            ++i;
        } else {
            out += sentence[i];
        }
    }
    return out;
}

std::u16string utf16(const char* utf8) {
    // The sentences here are ASCII but for a few punctuation marks.
    std::u16string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
        char32_t c = *p++;
        if (c >= 0xE0) {
            c = ((c & 0x0F) << 12) | ((p[0] & 0x3F) << 6) | (p[1] & 0x3F);
            p += 2;
        } else if (c >= 0xC0) {
            c = ((c & 0x1F) << 6) | (p[0] & 0x3F);
            p += 1;
        }
        out += static_cast<char16_t>(c);
    }
    return out;
}

std::u16string say(const Translate& translate, const char* english) {
    return translate ? translate(english) : utf16(english);
}

std::u16string code_point(const UnwritableCharacter& c) {
    char32_t code = c.character[0];
    if (c.character.size() == 2)
        code = 0x10000 + ((code - 0xD800) << 10) + (c.character[1] - 0xDC00);
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
    return widen(hex);
}

// A lone surrogate cannot be shown, only named.
bool showable(const UnwritableCharacter& c) {
    return c.character.size() == 2 || c.character[0] < 0xD800 || c.character[0] > 0xDFFF;
}

} // namespace

const char* const translated_system_reasons[] = {
    QT_TRANSLATE_NOOP("ExportMessages", "Permission denied"),
    QT_TRANSLATE_NOOP("ExportMessages", "Operation not permitted"),
    QT_TRANSLATE_NOOP("ExportMessages", "No space left on device"),
    QT_TRANSLATE_NOOP("ExportMessages", "Disk quota exceeded"),
    QT_TRANSLATE_NOOP("ExportMessages", "Is a directory"),
    QT_TRANSLATE_NOOP("ExportMessages", "No such file or directory"),
    QT_TRANSLATE_NOOP("ExportMessages", "Not a directory"),
    QT_TRANSLATE_NOOP("ExportMessages", "File name too long"),
    QT_TRANSLATE_NOOP("ExportMessages", "Too many levels of symbolic links"),
    QT_TRANSLATE_NOOP("ExportMessages", "Read-only file system"),
    QT_TRANSLATE_NOOP("ExportMessages", "File too large"),
    QT_TRANSLATE_NOOP("ExportMessages", "Input/output error"),
    QT_TRANSLATE_NOOP("ExportMessages", "Invalid argument"),
    QT_TRANSLATE_NOOP("ExportMessages", "Text file busy"),
    nullptr,
};

namespace {

// The system's reason, in the language of the message where the translation
// knows it; any other keeps the system's English text.
std::u16string reason(int error, const Translate& translate) {
    const char* text = strerrordesc_np(error);
    return text && translate ? translate(text) : system_reason(error);
}

} // namespace

std::u16string code_page_words(std::string_view code_page, const Translate& translate) {
    const std::u16string key = upper_key(code_page);
    if (key == u"ANSIX3.41968" || key == u"ASCII" || key == u"USASCII")
        return say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                                "ASCII (the locale is C; start Tovrel under a "
                                                "UTF-8 or Big5 locale)"));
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

std::u16string unwritable_message(const Unwritable& unwritable, const Translate& translate) {
    const std::u16string page = code_page_words(unwritable.code_page, translate);
    std::u16string list;
    for (std::size_t i = 0; i < unwritable.first.size(); ++i) {
        const UnwritableCharacter& c = unwritable.first[i];
        if (i)
            list += say(translate, QT_TRANSLATE_NOOP("ExportMessages", ", "));
        list +=
            showable(c)
                ? fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages", "%1 \"%2\" on line %3")),
                       {code_point(c), c.character, number(c.line)})
                : fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages", "%1 on line %2")),
                       {code_point(c), number(c.line)});
    }
    if (unwritable.count > unwritable.first.size())
        list = fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages", "%1, and %2 more")),
                    {list, number(unwritable.count - unwritable.first.size())});
    if (unwritable.count == 1)
        return fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                                     "1 character of the text has no bytes in "
                                                     "the code page %1: %2.")),
                    {page, list});
    return fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                                 "%1 characters of the text have no bytes in the "
                                                 "code page %2: %3.")),
                {number(unwritable.count), page, list});
}

std::u16string failure_message(const ExportResult& result, std::u16string_view shown_name,
                               const Translate& translate) {
    using Failure = ExportResult::Failure;
    const std::u16string page = code_page_words(result.code_page, translate);
    std::u16string why;
    switch (result.failure) {
    case Failure::none:
    case Failure::system:
        why = reason(result.system_error, translate);
        break;
    case Failure::no_converter:
        why = fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                                    "the system cannot convert text to the code "
                                                    "page %1 (%2)")),
                   {page, reason(result.system_error, translate)});
        break;
    case Failure::name_not_in_code_page:
        why = fill(say(translate,
                       QT_TRANSLATE_NOOP("ExportMessages", "the code page %1 has no bytes for some "
                                                           "characters of the name")),
                   {page});
        break;
    case Failure::name_becomes_path:
        why = fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                                    "in the code page %1 the name holds the byte "
                                                    "of \"/\", which would make it a path")),
                   {page});
        break;
    case Failure::protected_link:
        why = say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                               "it is a symbolic link that another user put in a "
                                               "shared folder; the system refuses to follow such "
                                               "links, and so does Tovrel"));
        break;
    }
    std::u16string s =
        fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages", "Could not save \"%1\": %2.")),
             {std::u16string(shown_name), why});
    if (result.partly_written)
        s += say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                              " The file was being rewritten in place and may now "
                                              "be incomplete."));
    return s;
}
