/*
 * Checks type words, which pack a code, a scale and a length into one value, and their mapping to
 * and from numbered client types. A result of 0 from either mapping means there is no counterpart.
 * The later tests cover the printed width of a type and the completion of result types whose
 * length was left open; the expected widths of the second follow from the first. Failures there
 * are reported through the shared calc_error.
 */
#include "values/type_word.h"

#include <gtest/gtest.h>

#include "tests/values/value_engine_fixture.h"

namespace qx {
namespace {

class TypeWords : public test::ValueEngineTest {};

TEST_F(TypeWords, client_numbers_map_both_ways) {
    for (int32_t n = 1; n <= 27; ++n) {
        // 18 works in one direction only: the generic type maps to it, but it is refused as input,
        // as checked after the loop.
        if (n == 18) continue;
        const TypeWord t = cl1_to_internal_type(n, 6, 2);
        ASSERT_NE(t, 0u) << n;
        EXPECT_EQ(internal_to_cl1_type(t), n) << n;
    }
    EXPECT_EQ(internal_to_cl1_type(make_type_word(kTypeGeneric, 0, 0)), 18);
    EXPECT_EQ(cl1_to_internal_type(18, 4, 0), 0u);
    EXPECT_EQ(cl1_to_internal_type(0, 4, 0), 0u);
    EXPECT_EQ(cl1_to_internal_type(28, 4, 0), 0u);
}

// Length 0 is accepted for some codes and has its own number, such as 27 for kTypeInt, while
// lengths outside the list give 0. The mapping is not one to one: a kTypeWord of length 0 and a
// kTypeInt of length 4 both give 3.
TEST_F(TypeWords, integer_and_real_lengths_outside_the_list_have_no_client_number) {
    struct Case {
        uint32_t code, length;
        int32_t number;
    } cases[] = {
        {kTypeWord, 0, 3}, {kTypeWord, 3, 0},      {kTypeWord, 8, 0}, {kTypeInt, 0, 27},
        {kTypeInt, 3, 0},  {kTypeInt, 4, 3},       {kTypeReal, 0, 0}, {kTypeReal, 10, 23},
        {kTypeReal, 5, 0}, {kTypeInt, 0xFFFFF, 0}, {17, 4, 0},        {25, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(internal_to_cl1_type(make_type_word(c.code, 0, c.length)), c.number)
            << c.code << "/" << c.length;
}

TEST_F(TypeWords, client_lengths_and_scales_are_checked) {
    const TypeWord d = cl1_to_internal_type(10, 6, 2);
    EXPECT_EQ(type_code(d), kTypeDecimal);
    // Six digits are stored in 3 bytes, and internal_type_cl1_size turns those back into 6.
    EXPECT_EQ(type_length(d), 3u);
    EXPECT_EQ(type_scale(d), 2u);
    EXPECT_EQ(internal_type_cl1_size(d), 6);
    EXPECT_EQ(cl1_to_internal_type(10, 6, 61), 0u);
    EXPECT_EQ(cl1_to_internal_type(11, 0, 2), 0u);
    // Two is added to the client length, 0xFFFF + 2 = 0x10001, and taken off again on the way
    // back, as 12 to 10 shows below. The limit applies to the client length, so 0x10000 is
    // refused.
    EXPECT_EQ(type_length(cl1_to_internal_type(12, 0xFFFF, 0)), 0x10001u);
    EXPECT_EQ(cl1_to_internal_type(12, 0x10000, 0), 0u);
    EXPECT_EQ(cl1_to_internal_type(26, 0xFFFFF, 0), 0u);
    EXPECT_EQ(type_length(cl1_to_internal_type(27, 10, 0)), 20u);
    // Type 27 doubles its length, 10 to 20. 0x80000 would become 0x100000, the length that type 9
    // is refused for on the next line.
    EXPECT_EQ(cl1_to_internal_type(27, 0x80000, 0), 0u);
    EXPECT_EQ(cl1_to_internal_type(9, 0x100000, 0), 0u);
    EXPECT_EQ(internal_type_cl1_size(make_type_word(kTypeLongchar, 0, 64)), -1);
    EXPECT_EQ(internal_type_cl1_size(make_type_word(kTypeVarchar, 0, 12)), 10);
}

TEST_F(TypeWords, printed_widths_follow_the_formats) {
    EXPECT_EQ(to_ascii_size(make_type_word(kTypeMoney, 2, 4), 0, nullptr), 12u);
    // Four bytes hold eight digits; a sign and a point make 10.
    EXPECT_EQ(to_ascii_size(make_type_word(kTypeDecimal, 2, 4), 0, nullptr), 10u);
    EXPECT_EQ(to_ascii_size(make_type_word(kTypeInt, 0, 4), 0, nullptr), 11u);
    const char text[8] = "abc";
    // With 0 as second argument the width is that of the text itself, 3. With 1 it comes from the
    // declared length, 8 less the NUL.
    EXPECT_EQ(to_ascii_size(make_type_word(kTypeCstring, 0, 8), 0, text), 3u);
    EXPECT_EQ(to_ascii_size(make_type_word(kTypeCstring, 0, 8), 1, text), 7u);
    cc.binary_as_hex = 1;
    EXPECT_EQ(to_ascii_size(make_type_word(kTypeBin, 0, 5), 0, nullptr), 10u);
    ASSERT_EQ(set(date_set_format, "MMM DD, YYYY"), 1);
    ASSERT_EQ(set(date_set_month,
                  "January+February+March+April+May+June+July+August+September+October+November+"
                  "December"),
              1);
    // "September" plus nine fixed characters.
    EXPECT_EQ(to_ascii_size(make_type_word(kTypeDate, 0, 4), 0, nullptr), 18u);

    calc_error = 12106;
    EXPECT_EQ(to_ascii_size(make_type_word(kTypeBoolean, 0, 1), 0, nullptr), 6u);
    // A successful call leaves an earlier code in place, so calc_error means something only after
    // a result of 0.
    EXPECT_EQ(calc_error, 12106);
    EXPECT_EQ(to_ascii_size(make_type_word(17, 0, 4), 0, nullptr), 0u);
    EXPECT_EQ(calc_error, -12130);
}

// A length of 0 marks a result type as open, and it is filled in from the source type or its text.
// An integer prints in at most 11 characters, so the C string needs 12 with its NUL and the
// varchar gets 14. A type with its length already set comes back unchanged, and the generic type
// becomes the source type.
TEST_F(TypeWords, open_result_types_are_completed) {
    const TypeWord integer = make_type_word(kTypeInt, 0, 4);
    EXPECT_EQ(type_length(to_type(make_type_word(kTypeVarchar, 0, 0), integer, 0, nullptr)), 14u);
    const TypeWord fixed = make_type_word(kTypeChar, 0, 3);
    EXPECT_EQ(to_type(fixed, integer, 0, nullptr), fixed);
    EXPECT_EQ(to_type(make_type_word(kTypeGeneric, 0, 0), integer, 0, nullptr), integer);
    EXPECT_EQ(type_length(to_type(make_type_word(kTypeCstring, 0, 0), integer, 0, nullptr)), 12u);
    const char text[6] = "hello";
    const TypeWord vb =
        to_type(make_type_word(kTypeVarbin, 0, 0), make_type_word(kTypeCstring, 0, 6), 0, text);
    // Five characters of "hello" plus 2; the NUL counted in the source length of 6 is not carried
    // over.
    EXPECT_EQ(type_length(vb), 7u);

    // A stale value that differs from the expected code, so the check proves that to_type sets it.
    calc_error = 5;
    const TypeWord bad = to_type(make_type_word(17, 0, 4), integer, 0, nullptr);
    EXPECT_EQ(type_code(bad), 0u);
    EXPECT_EQ(calc_error, -12130);
    const TypeWord no_width =
        to_type(make_type_word(kTypeVarchar, 0, 0), make_type_word(18, 0, 4), 0, nullptr);
    EXPECT_EQ(type_code(no_width), 0u);
    EXPECT_EQ(calc_error, -12130);
}

}  // namespace
}  // namespace qx
