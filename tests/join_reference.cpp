/*
 * Cuts the text into characters with ICU's character break iterator, gives each a class from the
 * ICU properties of its first code point, and then walks the characters once. Content characters
 * and line breaks are copied as they come; each run of blanks (with `lines`, also line feeds among
 * them) is kept, dropped, or turned into one blank, judged by the last content character before it
 * on the line and the first one after it. A line break or the end of the text clears the character
 * before, so a run of blanks at the start or end of a line is copied whole.
 */
#include "join_reference.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// close_set is wide or full-width, half-width katakana excepted; punctuation is close_set that is
// also a punctuation category; ambiguous is ambiguous-width punctuation; latin is any other
// non-Hangul letter or digit.
enum class Class { blank, line_feed, line_break, close_set, punctuation, latin, ambiguous, other };

struct Character {
    std::u16string text;
    Class cls;
};

bool hangul(UChar32 c) {
    return u_getIntPropertyValue(c, UCHAR_SCRIPT) == USCRIPT_HANGUL;
}

// The rules' words, one by one.
Class class_of(const std::u16string& text) {
    if (text == u" ")
        return Class::blank;
    // A lone CR is not taken here, so it falls to line_break below and never becomes part of a
    // gap.
    if (text == u"\n" || text == u"\r\n")
        return Class::line_feed;
    const UChar32 first = icu::UnicodeString(false, text.data(), int32_t(text.size())).char32At(0);
    switch (first) {
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return Class::line_break;
    default:
        break;
    }
    const auto width =
        static_cast<UEastAsianWidth>(u_getIntPropertyValue(first, UCHAR_EAST_ASIAN_WIDTH));
    const bool half_width_katakana = first >= 0xff61 && first <= 0xff9f;
    // U+3000 is full-width but excluded, and Hangul and emoji-presentation characters are excluded
    // too, so all of them end up as other, and the blanks beside them stay.
    const bool close = (width == U_EA_WIDE || width == U_EA_FULLWIDTH || half_width_katakana) &&
                       !hangul(first) && !u_hasBinaryProperty(first, UCHAR_EMOJI_PRESENTATION) &&
                       first != 0x3000;
    const int8_t type = u_charType(first);
    const bool punctuation_category = type == U_CONNECTOR_PUNCTUATION ||
                                      type == U_DASH_PUNCTUATION || type == U_START_PUNCTUATION ||
                                      type == U_END_PUNCTUATION || type == U_INITIAL_PUNCTUATION ||
                                      type == U_FINAL_PUNCTUATION || type == U_OTHER_PUNCTUATION;
    if (close)
        return punctuation_category ? Class::punctuation : Class::close_set;
    if (punctuation_category && width == U_EA_AMBIGUOUS)
        return Class::ambiguous;
    const bool letter_or_digit = type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER ||
                                 type == U_TITLECASE_LETTER || type == U_MODIFIER_LETTER ||
                                 type == U_OTHER_LETTER || type == U_DECIMAL_DIGIT_NUMBER ||
                                 type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (letter_or_digit && !hangul(first))
        return Class::latin;
    return Class::other;
}

// For empty text, first() is 0 and next() is DONE at once, so the result is empty.
std::vector<Character> characters(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        throw std::runtime_error("no character break iterator");
    // The string aliases the caller's buffer without copying it. `text` outlives the iterator,
    // since both are used only inside this call.
    const icu::UnicodeString string(false, text.data(), int32_t(text.size()));
    it->setText(string);
    std::vector<Character> out;
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
         start = end, end = it->next()) {
        std::u16string piece(text.substr(std::size_t(start), std::size_t(end - start)));
        out.push_back({piece, class_of(piece)});
    }
    return out;
}

// Whether two characters, written one after the other, would read as one.
bool would_merge(const std::u16string& a, const std::u16string& b) {
    const std::u16string both = a + b;
    return characters(both).size() < 2;
}

bool is_close(Class c) {
    return c == Class::close_set || c == Class::punctuation;
}

bool latin_pair(Class a, Class b) {
    return (a == Class::close_set && b == Class::latin) ||
           (a == Class::latin && b == Class::close_set);
}

bool is_content(Class c) {
    return c != Class::blank && c != Class::line_feed && c != Class::line_break;
}

} // namespace

std::u16string reference_join(std::u16string_view text, JoinOptions options) {
    const std::vector<Character> chars = characters(text);
    std::u16string out;
    // The pointer stays valid because `chars` is never changed after it is built.
    const Character* before = nullptr; // the last content character on this line
    std::size_t i = 0;
    while (i < chars.size()) {
        const Character& c = chars[i];
        if (is_content(c.cls)) {
            // Adjacent characters.
            if (options.latin == LatinSpacing::one && before != nullptr &&
                latin_pair(before->cls, c.cls))
                out += u' ';
            out += c.text;
            before = &c;
            ++i;
            continue;
        }
        // Clearing `before` makes the blanks on either side of this break count as the end or
        // start of a line.
        if (c.cls == Class::line_break || (c.cls == Class::line_feed && !options.lines)) {
            out += c.text;
            before = nullptr;
            ++i;
            continue;
        }
        // A gap: blanks, and with `lines` at most one line feed among them.
        std::size_t j = i;
        std::size_t feeds = 0;
        while (j < chars.size() && (chars[j].cls == Class::blank ||
                                    (options.lines && chars[j].cls == Class::line_feed))) {
            feeds += chars[j].cls == Class::line_feed;
            ++j;
        }
        std::u16string gap;
        for (std::size_t k = i; k < j; ++k)
            gap += chars[k].text;
        const Character* after = j < chars.size() && is_content(chars[j].cls) ? &chars[j] : nullptr;
        // Because feeds is at least 1, the walk back below always meets a line feed inside [i, j).
        // Example: for "中 \n \n 文" the gap " \n \n" is copied, and then the last " " is seen again
        // as the start of a line, so it stays.
        if (feeds >= 2 || (feeds == 1 && (j == chars.size() || !is_content(chars[j].cls)))) {
            // More than one line break, or a line break and the end: the gap
            // stays up to its last line break, and the rest is seen afresh.
            std::size_t last = j;
            while (chars[last - 1].cls != Class::line_feed)
                --last;
            for (std::size_t k = i; k < last; ++k)
                out += chars[k].text;
            before = nullptr;
            i = last;
            continue;
        }
        // The branch above took the case where no content follows, so `after` is not null here. "中
        // \n 文" with `lines` gives "中文".
        if (feeds == 1) {
            // One line feed between two characters: the wrapped line is
            // joined, or the gap stays whole (blanks that end a line and
            // blanks that indent the next).
            const bool joined = before != nullptr && is_close(before->cls) &&
                                is_close(after->cls) && !would_merge(before->text, after->text);
            if (!joined)
                out += gap;
            out += after->text;
            before = after;
            i = j + 1;
            continue;
        }
        // A run of blanks.
        const bool line_start = before == nullptr;
        const bool line_end = after == nullptr;
        bool keep = true;
        bool one = false;
        if (!line_start && !line_end) {
            const Class a = before->cls;
            const Class b = after->cls;
            // This test comes first, so a blank beside full-width punctuation goes whatever the
            // Latin option, e.g. "Taipei 。" gives "Taipei。".
            if (a == Class::punctuation || b == Class::punctuation) {
                keep = false;
            } else if (a == Class::close_set && b == Class::close_set) {
                keep = false;
            } else if ((a == Class::ambiguous && b == Class::close_set) ||
                       (a == Class::close_set && b == Class::ambiguous)) {
                // Ambiguous punctuation is full-width beside a close-set character.
                keep = false;
            } else if (latin_pair(a, b)) {
                keep = options.latin == LatinSpacing::keep;
                one = options.latin == LatinSpacing::one;
            }
            // Dropping the blanks is undone when the two neighbours would become one character.
            if (!keep && would_merge(before->text, after->text))
                keep = true;
        }
        // `one` replaces the whole run, e.g. "去   Taipei" gives "去 Taipei".
        if (one)
            out += u' ';
        else if (keep)
            out += gap;
        i = j;
        if (after != nullptr) {
            out += after->text;
            before = after;
            ++i;
        }
    }
    return out;
}
