/*
 * Pins down how text turns into integers and reals and back, and how fields are padded and joined.
 * The converters take a length by pointer: on entry it holds the room or size wanted, and it is 0
 * after the failures where it is checked, so the tests set it again before each call. They return
 * a code, 0 for success, while a2i, real_to_int and the joining functions return the result itself
 * and report trouble through the shared calc_error.
 */
#include "values/text_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/values/value_engine_fixture.h"

namespace qx {
namespace {

class TextNumber : public test::ValueEngineTest {};

uint32_t len(const char* s) {
    return static_cast<uint32_t>(std::strlen(s));
}

// A positive result counts the characters up to the end of the number, leading blanks included and
// trailing ones not: " -7 " gives 3 for type 13. 0 means the text is no number of that type. Type
// 13 stops at the point, so "12.5" gives 2, while ".5" has no digit before it and gives 0. A NUL
// ends the text even inside the given size, so "42\0junk" gives 2.
TEST_F(TextNumber, number_check_measures_by_type) {
    struct Case {
        uint32_t type;
        std::string text;
        uint32_t expected;
    } cases[] = {
        {13, "12.5", 2},   {13, "12E3", 0},
        {12, " -7 ", 0},   {13, " -7 ", 3},
        {14, ".5", 2},     {13, ".5", 0},
        {14, "1.5e-3", 6}, {16, "1,5", 3},
        {16, "1e5", 0},    {13, "   ", 0},
        {13, "-", 0},      {13, "7 x", 0},
        {14, "+", 0},      {13, std::string("42\0junk", 7), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_number(c.type, static_cast<uint32_t>(c.text.size()), c.text.data()),
                  c.expected)
            << c.type << " '" << c.text << "'";
}

// The range check is made against 32 bits whatever the target size. 2147483648 fails with -413 and
// -2147483649 with -10026, but 300 into one byte succeeds and keeps the low byte, 300 - 256 = 44.
// A fraction is cut off, not rounded: "12.9" gives 12.
TEST_F(TextNumber, text_to_integer_checks_the_range_and_truncates_small_sizes) {
    struct Case {
        const char* text;
        uint32_t size;
        int16_t code;
        int64_t value;
    } cases[] = {
        {"2147483648", 4, -413, 0},
        {"-2147483649", 4, -10026, 0},
        {"-2147483648", 4, 0, INT32_MIN},
        {"300", 1, 0, 44},
        {"12.9", 4, 0, 12},
        {"abc", 4, -103, 0},
        {"5", 3, -12130, 0},
        {"-1", 2, 0, 0xFFFF},
        {"99999999999999999999", 4, -413, 0},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {};
        // The call overwrites the size it is given, so it works on a copy and c.size stays usable
        // for choosing the load below.
        uint32_t size = c.size;
        EXPECT_EQ(ascii_to_int(&size, 0, out, len(c.text), 0, c.text), c.code) << c.text;
        if (c.code != 0) {
            EXPECT_EQ(size, 0u) << c.text;
            continue;
        }
        // One and two byte results are read back unsigned, which is why "-1" in two bytes is
        // expected as 0xFFFF. Only the four byte result keeps its sign.
        int64_t got = c.size == 1   ? out[0]
                      : c.size == 2 ? load_value<uint16_t>(out)
                                    : load_value<int32_t>(out);
        EXPECT_EQ(got, c.value) << c.text;
    }
    // 0 is also a valid result, so a caller of a2i has to look at calc_error to tell a failure
    // from the number 0. The good call below sets it back from -103 to 0.
    EXPECT_EQ(a2i(3, "abc"), 0);
    EXPECT_EQ(calc_error, -103);
    EXPECT_EQ(a2i(4, " -42"), -42);
    EXPECT_EQ(calc_error, 0);
}

// Too little room is refused as a whole with -413 and length 0; no shortened number is reported.
TEST_F(TextNumber, integers_print_within_the_capacity) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    const uint8_t byte = 255;
    uint32_t length = 2;
    EXPECT_EQ(word_to_ascii(&length, 0, buffer, 1, 0, &byte), -413);
    EXPECT_EQ(length, 0u);
    length = 3;
    EXPECT_EQ(word_to_ascii(&length, 0, buffer, 1, 0, &byte), 0);
    // Three characters fill the capacity of 3 exactly and no NUL is added, so the 'x' behind them
    // must survive.
    EXPECT_EQ(std::string(buffer, 4), "255x");
    const int32_t smallest = INT32_MIN;
    length = sizeof buffer;
    EXPECT_EQ(int_to_ascii(&length, 0, buffer, 4, 0, &smallest), 0);
    EXPECT_STREQ(buffer, "-2147483648");
    const int16_t minus_one = -1;
    length = 0;
    EXPECT_EQ(int_to_ascii(&length, 0, buffer, 2, 0, &minus_one), -413);
    length = sizeof buffer;
    EXPECT_EQ(int_to_ascii(&length, 0, buffer, 2, 0, &minus_one), 0);
    // The buffer still held "-2147483648", so this passes only if a new NUL is written behind the
    // two characters when there is room.
    EXPECT_STREQ(buffer, "-1");
    length = sizeof buffer;
    EXPECT_EQ(int_to_ascii(&length, 0, buffer, 3, 0, &smallest), -12130);
}

// Trailing zeros of the mantissa are dropped but the point stays, so 100.0 prints as "1.E+02".
// Infinities and NaN print some text with return code 0 and leave their own code in calc_error.
TEST_F(TextNumber, reals_print_without_mantissa_zeros) {
    auto print = [](uint32_t size, double value, uint32_t capacity, int16_t* code) {
        char buffer[32];
        const float single = static_cast<float>(value);
        // Holds the capacity going in and the printed length coming out. A failure leaves 0, so
        // the lambda then returns an empty string.
        uint32_t length = capacity;
        *code = real_to_ascii(&length, 0, buffer, size, 0,
                              size == 4 ? static_cast<const void*>(&single) : &value);
        return std::string(buffer, length);
    };
    struct Case {
        uint32_t size;
        double value;
        const char* text;
    } cases[] = {
        {8, 100.0, "1.E+02"}, {8, 1.5, "1.5E+00"}, {4, -0.25, "-2.5E-01"}, {8, 0.0, "0.E+00"}};
    int16_t code = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(print(c.size, c.value, 32, &code), c.text);
        EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(print(8, 100.0, 3, &code), "");
    EXPECT_EQ(code, -413);
    EXPECT_EQ(print(6, 1.0, 32, &code), "");
    EXPECT_EQ(code, -12138);

    struct Special {
        double value;
        int16_t code;
    } specials[] = {{INFINITY, -12133}, {-INFINITY, -12132}, {NAN, -12134}, {-NAN, -12134}};
    for (const Special& s : specials) {
        // Cleared for each value because -NAN expects the same code as NAN before it, and a
        // leftover would hide a missing report.
        calc_error = 0;
        EXPECT_FALSE(print(8, s.value, 32, &code).empty());
        EXPECT_EQ(code, 0);
        EXPECT_EQ(calc_error, s.code);
    }
}

TEST_F(TextNumber, text_to_real_and_real_to_int_check_ranges) {
    double d = 0;
    uint32_t size = 8;
    EXPECT_EQ(ascii_to_real(&size, 0, &d, 7, 0, " 1.5e3 "), 0);
    EXPECT_EQ(d, 1500.0);
    float f = 0;
    size = 4;
    EXPECT_EQ(ascii_to_real(&size, 0, &f, 4, 0, "2,25"), 0);
    EXPECT_EQ(f, 2.25f);
    size = 8;
    EXPECT_EQ(ascii_to_real(&size, 0, &d, 6, 0, "1e999 "), -413);
    // 1e300 fits a double but not a float, so the target size decides the range that is checked.
    size = 4;
    EXPECT_EQ(ascii_to_real(&size, 0, &f, 5, 0, "1e300"), -413);
    size = 8;
    EXPECT_EQ(ascii_to_real(&size, 0, &d, 3, 0, "x.5"), -12138);
    size = 2;
    EXPECT_EQ(ascii_to_real(&size, 0, &d, 1, 0, "1"), -12138);

    // Truncates towards zero. Values outside 32 bits give 0 with the sign of the excess in the
    // code: -413 above, -10026 below, and -413 for NaN.
    EXPECT_EQ(real_to_int(-7.9), -7);
    EXPECT_EQ(real_to_int(3e9), 0);
    EXPECT_EQ(calc_error, -413);
    EXPECT_EQ(real_to_int(-3e9), 0);
    EXPECT_EQ(calc_error, -10026);
    calc_error = 0;
    EXPECT_EQ(real_to_int(NAN), 0);
    EXPECT_EQ(calc_error, -413);
}

TEST_F(TextNumber, justification_follows_the_selectors) {
    char field[6] = "42   ";
    cc.number_justification = 0;
    cc.pad_character = '*';
    justify_and_pad(13, 5, 2, field);
    EXPECT_EQ(std::string(field, 5), "***42");
    char left[6] = "ab   ";
    cc.pad_character = ' ';
    justify_and_pad(6, 5, 2, left);  // text justification is 1 (left) by default
    // With left justification the unused tail becomes NULs here, although the pad character is a
    // blank.
    EXPECT_EQ(std::string(left, 5), std::string("ab\0\0\0", 5));
    char full[4] = "abc";
    justify_and_pad(6, 3, 3, full);
    EXPECT_STREQ(full, "abc");
}

TEST_F(TextNumber, char_padding_round_trips) {
    char field[6] = {'a', ' ', 'b', ' ', '\0', ' '};
    // The trailing run may mix blanks and NULs; the blank between a and b is kept. The result is
    // the last character that remains. The way back turns the NULs into blanks, including the one
    // that was a NUL from the start.
    EXPECT_EQ(trailing_space_to_zero(6, field), 'b');
    EXPECT_EQ(std::string(field, 6), std::string("a b\0\0\0", 6));
    trailing_zero_to_space(6, field);
    EXPECT_EQ(std::string(field, 6), "a b   ");
}

// NULs at the end of the first operand come out as blanks, keeping its declared width of 4. A
// short destination cuts the text and leaves the positive code 12106, while a sum of 70000
// characters is refused with 0 and -12126 even though the destination has that much room.
TEST_F(TextNumber, concatenation_keeps_char_blanks_and_reports_limits) {
    char out[16];
    const char first[4] = {'a', 'b', '\0', '\0'};
    EXPECT_EQ(ascii_add(sizeof out, out, 4, first, 2, "cd"), 6u);
    EXPECT_EQ(std::string(out, 6), "ab  cd");
    EXPECT_EQ(ascii_add(5, out, 4, first, 2, "cd"), 5u);
    EXPECT_EQ(calc_error, 12106);
    EXPECT_EQ(std::string(out, 5), "ab  c");
    static char big[70000];
    EXPECT_EQ(ascii_add(sizeof big, big, 40000, big, 30000, big), 0u);
    EXPECT_EQ(calc_error, -12126);

    // The last ascii_add left -12126, the very code expected from binary_add below. Unlike
    // ascii_add, binary_add does not cut: 4 bytes into 3 give 0.
    calc_error = 0;
    uint8_t bytes[4];
    const uint8_t a[2] = {1, 2}, b[2] = {3, 4};
    EXPECT_EQ(binary_add(4, bytes, 2, a, 2, b), 4u);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(binary_add(3, bytes, 2, a, 2, b), 0u);
    EXPECT_EQ(calc_error, -12126);
}

}  // namespace
}  // namespace qx
