/*
 * Checks resize_text_box against a table of outer window sizes, each starting from a 7695 by 2415
 * text box; in the table, width and height are each set or kept on their own.
 */
#include "resize_rule.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    int outer_width;
    int outer_height;
    int expected_width;
    int expected_height;
};

// Lets gtest print a failing case by its outer size alone.
void PrintTo(const Case& c, std::ostream* os) {
    *os << "outer " << c.outer_width << "x" << c.outer_height;
}

class ResizeRuleTest : public testing::TestWithParam<Case> {};

TEST_P(ResizeRuleTest, SizesTheTextBox) {
    const Case& c = GetParam();
    const TextBoxSize result = resize_text_box(c.outer_width, c.outer_height, {7695, 2415});
    EXPECT_EQ(result.width, c.expected_width);
    EXPECT_EQ(result.height, c.expected_height);
}

// In the table, a width over 100 becomes the outer width less 100 (7830 gives 7730, 101 gives 1),
// and a height over 1570 becomes the outer height less 1550 (4005 gives 2455, 1571 gives 21); a
// width of 100 or less or a height of 1570 or less keeps the old value.
INSTANTIATE_TEST_SUITE_P(Cases, ResizeRuleTest,
                         testing::Values(Case{7830, 4005, 7730, 2455}, // a typical window
                                         Case{100, 1560, 7695, 2415},  // both left as they were
                                         Case{101, 1570, 1, 2415},     // width set, height not
                                         Case{0, 0, 7695, 2415},       // nothing goes to zero
                                         Case{5000, 1571, 4900, 21},   // smallest height set
                                         Case{5000, 1600, 4900, 50}));

} // namespace
