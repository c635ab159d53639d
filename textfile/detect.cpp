// Telling which encoding a text's bytes are in, for Open, a drop and
// --from auto alike: byte-order marks, UTF-16 by its zeros and its text, the
// code pages iconv rules out and ICU ranks.
#include "byte_order_marks.h"
#include "decode.h"
#include "encode.h"
#include "unicode.h"
#include "utf16_unmarked.h"
#include "utf8.h"
#include "wide_path.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include <iconv.h>
#include <unicode/uchar.h>

namespace textfile {

std::string detected_encoding(std::string_view bytes) {
    if (bytes.starts_with(utf16le_bom))
        return "UTF-16LE";
    if (bytes.starts_with(utf16be_bom))
        return "UTF-16BE";
    return "UTF-8";
}

namespace {

// The code pages told apart beside UTF-8 and UTF-16, named as iconv knows
// them and as the messages say them.
constexpr const char* code_pages[] = {"Big5",      "Big5-HKSCS", "GB18030",
                                      "Shift_JIS", "EUC-JP",     "EUC-KR"};

// ICU's confidence in a multi-byte code page when the bytes hold too few of
// its characters to judge by: not ruled out, no more.
constexpr int no_evidence = 10;

// The text of the sample in an encoding; none when the bytes are not text in
// it: not characters, or a NUL or a C1 control, which no text holds (some
// code pages give a byte they have no character for as the C1 control of
// its number).
std::optional<std::u16string> text_in(std::string_view sample, bool whole,
                                      const std::string& encoding) {
    StreamDecoder decoder(encoding);
    std::u16string text;
    if (!decoder.decode(sample, whole, text) ||
        std::any_of(text.begin(), text.end(),
                    [](char16_t c) { return c == 0 || (c >= 0x80 && c < 0xa0); }))
        return std::nullopt;
    return text;
}

struct Match {
    std::string name;
    int confidence;
};

// ICU's charset detector's matches, best first.
std::vector<Match> icu_matches(std::string_view sample) {
    std::vector<Match> out;
    if (const UnicodeCalls* icu = unicode())
        icu->detect(sample.data(), sample.size(), &out,
                    [](void* context, const char* name, int confidence) {
                        static_cast<std::vector<Match>*>(context)->push_back({name, confidence});
                    });
    return out;
}

// The likely encodings are named a few at a time.
constexpr std::size_t likely_named = 3;

// UTF-16 without a mark, read in one byte order, as ICU's data sees it.
unmarked::Reading read_utf16(std::string_view sample, bool whole, const char* name) {
    unmarked::Reading r;
    const std::optional<std::u16string> text = text_in(sample, whole, name);
    r.text = text.has_value();
    if (!text)
        return r;
    const UnicodeCalls* icu = unicode();
    const std::u16string& t = *text;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char16_t c = t[i];
        if (c < 0x80) {
            ++r.ascii;
            continue;
        }
        if (!icu)
            continue;
        char32_t code = c;
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < t.size()) {
            code = 0x10000 + ((c - 0xd800) << 10) + (t[i + 1] - 0xdc00);
            ++i;
        }
        switch (icu->category(code)) {
        case U_UNASSIGNED:
            ++r.unassigned;
            break;
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_CONNECTOR_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
            ++r.punctuation;
            break;
        default:
            break;
        }
    }
    return r;
}

// UTF-16 without a mark: its zero bytes, the high bytes of ASCII, tell it,
// and on which side of each unit they are tells its order. Where they do not
// (a few line feeds in Chinese), the order with no unassigned code points
// and more line breaks and punctuation does.
Detection detect_utf16(std::string_view sample, bool whole) {
    const unmarked::Reading little = read_utf16(sample, whole, "UTF-16LE");
    const unmarked::Reading big = read_utf16(sample, whole, "UTF-16BE");
    switch (unmarked::decide(little, big)) {
    case unmarked::Order::little_endian:
        return {"UTF-16LE", {}};
    case unmarked::Order::big_endian:
        return {"UTF-16BE", {}};
    case unmarked::Order::none:
        break;
    }
    Detection unsure;
    const bool big_first = big.text && big.evidence() > little.evidence();
    for (const bool first : {true, false}) {
        const bool is_big = first == big_first;
        if ((is_big ? big : little).text)
            unsure.likely.push_back(is_big ? "UTF-16BE" : "UTF-16LE");
    }
    // Neither order is text (units of two zero bytes, controls): a program or
    // an image, not a text.
    unsure.not_text = unsure.likely.empty();
    return unsure;
}

} // namespace

Detection detect_encoding(std::string_view sample, bool whole, std::string_view fallback) {
    if (sample.starts_with(utf8_bom) || sample.starts_with(utf16le_bom) ||
        sample.starts_with(utf16be_bom))
        return {detected_encoding(sample), {}};
    // NUL bytes are valid UTF-8, but no text holds them; a zero in every
    // other place is UTF-16 of ASCII.
    const bool nul = sample.find('\0') != std::string_view::npos;
    if (nul)
        if (std::string order = utf16_by_zeros(sample, whole); !order.empty())
            return {std::move(order), {}};
    // Other valid UTF-8 is never anything else.
    std::u16string utf8;
    if (StreamDecoder("UTF-8").decode(sample, whole, utf8))
        return {"UTF-8", {}};
    if (nul)
        return detect_utf16(sample, whole);

    struct Candidate {
        std::string name;
        std::optional<std::u16string> text;
        int confidence = -1; // ICU's, when it names the encoding
    };
    // iconv unloads a code page's module when its last converter closes, and
    // loads it again for the next: one converter each, kept open, keeps
    // detection in many files from doing that again and again.
    static const struct Loaded {
        std::vector<iconv_t> converters;
        Loaded() {
            for (const char* name : code_pages)
                converters.push_back(iconv_open(native_utf16, name));
        }
        ~Loaded() {
            for (iconv_t cd : converters)
                if (cd != reinterpret_cast<iconv_t>(-1))
                    iconv_close(cd);
        }
    } loaded;
    std::vector<Candidate> candidates;
    for (const char* name : code_pages)
        candidates.push_back({name, {}, -1});
    const bool own_fallback =
        !fallback.empty() && !same_encoding(fallback, "UTF-8") &&
        std::none_of(std::begin(code_pages), std::end(code_pages),
                     [&](const char* name) { return same_encoding(name, fallback); });
    if (own_fallback)
        candidates.push_back({std::string(fallback), {}, -1});
    for (Candidate& c : candidates)
        c.text = text_in(sample, whole, c.name);
    const auto named = [&](std::string_view name) -> Candidate* {
        for (Candidate& c : candidates)
            if (same_encoding(c.name, name))
                return &c;
        return nullptr;
    };
    // Of the encodings told apart, the bytes being none of them at all.
    const auto ours = [](std::string_view name) {
        return same_encoding(name, "UTF-8") || code_page_key(name).starts_with("UTF16") ||
               code_page_key(name).starts_with("UTF32");
    };

    // The best of ICU's matches that the bytes decode in; Big5-HKSCS, which
    // ICU does not tell from Big5, when only it decodes them. A match ranked
    // above it that is none of the encodings here makes the detector unsure.
    const std::vector<Match> matches = icu_matches(sample);
    Candidate* pick = nullptr;
    int outside = -1;
    std::string outside_name;
    for (const Match& m : matches) {
        Candidate* c = named(m.name);
        if (c && c->name == "Big5") {
            Candidate* hkscs = named("Big5-HKSCS");
            if (hkscs->confidence < 0)
                hkscs->confidence = m.confidence;
            if (!c->text)
                c = hkscs;
        }
        if (c && c->confidence < 0)
            c->confidence = m.confidence;
        if (c && c->text && !pick)
            pick = c;
        if (!c && !ours(m.name) && !pick && m.confidence > outside) {
            outside = m.confidence;
            outside_name = m.name;
        }
    }

    std::vector<const Candidate*> fits;
    for (const Candidate& c : candidates)
        if (c.text)
            fits.push_back(&c);
    if (fits.empty()) {
        // Bytes of no encoding here (a file damaged, or cut): what they were
        // meant to be, by the detector alone.
        // The first that is none of the encodings here is named too, if iconv
        // knows it and the bytes are text in it (Latin-1, say).
        Detection none;
        bool other_named = false;
        for (const Match& m : matches) {
            if (m.confidence <= no_evidence || none.likely.size() >= likely_named)
                break;
            std::string name;
            if (const Candidate* c = named(m.name))
                name = c->name;
            else if (!ours(m.name) && !other_named && text_in(sample, whole, m.name))
                name = m.name;
            other_named = other_named || (!name.empty() && !named(name));
            if (!name.empty() &&
                std::find(none.likely.begin(), none.likely.end(), name) == none.likely.end())
                none.likely.push_back(name);
        }
        return none;
    }
    // Encodings that give the same text (Big5 and Big5-HKSCS mostly do) are
    // one choice.
    std::vector<const Candidate*> choices;
    for (const Candidate* c : fits)
        if (std::none_of(choices.begin(), choices.end(),
                         [&](const Candidate* d) { return *d->text == *c->text; }))
            choices.push_back(c);
    // Sure: the best it can say of an encoding here is more than that it is
    // not ruled out.
    if (pick && pick->confidence > no_evidence && outside <= pick->confidence)
        return {pick->name, {}};
    if (!fallback.empty() && !same_encoding(fallback, "UTF-8"))
        if (const Candidate* f = named(fallback); f && f->text)
            return {std::string(fallback), {}};
    std::stable_sort(choices.begin(), choices.end(), [](const Candidate* a, const Candidate* b) {
        return a->confidence > b->confidence;
    });
    Detection d;
    for (const Candidate* c : choices)
        if (c->confidence >= no_evidence && d.likely.size() < likely_named)
            d.likely.push_back(c->name);
    // The encoding ranked above those here is named too, if iconv knows it
    // and the bytes are text in it (Latin-1, say, in a UTF-8 locale).
    if (outside > no_evidence && d.likely.size() < likely_named &&
        text_in(sample, whole, outside_name))
        d.likely.push_back(outside_name);
    return d;
}

std::string utf16_by_zeros(std::string_view sample, bool whole) {
    const unmarked::Order order = unmarked::by_zeros(sample);
    if (order == unmarked::Order::none)
        return {};
    const char* name = order == unmarked::Order::little_endian ? "UTF-16LE" : "UTF-16BE";
    return text_in(sample, whole, name) ? name : std::string();
}

void first_nul(std::string_view bytes, std::uint64_t& offset, std::uint64_t& line) {
    const std::size_t at = std::min(bytes.find('\0'), bytes.size());
    offset = at;
    line = 1 + static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.begin() + at, '\n'));
}

void where_not_utf8(std::string_view bytes, bool whole, std::uint64_t& offset,
                    std::uint64_t& line) {
    StreamDecoder utf8("UTF-8");
    std::u16string text;
    if (utf8.decode(bytes, whole, text)) {
        first_nul(bytes, offset, line);
    } else {
        offset = utf8.bad_offset();
        line = utf8.bad_line();
    }
}

std::string ascii_read_otherwise(std::string_view fallback) {
    std::string differing;
    const auto look = [&](std::string_view encoding) {
        for (int c = 1; c < 0x80; ++c) {
            const char byte = static_cast<char>(c);
            StreamDecoder decoder(encoding);
            if (decoder.status() == DecodeResult::Status::unsupported)
                return;
            std::u16string text;
            if (decoder.decode(std::string_view(&byte, 1), true, text) &&
                text == std::u16string(1, static_cast<char16_t>(c)))
                continue;
            if (differing.find(byte) == std::string::npos)
                differing += byte;
        }
    };
    for (const char* encoding : code_pages)
        look(encoding);
    if (!fallback.empty())
        look(fallback);
    return differing;
}

std::uint64_t detection_start(std::string_view window, std::uint64_t offset, std::uint64_t fault) {
    if (fault < detection_sample || fault < offset)
        return 0;
    const std::size_t at = std::min<std::uint64_t>(fault - offset, window.size());
    const std::size_t low = at - std::min<std::size_t>(at, detection_lookback);
    const std::size_t lf = window.substr(0, at).rfind('\n');
    std::size_t from = lf == std::string_view::npos || lf < low ? at : lf + 1;
    // A little-endian line feed's unit ends one byte after it.
    if ((offset + from) % 2 != 0 && window.find('\0', from) != std::string_view::npos)
        ++from;
    return offset + from;
}

} // namespace textfile
