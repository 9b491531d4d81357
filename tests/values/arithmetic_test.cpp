// Arithmetic, mathematical functions, bitwise operators and date fields on plain
// value buffers.
#include <cmath>
#include <cstring>
#include <limits>

#include "common/time/date_time.h"
#include "tests/values/value_engine_fixture.h"
#include "values/calc.h"
#include "values/conversion_control.h"

namespace qx::test {
namespace {

// The arguments of make_type_word are the type code, the scale and the length in bytes; the scale
// matters for decimals and money and is 0 elsewhere.
constexpr TypeWord kInt4 = make_type_word(kTypeInt, 0, 4);
constexpr TypeWord kWord4 = make_type_word(kTypeWord, 0, 4);
constexpr TypeWord kReal8 = make_type_word(kTypeReal, 0, 8);

class ArithmeticTest : public ValueEngineTest {};

// Packs the class, the opcode and the operand count into one operator word. The count is fixed at
// 2 here, so tests of one-operand functions build their own word with a count of 1.
OperatorWord math(uint32_t opcode) {
    return make_operator(kClassMath, opcode, 2);
}

// Signed quotients are cut toward zero and the remainder takes the sign of the dividend, so 7 / -2
// is -3 with remainder 1, and -7 rem 2 is -1.
TEST_F(ArithmeticTest, integer_operations_follow_truncated_division) {
    struct Case {
        uint32_t opcode;
        TypeWord type;
        // Rows of the unsigned type give their values as the int32_t with the same bits: -7 stands
        // for 4294967289, whose half is 2147483644, and an expected -1 stands for 4294967295.
        int32_t a, b, expected;
    };
    // The signed rows near the limits still fit: 46340 squared is 2147395600, and -65536 * 32768
    // is exactly the minimum. The minimum divided by -1 is a case of its own: C++ leaves that
    // quotient undefined in 32 bits and x86 traps on it, yet here it must give the minimum again,
    // with remainder 0 and no error.
    const Case cases[] = {
        {kMathDiv, kInt4, 7, -2, -3},
        {kMathRem, kInt4, 7, -2, 1},
        {kMathRem, kInt4, -7, 2, -1},
        {kMathDiv, kWord4, 7, -2, 0},  // 7 / 4294967294
        {kMathRem, kWord4, 7, -2, 7},
        {kMathDiv, kWord4, -7, 2, 2147483644},
        {kMathMul, kInt4, -3, 7, -21},
        // results at the ends of the range
        {kMathAdd, kInt4, 2147483646, 1, 2147483647},
        {kMathAdd, kInt4, std::numeric_limits<int32_t>::min() + 1, -1, std::numeric_limits<int32_t>::min()},
        {kMathSub, kInt4, -1, 2147483647, std::numeric_limits<int32_t>::min()},
        {kMathSub, kInt4, 0, -2147483647, 2147483647},
        {kMathMul, kInt4, -65536, 32768, std::numeric_limits<int32_t>::min()},
        {kMathMul, kInt4, 46340, 46340, 2147395600},
        // unsigned words wrap at 32 bits
        {kMathAdd, kWord4, -1, 1, 0},
        {kMathSub, kWord4, 0, 1, -1},
        {kMathMul, kWord4, 65536, 65536, 0},
        {kMathDiv, kInt4, std::numeric_limits<int32_t>::min(), -1,
         std::numeric_limits<int32_t>::min()},
        {kMathRem, kInt4, std::numeric_limits<int32_t>::min(), -1, 0},
    };
    for (const Case& c : cases) {
        // b_math_calc reports through the shared calc_error and not through a return value, so the
        // variable is cleared to make the check below speak for this row alone.
        calc_error = 0;
        // No row expects 12345, so a result that was never written fails the comparison.
        int32_t r = 12345;
        // The result's type and address come first, then a type and an address for each operand.
        // The three types are the same here, so no conversion between operands is involved.
        b_math_calc(math(c.opcode), c.type, &r, c.type, &c.a, c.type, &c.b);
        EXPECT_EQ(calc_error, 0) << c.opcode << " " << c.a << " " << c.b;
        EXPECT_EQ(r, c.expected) << c.opcode << " " << c.a << " " << c.b;
    }
}

// A signed sum, difference or product beyond its width (32 bits once converted) is an
// error, as SUM's is: the result stays unwritten.
TEST_F(ArithmeticTest, signed_integer_results_beyond_their_width_are_refused) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        uint32_t opcode;
        int32_t a, b;
    };
    // Several rows go just past a limit that the previous test stays within: 46341 squared is
    // 2147488281, which is 4634 too much, and -65536 * 32769 is -2147549184. Subtracting the
    // minimum from 0 would need 2147483648, one more than the maximum.
    const Case cases[] = {
        {kMathAdd, kMax, 1},     {kMathAdd, kMin, -1},     {kMathAdd, kMax, kMax},
        {kMathSub, kMin, 1},     {kMathSub, kMax, -1},     {kMathSub, 0, kMin},
        {kMathMul, 65536, 65536}, {kMathMul, kMin, -1},    {kMathMul, 46341, 46341},
        {kMathMul, kMax, 2},     {kMathMul, -65536, 32769},
    };
    for (const Case& c : cases) {
        calc_error = 0;
        int32_t r = 12345;
        b_math_calc(math(c.opcode), kInt4, &r, kInt4, &c.a, kInt4, &c.b);
        EXPECT_EQ(calc_error, kSizeOverflow) << c.opcode << " " << c.a << " " << c.b;
        // The starting value must survive: a wrapped result beside the error code would also be a
        // failure.
        EXPECT_EQ(r, 12345) << c.opcode << " " << c.a << " " << c.b;
    }
    // Operands and result of a 2-byte type are of that width: only its bytes are written.
    const TypeWord int2 = make_type_word(kTypeInt, 0, 2);
    // The error code is part of the row because refused and accepted results share this table;
    // expected is read only where error is 0.
    struct Narrow {
        uint32_t opcode;
        int16_t a, b;
        int16_t error;
        int16_t expected;
    };
    // The limits are those of 16 bits even though C++ computes such operands as int: 200 * 200 =
    // 40000 is refused, being above 32767, while -128 * 256 = -32768 just fits.
    const Narrow narrow[] = {
        {kMathAdd, 32767, 1, kSizeOverflow, 0}, {kMathSub, -32768, 1, kSizeOverflow, 0},
        {kMathMul, 200, 200, kSizeOverflow, 0}, {kMathSub, -100, 200, 0, -300},
        {kMathMul, -128, 256, 0, -32768},
    };
    for (const Narrow& c : narrow) {
        calc_error = 0;
        // The buffer is twice the width of the result, so the last two bytes show a write that
        // goes too far.
        uint8_t out[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        b_math_calc(math(c.opcode), int2, out, int2, &c.a, int2, &c.b);
        EXPECT_EQ(calc_error, c.error) << c.opcode << " " << c.a << " " << c.b;
        // A refused row must leave the fill in place. Both bytes are 0xA5, so the value read back
        // is 0xA5A5 in either byte order; the cast gives it the signed type used for the
        // comparison.
        const int16_t expected = c.error == 0 ? c.expected : static_cast<int16_t>(0xA5A5);
        EXPECT_EQ(load_value<int16_t>(out), expected) << c.opcode << " " << c.a << " " << c.b;
        EXPECT_EQ(out[2], 0xA5);
        EXPECT_EQ(out[3], 0xA5);
    }
    // Through the entry, as the server and the DAL call it.
    uint8_t null = 0;
    int32_t r = 12345;
    const int32_t a = kMax, b = 1;
    // binary_calc takes a null flag with each operand and an address for the result's flag, and
    // hands the error code back as its return value, so calc_error is not looked at here.
    EXPECT_EQ(binary_calc(math(kMathAdd), kInt4, &null, &r, kInt4, 0, &a, kInt4, 0, &b, nullptr), kSizeOverflow);
    EXPECT_EQ(r, 12345);
}

// The smallest value of a signed width has no negation in that width.
TEST_F(ArithmeticTest, negating_the_smallest_signed_value_is_refused) {
    struct Case {
        uint32_t length;
        int32_t operand;
        int16_t error;
        int32_t expected;
    };
    // Each width holds one more negative value than positive ones: -128 would become 128, but one
    // byte ends at 127. The neighbour -2147483647 negates to the maximum and is accepted.
    const Case cases[] = {
        {4, std::numeric_limits<int32_t>::min(), kSizeOverflow, 0},
        {2, -32768, kSizeOverflow, 0},
        {1, -128, kSizeOverflow, 0},
        {4, -2147483647, 0, 2147483647},
        {2, 32767, 0, -32767},
    };
    for (const Case& c : cases) {
        calc_error = 0;
        const TypeWord t = make_type_word(kTypeInt, 0, c.length);
        uint8_t in[4] = {}, out[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        // Copies just the operand's own width. With the low byte first in memory, these are the
        // low bytes of the int32_t, so -32768 arrives as the 2-byte pattern 0x8000.
        std::memcpy(in, &c.operand, c.length);
        u_math_calc(make_operator(kClassMath, kMathNeg, 1), t, out, t, in);
        EXPECT_EQ(calc_error, c.error) << c.length << " " << c.operand;
        if (c.error != 0) {
            // The whole buffer is checked, so neither the result's bytes nor those after it may
            // change on a refusal.
            for (uint8_t byte : out) EXPECT_EQ(byte, 0xA5) << c.length << " " << c.operand;
            continue;
        }
        // The 1-byte row ends in an error and has left the loop by now, so two widths are enough
        // here.
        int32_t got = c.length == 2 ? load_value<int16_t>(out) : load_value<int32_t>(out);
        EXPECT_EQ(got, c.expected) << c.length << " " << c.operand;
    }
}

// Real operands follow the same rule as integers: a zero divisor gives kDivideByZero and not the
// infinity or NaN that IEEE arithmetic would produce.
TEST_F(ArithmeticTest, division_by_zero_leaves_the_result_unwritten) {
    const int32_t a = 10, zero = 0;
    const double ra = 10.0, rzero = 0.0;
    struct Case {
        uint32_t opcode;
        TypeWord type;
        // Untyped addresses let one table hold both integer and real operands; the type field says
        // how the bytes are to be read.
        const void* a;
        const void* b;
    };
    const Case cases[] = {{kMathDiv, kInt4, &a, &zero},    {kMathRem, kInt4, &a, &zero},
                          {kMathDiv, kWord4, &a, &zero},   {kMathRem, kWord4, &a, &zero},
                          {kMathDiv, kReal8, &ra, &rzero}, {kMathRem, kReal8, &ra, &rzero}};
    for (const Case& c : cases) {
        calc_error = 0;
        // Eight bytes are enough for the widest type in the table. For the 4-byte types the upper
        // half also shows that nothing is written past the result.
        uint8_t r[8];
        std::memset(r, 0xA5, sizeof r);
        b_math_calc(math(c.opcode), c.type, r, c.type, c.a, c.type, c.b);
        EXPECT_EQ(calc_error, kDivideByZero) << c.opcode;
        for (uint8_t byte : r) EXPECT_EQ(byte, 0xA5) << c.opcode;
    }
}

TEST_F(ArithmeticTest, real_remainder_and_power_cases) {
    struct Case {
        uint32_t opcode;
        double a, b, expected;
    };
    // The remainder keeps the sign of the dividend, as with integers, so -10 rem 3 is -1. Zero to
    // the power of zero is 1, and a negative base is accepted while the exponent is a whole
    // number: -2 to the power of 3 is -8.
    const Case cases[] = {
        {kMathRem, 10.0, 3.0, 1.0},
        {kMathRem, -10.0, 3.0, -1.0},
        {kMathPower, 0, 0, 1},
        {kMathPower, -2, 3, -8},
        {kMathPower, 2, -2, 0.25},
        {kMathPower, 0, 5, 0},
        {kMathPower, 2, 0.5, std::sqrt(2.0)},
        {kMathPower, -3, 2, 9},
        {kMathPower, 10, 22, 1e22},
    };
    for (const Case& c : cases) {
        double r = 0;
        b_math_calc(math(c.opcode), kReal8, &r, kReal8, &c.a, kReal8, &c.b);
        // This comparison allows a few units in the last place, which the square root of 2 and
        // 1e22 may need when they are reached through a general power function.
        EXPECT_DOUBLE_EQ(r, c.expected) << c.opcode << " " << c.a << " " << c.b;
    }
    // One third has no exact binary form, so the exponent is not the reciprocal of 3 and a
    // negative base has no real result. The answer must be NaN, not the cube root -2.
    const double base = -8, third = 1.0 / 3;
    double r = 0;
    math_power(kReal8, &r, &base, &third);
    EXPECT_TRUE(std::isnan(r));
}

TEST_F(ArithmeticTest, real_functions_agree_with_the_c_library) {
    struct Case {
        uint32_t opcode;
        // A lambda without captures converts to this plain pointer, and its double parameter
        // settles which overload of the library function is called.
        double (*reference)(double);
    };
    const Case cases[] = {
        {kMathCeil, [](double x) { return std::ceil(x); }},
        {kMathFloor, [](double x) { return std::floor(x); }},
        {kMathCos, [](double x) { return std::cos(x); }},
        {kMathSin, [](double x) { return std::sin(x); }},
        {kMathTan, [](double x) { return std::tan(x); }},
        {kMathCosh, [](double x) { return std::cosh(x); }},
        {kMathSinh, [](double x) { return std::sinh(x); }},
        {kMathTanh, [](double x) { return std::tanh(x); }},
        {kMathExp, [](double x) { return std::exp(x); }},
        {kMathLn, [](double x) { return std::log(x); }},
        {kMathLog10, [](double x) { return std::log10(x); }},
        {kMathSqrt, [](double x) { return std::sqrt(x); }},
        {kMathAcos, [](double x) { return std::acos(x); }},
        {kMathAsin, [](double x) { return std::asin(x); }},
        {kMathAtan, [](double x) { return std::atan(x); }},
    };
    // These values lie between -1 and 1, so the arc sine and arc cosine are defined for them.
    const double inputs[] = {-0.9, -0.25, 1e-9, 0.5, 0.99};
    // The largest value, 700, keeps the exponential and the hyperbolic functions finite: exp(700)
    // is about 1e304, while a double overflows from about 709.8.
    const double wide[] = {-20.5, -3.2, 2.5, 7.75, 700.0};
    for (const Case& c : cases) {
        const bool bounded = c.opcode == kMathAcos || c.opcode == kMathAsin;
        const bool positive =
            c.opcode == kMathLn || c.opcode == kMathLog10 || c.opcode == kMathSqrt;
        for (const double* set : {inputs, wide}) {
            // Outside -1 to 1 both functions give NaN, which would fail any nearness check; that
            // case is tested separately after the loop.
            if (bounded && set == wide) continue;
            for (int i = 0; i < 5; ++i) {
                // Logarithms and the square root have no real value for negative input, so the
                // sign is dropped and -20.5 is tested as 20.5.
                const double x = positive ? std::fabs(set[i]) : set[i];
                // Leaves out -20.5 and 700, so the tangent is compared at -3.2, 2.5 and 7.75 from
                // the wide set.
                if (c.opcode == kMathTan && std::fabs(x) > 10) continue;
                double r = 0;
                u_math_calc(make_operator(kClassMath, c.opcode, 1), kReal8, &r, kReal8, &x);
                const double expected = c.reference(x);
                // The tolerance grows with the expected value and comes to about two rounding
                // steps of a double. The added 1e-300 keeps it above zero where the expected value
                // is 0, as for the floor of 0.5.
                EXPECT_NEAR(r, expected, std::fabs(expected) * 4e-16 + 1e-300)
                    << "opcode " << c.opcode << " x " << x;
            }
        }
    }
    // An argument outside the domain shows up as a NaN result.
    for (uint32_t opcode : {kMathAcos, kMathAsin}) {
        const double x = 1.5;
        double r = 0;
        u_math_calc(make_operator(kClassMath, opcode, 1), kReal8, &r, kReal8, &x);
        EXPECT_TRUE(std::isnan(r)) << opcode;
    }
    const double y = -1, x = -1;
    double r = 0;
    // The ordinate comes before the abscissa, as in the C library. With both at -1 the signs
    // matter: the angle lies in the third quadrant, at -3/4 pi, and not at the pi/4 that their
    // quotient alone would suggest.
    math_atan2(kReal8, &r, &y, &x);
    EXPECT_DOUBLE_EQ(r, std::atan2(-1.0, -1.0));
}

TEST_F(ArithmeticTest, one_operand_integer_functions_work_in_their_width) {
    struct Case {
        uint32_t opcode, code, length;
        int32_t operand, expected;
    };
    // Unsigned negation wraps, so 1 in one byte becomes 255. The absolute value of -128 in one
    // byte stays -128 without an error, although negating the same value is refused. The last row
    // reads -5 as the unsigned 4294967291, so its sign is 1.
    const Case cases[] = {
        {kMathNeg, kTypeInt, 2, 5, -5},         {kMathNeg, kTypeWord, 1, 1, 255},
        {kMathAbs, kTypeInt, 1, -128, -128},    {kMathAbs, kTypeInt, 4, -9, 9},
        {kMathAbs, kTypeWord, 2, 65535, 65535}, {kMathSign, kTypeInt, 2, -300, -1},
        {kMathSign, kTypeInt, 4, 0, 0},         {kMathSign, kTypeWord, 4, -5, 1},
    };
    for (const Case& c : cases) {
        calc_error = 0;
        const TypeWord t = make_type_word(c.code, 0, c.length);
        uint8_t in[4] = {}, out[4] = {};
        std::memcpy(in, &c.operand, c.length);
        u_math_calc(make_operator(kClassMath, c.opcode, 1), t, out, t, in);
        int32_t got = 0;
        // A one-byte result has to be widened by its own type: the byte 0x80 means -128 for a
        // signed type and 128 for an unsigned one.
        if (c.length == 1) got = c.code == kTypeInt ? int8_t(out[0]) : out[0];
        if (c.length == 2)
            got = c.code == kTypeInt ? load_value<int16_t>(out) : load_value<uint16_t>(out);
        if (c.length == 4) got = load_value<int32_t>(out);
        EXPECT_EQ(calc_error, 0);
        EXPECT_EQ(got, c.expected) << c.opcode << " " << c.operand;
    }
    // A three-byte integer has a known type code but no matching width, while the boolean fails by
    // its code; both must give the same error.
    const TypeWord odd = make_type_word(kTypeInt, 0, 3),
                   boolean = make_type_word(kTypeBoolean, 0, 1);
    for (TypeWord t : {odd, boolean}) {
        calc_error = 0;
        uint8_t in[4] = {}, out[4] = {};
        math_neg(t, out, in);
        EXPECT_EQ(calc_error, kIllegalTypeInCalculation);
    }
    // The 4-byte real is computed in its own width. 2.5 is exact in binary, so plain equality is
    // enough.
    const float f = -2.5f;
    float fr = 0;
    math_abs(make_type_word(kTypeReal, 0, 4), &fr, &f);
    EXPECT_EQ(fr, 2.5f);
}

TEST_F(ArithmeticTest, undefined_math_opcodes_are_refused) {
    // Operand and result are ordinary reals, so nothing but the opcode can cause the refusal. The
    // list is written as bare numbers because these values have no function behind them.
    for (uint32_t opcode : {0u, 20u, 29u, 30u, 31u}) {
        calc_error = 0;
        double x = 1, r = 0;
        u_math_calc(make_operator(kClassMath, opcode, 1), kReal8, &r, kReal8, &x);
        EXPECT_EQ(calc_error, kCalcNotImplemented) << opcode;
    }
    // The two-operand dispatcher is checked separately, since it selects by opcode on its own; 20
    // is refused by both.
    for (uint32_t opcode : {6u, 7u, 20u}) {
        calc_error = 0;
        double x = 1, r = 0;
        b_math_calc(math(opcode), kReal8, &r, kReal8, &x, kReal8, &x);
        EXPECT_EQ(calc_error, kCalcNotImplemented) << opcode;
    }
}

TEST_F(ArithmeticTest, decimal_round_trunc_and_sign) {
    struct Case {
        uint32_t opcode;
        const char* operand;
        // n and scale give the operand's length in bytes and its scale, rn and rscale those of the
        // result. p is the digit position: positive counts places after the point, negative counts
        // places before it.
        uint32_t n, scale;
        int32_t p;
        uint32_t rn, rscale;
        const char* expected;
    };
    // The results match adding half a unit at position p and then going down to the next multiple.
    // For p = 1, 2.25 + 0.05 gives 2.3, but -2.25 + 0.05 gives -2.2. Truncation goes down as well,
    // so -15 at p = -1 becomes -20. With p = 5 there is nothing to round, and fitting 2.345 into
    // scale 2 cuts it to 2.34.
    const Case cases[] = {
        {kMathRound, "2.345", 3, 3, 2, 3, 2, "2.35"},
        {kMathRound, "2.25", 3, 2, 1, 3, 1, "2.3"},
        {kMathRound, "-2.25", 3, 2, 1, 3, 1, "-2.2"},
        {kMathRound, "1250", 3, 0, -2, 3, 0, "1300"},
        {kMathRound, "2.345", 3, 3, 5, 3, 2, "2.34"},  // p beyond the result scale
        {kMathTrunc, "1234.5", 3, 1, -2, 3, 0, "1200"},
        {kMathTrunc, "-15", 2, 0, -1, 2, 0, "-20"},
        {kMathTrunc, "9.876", 3, 3, 1, 3, 1, "9.8"},
    };
    for (const Case& c : cases) {
        calc_error = 0;
        auto operand = dec(c.operand, c.n, c.scale);
        // The fill differs from a finished decimal, so bytes the call fails to write show up when
        // the whole buffer is compared.
        std::vector<uint8_t> r(c.rn, 0xEE);
        // The position travels as the second operand with its own integer type, while result and
        // operand may differ in scale.
        b_math_calc(math(c.opcode), make_type_word(kTypeDecimal, c.rscale, c.rn), r.data(),
                    make_type_word(kTypeDecimal, c.scale, c.n), operand.data(), kInt4, &c.p);
        EXPECT_EQ(calc_error, 0) << c.operand;
        EXPECT_EQ(r, dec(c.expected, c.rn, c.rscale)) << c.operand << " p " << c.p;
    }
    for (const char* text : {"-3.5", "0", "0.01"}) {
        calc_error = 0;
        auto operand = dec(text, 3, 2);
        std::vector<uint8_t> r(3);
        // One type word serves operand and result, so the sign comes back as a decimal of scale 2
        // and not as an integer.
        math_sign(make_type_word(kTypeDecimal, 2, 3), r.data(), operand.data());
        EXPECT_EQ(calc_error, 0);
        // A leading minus means -1, and a text that ends after its first character is the lone
        // "0". Everything else is positive, including "0.01", which also starts with a zero.
        const char* expected = text[0] == '-' ? "-1" : text[1] == '\0' ? "0" : "1";
        EXPECT_EQ(r, dec(expected, 3, 2)) << text;
    }
}

// At 300 bytes the operand is a hundred times as long as the 3-byte decimals above, yet it must
// round the same way: -2.25 at position 1 gives -2.2.
TEST_F(ArithmeticTest, round_of_a_wide_operand_uses_a_heap_copy) {
    const uint32_t n = 300;
    auto operand = dec("-2.25", n, 2);
    const int32_t p = 1;
    std::vector<uint8_t> r(n);
    math_round(make_type_word(kTypeDecimal, 1, n), r.data(), make_type_word(kTypeDecimal, 2, n),
               operand.data(), &p);
    EXPECT_EQ(calc_error, 0);
    EXPECT_EQ(print(r, 1), "-2.2");
}

// Subtracting two dates gives a count of days and subtracting two timestamps a count of seconds,
// both as a 4-byte integer rather than as a date type.
TEST_F(ArithmeticTest, dates_and_times_add_and_subtract) {
    // 2024 is a leap year, so 29 February lies between these dates and the difference is 2; in a
    // common year it would be 1.
    const Date d1{2024, 3, 1}, d0{2024, 2, 28};
    int32_t days = 0;
    math_sub(make_type_word(kTypeDate, 0, 4), &days, &d1, &d0);
    EXPECT_EQ(days, 2);
    // One day and ten seconds apart: 86400 + 10 = 86410.
    const DateTime t1{{2024, 1, 2}, {0, 0, 10, 0}}, t0{{2024, 1, 1}, {0, 0, 0, 0}};
    int32_t seconds = 0;
    math_sub(make_type_word(kTypeDatetime, 0, 8), &seconds, &t1, &t0);
    EXPECT_EQ(seconds, 86410);
    const int32_t one = 1;
    Date next{};
    // Date and integer have different types, so this form of the call takes a type for each
    // operand. One day after 28 February 2024 must stay in February.
    math_add(make_type_word(kTypeDate, 0, 4), &next, make_type_word(kTypeDate, 0, 4), &d0, kInt4,
             &one);
    EXPECT_EQ(next.year, 2024);
    EXPECT_EQ(next.month, 2);
    EXPECT_EQ(next.day, 29);
    const uint8_t b = 1;
    int32_t r = 0;
    calc_error = 0;
    // Subtraction has no meaning for booleans, and the refusal comes from the type even though
    // both operands are valid values.
    math_sub(make_type_word(kTypeBoolean, 0, 1), &r, &b, &b);
    EXPECT_EQ(calc_error, kIllegalTypeInCalculation);
}

TEST_F(ArithmeticTest, date_fields_of_each_kind) {
    const Time time{13, 45, 30, 99};
    const Date date{2023, 11, 5};
    const DateTime stamp{{1999, 12, 31}, {23, 59, 58, 0}};
    struct Case {
        uint32_t opcode;
        TypeWord type;
        const void* value;
        int32_t expected;
    };
    const TypeWord tt = make_type_word(kTypeTime, 0, 4), td = make_type_word(kTypeDate, 0, 4),
                   ts = make_type_word(kTypeDatetime, 0, 8);
    // A field that the type does not carry reads as 0 without an error, as the year of a time or
    // the second of a date does. A timestamp supplies fields from both its halves.
    const Case cases[] = {
        {kFieldYear, tt, &time, 0},   {kFieldHour, tt, &time, 13},    {kFieldSecond, tt, &time, 30},
        {kFieldSecond, td, &date, 0}, {kFieldMonth, td, &date, 11},   {kFieldYear, td, &date, 2023},
        {kFieldDay, ts, &stamp, 31},  {kFieldMinute, ts, &stamp, 59},
    };
    for (const Case& c : cases) {
        calc_error = 0;
        // Starting from -1 separates a field that was set to 0 from a result that was never
        // written.
        int32_t r = -1;
        u_date_calc(make_operator(kClassDateField, c.opcode, 1), kInt4, &r, c.type, c.value);
        EXPECT_EQ(calc_error, 0);
        EXPECT_EQ(r, c.expected) << c.opcode;
    }
    const uint8_t boolean = 1;
    int32_t r = -1;
    // A type without any date or time part is refused, unlike a time that merely lacks a year.
    u_date_calc(make_operator(kClassDateField, kFieldYear, 1), kInt4, &r,
                make_type_word(kTypeBoolean, 0, 1), &boolean);
    EXPECT_EQ(calc_error, kCalcNotImplemented);
    calc_error = 0;
    r = -1;
    // The date is valid here, so the undefined opcode 7 is what gets refused, and the result keeps
    // its -1.
    u_date_calc(make_operator(kClassDateField, 7, 1), kInt4, &r, td, &date);
    EXPECT_EQ(calc_error, kCalcNotImplemented);
    EXPECT_EQ(r, -1);
}

TEST_F(ArithmeticTest, bitwise_operators_use_the_result_width) {
    const TypeWord s2 = make_type_word(kTypeInt, 0, 2);
    const uint16_t a = 0x0F0F, b = 0x00FF;
    struct Case {
        uint32_t opcode;
        uint16_t expected;
    };
    // One type word governs result and operands. For 0x0F0F and 0x00FF the common bits are 0x000F,
    // the combined bits 0x0FFF and the differing bits 0x0FF0.
    for (const Case& c : {Case{kBitAnd, 0x000F}, Case{kBitOr, 0x0FFF}, Case{kBitXor, 0x0FF0}}) {
        uint8_t r[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        b_bitwize_calc(make_operator(kClassBitwise, c.opcode, 2), s2, r, &a, &b);
        EXPECT_EQ(load_value<uint16_t>(r), c.expected);
        EXPECT_EQ(r[2], 0xEE);  // nothing beyond the width
    }
    uint16_t r = 0;
    bitwize_not(s2, &r, &a);
    EXPECT_EQ(r, 0xF0F0);
    // Opcode 4 has no two-operand operator. The type is a good one, so the error concerns the
    // opcode.
    b_bitwize_calc(make_operator(kClassBitwise, 4, 2), s2, &r, &a, &b);
    EXPECT_EQ(calc_error, kCalcNotImplemented);
    calc_error = 0;
    double real = 0;
    // Bits of a real are not combined: the type is rejected although the opcode is defined.
    b_bitwize_calc(make_operator(kClassBitwise, kBitAnd, 2), kReal8, &real, &a, &b);
    EXPECT_EQ(calc_error, kIllegalTypeInCalculation);
    calc_error = 0;
    // Eight-byte integers are refused too. The double serves merely as a buffer of the right size.
    bitwize_not(make_type_word(kTypeInt, 0, 8), &real, &a);
    EXPECT_EQ(calc_error, kIllegalTypeInCalculation);
}

// Builds a two-byte character count followed by the text. The matching type length is capacity +
// 2, such as 12 for a capacity of 10. The text must not be longer than the capacity, or the copy
// would run past the buffer.
std::vector<uint8_t> varchar(const std::string& text, uint32_t capacity) {
    std::vector<uint8_t> v(capacity + 2, 0);
    store_value<uint16_t>(v.data(), static_cast<uint16_t>(text.size()));
    std::memcpy(v.data() + 2, text.data(), text.size());
    return v;
}

TEST_F(ArithmeticTest, text_concatenation_cuts_and_overflows) {
    auto a = varchar("abc", 10), b = varchar("defgh", 10);
    const TypeWord t10 = make_type_word(kTypeVarchar, 0, 12);
    // Eight bytes leave room for six characters after the count, so the eight joined characters
    // are cut to "abcdef". The code kValueTruncated is a warning here: the shortened text is still
    // written.
    std::vector<uint8_t> r(8, 0);
    math_add(make_type_word(kTypeVarchar, 0, 8), r.data(), t10, a.data(), t10, b.data());
    EXPECT_EQ(calc_error, kValueTruncated);
    EXPECT_EQ(load_value<uint16_t>(r.data()), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data() + 2), 6), "abcdef");

    calc_error = 0;
    // Together the operands have 80000 characters, more than the 65535 a two-byte count can
    // express and more than the result has room for. This gives kSizeOverflow instead of the
    // truncation warning above.
    auto big = varchar(std::string(40000, 'x'), 40000);
    const TypeWord tb = make_type_word(kTypeVarchar, 0, 40002);
    std::vector<uint8_t> r2(70000, 0);
    math_add(make_type_word(kTypeVarchar, 0, 70000), r2.data(), tb, big.data(), tb, big.data());
    EXPECT_EQ(calc_error, kSizeOverflow);

    calc_error = 0;
    // A CHAR operand has no count in front; its length of 3 comes from the type word alone.
    const char c1[3] = {'a', 'b', 'c'};
    std::vector<uint8_t> r3(10, 0);
    math_add(make_type_word(kTypeVarchar, 0, 10), r3.data(), make_type_word(kTypeChar, 0, 3), c1,
             t10, b.data());
    EXPECT_EQ(calc_error, 0);
    EXPECT_EQ(load_value<uint16_t>(r3.data()), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r3.data() + 2), 8), "abcdefgh");

    calc_error = 0;
    // A zero unit ends Unicode text early, so the first operand contributes one unit and the
    // second, which fills its type, contributes two.
    const uint16_t u1[2] = {'a', 0}, u2[2] = {'b', 'c'};
    uint16_t ur[5];
    // The nonzero fill makes sure that the zero after the three units was written by the call.
    std::memset(ur, 0xFF, sizeof ur);
    const TypeWord t_u2 = make_type_word(kTypeUnicode, 0, 4);
    math_add(make_type_word(kTypeUnicode, 0, 10), ur, t_u2, u1, t_u2, u2);
    EXPECT_EQ(calc_error, 0);
    EXPECT_EQ(ur[0], 'a');
    EXPECT_EQ(ur[1], 'b');
    EXPECT_EQ(ur[2], 'c');
    EXPECT_EQ(ur[3], 0);
    // Six bytes would hold the three units but no closing zero. Unlike VARCHAR, the Unicode result
    // is refused and not cut.
    math_add(make_type_word(kTypeUnicode, 0, 6), ur, t_u2, u1, t_u2, u2);
    EXPECT_EQ(calc_error, kSizeOverflow);
}

// Copies the first byte of each operand, so the test can see that both were passed and in which
// order. The returned value carries 12106 in its low 16 bits and 5 in its high ones.
int32_t recorded_concat(void* dest, const void* first, const void* second, int32_t*) {
    std::memcpy(dest, first, 1);
    std::memcpy(static_cast<uint8_t*>(dest) + 1, second, 1);
    return 0x00050000 | 12106;
}

TEST_F(ArithmeticTest, blob_concatenation_goes_through_the_callback) {
    uint8_t a[64] = {1}, b[64] = {2}, r[64] = {};
    const TypeWord blob = make_type_word(kTypeLongchar, 0, 64);
    // With no callback installed, the blob type is refused like any other type that cannot be
    // added.
    math_add(blob, r, blob, a, blob, b);
    EXPECT_EQ(calc_error, kIllegalTypeInCalculation);
    calc_error = 0;
    cc.blob_concat = recorded_concat;
    math_add(blob, r, blob, a, blob, b);
    // The low half of the callback's return value alone reaches calc_error; the 5 in the high half
    // is dropped.
    EXPECT_EQ(calc_error, 12106);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 2);
}

}  // namespace
}  // namespace qx::test
