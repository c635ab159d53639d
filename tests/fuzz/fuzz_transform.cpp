#include "../code_units.h"
#include "clusters.h"
#include "fuzz_input.h"
#include "tovrel.h"
#include "tovrel_reference.h"
#include "tovrel_utf8.h"
#include "utf8.h"
#include "vector_path.h"
#include "wide_path.h"

#include <unicode/ubrk.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

bool is_high(char16_t c) {
    return c >= 0xd800 && c <= 0xdbff;
}
bool is_low(char16_t c) {
    return c >= 0xdc00 && c <= 0xdfff;
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

// Only blanks may be added or removed: the other code units come out in the
// same order, and every surrogate pair of the input stays together.
void check_only_blanks_change(std::u16string_view in, std::u16string_view out) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == u' ')
            continue;
        while (j < out.size() && out[j] == u' ')
            ++j;
        check(j < out.size() && out[j] == in[i]);
        if (is_high(in[i]) && i + 1 < in.size() && is_low(in[i + 1]))
            check(j + 1 < out.size() && out[j + 1] == in[i + 1]);
        ++j;
    }
    while (j < out.size() && out[j] == u' ')
        ++j;
    check(j == out.size());
}

// No blank that is a character of its own at either end; a blank that carries
// a combining mark, or that a prepended mark takes, is part of another
// character and stays.
void check_ends(std::u16string_view out) {
    if (out.empty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(out.data()),
                                   static_cast<int32_t>(out.size()), &status);
    check(U_SUCCESS(status));
    const auto first_end = static_cast<std::size_t>(ubrk_following(it, 0));
    const auto last_start =
        static_cast<std::size_t>(ubrk_preceding(it, static_cast<int32_t>(out.size())));
    ubrk_close(it);
    check(!(first_end == 1 && out.front() == u' '));
    check(!(last_start == out.size() - 1 && out.back() == u' '));
}

// The table and rules of clusters.h end every character where ICU's break
// iterator does.
void check_character_ends(std::u16string_view text) {
    if (text.empty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()),
                                   static_cast<int32_t>(text.size()), &status);
    check(U_SUCCESS(status));
    std::size_t i = 0;
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) {
        i = character_end(text.data(), text.size(), i);
        check(i == static_cast<std::size_t>(b));
    }
    ubrk_close(it);
    check(i == text.size());
}

// The fast transforms give what the plain ones give, on every vector path.
void check_against_reference(std::u16string_view text) {
    const std::u16string added = reference::tovrel(text);
    const std::u16string removed = reference::remove_tovrel(text);
    for (const bool wide : {false, true}) {
        allow_wide_vector_path(wide);
        check(tovrel(text) == added);
        check(remove_tovrel(text) == removed);
    }
}

constexpr char16_t paragraph_separator = u'\u2029';

// The text as a text box holds it: every line break, whether CR LF, a lone
// CR or a lone LF, is one U+2029 between two lines.
std::u16string box_form(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            out += paragraph_separator;
            i += text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
        } else {
            out += text[i];
        }
    }
    return out;
}

// The same lines with CR LF between them, as the rest of the program sees them.
std::u16string crlf_form(std::u16string_view box) {
    std::u16string out;
    for (char16_t c : box)
        out += c == paragraph_separator ? std::u16string_view(u"\r\n") : std::u16string_view(&c, 1);
    return out;
}

using Into = std::size_t (*)(std::u16string_view, char16_t*, LineBreaks);

// From a copy of the text and into a buffer of exactly the room promised,
// both on the heap with nothing to spare, so that the sanitizer reports any
// unit read or written past either end.
std::u16string run_into(Into transform, std::size_t room, std::u16string_view text,
                        LineBreaks breaks) {
    const std::unique_ptr<char16_t[]> in(new char16_t[text.size()]);
    std::copy(text.begin(), text.end(), in.get());
    const std::unique_ptr<char16_t[]> out(new char16_t[room]);
    const std::size_t length = transform({in.get(), text.size()}, out.get(), breaks);
    check(length <= room);
    return {out.get(), length};
}

// The functions that write into the caller's buffer, in both line-break
// forms, on every vector path.
void check_into_against_reference(std::u16string_view text) {
    const std::u16string added = reference::tovrel(text);
    const std::u16string removed = reference::remove_tovrel(text);
    const std::u16string box = box_form(text);
    const std::u16string box_added = box_form(reference::tovrel(crlf_form(box)));
    const std::u16string box_removed = box_form(reference::remove_tovrel(crlf_form(box)));
    for (const bool wide : {false, true}) {
        allow_wide_vector_path(wide);
        check(run_into(tovrel_into, tovrel_room(text.size()), text, LineBreaks::cr_lf) == added);
        check(run_into(remove_tovrel_into, remove_tovrel_room(text.size()), text,
                       LineBreaks::cr_lf) == removed);
        check(run_into(tovrel_into, tovrel_room(box.size()), box,
                       LineBreaks::paragraph_separator) == box_added);
        check(run_into(remove_tovrel_into, remove_tovrel_room(box.size()), box,
                       LineBreaks::paragraph_separator) == box_removed);
    }
}

// The text in UTF-8, each surrogate without its other half replaced by
// U+FFFD, which UTF-8 cannot hold otherwise.
std::string utf8_of(std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (is_high(text[i]) && i + 1 < text.size() && is_low(text[i + 1])) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            ++i;
        } else if (is_high(text[i]) || is_low(text[i])) {
            c = 0xfffd;
            text[i] = u'\ufffd';
        }
        append_utf8(out, c);
    }
    return out;
}

// A piece at a time, cut after every line feed, each piece in a heap copy of
// its own and its result in exactly the room promised.
std::string utf8_in_pieces(Utf8Transform::Kind kind, std::string_view bytes) {
    Utf8Transform transform(kind);
    std::string out;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
        const std::unique_ptr<char[]> in(new char[take]);
        std::copy(bytes.begin(), bytes.begin() + take, in.get());
        const std::size_t room = transform.room(take);
        const std::unique_ptr<char[]> result(new char[room]);
        const std::size_t length = transform.piece({in.get(), take}, result.get());
        check(length <= room);
        out.append(result.get(), length);
        bytes.remove_prefix(take);
    }
    return out;
}

// The UTF-8 transforms give the UTF-16 ones' result in UTF-8, whole and a
// piece at a time, on every vector path.
void check_utf8_against_utf16(std::u16string text) {
    const std::string bytes = utf8_of(text);
    std::u16string added16 = reference::tovrel(text);
    std::u16string removed16 = reference::remove_tovrel(text);
    const std::string added = utf8_of(added16);
    const std::string removed = utf8_of(removed16);
    for (const bool wide : {false, true}) {
        allow_wide_vector_path(wide);
        check(tovrel_utf8(bytes) == added);
        check(remove_tovrel_utf8(bytes) == removed);
        check(utf8_in_pieces(Utf8Transform::Kind::add_space, bytes) == added);
        check(utf8_in_pieces(Utf8Transform::Kind::remove_space, bytes) == removed);
    }
}

// The transforms work through a text in blocks of a few thousand units. A
// pad in front, of a length and a kind the input picks, puts the fuzzed text
// across the first boundary between two blocks.
std::u16string across_block_boundary(std::u16string_view text, std::size_t pick) {
    static constexpr std::u16string_view pads[] = {u"a", u"中", u"中 "};
    constexpr std::size_t block = 4096;
    const std::u16string_view pad = pads[pick % std::size(pads)];
    std::u16string out;
    while (out.size() < block)
        out += pad;
    out.resize(block - pick % 32);
    out += text;
    return out;
}

// A text cut where cut_long_line says, each piece transformed alone and the
// blank the cut asks for put back, gives what the whole text gives.
void check_cut(std::u16string_view text, std::size_t limit) {
    const PieceCut cut = cut_long_line(text, limit);
    if (cut.end == 0)
        return;
    check(cut.end <= limit && cut.end < text.size());
    const std::u16string_view before = text.substr(0, cut.end);
    const std::u16string_view after = text.substr(cut.end);
    check(tovrel(before) + (cut.blank_after ? u" " : u"") + tovrel(after) == tovrel(text));
    check(remove_tovrel(before) + remove_tovrel(after) == remove_tovrel(text));
}

// The fuzzed bytes as UTF-8, valid or not: checking them stops where decoding
// them stops, on both paths, with the bytes in front putting them at each
// place of a 64-byte block.
void check_utf8_checking(std::string_view bytes) {
    std::string text(bytes.size() % 67, 'a');
    text += bytes;
    std::u16string units(textfile::utf16_room(text.size()), u'\0');
    textfile::allow_wide_codecs(false);
    const textfile::Utf8Decoded decoded = textfile::utf8_to_utf16(text, units.data());
    for (const bool wide : {false, true}) {
        textfile::allow_wide_codecs(wide);
        const textfile::Utf8Checked checked = textfile::check_utf8(text);
        check(checked.bytes == decoded.bytes && checked.line_feeds == decoded.line_feeds &&
              checked.complete == decoded.complete);
    }
    textfile::allow_wide_codecs(true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = fuzz_text(data, size);
    check_character_ends(text);
    check_against_reference(text);
    check_into_against_reference(text);
    check_utf8_against_utf16(text);
    check_utf8_checking(std::string_view(reinterpret_cast<const char*>(data), size));
    // The padded text costs a hundred times the fuzzed one; every sixteenth
    // input still sweeps the boundary with every pad.
    if (size % 16 == 0)
        check_against_reference(across_block_boundary(text, size / 16));

    if (!text.empty())
        check_cut(text, 1 + size % text.size());

    const std::u16string added = tovrel(text);
    check_only_blanks_change(text, added);
    check_ends(added);
    check(tovrel(added) == added);

    const std::u16string removed = remove_tovrel(text);
    check_only_blanks_change(text, removed);
    check_ends(removed);
    check(removed.size() <= text.size());

    // Without blanks of its own, a text comes back whole from adding and
    // removing.
    std::u16string unspaced = text;
    std::erase(unspaced, u' ');
    check(remove_tovrel(tovrel(unspaced)) == unspaced);
    return 0;
}
