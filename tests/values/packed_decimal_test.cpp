/*
 * Checks packed-decimal arithmetic on hand-picked values whose answers can be worked out on paper.
 * Operands are made from text with dec, passed to a decimal function as raw bytes, and the result
 * is compared as bytes or as text from print. Failures are reported through the shared calc_error,
 * which several tests read after more than one call, so the order of the steps within a test
 * matters.
 */
#include "values/packed_decimal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/values/value_engine_fixture.h"

namespace qx {
namespace {

using test::ValueEngineTest;
using Bytes = std::vector<uint8_t>;

// Results print without a point at scale 0.
class PackedDecimal : public ValueEngineTest {
  protected:
    void SetUp() override {
        ValueEngineTest::SetUp();
        // Clears this one flag after the base set-up and leaves the other format flags alone.
        cc.decimal_format.flags &= ~kPointAlways;
    }
};

TEST_F(PackedDecimal, negatives_are_tens_complement_and_nine_bytes_hold_seventeen_digits) {
    EXPECT_EQ(dec("-1", 2, 0), (Bytes{0x99, 0x99}));
    // At scale 1 the value is stored as 125, or 00 01 25, and its complement in six digits is 99
    // 98 75.
    EXPECT_EQ(dec("-12.5", 3, 1), (Bytes{0x99, 0x98, 0x75}));
    Bytes big = dec("12345678901234567", 9, 0);
    EXPECT_EQ(calc_error, 0);
    EXPECT_EQ(print(big, 0), "12,345,678,901,234,567");
    Bytes v(9);
    uint32_t length = 9;
    // Nine bytes are 18 digits, one of which is the sign, so an 18-digit number is refused and the
    // length comes back as 0.
    EXPECT_EQ(ascii_to_dec(&length, 0, v.data(), 18, 0, "123456789012345678"), -413);
    EXPECT_EQ(length, 0u);
}

TEST_F(PackedDecimal, add_and_sub_report_overflow_only_for_a_wrong_sign) {
    Bytes half = dec("0.5", 1, 1);
    Bytes r(1);
    // 0.5 is stored as 0x05, and the sum 0x10 has 1 in the sign place.
    decimal_add(1, r.data(), half.data(), half.data());
    EXPECT_EQ(calc_error, -12126);

    // Clears the overflow left by the case above. The next sum, 0x0001 + 0x9999, carries out of
    // the top byte, which must not be reported.
    calc_error = 0;
    Bytes one = dec("1", 2, 0), minus_one = dec("-1", 2, 0), sum(2);
    decimal_add(2, sum.data(), one.data(), minus_one.data());
    EXPECT_EQ(calc_error, 0);
    EXPECT_EQ(sum, (Bytes{0, 0}));

    struct Case {
        const char* a;
        const char* b;
        const char* difference;
    } cases[] = {{"5", "7", "-2"}, {"-5", "7", "-12"}, {"5", "-7", "12"}, {"-5", "-7", "2"}};
    for (const Case& c : cases) {
        Bytes a = dec(c.a, 3, 0), b = dec(c.b, 3, 0), d(3);
        decimal_sub(3, d.data(), a.data(), b.data());
        EXPECT_EQ(calc_error, 0) << c.a << " - " << c.b;
        EXPECT_EQ(print(d, 0), c.difference) << c.a << " - " << c.b;
    }
    // 999 - (-1) is 1000, one digit more than two bytes can hold.
    Bytes max = dec("999", 2, 0), neg = dec("-1", 2, 0), d(2);
    decimal_sub(2, d.data(), max.data(), neg.data());
    EXPECT_EQ(calc_error, -12126);
}

// Two negatives order like their complements: -7 is 0x999993 and -3 is 0x999997. Zero has a single
// form, so "-0" equals "0".
TEST_F(PackedDecimal, compare_answers_by_sign) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {{"-1", "1", -1}, {"2", "-5", 1}, {"3", "3", 0}, {"-7", "-3", -1}, {"0", "-0", 0}};
    for (const Case& c : cases) {
        Bytes a = dec(c.a, 3, 0), b = dec(c.b, 3, 0);
        EXPECT_EQ(decimal_cmp(3, a.data(), b.data()), c.expected) << c.a << " vs " << c.b;
    }
}

TEST_F(PackedDecimal, multiply_gives_the_exact_product_and_the_sign) {
    // The length given to decimal_mul is that of the product; each operand has half of it.
    Bytes a = dec("99", 2, 0), b = dec("999", 2, 0), p(4);
    decimal_mul(4, p.data(), a.data(), b.data());
    EXPECT_EQ(calc_error, 0);
    EXPECT_EQ(print(p, 0), "98,901");
    Bytes m = dec("-12", 2, 0);
    decimal_mul(4, p.data(), m.data(), b.data());
    EXPECT_EQ(print(p, 0), "-11,988");
}

// The quotient is cut, not rounded or floored: -7 / 2 gives -3, not -4. 1.5 / 0.25 mixes operand
// scales 1 and 2 and is exactly 6 at scale 2.
TEST_F(PackedDecimal, divide_truncates_toward_zero_at_the_result_scale) {
    struct Case {
        const char* a;
        int32_t sa;
        const char* b;
        int32_t sb;
        int32_t rs;
        const char* quotient;
    } cases[] = {
        {"10", 0, "4", 0, 1, "2.5"},   {"10", 0, "4", 0, 0, "2"},     {"-7", 0, "2", 0, 0, "-3"},
        {"1", 0, "3", 0, 4, "0.3333"}, {"1.5", 1, "0.25", 2, 2, "6"}, {"100", 0, "8", 0, 3, "12.5"},
    };
    for (const Case& c : cases) {
        Bytes a = dec(c.a, 4, c.sa), b = dec(c.b, 4, c.sb), q(4);
        decimal_div(4, c.rs, q.data(), c.sa, a.data(), c.sb, b.data());
        EXPECT_EQ(calc_error, 0) << c.a << " / " << c.b;
        EXPECT_EQ(print(q, c.rs), c.quotient) << c.a << " / " << c.b;
    }
    // q starts with recognisable bytes to prove that a division by zero leaves the result alone.
    Bytes a = dec("5", 2, 0), zero(2), q = {0x12, 0x34};
    decimal_div(2, 0, q.data(), 0, a.data(), 0, zero.data());
    EXPECT_EQ(calc_error, -12124);
    EXPECT_EQ(q, (Bytes{0x12, 0x34}));
    // 999 / 0.01 is 99900, five digits where two bytes hold three.
    Bytes big = dec("999", 2, 0), tiny = dec("0.01", 2, 2);
    decimal_div(2, 0, q.data(), 0, big.data(), 2, tiny.data());
    EXPECT_EQ(calc_error, -12126);
}

TEST_F(PackedDecimal, operands_above_the_stack_copies_use_the_heap) {
    // The operands have 599 digits, so k is 599 in the formula below and the square has 1198
    // digits, which fit the 1199 of a 600-byte result.
    const uint32_t n = 300;
    std::string nines(2 * n - 1, '9');
    Bytes a = dec(nines.c_str(), n, 0);
    Bytes p(2 * n);
    decimal_mul(2 * n, p.data(), a.data(), a.data());
    EXPECT_EQ(calc_error, 0);
    // (10^k - 1)^2 = 10^2k - 2*10^k + 1: k-1 nines, an 8, k-1 zeros, a 1.
    const std::string square =
        std::string(2 * n - 2, '9') + "8" + std::string(2 * n - 2, '0') + "1";
    // Turns digit grouping off so that the printed text can be compared with plain runs of digits.
    cc.decimal_format.separator = 0;
    EXPECT_EQ(print(p, 0), square);

    Bytes x = dec(nines.c_str(), n, 0), y = dec("-3", n, 0), sum(n), q(n);
    decimal_add(n, sum.data(), x.data(), y.data());
    EXPECT_EQ(calc_error, 0);
    EXPECT_EQ(print(sum, 0), std::string(2 * n - 2, '9') + "6");
    decimal_div(n, 0, q.data(), 0, x.data(), 0, y.data());
    EXPECT_EQ(calc_error, 0);
    EXPECT_EQ(print(q, 0), "-" + std::string(2 * n - 1, '3'));
}

// Sign digits 0 and 9 are the valid ones, so 0x91 passes while 0x51 fails. 0x2A fails for its low
// nibble.
TEST_F(PackedDecimal, check_refuses_bad_sign_digits_and_nibbles) {
    const Bytes good = {0x91, 0x23}, sign5 = {0x51, 0x23}, nibble_a = {0x01, 0x2A};
    EXPECT_EQ(decimal_check(2, good.data()), 0);
    EXPECT_EQ(decimal_check(2, sign5.data()), -12123);
    EXPECT_EQ(decimal_check(2, nibble_a.data()), -12123);
}

TEST_F(PackedDecimal, shifts_and_normalisation_move_whole_digits) {
    Bytes v = {0x01, 0x23};
    // The left shift moves the 1 into the sign place; the right shift brings it back and puts a 0
    // in front.
    decimal_shl(2, v.data());
    EXPECT_EQ(v, (Bytes{0x12, 0x30}));
    decimal_shr(2, v.data());
    EXPECT_EQ(v, (Bytes{0x01, 0x23}));
    Bytes w = {0x00, 0x05};
    // The 5 moves two digits up, and the result is its count of integer digits: 4 - 2 - 0 - 1 = 1.
    EXPECT_EQ(decimal_norm(2, 0, w.data()), 1);
    EXPECT_EQ(w, (Bytes{0x05, 0x00}));
}

}  // namespace
}  // namespace qx
