/*
 * A result packs two signed 16-bit codes into one 32-bit word, the primary in the low half and the
 * secondary in the high half. The tests check the packing both ways, then that failure depends on
 * the primary's sign, and last the range of the warnings.
 */
#include "common/base/result_code.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(ResultCode, codes_travel_as_unsigned_low_half_and_read_back) {
    struct Case {
        ResultCode primary;
        ResultCode secondary;
        uint32_t wire;
    };
    // A negative code is stored modulo 65536: -12893 becomes 65536 - 12893 = 52643, and -5 in the
    // high half becomes 0xFFFB.
    const Case cases[] = {
        {-12893, 0, 52643u},
        {-12789, 13, (13u << 16) | 52747u},
        {-12789, -5, (0xFFFBu << 16) | 52747u},
        {0, 0, 0u},
        {5, 0, 5u},
    };
    for (const Case& c : cases) {
        Result32 r = make_result(c.primary, c.secondary);
        EXPECT_EQ(static_cast<uint32_t>(r), c.wire) << c.primary << "/" << c.secondary;
        EXPECT_EQ(result_primary(r), c.primary);
        EXPECT_EQ(result_secondary(r), c.secondary);
    }
    // These words are written by hand, so reading is checked without relying on make_result.
    EXPECT_EQ(result_primary(static_cast<Result32>((13u << 16) | 52747u)), -12789);
    EXPECT_EQ(result_secondary(static_cast<Result32>((13u << 16) | 52747u)), 13);
    EXPECT_EQ(code_as_unsigned(kEndOfData), 52643);
}

TEST(ResultCode, failure_is_a_negative_primary_whatever_the_secondary) {
    struct Case {
        Result32 result;
        bool failed;
        bool has_secondary;
    };
    // The sign of the whole word decides nothing. 52643 is positive as a word but its low half
    // reads as -12893 and fails, while 0xFFFF0001 has its top bit set and a primary of 1.
    const Case cases[] = {
        {0, false, false},
        {make_result(kEndOfData), true, false},
        {static_cast<Result32>(52643u), true, false},  // -12893 as carried
        {result_with_errno(-10108, 19), true, true},   // no swap-file backend
        {make_result(12105), false, false},            // positive: a new environment file was made
        {make_result(0, 5), false, true},              // secondary alone
        {make_result(2), false, false},                // a host errno as primary
        {static_cast<Result32>((0xFFFFu << 16) | 1u), false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(result_failed(c.result), c.failed) << c.result;
        EXPECT_EQ(result_has_secondary(c.result), c.has_secondary) << c.result;
    }
    EXPECT_EQ(static_cast<uint32_t>(result_with_errno(-10108, 19)), (19u << 16) | 55428u);
    EXPECT_EQ(result_secondary(result_with_errno(-12794, 2)), 2);
}

// Both ends of the range belong to it, and a negative code never counts by its size.
TEST(ResultCode, warnings_are_12100_to_12107) {
    EXPECT_FALSE(is_warning(12099));
    EXPECT_TRUE(is_warning(12100));
    EXPECT_TRUE(is_warning(12106));
    EXPECT_TRUE(is_warning(12107));
    EXPECT_FALSE(is_warning(12108));
    EXPECT_FALSE(is_warning(-12106));
}

}  // namespace
}  // namespace qx
