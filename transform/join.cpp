// "Join": the rules of join.h over characters, on UTF-16 and on UTF-8 alike.
// docs/joining.md has the rules as a table of classes; this file keeps them in
// the two tables below and walks the text a character at a time only around
// the places the rules look at. Elsewhere it copies.
#include "join.h"

#include "clusters.h"
#include "join_kind.h"

#include <cstring>

// TOVREL_PLAIN builds the transforms without vector instructions, so that the
// plain code is tested on its own too.
#if defined(__SSE2__) && !defined(TOVREL_PLAIN)
#include <emmintrin.h>
#define TOVREL_JOIN_SSE2 1
#endif
#if defined(__x86_64__) && !defined(TOVREL_PLAIN)
#include <immintrin.h>
#define TOVREL_JOIN_WIDE_PATH 1
#define TOVREL_JOIN_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))
#endif
#include "vector_path.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "join_table.inc"

namespace {

enum class Action : std::uint8_t { keep, remove, latin };

constexpr int index(JoinKind k) {
    return static_cast<int>(k);
}

// What becomes of a run of blanks (U+0020) between two characters on one line,
// by the kinds of their first code points: the character before it (a row;
// line_break also for the start of the text) and the one after it (a column;
// line_break also for the end of the text). `latin` follows
// JoinOptions::latin.
constexpr Action K = Action::keep;
constexpr Action R = Action::remove;
constexpr Action L = Action::latin;
constexpr Action run_actions[join_kinds][join_kinds] = {
    // line_break other close_set punctuation latin ambiguous
    {K, K, K, K, K, K}, // line_break
    {K, K, K, R, K, K}, // other
    {K, K, R, R, L, R}, // close_set
    {K, R, R, R, R, R}, // punctuation
    {K, K, L, R, K, K}, // latin
    {K, K, R, R, K, K}, // ambiguous
};

constexpr bool close_set(JoinKind k) {
    return k == JoinKind::close_set || k == JoinKind::punctuation;
}

// Two characters with no blank between them get one with latin spacing "one"
// where a blank between them would be kept as one.
constexpr bool wants_latin_blank(JoinKind before, JoinKind after) {
    return (before == JoinKind::close_set && after == JoinKind::latin) ||
           (before == JoinKind::latin && after == JoinKind::close_set);
}

// The code point at text[i], and the index after it. UTF-8 here is valid; a
// lone surrogate in UTF-16 is a code point of its own, as clusters.h has it.
inline char32_t next_code_point(const char16_t* text, std::size_t n, std::size_t& i) {
    UChar32 c;
    U16_NEXT(text, i, n, c);
    return static_cast<char32_t>(c);
}

inline char32_t next_code_point(const char* text, std::size_t, std::size_t& i) {
    UChar32 c;
    U8_NEXT_UNSAFE(text, i, c);
    return static_cast<char32_t>(c);
}

struct Character {
    std::size_t end;
    char32_t first; // its first code point
    ClusterClass first_class;
    std::uint8_t state; // the cluster rules' state after its last code point
};

// The character (extended grapheme cluster) that starts at text[i].
template <typename Unit>
inline Character character_at(const Unit* text, std::size_t n, std::size_t i) {
    Character k;
    k.first = next_code_point(text, n, i);
    k.first_class = cluster_class(k.first);
    std::uint8_t state = cluster_rules.step(0, k.first_class) & ~ClusterRules::boundary;
    while (i < n) {
        std::size_t next = i;
        const std::uint8_t step =
            cluster_rules.step(state, cluster_class(next_code_point(text, n, next)));
        if (step & ClusterRules::boundary)
            break;
        state = step;
        i = next;
    }
    k.end = i;
    k.state = state;
    return k;
}

// What the fast walk needs to know of a BMP code point, one look-up: its kind,
// and whether it is plain, that is of a cluster class that joins a neighbour
// only through a code point that is not plain (a prepended mark before it, an
// extender, a joiner or a virama after it, Hangul jamo, regional indicators),
// and no surrogate. Between two plain code points there is always a character
// boundary (CR LF aside, which is a line break either way); a blank after a
// plain code point stands alone, and so does one before it.
constexpr std::uint8_t plain_bit = 0x80;

constexpr bool plain_class(ClusterClass c) {
    switch (c) {
    case ClusterClass::other:
    case ClusterClass::pictographic:
    case ClusterClass::linking_consonant:
    case ClusterClass::lv:
    case ClusterClass::lvt:
    case ClusterClass::control:
    case ClusterClass::cr:
    case ClusterClass::lf:
        return true;
    default:
        return false;
    }
}

struct BmpInfo {
    std::uint8_t info[0x10000];
    BmpInfo() {
        for (char32_t c = 0; c < 0x10000; ++c) {
            const bool surrogate = c >= 0xd800 && c < 0xe000;
            const bool plain = !surrogate && plain_class(cluster_class(c));
            info[c] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(join_kind(c)) |
                                                (plain ? plain_bit : 0));
        }
    }
};

const BmpInfo& bmp_info() {
    static const BmpInfo table;
    return table;
}

// The first of the units the fast walk stops at: a blank, and with `lines` a
// CR or LF, in [i, n); n if there is none.
template <bool lines> std::size_t find_stop(const char16_t* t, std::size_t i, std::size_t n) {
#if defined(TOVREL_JOIN_SSE2)
    const __m128i blank = _mm_set1_epi16(u' ');
    const __m128i lf = _mm_set1_epi16(u'\n');
    const __m128i cr = _mm_set1_epi16(u'\r');
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        __m128i m = _mm_cmpeq_epi16(v, blank);
        if constexpr (lines)
            m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi16(v, lf), _mm_cmpeq_epi16(v, cr)));
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
        if (bits != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(bits)) / 2;
    }
#endif
    for (; i < n; ++i)
        if (t[i] == u' ' || (lines && (t[i] == u'\n' || t[i] == u'\r')))
            return i;
    return n;
}

template <bool lines> std::size_t find_stop(const char* t, std::size_t i, std::size_t n) {
    if constexpr (!lines) {
        const void* p = std::memchr(t + i, ' ', n - i);
        return p == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(p) - t);
    } else {
#if defined(TOVREL_JOIN_SSE2)
        const __m128i blank = _mm_set1_epi8(' ');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            const __m128i m =
                _mm_or_si128(_mm_cmpeq_epi8(v, blank),
                             _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
            const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
            if (bits != 0)
                return i + static_cast<std::size_t>(__builtin_ctz(bits));
        }
#endif
        for (; i < n; ++i)
            if (t[i] == ' ' || t[i] == '\n' || t[i] == '\r')
                return i;
        return n;
    }
}

// The BmpInfo of the code point that ends at text[e - 1], which starts at or
// after `lo` (a code point boundary), and where it starts; 0 (other, not plain)
// for one past the BMP or one not wholly in [lo, e).
inline std::uint8_t info_before(const std::uint8_t* info, const char16_t* t, std::size_t,
                                std::size_t e, std::size_t& start) {
    start = e - 1;
    return info[t[e - 1]];
}

inline std::uint8_t info_before(const std::uint8_t* info, const char* t, std::size_t lo,
                                std::size_t e, std::size_t& start) {
    const auto last = static_cast<unsigned char>(t[e - 1]);
    if (last < 0x80) {
        start = e - 1;
        return info[last];
    }
    // Two or three bytes: a BMP code point.
    if (e - lo >= 2 && (static_cast<unsigned char>(t[e - 2]) & 0xe0) == 0xc0) {
        start = e - 2;
        return info[((static_cast<unsigned char>(t[e - 2]) & 0x1f) << 6) | (last & 0x3f)];
    }
    if (e - lo >= 3 && (static_cast<unsigned char>(t[e - 3]) & 0xf0) == 0xe0) {
        start = e - 3;
        return info[((static_cast<unsigned char>(t[e - 3]) & 0x0f) << 12) |
                    ((static_cast<unsigned char>(t[e - 2]) & 0x3f) << 6) | (last & 0x3f)];
    }
    start = e - 1;
    return 0;
}

inline std::uint8_t info_at(const std::uint8_t* info, const char16_t* t, std::size_t,
                            std::size_t r) {
    return info[t[r]];
}

inline std::uint8_t info_at(const std::uint8_t* info, const char* t, std::size_t n, std::size_t r) {
    const auto first = static_cast<unsigned char>(t[r]);
    if (first < 0x80)
        return info[first];
    if ((first & 0xe0) == 0xc0 && r + 2 <= n)
        return info[((first & 0x1f) << 6) | (static_cast<unsigned char>(t[r + 1]) & 0x3f)];
    if ((first & 0xf0) == 0xe0 && r + 3 <= n)
        return info[((first & 0x0f) << 12) | ((static_cast<unsigned char>(t[r + 1]) & 0x3f) << 6) |
                    (static_cast<unsigned char>(t[r + 2]) & 0x3f)];
    return 0;
}

#include "join_blocks.h"

template <typename Unit> class Joiner {
public:
    Joiner(JoinOptions options, JoinCarry& carry) : options_(options), c_(carry) {}

    // The result of text[0, n), whole characters, into out; what the rules
    // cannot settle yet stays in the carry.
    std::size_t run(const Unit* text, std::size_t n, Unit* out) {
        Unit* o = out;
        std::size_t i = 0;
        while (i < n) {
            if (options_.latin != LatinSpacing::one && gap_empty()) {
                i = options_.lines ? fast<true>(text, i, n, o) : fast<false>(text, i, n, o);
                if (i >= n)
                    break;
                // From i on, one character at a time up to the place the fast
                // walk could not settle, and past the character after it.
                const std::size_t stop = find_stop<true>(text, i, n);
                while (i < n && (i <= stop || !gap_empty())) {
                    const Character k = character_at(text, n, i);
                    take(text, i, k, o);
                    i = k.end;
                }
                before_known_ = true;
                continue;
            }
            const Character k = character_at(text, n, i);
            take(text, i, k, o);
            i = k.end;
        }
        return static_cast<std::size_t>(o - out);
    }

    // The text ends: what is held back stays as it is.
    std::size_t finish(Unit* out) {
        Unit* o = out;
        write_gap(o);
        return static_cast<std::size_t>(o - out);
    }

private:
    bool gap_empty() const {
        return c_.blanks_before_break == 0 && c_.line_break == 0 && c_.blanks_after_break == 0;
    }

    JoinKind before() const { return static_cast<JoinKind>(c_.before); }

    static void blanks(Unit*& o, std::size_t count) {
        for (std::size_t j = 0; j < count; ++j)
            *o++ = Unit(' ');
    }

    void write_gap(Unit*& o) {
        blanks(o, c_.blanks_before_break);
        if (c_.line_break == 2)
            *o++ = Unit('\r');
        if (c_.line_break != 0)
            *o++ = Unit('\n');
        blanks(o, c_.blanks_after_break);
        c_.blanks_before_break = c_.blanks_after_break = 0;
        c_.line_break = 0;
    }

    // Whether dropping what lies between the character before the gap and a
    // code point of class `next` would make the two one character: then the
    // gap stays, so that joining again finds the same characters.
    bool would_merge(ClusterClass next) const {
        return !(cluster_rules.step(c_.before_state, next) & ClusterRules::boundary);
    }

    // One character k, text[start, k.end).
    void take(const Unit* text, std::size_t start, const Character& k, Unit*& o) {
        const std::size_t length = k.end - start;
        if (length == 1 && text[start] == Unit(' ')) {
            if (c_.line_break != 0)
                ++c_.blanks_after_break;
            else
                ++c_.blanks_before_break;
            return;
        }
        const JoinKind kind = join_kind(k.first);
        if (kind == JoinKind::line_break) {
            const bool lf_or_crlf = k.first == U'\n' || (k.first == U'\r' && length == 2);
            if (options_.lines && lf_or_crlf && c_.line_break == 0 && close_set(before())) {
                // Whether it goes depends on what follows it.
                c_.line_break = static_cast<unsigned char>(length);
                return;
            }
            write_gap(o);
        } else {
            settle_gap(kind, k.first_class, o);
        }
        for (std::size_t j = start; j < k.end; ++j)
            *o++ = text[j];
        c_.before = static_cast<unsigned char>(kind);
        c_.before_state = k.state;
    }

    // The gap before a character of this kind, whose first code point is of
    // class `first`, is settled now.
    void settle_gap(JoinKind after, ClusterClass first, Unit*& o) {
        if (c_.line_break != 0) {
            if (close_set(after) && !would_merge(first)) {
                c_.blanks_before_break = c_.blanks_after_break = 0;
                c_.line_break = 0;
            } else {
                write_gap(o);
            }
            return;
        }
        const std::size_t run = c_.blanks_before_break;
        c_.blanks_before_break = 0;
        if (run == 0) {
            if (options_.latin == LatinSpacing::one && wants_latin_blank(before(), after) &&
                !joins_blank(first) && !cluster_rules.ends_in_prepend(c_.before_state))
                *o++ = Unit(' ');
            return;
        }
        blanks(o, blanks_kept(before(), after, run, first));
    }

    std::size_t blanks_kept(JoinKind before, JoinKind after, std::size_t run,
                            ClusterClass first) const {
        switch (run_actions[index(before)][index(after)]) {
        case Action::keep:
            return run;
        case Action::remove:
            return would_merge(first) ? run : 0;
        case Action::latin:
            switch (options_.latin) {
            case LatinSpacing::keep:
                return run;
            case LatinSpacing::remove:
                return would_merge(first) ? run : 0;
            case LatinSpacing::one:
                return 1;
            }
        }
        return run;
    }

    // From i, a character boundary with nothing held back, as far as the
    // blanks can be settled by the code points next to them alone: a plain BMP
    // code point before the run (which is then a character of its own, and
    // not one that takes a blank after it) and one after it (which starts a
    // character, takes no blank before it and joins nothing before it).
    // Returns where the character-at-a-time walk takes over: a character
    // boundary at or before the place it could not settle.
    template <bool lines> std::size_t fast(const Unit* t, std::size_t i, std::size_t n, Unit*& o) {
        const std::uint8_t* info = bmp_info().info;
        for (;;) {
            std::size_t e = find_stop<lines>(t, i, n);
            if (e - i > 64) {
                // A long stretch with nothing to settle: copied up to the
                // character before its end.
                i = handover(t, i, e, o);
            }
            const std::size_t after_blocks =
                solid_blocks_any(t, i, n, o, lines, options_.latin == LatinSpacing::keep);
            if (after_blocks != i) {
                i = after_blocks;
                before_known_ = false;
                e = find_stop<lines>(t, i, n);
            }
            if (e == n || t[e] != Unit(' '))
                return handover(t, i, e, o);
            // The character before the blank: the plain code point before it,
            // or, right where the walk a character at a time left off, the
            // last character it took.
            JoinKind before;
            bool before_from_walk = false;
            if (e == i) {
                // Never otherwise: the fast walk stops only before a unit
                // that is no blank.
                if (!before_known_)
                    return handover(t, i, e, o);
                before = static_cast<JoinKind>(c_.before);
                before_from_walk = true;
            } else {
                std::size_t u_start;
                const std::uint8_t u = info_before(info, t, i, e, u_start);
                if (!(u & plain_bit))
                    return handover(t, i, e, o);
                if (u_start > i) {
                    std::size_t w_start;
                    if (!(info_before(info, t, i, u_start, w_start) & plain_bit))
                        return handover(t, i, e, o);
                }
                before = static_cast<JoinKind>(u & ~plain_bit);
            }
            std::size_t r = e + 1;
            while (r < n && t[r] == Unit(' '))
                ++r;
            if (r == n)
                return handover(t, i, e, o);
            const std::uint8_t v = info_at(info, t, n, r);
            if (!(v & plain_bit))
                return handover(t, i, e, o);
            const auto after = static_cast<JoinKind>(v & ~plain_bit);
            if (lines && after == JoinKind::line_break)
                return handover(t, i, e, o);
            // A plain code point after a plain one never joins it, but after
            // the walk's character (an emoji sequence ending in a joiner, say)
            // it may.
            if (before_from_walk) {
                std::size_t next = r;
                if (would_merge(cluster_class(next_code_point(t, n, next))))
                    return handover(t, i, e, o);
            }
            std::size_t kept = r - e;
            switch (run_actions[index(before)][index(after)]) {
            case Action::keep:
                break;
            case Action::remove:
                kept = 0;
                break;
            case Action::latin:
                if (options_.latin == LatinSpacing::remove)
                    kept = 0;
                break;
            }
            copy(t + i, e - i, o);
            blanks(o, kept);
            i = r;
            before_known_ = false;
        }
    }

    // The fast walk stops before the place at e it cannot settle: it copies
    // up to the last character boundary before e that it can be sure of, so
    // that the walk a character at a time starts there, and returns it.
    std::size_t handover(const Unit* t, std::size_t i, std::size_t e, Unit*& o) {
        const std::uint8_t* info = bmp_info().info;
        std::size_t q = i;
        if (e > i) {
            // The start of a plain code point after another plain one.
            std::size_t u_start;
            if (info_before(info, t, i, e, u_start) & plain_bit) {
                std::size_t w_start;
                if (u_start == i || (info_before(info, t, i, u_start, w_start) & plain_bit))
                    q = u_start;
            }
        }
        if (q != i)
            before_known_ = false;
        copy(t + i, q - i, o);
        return q;
    }

    static void copy(const Unit* from, std::size_t count, Unit*& o) {
        // Spaced text copies a character or two at a time, for which a call
        // of memcpy costs more than the copy.
        if (count <= 8) {
            for (std::size_t j = 0; j < count; ++j)
                o[j] = from[j];
        } else {
            std::memcpy(o, from, count * sizeof(Unit));
        }
        o += count;
    }

    JoinOptions options_;
    JoinCarry& c_;
    // c_.before and c_.before_state describe the character that ends where
    // the fast walk stands: at the start, and after the walk a character at
    // a time, but not once the fast walk has moved on.
    bool before_known_ = true;
};

static_assert(static_cast<int>(JoinKind::line_break) == 0, "JoinCarry starts on a line break");

} // namespace

std::size_t join_into(std::u16string_view text, char16_t* out, JoinOptions options) {
    JoinCarry carry;
    Joiner<char16_t> joiner(options, carry);
    const std::size_t length = joiner.run(text.data(), text.size(), out);
    return length + joiner.finish(out + length);
}

std::u16string join(std::u16string_view text, JoinOptions options) {
    std::u16string out(join_room(text.size(), options), u'\0');
    out.resize(join_into(text, out.data(), options));
    return out;
}

std::string join_utf8(std::string_view text, JoinOptions options) {
    std::string out(join_room(text.size(), options), '\0');
    JoinCarry carry;
    Joiner<char> joiner(options, carry);
    std::size_t length = joiner.run(text.data(), text.size(), out.data());
    length += joiner.finish(out.data() + length);
    out.resize(length);
    return out;
}

std::size_t Utf8Join::piece(std::string_view bytes, char* out) {
    Joiner<char> joiner(options_, carry_);
    return joiner.run(bytes.data(), bytes.size(), out);
}

std::size_t Utf8Join::finish(char* out) {
    Joiner<char> joiner(options_, carry_);
    return joiner.finish(out);
}
