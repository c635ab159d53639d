/*
 * Builds the sentences a user reads after a save fails or refuses characters: a list of the
 * characters a code page cannot write, the reason behind an ExportResult's failure, and the words
 * that name a code page in both. Each sentence starts as English, goes through an optional
 * Translate callback in say, and is filled with fill, so that names put into it are never read as
 * placeholders. Character descriptions use the Unicode calls only when textfile::unicode() offers
 * them. The environment's locale variables are read again to explain a fall back to ASCII.
 */
#include "export_messages.h"
#include "encode.h"
#include "system_reason.h"
#include "unicode.h"
#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>

#include <locale.h>
#include <unicode/uchar.h>

namespace {

std::u16string number(std::size_t n) {
    return widen(std::to_string(n));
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
        // Only %1 up to the count of args is replaced: with two args "%3" and "%%" stay literal,
        // and inserted text is never scanned again.
        if (sentence[i] == u'%' && next >= u'1' && next < u'1' + args.size()) {
            out += *(args.begin() + (next - u'1'));
            // Skips the digit that was just used.
            ++i;
        } else {
            out += sentence[i];
        }
    }
    return out;
}

std::u16string utf16(const char* utf8) {
    const std::string_view bytes(utf8);
    std::u16string out(textfile::utf16_room(bytes.size()), u'\0');
    const textfile::Utf8Decoded d = textfile::utf8_to_utf16(bytes, out.data());
    // Text that the decoder reports as incomplete gives an empty sentence, not a cut-short one.
    out.resize(d.complete ? d.units : 0);
    return out;
}

std::u16string say(const Translate& translate, const char* english) {
    // With no translator set, the English is used.
    return translate ? translate(english) : utf16(english);
}

std::u16string hex(char32_t code) {
    char text[16];
    // At least four hex digits: U+0041, U+1F600.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return widen(text);
}

// The code points of a character; a lone surrogate is one of its own.
std::u32string code_points(std::u16string_view character) {
    std::u32string codes;
    for (std::size_t i = 0; i < character.size(); ++i) {
        char32_t c = character[i];
        // A high surrogate followed by a low one becomes one code point; any other surrogate stays
        // as its own value, which is_surrogate later finds.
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
    const textfile::UnicodeCalls* icu = textfile::unicode();
    // Without the Unicode calls nothing counts as invisible, so characters are shown rather than
    // named.
    if (!icu)
        return false;
    switch (icu->category(c)) {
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
    const textfile::UnicodeCalls* icu = textfile::unicode();
    char name[128];
    const int length = icu ? icu->name(c, name, sizeof name) : 0;
    // Also empty when the Unicode calls are missing, so only the code point is given.
    if (length <= 0)
        return {};
    return widen(std::string_view(name, static_cast<std::size_t>(length)));
}

// How the list names one unwritable character, with the line it is on: its
// code points, then the character itself between quotes, or, when it would
// not show, the name of each code point instead.
std::u16string described(const UnwritableCharacter& c, const Translate& translate) {
    const std::u32string codes = code_points(c.character);
    // Only the first code point decides: "e" then U+0301 is shown between quotes, while U+0301
    // alone or a character starting with U+200D is named.
    const bool named = !codes.empty() && invisible(codes[0]);
    // A character of dozens of marks is named by its first few.
    constexpr std::size_t shown_codes = 8;
    std::u16string s;
    // An emoji with a skin tone gives "U+1F44D U+1F3FD"; named ones are joined by " + ", as in
    // "U+200D ZERO WIDTH JOINER".
    for (std::size_t i = 0; i < codes.size() && i < shown_codes; ++i) {
        if (i)
            s += named ? u" + " : u" ";
        s += hex(codes[i]);
        if (named)
            if (const std::u16string name = name_of(codes[i]); !name.empty())
                s += u" " + name;
    }
    if (codes.size() > shown_codes)
        s = fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages", "%1 … (%2 code points)")),
                 {s, number(codes.size())});
    const bool shows = !named && std::none_of(codes.begin(), codes.end(), is_surrogate);
    return shows ? fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages", "%1 \"%2\" on line %3")),
                        {s, c.character, number(c.line)})
                 : fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages", "%1 on line %2")),
                        {s, number(c.line)});
}

// The locale the environment names for characters, as the C library looks
// for it, when this system does not have it: it then falls back on C.
struct MissingLocale {
    // The first of the three variables that is set and not empty, and the locale name it holds.
    std::string variable;
    std::string name;
};

std::optional<MissingLocale> missing_locale() {
    // Looked at in the C library's order: the first variable that is set and not empty decides,
    // whether or not its locale is installed, and later ones are ignored.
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
    // None is set, so the C locale is the chosen one and nothing is missing.
    return std::nullopt;
}

} // namespace

// The system's English reasons, marked for the translation tools, with a null entry ending the
// list.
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
    // strerrordesc_np gives the English description whatever the locale, which the translator
    // looks up; with no translator, or an errno it has no text for, system_reason decides.
    const char* text = strerrordesc_np(error);
    return text && translate ? translate(text) : system_reason(error);
}

} // namespace

std::u16string code_page_words(std::string_view code_page, const Translate& translate) {
    const std::string key = code_page_key(code_page);
    // The keys iconv uses for ASCII; the C locale's "ANSI_X3.4-1968" becomes ANSIX3.41968.
    if (key == "ANSIX3.41968" || key == "ASCII" || key == "USASCII") {
        // Said only of the code page that the locale itself gave: one asked
        // for by name is just ASCII.
        if (key != code_page_key(locale_code_page()))
            return u"ASCII";
        // The locale fell back to C because a named locale is missing: the sentence says which
        // variable named which locale.
        if (const std::optional<MissingLocale> missing = missing_locale())
            return fill(say(translate,
                            QT_TRANSLATE_NOOP("ExportMessages",
                                              "ASCII (the locale %1 that %2 names is not installed "
                                              "on this system, so ASCII is used; install it, or "
                                              "start Tovrel under a UTF-8 or Big5 locale)")),
                        {widen(missing->name), widen(missing->variable)});
        // No variable named a missing locale, so C is in use and the sentence says so.
        return say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                                "ASCII (the locale is C; start Tovrel under a "
                                                "UTF-8 or Big5 locale)"));
    }
    // A few common pages get their usual spelling; any other is shown as given, not as its key.
    if (key == "BIG5")
        return u"Big5";
    if (key == "BIG5HKSCS")
        return u"Big5-HKSCS";
    if (key == "UTF8")
        return u"UTF-8";
    if (key == "ISO88591")
        return u"Latin-1 (ISO-8859-1)";
    if (key == "ISO885915")
        return u"Latin-9 (ISO-8859-15)";
    return widen(code_page);
}

std::u16string export_encoding_words(const ExportEncoding& encoding) {
    // An empty code page means the locale's, as in write_export_file; the mark's words are added
    // in English.
    std::u16string words =
        code_page_words(encoding.code_page.empty() ? locale_code_page() : encoding.code_page);
    if (encoding.byte_order_mark)
        words += u" with a byte-order mark";
    return words;
}

std::u16string unwritable_message(const Unwritable& unwritable, const Translate& translate) {
    const std::u16string page = code_page_words(unwritable.code_page, translate);
    std::u16string list;
    for (std::size_t i = 0; i < unwritable.first.size(); ++i) {
        if (i)
            list += say(translate, QT_TRANSLATE_NOOP("ExportMessages", ", "));
        list += described(unwritable.first[i], translate);
    }
    // Only the first few are listed, while count holds them all: with 7 counted and 5 listed, the
    // list ends ", and 2 more".
    if (unwritable.count > unwritable.first.size())
        list = fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages", "%1, and %2 more")),
                    {list, number(unwritable.count - unwritable.first.size())});
    // One character takes the singular sentence; any other count takes the plural one.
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
    // A result with no failure kind is worded like a system failure, from its system_error.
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
    case Failure::protected_file:
        why = say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                               "it belongs to another user, who put it in a shared "
                                               "folder that anyone may write; the system refuses "
                                               "to write into such files for anyone else, and so "
                                               "does Tovrel"));
        break;
    case Failure::not_regular_file:
        why = say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                               "it is not a regular file but a device, a pipe or "
                                               "a socket, which Save File does not replace"));
        break;
    case Failure::append_only:
        why = say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                               "it is append-only (chattr +a): text may be added "
                                               "to its end, but it cannot be rewritten or "
                                               "replaced"));
        break;
    case Failure::immutable:
        why = say(translate,
                  QT_TRANSLATE_NOOP("ExportMessages", "it is immutable (chattr +i): it cannot be "
                                                      "changed, replaced or removed"));
        break;
    case Failure::special_bits_not_kept:
        why = say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                               "its set-user-ID or set-group-ID bit could not be "
                                               "kept: the system takes them from a file written "
                                               "by anyone but its owner"));
        break;
    }
    // The caller's shown_name names the file, not result.name.
    std::u16string s =
        fill(say(translate, QT_TRANSLATE_NOOP("ExportMessages", "Could not save \"%1\": %2.")),
             {std::u16string(shown_name), why});
    if (result.partly_written)
        s += say(translate, QT_TRANSLATE_NOOP("ExportMessages",
                                              " The file was being rewritten in place and may now "
                                              "be incomplete."));
    return s;
}
