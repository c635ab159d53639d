// The texts that the transform tests give the transforms, for the Python
// module's tests: every text the case tables of transform_test.cpp pass to
// tovrel and remove_tovrel, and the random texts of the differential test, each
// with what the reference transforms (ICU's break iterator) make of it; and the
// same of join_test.cpp (join_cases.cpp). One JSON object a line: {"case",
// "transform", "options", "text", "expected"}, every unit outside printable
// ASCII written as \uXXXX, so a lone surrogate stays one.
//
// The differential test comes first, as it stands, for its random texts; then
// transform_test.cpp with its calls of the transforms recorded, as
// transform_test_checked.cpp checks them.
#include "transform_differential_test.cpp"

#include "recorded_cases.h"

#include "tovrel.h"
#include "tovrel_reference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace recorded {

// The name of the case outside a test: the random texts.
std::string case_name;

std::set<std::tuple<std::string, std::string, std::u16string>> seen;

bool wanted(std::string_view transform, std::string_view options, std::u16string_view text) {
    return text.size() <= longest &&
           seen.emplace(std::string(transform), std::string(options), text).second;
}

std::string json(std::u16string_view text) {
    std::string out = "\"";
    for (const char16_t c : text) {
        if (c >= 0x20 && c < 0x7f && c != u'"' && c != u'\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    return out + "\"";
}

std::string current_test() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return test ? std::string(test->test_suite_name()) + "." + test->name() : case_name;
}

void write(std::string_view transform, std::string_view options, std::u16string_view text,
           std::u16string_view expected) {
    std::printf("{\"case\": \"%s\", \"transform\": \"%.*s\", \"options\": \"%.*s\", "
                "\"text\": %s, \"expected\": %s}\n",
                current_test().c_str(), static_cast<int>(transform.size()), transform.data(),
                static_cast<int>(options.size()), options.data(), json(text).c_str(),
                json(expected).c_str());
}

std::u16string add_space(std::u16string_view text) {
    if (wanted("add-space", "", text))
        write("add-space", "", text, reference::tovrel(text));
    return tovrel(text);
}

std::u16string remove_space(std::u16string_view text) {
    if (wanted("remove-space", "", text))
        write("remove-space", "", text, reference::remove_tovrel(text));
    return remove_tovrel(text);
}

} // namespace recorded

#define tovrel(text) recorded::add_space(text)
#define remove_tovrel(text) recorded::remove_space(text)
#include "transform_test.cpp"
#undef tovrel
#undef remove_tovrel

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The tables, not the differential tests themselves or those of long
    // texts; the tests' own
    // report goes to standard error, the cases to standard output.
    testing::GTEST_FLAG(filter) = "-TransformDifferential.*:Join.LongSpacedTextsAtEveryOffset:"
                                  "Join.DebianChineseManualPagesComeBack:*LongText*";
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    const int failed = RUN_ALL_TESTS();

    // The random texts of TransformDifferential.RandomTextsAgreeWithReference,
    // drawn as it draws them.
    std::mt19937 random(20240501);
    std::uniform_int_distribution<std::size_t> pieces(0, 300);
    for (int i = 0; i < 3000; ++i) {
        const std::u16string text = random_text(random, pieces(random));
        recorded::case_name = "random." + std::to_string(i);
        recorded::add_space(text);
        recorded::remove_space(text);
        recorded::remove_space(reference::tovrel(text));
    }
    if (failed)
        std::fprintf(stderr, "transform_cases: some transform tests failed\n");
    return failed;
}
