// The writer's conversion to the code page, against a model that converts
// one character (a grapheme cluster, as ICU finds them) at a time: every
// unwritable character is reported, on its line; refusing writes not a
// byte; "?" writes exactly those as "?".

#include "export_file.h"
#include "fuzz_input.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <iconv.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* utf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// The program's own Big5, UTF-8, the C locale's ASCII (what a machine without
// a locale gets) and a stateful code page whose shifts must be closed.
constexpr const char* code_pages[] = {"BIG5", "UTF-8", "ANSI_X3.4-1968", "ISO-2022-JP"};
constexpr std::size_t code_page_count = std::size(code_pages);

void check(bool ok) {
    if (!ok)
        std::abort();
}

// One whole conversion with iconv, nothing skipped: no answer when iconv
// refuses any of it.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        check(cd_ != reinterpret_cast<iconv_t>(-1));
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    std::optional<std::string> operator()(std::string_view in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Four bytes out per byte in covers every direction used here,
        // escapes of a stateful code page included.
        std::string out(in.size() * 4 + 16, '\0');
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        char* dst = out.data();
        std::size_t dst_left = out.size();
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1) ||
            iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
            check(errno != E2BIG);
            return std::nullopt;
        }
        out.resize(out.size() - dst_left);
        return out;
    }

private:
    iconv_t cd_;
};

std::string_view bytes_of(std::u16string_view s) {
    return {reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t)};
}

std::u16string text_of(std::string_view bytes) {
    check(bytes.size() % sizeof(char16_t) == 0);
    std::u16string s(bytes.size() / sizeof(char16_t), u'\0');
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(s.data()));
    return s;
}

struct CodePage {
    explicit CodePage(const char* name) : name(name), encode(name, utf16), decode(utf16, name) {}
    const char* name;
    Iconv encode;
    Iconv decode;
};

// What the writer must report and write, worked out one character at a time
// with a fresh conversion each: the characters the code page refuses or does
// not give back, and the text as it reads back with each of them as "?".
struct Expected {
    std::size_t count = 0;
    std::vector<UnwritableCharacter> first;
    std::u16string read_back;
};

// Whether these code units, converted alone from the first state, read back
// as themselves.
bool reads_back(CodePage& page, std::u16string_view units) {
    const std::optional<std::string> bytes = page.encode(bytes_of(units));
    const std::optional<std::string> back =
        bytes && !bytes->empty() ? page.decode(*bytes) : std::nullopt;
    return back && text_of(*back) == units;
}

// The ends of the text's characters, by ICU's character break iterator.
std::vector<std::size_t> character_ends(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    check(U_SUCCESS(status));
    const icu::UnicodeString alias(false, text.data(), static_cast<int32_t>(text.size()));
    it->setText(alias);
    std::vector<std::size_t> ends;
    it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next())
        ends.push_back(static_cast<std::size_t>(end));
    return ends;
}

Expected expect(CodePage& page, std::u16string_view text) {
    Expected e;
    std::size_t line = 1;
    std::size_t i = 0;
    for (std::size_t end : character_ends(text)) {
        const std::u16string_view c = text.substr(i, end - i);
        // Written only when every code point of it reads back as itself, and
        // so does the whole: no bytes at all, or a look-alike, would lose the
        // character without a word.
        bool writable = reads_back(page, c);
        for (std::size_t k = 0; k < c.size() && writable;) {
            const bool pair =
                k + 1 < c.size() && (c[k] & 0xFC00) == 0xD800 && (c[k + 1] & 0xFC00) == 0xDC00;
            writable = reads_back(page, c.substr(k, pair ? 2 : 1));
            k += pair ? 2 : 1;
        }
        if (writable) {
            e.read_back += c;
        } else {
            ++e.count;
            if (e.first.size() < unwritable_listed)
                e.first.push_back({std::u16string(c), line});
            e.read_back += u'?';
        }
        line += std::count(c.begin(), c.end(), u'\n');
        i = end;
    }
    return e;
}

// A directory of the fuzzer's own; the export name is its full path, so that
// the fuzzer's current directory, where crash inputs go, stays its own.
fs::path scratch;
fs::path file;
std::u16string export_name;

std::optional<std::string> file_bytes() {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> entries() {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(scratch))
        paths.push_back(entry.path());
    return paths;
}

std::u16string read_back(CodePage& page) {
    const std::optional<std::string> bytes = file_bytes();
    check(bytes.has_value());
    const std::optional<std::string> text = page.decode(*bytes);
    // The writer never writes bytes that are not text in the code page.
    check(text.has_value());
    return text_of(*text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every save ends in fsync, which on a disk would hold the fuzzer to a
    // few dozen runs a second; in memory it costs nothing.
    const fs::path base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = (base / "tovrel-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    scratch = pattern;
    file = scratch / "out.txt";
    // The temporary directory's path is ASCII, which every code page here holds.
    const std::string path = file.string();
    export_name.assign(path.begin(), path.end());
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<CodePage> pages(std::begin(code_pages), std::end(code_pages));
    if (size == 0)
        return 0;
    CodePage& page = pages[data[0] % code_page_count];
    const bool old_file = (data[0] / code_page_count) % 2 == 1;
    const std::u16string text = fuzz_text(data + 1, size - 1);
    // ISO-2022-JP passes ESC, SO and SI through as they are, and they then
    // read back as broken shifts: a limit of that code page, not of the writer.
    if (std::string_view(page.name) == "ISO-2022-JP" &&
        text.find_first_of(u"\x1B\x0E\x0F") != std::u16string::npos)
        return 0;
    const Expected e = expect(page, text);

    if (old_file)
        std::ofstream(file, std::ios::binary) << "old";
    else
        unlink(file.c_str());

    // Refusing: unwritable characters are all reported and nothing at all
    // is written; otherwise the file holds the text.
    const ExportResult refused = write_export_file_in(page.name, export_name, text);
    if (e.count > 0) {
        check(refused.status == ExportResult::Status::unwritable);
        check(refused.unwritable.code_page == page.name);
        check(refused.unwritable.count == e.count);
        check(refused.unwritable.first == e.first);
        check(file_bytes() == (old_file ? std::optional<std::string>("old") : std::nullopt));
        check(entries() == (old_file ? std::vector<fs::path>{file} : std::vector<fs::path>{}));
    } else {
        check(refused.status == ExportResult::Status::written);
        check(read_back(page) == e.read_back);
    }

    // "?" for each of them: the file reads back as the text with each
    // reported character, and only those, as "?".
    const ExportResult replaced =
        write_export_file_in(page.name, export_name, text, Unrepresentable::write_question_mark);
    check(replaced.status == ExportResult::Status::written);
    check(replaced.unwritable.count == e.count);
    check(read_back(page) == e.read_back);
    check(entries() == std::vector<fs::path>{file});
    return 0;
}
