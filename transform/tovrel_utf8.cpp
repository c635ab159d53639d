#include "tovrel_utf8.h"
#include "clusters.h"
#include "vector_path.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TOVREL_UTF8_WIDE_PATH 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// The walk goes a character at a time (clusters.h finds where each ends) except
// in the two kinds of run nearly every text is made of, which go faster:
// - printable ASCII, CR and LF, which pass through untouched: found sixteen
//   bytes at a time (sixty-four with AVX-512) and copied whole;
// - characters of three bytes that stand alone (ideographs, kana, full-width
//   forms, CJK punctuation), each followed by a blank or not, decided a
//   character at a time from the table without the general rules.
// Either run stops short of anything that might join a character, which the
// general walk then takes.

namespace {

using Byte = unsigned char;

constexpr bool passes_through(Byte b) {
    return (b >= 0x20 && b <= 0x7e) || b == '\r' || b == '\n';
}

// The code point starting at t[i], which must be valid UTF-8, and its length.
inline char32_t decode(const Byte* t, std::size_t i, std::size_t& length) {
    const Byte b = t[i];
    if (b < 0x80) {
        length = 1;
        return b;
    }
    if (b < 0xe0) {
        length = 2;
        return (char32_t(b & 0x1f) << 6) | (t[i + 1] & 0x3f);
    }
    if (b < 0xf0) {
        length = 3;
        return (char32_t(b & 0x0f) << 12) | (char32_t(t[i + 1] & 0x3f) << 6) | (t[i + 2] & 0x3f);
    }
    length = 4;
    return (char32_t(b & 0x07) << 18) | (char32_t(t[i + 1] & 0x3f) << 12) |
           (char32_t(t[i + 2] & 0x3f) << 6) | (t[i + 3] & 0x3f);
}

inline ClusterClass class_at(const Byte* t, std::size_t i) {
    std::size_t length = 0;
    return cluster_class(decode(t, i, length));
}

// A blank put right before a code point of this class would join it.
constexpr bool joins_blank_before(ClusterClass c) {
    switch (c) {
    case ClusterClass::extend:
    case ClusterClass::extend_linking:
    case ClusterClass::virama:
    case ClusterClass::zwj:
    case ClusterClass::spacing_mark:
        return true;
    default:
        return false;
    }
}

// t[i] is a blank that is a character of its own: nothing after it joins it.
inline bool lone_blank(const Byte* t, std::size_t n, std::size_t i) {
    return t[i] == ' ' &&
           (i + 1 == n || t[i + 1] < 0x80 || !joins_blank_before(class_at(t, i + 1)));
}

// The class of the code point that ends just before t[end].
inline ClusterClass class_before(const Byte* t, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && (t[i] & 0xc0) == 0x80)
        --i;
    return class_at(t, i);
}

#if defined(TOVREL_UTF8_WIDE_PATH)
#define TOVREL_UTF8_WIDE __attribute__((target("avx512f,avx512bw")))

TOVREL_UTF8_WIDE std::size_t passing_run_wide(const Byte* t, std::size_t k, std::size_t n) {
    while (k + 64 <= n) {
        const __m512i v = _mm512_loadu_si512(t + k);
        const __mmask64 in = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(0x20)),
                                                    _mm512_set1_epi8(0x5e)) |
                             _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) |
                             _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
        if (~in)
            return k + static_cast<std::size_t>(__builtin_ctzll(~in));
        k += 64;
    }
    return k;
}
#endif

// Where the run of bytes that pass through, starting at t[k], ends.
std::size_t passing_run_end(const Byte* t, std::size_t k, std::size_t n) {
#if defined(TOVREL_UTF8_WIDE_PATH)
    if (wide_vector_path_enabled()) {
        k = passing_run_wide(t, k, n);
        if (k + 64 <= n)
            return k;
    }
#endif
#if defined(__SSE2__)
    while (k + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
        // Signed comparisons: the bytes of longer sequences are negative.
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1f)),
                                                _mm_cmplt_epi8(v, _mm_set1_epi8(0x7f)));
        const __m128i in =
            _mm_or_si128(printable, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        const int mask = ~_mm_movemask_epi8(in) & 0xffff;
        if (mask)
            return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        k += 16;
    }
#endif
    while (k < n && passes_through(t[k]))
        ++k;
    return k;
}

template <Utf8Transform::Kind kind> class Walk {
public:
    Walk(const Byte* t, std::size_t n, Byte* out) : t(t), n(n), out(out) {}

    std::size_t run(std::size_t k) {
        while (k < n) {
            if (passes_through(t[k]) &&
                (kind == Utf8Transform::Kind::add_space || !before_outside || t[k] != ' ')) {
                // Nothing in the run gets or loses a blank; only its last
                // byte may start a character that goes on past it.
                const std::size_t r = passing_run_end(t, k, n);
                const std::size_t e = r == n || t[r - 1] == '\n' ? r : r - 1;
                if (e > k) {
                    std::memcpy(out + o, t + k, e - k);
                    o += e - k;
                    k = e;
                    before_outside = false;
                    continue;
                }
            }
            if ((t[k] & 0xf0) == 0xe0) {
                k = three_byte_run(k);
                if (k >= n)
                    break;
            }
            k = character(k);
        }
        return o;
    }

private:
    // Characters of three bytes that are a code point of their own, from k
    // on; returns where the general walk goes on.
    std::size_t three_byte_run(std::size_t k) {
        constexpr bool add = kind == Utf8Transform::Kind::add_space;
        ClusterClass c = class_at(t, k);
        while ((t[k] & 0xf0) == 0xe0 && c == ClusterClass::other) {
            const std::size_t j = k + 3;
            if (j == n) {
                emit3(k);
                before_outside = true;
                return j;
            }
            if (t[j] >= 0x80) {
                const ClusterClass next = class_at(t, j);
                // The next code point joins this one: the general walk takes
                // the character.
                if (joins_blank_before(next))
                    return k;
                emit3(k);
                if constexpr (add)
                    out[o++] = ' ';
                before_outside = true;
                k = j;
                c = next;
                continue;
            }
            // An ASCII byte follows, which never joins.
            emit3(k);
            before_outside = true;
            k = j;
            if (t[k] != ' ' || !lone_blank(t, n, k)) {
                if constexpr (add)
                    out[o++] = ' ';
                return k;
            }
            // The blank this character already has: kept by one transform,
            // dropped by the other.
            if constexpr (add)
                out[o++] = ' ';
            before_outside = false;
            if (++k == n || (t[k] & 0xf0) != 0xe0)
                return k;
            c = class_at(t, k);
        }
        return k;
    }

    void emit3(std::size_t k) {
        out[o] = t[k];
        out[o + 1] = t[k + 1];
        out[o + 2] = t[k + 2];
        o += 3;
    }

    // One character by the general rules.
    std::size_t character(std::size_t k) {
        const std::size_t end = character_end(reinterpret_cast<const char*>(t), n, k);
        bool outside = false;
        for (std::size_t i = k; i < end; ++i)
            outside |= !passes_through(t[i]);
        if constexpr (kind == Utf8Transform::Kind::remove_space) {
            if (before_outside && end == k + 1 && t[k] == ' ') {
                before_outside = false;
                return end;
            }
        }
        std::memcpy(out + o, t + k, end - k);
        o += end - k;
        if constexpr (kind == Utf8Transform::Kind::add_space) {
            if (outside && end < n && !lone_blank(t, n, end) &&
                class_before(t, end) != ClusterClass::prepend &&
                (t[end] < 0x80 || !joins_blank_before(class_at(t, end))))
                out[o++] = ' ';
        }
        before_outside = outside;
        return end;
    }

    const Byte* t;
    std::size_t n;
    Byte* out;
    std::size_t o = 0;
    bool before_outside = false; // the character before the walk's place is outside the set
};

} // namespace

std::size_t Utf8Transform::piece(std::string_view bytes, char* out) {
    const auto* t = reinterpret_cast<const Byte*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t k = 0;
    if (!started_) {
        // Leading blanks go, short of one that a combining mark sits on.
        while (k < n && t[k] == ' ')
            ++k;
        if (k > 0 && k < n && t[k] >= 0x80 && joins_blank_before(class_at(t, k)))
            --k;
        if (k == n)
            return 0;
        started_ = true;
    }
    // The blanks held back go first, if anything follows them.
    auto* own = reinterpret_cast<Byte*>(out) + held_;
    const std::size_t length = kind_ == Kind::add_space
                                   ? Walk<Kind::add_space>(t + k, n - k, own).run(0)
                                   : Walk<Kind::remove_space>(t + k, n - k, own).run(0);
    std::size_t kept = length;
    while (kept > 0 && own[kept - 1] == ' ')
        --kept;
    if (kept == 0) {
        held_ += length;
        return 0;
    }
    std::size_t trailing = length - kept;
    // A blank after a prepended mark belongs to its character.
    if (trailing > 0 && class_before(own, kept) == ClusterClass::prepend)
        --trailing;
    std::memset(out, ' ', held_);
    const std::size_t written = held_ + length - trailing;
    held_ = trailing;
    return written;
}

namespace {

std::string whole(Utf8Transform::Kind kind, std::string_view text) {
    Utf8Transform t(kind);
    std::string out(t.room(text.size()), '\0');
    out.resize(t.piece(text, out.data()));
    return out;
}

} // namespace

std::string tovrel_utf8(std::string_view text) {
    return whole(Utf8Transform::Kind::add_space, text);
}

std::string remove_tovrel_utf8(std::string_view text) {
    return whole(Utf8Transform::Kind::remove_space, text);
}
