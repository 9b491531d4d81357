#include "common/text/hex_digits.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace qx {
namespace {

TEST(HexDigits, values_of_both_cases_and_nothing_beside_them) {
    const char digits[] = "0123456789abcdef";
    const char upper[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(hex_digit_value(digits[i]), i) << digits[i];
        EXPECT_EQ(hex_digit_value(upper[i]), i) << upper[i];
    }
    // The neighbours of each range, NUL and bytes above 127 (signed or not).
    for (int c : std::initializer_list<int>{'/', ':', '@', 'G', '`', 'g', 'x', ' ', 0, 0xB0, -80}) {
        EXPECT_EQ(hex_digit_value(c), -1) << c;
    }
}

}  // namespace
}  // namespace qx
