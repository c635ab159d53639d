/*
 * Generates repeatable UTF-16 benchmark texts of an exact length in units. Each public function
 * hands make_text a lambda that appends one randomly chosen piece per call (an ideograph, a
 * punctuation mark, a word, a cluster or a price). make_text owns the generator, starts a new CR
 * LF line once the current one has reached line_length units, and cuts the result to the size
 * asked for. Every call starts a fresh Random with the same state, so a text depends only on its
 * function and length. A shorter text is then the longer one's prefix, apart from its final full
 * stop.
 */
#include "texts.h"
#include "tovrel.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Pieces pick from this by code unit and append a single char16_t, so each character in it must be
// one UTF-16 unit; one outside the Basic Multilingual Plane would be appended as a lone half.
constexpr std::u16string_view ideographs =
    u"的一是不了人我在有他這中大來上國個到說們為子和你地出道也時年得就那要下以生會自著去之過家學對"
    u"可她裡後小麼心多天而能好都然沒日於起還發成事只作當想看文無開手十用主行方又如前所本見經頭面公"
    u"同"
    u"三已老從動兩長知民樣現分將外但身些與高意進把法此實回二理美點月明其種聲全工己話兒者向情部正名"
    u"定"
    u"女問力機給等幾很業最間新什打便位因重被走電四第門相次東政海口使教西再平真聽世氣信北少關並內加"
    u"化";
constexpr std::u16string_view punctuation = u"，，，。、；：「」！？";
// Each entry is appended whole, so one pick adds from two to seven units.
constexpr std::u16string_view words[] = {u"Qt",  u"PDF",   u"2024", u"USB",     u"Email",
                                         u"3.5", u"Linux", u"OK",   u"Version", u"100%"};
constexpr std::u16string_view english[] = {
    u"the",  u"text", u"is",     u"pasted",  u"from",      u"a",   u"document", u"and",
    u"then", u"each", u"line",   u"keeps",   u"its",       u"own", u"words",    u"with",
    u"some", u"more", u"spaces", u"between", u"sentences", u"of",  u"file",     u"export"};

// A small generator of our own, so every platform makes the same texts.
class Random {
public:
    // n must be non-zero, or the modulo divides by zero.
    std::uint32_t below(std::uint32_t n) {
        // A 64-bit linear congruential step that wraps modulo 2^64; only the top 31 bits (state >>
        // 33) are used, as the low bits of such a generator repeat with short periods.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33) % n;
    }

private:
    // A fixed seed, so runs never differ; changing it, or the order of below calls in any lambda,
    // changes every text.
    std::uint64_t state = 0x853c49e6748fea9bULL;
};

constexpr std::size_t line_length = 60;

// units of 0 gives an empty text: the loop never runs and no full stop is written. piece must
// append at least one unit, or the loop never ends.
template <class Piece> std::u16string make_text(std::size_t units, Piece piece) {
    Random random;
    std::u16string text;
    // The extra 64 leave room for the last piece to run past units before the cut.
    text.reserve(units + 64);
    std::size_t line_start = 0;
    while (text.size() < units) {
        // The test comes before a piece, so a line holds at least line_length units and ends with
        // whichever piece crossed the mark; e.g. with line_start 0 and 58 units, a three-unit word
        // makes 61, and the break comes on the next turn.
        if (text.size() - line_start >= line_length) {
            text += u"\r\n";
            // line_start is the index after the LF, so the CR LF itself never counts toward a
            // line's length.
            line_start = text.size();
        }
        piece(random, text);
    }
    // resize only shortens here, because the loop stops at the first size that reaches units.
    text.resize(units);
    // A cut through a line break, a surrogate pair or a cluster would make a
    // text no one pastes; none occurs at the end of a line, so end with a full
    // stop.
    if (!text.empty())
        text.back() = u'.';
    return text;
}

} // namespace

std::u16string cjk_heavy_text(std::size_t units) {
    return make_text(units, [](Random& random, std::u16string& text) {
        // r runs from 0 to 99: 84 in 100 an ideograph, 12 a punctuation mark, 4 a Latin word or
        // number.
        const std::uint32_t r = random.below(100);
        if (r < 84)
            text += ideographs[random.below(ideographs.size())];
        else if (r < 96)
            text += punctuation[random.below(punctuation.size())];
        else
            text += words[random.below(std::size(words))];
    });
}

std::u16string latin_heavy_text(std::size_t units) {
    return make_text(units, [](Random& random, std::u16string& text) {
        // One piece in 25 is a pair of ideographs instead of an English word; either kind is
        // followed by a separator.
        if (random.below(25) == 0) {
            text += ideographs[random.below(ideographs.size())];
            text += ideographs[random.below(ideographs.size())];
        } else {
            text += english[random.below(std::size(english))];
        }
        // One separator in 12 ends a sentence.
        text += random.below(12) == 0 ? u". " : u" ";
    });
}

std::u16string accented_latin_text(std::size_t units) {
    static constexpr std::u16string_view french[] = {
        u"où",       u"est",    u"la",      u"bibliothèque", u"ça",     u"coûte",
        u"très",     u"cher",   u"été",     u"déjà",         u"à",      u"côté",
        u"de",       u"le",     u"un",      u"et",           u"pour",   u"les",
        u"prix",     u"dans",   u"être",    u"fenêtre",      u"garçon", u"où",
        u"naïve",    u"Noël",   u"élève",   u"première",     u"nous",   u"avons",
        u"reçu",     u"sur",    u"mais",    u"plus",         u"qui",    u"que",
        u"s’il",     u"l’été",  u"d’après", u"aujourd’hui",  u"c’est",  u"n’est",
        u"François", u"Hélène", u"œuvre",   u"cœur",         u"Zoë",    u"Ève"};
    // What closes a word: mostly a blank, sometimes punctuation as French sets
    // it, with its typographic marks.
    static constexpr std::u16string_view after[] = {
        u" ", u" ",  u" ",  u" ",   u" ",   u" ",   u" ",  u" ",   u" ",   u" ",  u" ",
        u" ", u", ", u". ", u" ? ", u" — ", u" – ", u"… ", u" ; ", u" : ", u" ! "};
    static constexpr std::u16string_view around[][2] = {{u"« ", u" »"}, {u"“", u"”"}, {u"‘", u"’"}};
    return make_text(units, [](Random& random, std::u16string& text) {
        // r runs from 0 to 39: r == 0 (1 in 40) writes a price, r of 1 or 2 a quoted word, and the
        // other 37 in 40 a word and what follows it; 12 of the 21 entries of after are a lone
        // blank.
        const std::uint32_t r = random.below(40);
        if (r == 0) {
            const std::uint32_t euros = random.below(200);
            // std::to_string gives ASCII digits, which widen to the same UTF-16 units; a price
            // runs from 0 to 199.
            for (char c : std::to_string(euros))
                text += static_cast<char16_t>(c);
            text += u" € ";
            return;
        }
        // The word is drawn before the r < 3 test, so quoted and plain words consume their draws
        // in the same order up to here.
        const std::u16string_view word = french[random.below(std::size(french))];
        if (r < 3) {
            // marks[0] opens and marks[1] closes; a quoted word is always followed by a single
            // blank, not by an entry of after.
            const auto& marks = around[random.below(std::size(around))];
            text += marks[0];
            text += word;
            text += marks[1];
            text += u' ';
            return;
        }
        text += word;
        text += after[random.below(std::size(after))];
    });
}

std::u16string emoji_heavy_text(std::size_t units) {
    // Characters of several code points each: emoji with a presentation
    // selector, a skin tone or joiners, flags, a keycap, accented Latin written
    // with combining marks, kana with a voicing mark and ideographs with a
    // variation selector, as names need them.
    static constexpr std::u16string_view clusters[] = {
        u"\u2764\uFE0F",
        u"\U0001F44D\U0001F3FD",
        u"\U0001F468\u200D\U0001F469\u200D\U0001F467",
        u"\U0001F1F9\U0001F1FC",
        u"\U0001F1EF\U0001F1F5",
        u"1\uFE0F\u20E3",
        u"e\u0301",
        u"a\u0308",
        u"\u304B\u3099",
        u"\u845B\U000E0100",
        u"\u9089\U000E0101",
        u"\U0001F600",
    };
    return make_text(units, [](Random& random, std::u16string& text) {
        // 55 in 100 an ideograph, 10 punctuation, 5 a word, and the other 30 a cluster of several
        // code points.
        const std::uint32_t r = random.below(100);
        if (r < 55)
            text += ideographs[random.below(ideographs.size())];
        else if (r < 65)
            text += punctuation[random.below(punctuation.size())];
        else if (r < 70)
            text += words[random.below(std::size(words))];
        else
            text += clusters[random.below(std::size(clusters))];
    });
}

std::u16string cjk_with_odd_emoji_text(std::size_t units) {
    static constexpr std::u16string_view emoji[] = {u"\U0001F600", u"\u2764\uFE0F",
                                                    u"\U0001F44D\U0001F3FD"};
    return make_text(units, [](Random& random, std::u16string& text) {
        // The emoji test comes first, so the rest keeps cjk_heavy_text's thresholds: 81
        // ideographs, 12 punctuation marks and 4 words in 100.
        const std::uint32_t r = random.below(100);
        if (r < 3)
            text += emoji[random.below(std::size(emoji))];
        else if (r < 84)
            text += ideographs[random.below(ideographs.size())];
        else if (r < 96)
            text += punctuation[random.below(punctuation.size())];
        else
            text += words[random.below(std::size(words))];
    });
}

std::u16string spaced_text(std::u16string text, std::size_t units) {
    // text is taken by value and replaced by its spaced form.
    text = tovrel(text);
    // min keeps a spaced text shorter than units whole and otherwise cuts it to units, so a remove
    // benchmark reads as many units as the add one; unlike make_text, the cut lands wherever units
    // falls.
    text.resize(std::min(units, text.size()));
    return text;
}
