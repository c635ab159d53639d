// The texts join_test.cpp gives join(), each with what the plain reference
// version over ICU makes of it, recorded as transform_cases.cpp records the
// other transforms' (which writes them out).
#include "code_units.h"
#include "join.h"
#include "join_reference.h"
#include "recorded_cases.h"
#include "vector_path.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>
#include <zlib.h>

// Everything join_test.cpp includes, before join() is recorded by name.
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace recorded {

std::u16string join_text(std::u16string_view text, JoinOptions options = {}) {
    const char* latin = options.latin == LatinSpacing::keep     ? "keep"
                        : options.latin == LatinSpacing::remove ? "remove"
                                                                : "one";
    const std::string words = std::string("latin=") + latin + (options.lines ? " lines" : "");
    if (wanted("join", words, text))
        write("join", words, text, reference_join(text, options));
    return join(text, options);
}

} // namespace recorded

#define join(...) recorded::join_text(__VA_ARGS__)
#include "join_test.cpp"
