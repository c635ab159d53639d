#include "export_name.h"
#include "fuzz_input.h"

#include <cstdlib>
#include <string>

namespace {

// The rule read word for word: every character is looked at, any of the five
// or a control character refuses the name, and so does the empty name.
bool plain_reading(const std::u16string& name) {
    bool refused = false;
    for (char16_t c : name)
        if (c == u'*' || c == u'/' || c == u'\\' || c == u'|' || c == u'"' || c < 0x20 ||
            c == 0x7F)
            refused = true;
    if (name.empty())
        refused = true;
    return !refused;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string name = fuzz_text(data, size);
    if (export_name_ok(name) != plain_reading(name))
        std::abort();
    return 0;
}
