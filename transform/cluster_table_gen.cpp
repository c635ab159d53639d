// Writes the table behind clusters.cpp: one class a code point, which is all
// the rules for where a character ends need to know of it. The data is ICU's,
// read through its property API when the program is built, so the table and
// ICU's character break iterator never disagree about the Unicode version.

#include "cluster_class.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, UChar32 c) {
    std::fprintf(stderr, "cluster_table_gen: U+%04X %s\n", static_cast<unsigned>(c), what);
    std::exit(1);
}

// ICU's character break rules join a consonant, a virama and a consonant of
// these scripts into one character; the sets are spelled as its rules spell
// them.
USet* open_set(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    USet* set = uset_openPattern(reinterpret_cast<const UChar*>(pattern), -1, &status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "cluster_table_gen: %s\n", u_errorName(status));
        std::exit(1);
    }
    return set;
}

ClusterClass class_of(UChar32 c, const USet* virama, const USet* linking_consonant) {
    const int gcb = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    const bool pictographic = u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC);
    const bool is_virama = uset_contains(virama, c);
    const bool consonant = uset_contains(linking_consonant, c);
    // The state machine assumes these never overlap; a newer Unicode that
    // made them do would need new rules, so the build stops here.
    if (pictographic && gcb != U_GCB_OTHER)
        fail("is pictographic but has a grapheme-break class", c);
    if (consonant && (gcb != U_GCB_OTHER || pictographic))
        fail("is a linking consonant with another class", c);
    if (is_virama && gcb != U_GCB_EXTEND)
        fail("is a virama that does not extend", c);
    if (pictographic)
        return ClusterClass::pictographic;
    if (consonant)
        return ClusterClass::linking_consonant;
    switch (gcb) {
    case U_GCB_OTHER:
        return ClusterClass::other;
    case U_GCB_CR:
        return ClusterClass::cr;
    case U_GCB_LF:
        return ClusterClass::lf;
    case U_GCB_CONTROL:
        return ClusterClass::control;
    case U_GCB_EXTEND:
        if (is_virama)
            return ClusterClass::virama;
        return u_getCombiningClass(c) != 0 ? ClusterClass::extend_linking : ClusterClass::extend;
    case U_GCB_ZWJ:
        return ClusterClass::zwj;
    case U_GCB_PREPEND:
        return ClusterClass::prepend;
    case U_GCB_SPACING_MARK:
        return ClusterClass::spacing_mark;
    case U_GCB_L:
        return ClusterClass::l;
    case U_GCB_V:
        return ClusterClass::v;
    case U_GCB_T:
        return ClusterClass::t;
    case U_GCB_LV:
        return ClusterClass::lv;
    case U_GCB_LVT:
        return ClusterClass::lvt;
    case U_GCB_REGIONAL_INDICATOR:
        return ClusterClass::regional_indicator;
    default:
        fail("has a grapheme-break class this program does not know", c);
    }
}

constexpr int class_count = static_cast<int>(ClusterClass::lf) + 1;

// Whether ICU's character break iterator keeps code points a and b together
// when they make up the whole text: the pair table, which leaves only the
// rules that look further back (regional-indicator pairs, emoji sequences,
// conjuncts) to the code that uses it.
bool icu_joins(UBreakIterator* it, UChar32 a, UChar32 b) {
    UChar text[4];
    int32_t length = 0;
    UBool error = false;
    U16_APPEND(text, length, 4, a, error);
    const int32_t first = length;
    U16_APPEND(text, length, 4, b, error);
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(it, text, length, &status);
    if (U_FAILURE(status) || error)
        fail("cannot be put into a text for the break iterator", a);
    return !ubrk_isBoundary(it, first);
}

} // namespace

int main() {
    USet* virama =
        open_set(u"[[\\p{Gujr}\\p{sc=Telu}\\p{sc=Mlym}\\p{sc=Orya}\\p{sc=Beng}\\p{sc=Deva}]"
                 u"&\\p{Indic_Syllabic_Category=Virama}]");
    USet* consonant =
        open_set(u"[[\\p{Gujr}\\p{sc=Telu}\\p{sc=Mlym}\\p{sc=Orya}\\p{sc=Beng}\\p{sc=Deva}]"
                 u"&\\p{Indic_Syllabic_Category=Consonant}]");

    // Two stages: blocks of cluster_block code points, identical blocks
    // stored once.
    std::vector<std::vector<std::uint8_t>> blocks;
    std::map<std::vector<std::uint8_t>, std::size_t> seen;
    std::vector<std::size_t> index;
    for (UChar32 start = 0; start < 0x110000; start += cluster_block) {
        std::vector<std::uint8_t> block(cluster_block);
        for (int i = 0; i < cluster_block; ++i)
            block[i] = static_cast<std::uint8_t>(class_of(start + i, virama, consonant));
        const auto [it, fresh] = seen.emplace(block, blocks.size());
        if (fresh)
            blocks.push_back(block);
        index.push_back(it->second);
    }
    if (blocks.size() > 0xffff)
        fail("needs more blocks than the index can number", 0);

    // One code point of each class stands for all of it.
    std::vector<UChar32> member(class_count, -1);
    for (UChar32 c = 0; c < 0x110000; ++c) {
        const int k = static_cast<int>(class_of(c, virama, consonant));
        if (member[k] < 0)
            member[k] = c;
    }
    uset_close(virama);
    uset_close(consonant);
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "cluster_table_gen: %s\n", u_errorName(status));
        return 1;
    }
    std::vector<std::uint32_t> joins_after(class_count, 0);
    for (int before = 0; before < class_count; ++before)
        for (int here = 0; here < class_count; ++here) {
            if (member[before] < 0 || member[here] < 0)
                fail("stands for a class that has no code point", 0);
            if (icu_joins(it, member[before], member[here]))
                joins_after[here] |= std::uint32_t(1) << before;
        }
    ubrk_close(it);

    std::printf("// Generated by cluster_table_gen from ICU %s; do not edit.\n", U_ICU_VERSION);
    std::printf("extern const std::uint16_t cluster_index[%zu];\n", index.size());
    std::printf("extern const std::uint8_t cluster_classes[%zu];\n", blocks.size() * cluster_block);
    std::printf("alignas(64) const std::uint16_t cluster_index[%zu] = {", index.size());
    for (std::size_t i = 0; i < index.size(); ++i)
        std::printf("%s%zu,", i % 16 == 0 ? "\n" : "", index[i]);
    std::printf("\n};\n");
    std::printf("alignas(64) const std::uint8_t cluster_classes[%zu] = {",
                blocks.size() * cluster_block);
    std::size_t n = 0;
    for (const auto& block : blocks)
        for (std::uint8_t c : block)
            std::printf("%s%u,", n++ % 32 == 0 ? "\n" : "", c);
    std::printf("\n};\n");
    // Bit p of entry c: a code point of class c continues the character when
    // the code point before it is of class p, as far as the two alone tell.
    std::printf("extern const std::uint32_t cluster_joins_after[%d];\n", class_count);
    std::printf("const std::uint32_t cluster_joins_after[%d] = {", class_count);
    for (int c = 0; c < class_count; ++c)
        std::printf("%s0x%05x,", c % 6 == 0 ? "\n" : "", static_cast<unsigned>(joins_after[c]));
    std::printf("\n};\n");
    return 0;
}
