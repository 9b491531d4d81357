/*
 * Checks the byte-order helpers by storing known values, looking at single bytes and loading the
 * same bytes in the same or the opposite order.
 */
#include "common/base/byte_order.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx {
namespace {

TEST(ByteOrder, fields_are_laid_out_in_their_documented_order) {
    uint8_t b[8] = {};
    store_be32(b, 0x12345678u);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[3], 0x78);
    EXPECT_EQ(load_be32(b), 0x12345678u);
    EXPECT_EQ(load_le32(b), 0x78563412u);

    store_le16(b, 0xBEEF);
    EXPECT_EQ(b[0], 0xEF);
    EXPECT_EQ(load_be16(b), 0xEFBE);

    store_be64(b, 0x0102030405060708ull);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[7], 0x08);
    EXPECT_EQ(load_le64(b), 0x0807060504030201ull);
}

TEST(ByteOrder, reals_round_trip_big_endian) {
    uint8_t b[8];
    store_be_double(b, 1.0);
    EXPECT_EQ(b[0], 0x3F);
    EXPECT_EQ(b[1], 0xF0);
    EXPECT_EQ(load_be_double(b), 1.0);
    // As an IEEE single -2.5 is 0xC0200000, so 0xC0 in front shows that the sign end is stored
    // first.
    store_be_float(b, -2.5f);
    EXPECT_EQ(b[0], 0xC0);
    EXPECT_EQ(load_be_float(b), -2.5f);
}

}  // namespace
}  // namespace qx
