#pragma once

#include <string>
#include <string_view>

// The cases the Python module's tests take from the C++ tests, written to
// standard output (transform_cases.cpp).
namespace recorded {

// Longer texts (the tests of long texts) add time, not cases.
constexpr std::size_t longest = 4096;

// Whether the text is new for the transform and its options, and short enough.
bool wanted(std::string_view transform, std::string_view options, std::u16string_view text);

// One case as a line of JSON.
void write(std::string_view transform, std::string_view options, std::u16string_view text,
           std::u16string_view expected);

} // namespace recorded
