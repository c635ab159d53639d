/*
 * Applies add-space and remove-space with a thin or hair separator a character at a time.
 * Characters splits the text into clusters with character_end, each loop compares one character
 * with the next, and stripped drops blanks and separators from both ends of the result. With
 * Separator::space both calls go to the one-argument transforms of tovrel.h instead.
 */
#include "separator.h"

#include "clusters.h"
#include "tovrel.h"

#include <cstddef>
#include <vector>

namespace {

// Printable ASCII (blank to tilde), CR and LF, as tovrel.h has them.
constexpr bool passes_through(char16_t c) {
    return (c >= 0x20 && c <= 0x7e) || c == u'\r' || c == u'\n';
}

// starts holds each character's first unit and then text.size(), so character i runs from
// starts[i] to starts[i + 1]; an empty text gives starts {0} and size 0.
struct Characters {
    std::u16string_view text;
    std::vector<std::size_t> starts; // and the text's end

    explicit Characters(std::u16string_view t) : text(t) {
        for (std::size_t i = 0; i < text.size(); i = character_end(text.data(), text.size(), i))
            starts.push_back(i);
        starts.push_back(text.size());
    }
    std::size_t size() const { return starts.size() - 1; }
    std::u16string_view operator[](std::size_t i) const {
        return text.substr(starts[i], starts[i + 1] - starts[i]);
    }
};

bool in_set(std::u16string_view character) {
    for (const char16_t c : character)
        if (!passes_through(c))
            return false;
    return true;
}

bool is(std::u16string_view character, char16_t c) {
    return character.size() == 1 && character[0] == c;
}

// A blank or the separator, standing alone.
bool is_space(std::u16string_view character, char16_t separator) {
    return is(character, u' ') || is(character, separator);
}

// Whether a separator put between the two stays a character of its own,
// joining neither: not before a mark, nor after a prepended one.
bool stands_alone(std::u16string_view before, char16_t separator, std::u16string_view after) {
    std::u16string joined(before);
    joined += separator;
    joined += after;
    // Both ends must hold: a mark at the start of after would join the separator and push its end
    // past before.size() + 1.
    const std::size_t n = joined.size();
    return character_end(joined.data(), n, 0) == before.size() &&
           character_end(joined.data(), n, before.size()) == before.size() + 1;
}

std::u16string stripped(std::u16string_view text, char16_t separator) {
    const Characters chars(text);
    std::size_t first = 0;
    std::size_t last = chars.size();
    // Spaces are judged per character, so a separator that a following mark joins is no space and
    // stays.
    while (first < last && is_space(chars[first], separator))
        ++first;
    while (last > first && is_space(chars[last - 1], separator))
        --last;
    return std::u16string(
        text.substr(chars.starts[first], chars.starts[last] - chars.starts[first]));
}

} // namespace

std::u16string tovrel(std::u16string_view text, Separator separator) {
    if (separator == Separator::space)
        return tovrel(text);
    const char16_t s = static_cast<char16_t>(separator);
    const Characters chars(text);
    std::u16string out;
    // One separator at most after each unit is the most the loop can write.
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::u16string_view c = chars[i];
        out += c;
        if (in_set(c) || is(c, s) || i + 1 == chars.size())
            continue;
        // For 中文 the separator goes after 中, whose next character is no space; after 文, the last,
        // none is written.
        if (!is_space(chars[i + 1], s) && stands_alone(c, s, chars[i + 1]))
            out += s;
    }
    return stripped(out, s);
}

std::u16string remove_tovrel(std::u16string_view text, Separator separator) {
    if (separator == Separator::space)
        return remove_tovrel(text);
    const char16_t s = static_cast<char16_t>(separator);
    const Characters chars(text);
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::u16string_view c = chars[i];
        out += c;
        // Skipping i + 1 drops one separator only; a second one in a row is copied.
        if (!in_set(c) && !is(c, s) && i + 1 < chars.size() && is(chars[i + 1], s))
            ++i;
    }
    return stripped(out, s);
}
