/*
 * Turns a UTF-16 name, or a raw byte path, and a UTF-16 text into a saved file. The name is
 * encoded in a code page and checked for slashes it did not have. The text is encoded whole with
 * encode_text, and an optional byte-order mark is put in front. The bytes then go through a
 * StagedFile in the order prepare, write, finish, commit, or rewrite when the staged copy cannot
 * be written. The locale's code page is read fresh from the environment on each call.
 */
#include "export_file.h"
#include "export_messages.h"
#include "save_target.h"
#include "staged_file.h"

#include <algorithm>
#include <bit>
#include <optional>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

// The windows' Export and the command line's one-shot writes: a text
// encoded whole and saved through a StagedFile.

namespace {

// iconv's name for UTF-16 in this machine's byte order, so the units iconv writes into a u16string
// can be used as they are, with no byte-order mark.
constexpr const char* utf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// The name as the file system takes it: in the same code page as the text,
// as everything else the locale's programs write and show.
std::optional<std::string> encode_name(std::string_view code_page, std::u16string_view name) {
    // Both a refused and a failed encoding give nullopt, so a name the code page cannot write
    // counts as naming nothing.
    EncodeResult encoded = encode_text(code_page, name);
    if (encoded.status != EncodeResult::Status::encoded)
        return std::nullopt;
    return std::move(encoded.bytes);
}

// A stateful code page can write a "/" inside another character, and the
// name would then lead into a folder. Only a "/" of the name itself may
// make one.
bool adds_a_slash(std::u16string_view name, std::string_view bytes) {
    // Only the counts are compared: a name holding one "/" whose bytes hold one passes, and a name
    // with none whose bytes hold one does not.
    return std::count(bytes.begin(), bytes.end(), '/') !=
           std::count(name.begin(), name.end(), u'/');
}

// How a message names a path given as bytes: as the code page reads it, and
// a byte it cannot read as \xHH.
std::u16string shown_path(std::string_view code_page, const std::string& path) {
    std::u16string shown;
    std::size_t at = 0;
    const std::string page(code_page);
    // If no converter opens, cd stays -1 and the loop below writes every byte as \xHH.
    iconv_t cd = iconv_open(utf16, page.c_str());
    while (at < path.size()) {
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            char* src = const_cast<char*>(path.data() + at);
            std::size_t src_left = path.size() - at;
            std::u16string part(src_left + 4, u'\0');
            char* dst = reinterpret_cast<char*>(part.data());
            std::size_t dst_left = part.size() * sizeof(char16_t);
            // iconv stops at the first byte it cannot read, or at the end; what it converted
            // before that is kept.
            iconv(cd, &src, &src_left, &dst, &dst_left);
            part.resize(part.size() - dst_left / sizeof(char16_t));
            shown += part;
            // src_left is what iconv left unread, so at becomes the offset of the first unread
            // byte.
            at = path.size() - src_left;
            // Back to the initial shift state, so reading resumes cleanly after the byte shown as
            // \xHH.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (at == path.size())
                break;
        }
        // A byte 0xFF that the code page cannot read gives hex[15] twice, shown as \xFF, and
        // conversion resumes at the next byte.
        const unsigned char byte = static_cast<unsigned char>(path[at++]);
        static constexpr char hex[] = "0123456789ABCDEF";
        shown += u"\\x";
        shown += static_cast<char16_t>(hex[byte >> 4]);
        shown += static_cast<char16_t>(hex[byte & 15]);
    }
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
    return shown;
}

ExportResult write_bytes(const std::string& path, std::u16string_view shown,
                         std::string_view code_page, std::u16string_view text,
                         Unrepresentable unrepresentable, NotRegular not_regular,
                         bool byte_order_mark = false) {
    // An empty path, or one with a NUL that a C path would cut short, fails as EINVAL before
    // anything is encoded.
    if (path.empty() || path.find('\0') != std::string::npos)
        return save_failure(shown, code_page, EINVAL);
    // The text is encoded before any file is touched, so a failed or refused encoding leaves the
    // disk as it was.
    EncodeResult encoded = encode_text(code_page, text, unrepresentable);
    if (encoded.status == EncodeResult::Status::failed)
        return save_failure(shown, code_page, ExportResult::Failure::no_converter,
                            encoded.system_error);
    // Refused characters come back with no failure kind, so the caller can list them instead of
    // reporting an error.
    if (encoded.status == EncodeResult::Status::unwritable) {
        ExportResult result;
        result.code_page = code_page;
        result.name = shown;
        result.unwritable = std::move(encoded.unwritable);
        result.status = ExportResult::Status::unwritable;
        return result;
    }
    // U+FEFF in the code page's own bytes; one that cannot write it gets none.
    if (byte_order_mark) {
        // Encoded on its own, because encode_text never puts a mark in the text's bytes.
        const EncodeResult mark = encode_text(code_page, u"\uFEFF");
        if (mark.status == EncodeResult::Status::encoded)
            encoded.bytes.insert(0, mark.bytes);
    }
    StagedFile staged;
    // Any status other than written is prepare's refusal or failure, returned as it is.
    ExportResult r = staged.prepare(path, shown, code_page, not_regular);
    if (r.status != ExportResult::Status::written)
        return r;
    const int error = staged.write(encoded.bytes);
    // A failed write of the staged copy becomes a rewrite in place when the error calls for one
    // and the bytes were not already going into the target; any other error is reported. Only a
    // clean write goes on to finish and then commit.
    if (error != 0 && !staged.writes_into_target() && worth_rewriting_in_place(error))
        r = staged.rewrite(encoded.bytes, error);
    else if (error != 0)
        r = save_failure(shown, code_page, error);
    else if (r = staged.finish(); r.status == ExportResult::Status::written)
        r = staged.commit();
    // Characters written as "?" are attached to whatever result the write produced.
    r.unwritable = std::move(encoded.unwritable);
    return r;
}

} // namespace

// A new locale object built from the environment, not the process's current locale; newlocale with
// "" fails for a locale that is not installed, and C is used then.
std::string locale_code_page() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!locale)
        locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    // Copied into a std::string before freelocale, since nl_langinfo_l's text belongs to that
    // locale.
    std::string code_page = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return code_page;
}

bool export_file_exists(std::u16string_view name) {
    return export_file_exists_in(locale_code_page(), name);
}

bool export_file_exists_in(std::string_view code_page, std::u16string_view name) {
    const std::optional<std::string> path = encode_name(code_page, name);
    // A name whose bytes hold a NUL or an added "/" would not name the file saving writes, so it
    // counts as not existing.
    if (!path || path->find('\0') != std::string::npos || adds_a_slash(name, *path))
        return false;
    struct stat st;
    // lstat, so that a symbolic link is first looked at as itself.
    if (lstat(path->c_str(), &st) != 0)
        return false;
    // A link to a directory stands for the directory; a dangling link still
    // names something that saving would write through.
    if (S_ISLNK(st.st_mode))
        return stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    return !S_ISDIR(st.st_mode);
}

ExportResult write_export_file(std::u16string_view name, std::u16string_view text,
                               Unrepresentable unrepresentable, const ExportEncoding& encoding) {
    return write_export_file_in(locale_code_page(), name, text, unrepresentable, encoding);
}

ExportResult write_export_file_in(std::string_view code_page, std::u16string_view name,
                                  std::u16string_view text, Unrepresentable unrepresentable,
                                  const ExportEncoding& encoding) {
    // The name is always encoded with refuse, so an unwritable name fails instead of being saved
    // with "?" in it.
    EncodeResult encoded = encode_text(code_page, name);
    if (encoded.status == EncodeResult::Status::failed)
        return save_failure(name, code_page, ExportResult::Failure::no_converter,
                            encoded.system_error);
    if (encoded.status == EncodeResult::Status::unwritable)
        return save_failure(name, code_page, ExportResult::Failure::name_not_in_code_page);
    if (adds_a_slash(name, encoded.bytes))
        return save_failure(name, code_page, ExportResult::Failure::name_becomes_path);
    // Only the text may take another code page; the name stays in code_page.
    const std::string_view text_code_page =
        encoding.code_page.empty() ? code_page : std::string_view(encoding.code_page);
    // The encoded name is the path and the UTF-16 name is how messages show it; a FIFO, device or
    // socket is refused here.
    return write_bytes(encoded.bytes, name, text_code_page, text, unrepresentable,
                       NotRegular::refuse, encoding.byte_order_mark);
}

ExportResult write_text_file(const std::string& path, std::string_view code_page,
                             std::u16string_view text, Unrepresentable unrepresentable,
                             NotRegular not_regular) {
    // The path's bytes are used as they are, with no slash check; only messages see it converted.
    return write_bytes(path, shown_path(code_page, path), code_page, text, unrepresentable,
                       not_regular);
}

std::u16string unwritable_message(const Unwritable& unwritable) {
    return unwritable_message(unwritable, Language::english);
}
