#include "fuzz_input.h"
#include "tovrel.h"
#include "tovrel_reference.h"
#include "vector_path.h"

#include <cstdlib>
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

void check_ends(std::u16string_view out) {
    check(out.empty() || (out.front() != u' ' && out.back() != u' '));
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = fuzz_text(data, size);
    check_against_reference(text);

    const std::u16string added = tovrel(text);
    check_only_blanks_change(text, added);
    check_ends(added);
    check(tovrel(added) == added);

    const std::u16string removed = remove_tovrel(text);
    check_only_blanks_change(text, removed);
    check_ends(removed);
    check(removed.size() <= text.size());
    return 0;
}
