// The one row-layout rule and the printed widths of types.
#include <gtest/gtest.h>

#include <vector>

#include "common/base/calc_error.h"
#include "tests/values/value_engine_fixture.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

// Offsets from the start of the row: one for the value, one for its null byte.
struct Placed {
    uint32_t value;
    uint32_t null;
};

// types and expected run in parallel, one entry for each column; length is the whole row.
struct LayoutCase {
    const char* name;
    std::vector<TypeWord> types;
    std::vector<Placed> expected;
    uint32_t length;
};

TEST(RowLayout, columns_are_placed_by_alignment_of_their_code_and_length) {
    const TypeWord int4 = make_type_word(kTypeInt, 0, 4);
    const TypeWord char3 = make_type_word(kTypeChar, 0, 3);
    const TypeWord real8 = make_type_word(kTypeReal, 0, 8);
    const TypeWord int2 = make_type_word(kTypeInt, 0, 2);
    const TypeWord word3 = make_type_word(kTypeWord, 0, 3);
    const TypeWord word8 = make_type_word(kTypeWord, 0, 8);
    const TypeWord blob = make_type_word(kTypeLongbin, 0, 12);
    const TypeWord clob = make_type_word(kTypeLongchar, 0, 12);
    const TypeWord char1 = make_type_word(kTypeChar, 0, 1);
    const TypeWord dec8 = make_type_word(kTypeDecimal, 2, 8);
    // In these rows a value that needs padding has its null byte in the last padding byte, just
    // before it; otherwise the null byte follows the value. In the first row int4 fills 0 to 3
    // with its null byte at 4. char3 would start at 5 but needs an even offset, so it goes to 6
    // with its null byte at 5. It ends at 8, so real8 moves to 16 with its null byte at 15, and
    // the row is 24 long.
    const std::vector<LayoutCase> cases = {
        {"int4_char3_real8", {int4, char3, real8}, {{0, 4}, {6, 5}, {16, 15}}, 24},
        {"one_char_rounds_to_two", {char1}, {{0, 1}}, 2},
        {"int2_aligns_to_two_only", {char1, int2}, {{0, 1}, {2, 4}}, 6},
        {"word_of_three_aligns_to_two", {char1, word3}, {{0, 1}, {2, 5}}, 6},
        {"word_of_eight_aligns_to_eight", {char1, word8}, {{0, 1}, {8, 7}}, 16},
        {"blob_references_align_to_four", {char1, blob, char1, clob},
         {{0, 1}, {4, 3}, {16, 17}, {20, 19}}, 32},
        {"decimal_of_eight_aligns_to_two", {char1, dec8}, {{0, 1}, {2, 10}}, 12},
        {"aligned_int4_after_even_offset", {int2, int4}, {{0, 2}, {4, 3}}, 8},
    };
    for (const LayoutCase& c : cases) {
        std::vector<ColumnDescriptor> columns(c.types.size());
        for (size_t i = 0; i < columns.size(); ++i) columns[i].type = c.types[i];
        // The return value is the row length, rounded up to an even number: a single char with its
        // null byte takes 2, and char1 with int2 ends at 5 and gives 6.
        EXPECT_EQ(calc_offsets(static_cast<int32_t>(columns.size()), columns.data()), c.length)
            << c.name;
        for (size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(columns[i].value_offset, c.expected[i].value) << c.name << " column " << i;
            EXPECT_EQ(columns[i].null_offset, c.expected[i].null) << c.name << " column " << i;
        }
    }
}

TEST(RowLayout, no_columns_is_an_empty_row) {
    ColumnDescriptor column{};
    // The 9 is a marker: a count of zero or less must return 0 without touching the column.
    column.value_offset = 9;
    EXPECT_EQ(calc_offsets(0, &column), 0u);
    EXPECT_EQ(calc_offsets(-1, &column), 0u);
    EXPECT_EQ(column.value_offset, 9u);
}

TEST(RowLayout, a_row_past_32_bits_is_not_laid_out) {
    // The row passes 2^32 bytes only while kMaxTypeLength is above about 1.02 million. If that
    // limit is lowered, this count has to grow.
    std::vector<ColumnDescriptor> columns(4200);
    for (ColumnDescriptor& c : columns) {
        c.type = make_type_word(kTypeChar, 0, kMaxTypeLength);
        c.value_offset = 7;
    }
    EXPECT_EQ(calc_offsets(static_cast<int32_t>(columns.size()), columns.data()), 0u);
    // The first column would fit by itself, so finding its marker unchanged means the overflow has
    // to be noticed before any offset is stored.
    EXPECT_EQ(columns[0].value_offset, 7u) << "nothing written";
}

class PrintedWidth : public ValueEngineTest {};

TEST_F(PrintedWidth, every_type_code_prints_as_wide_as_to_ascii_size_says_without_a_value) {
    // Fixed widths, so that the two functions compared below cannot be wrong together unnoticed. A
    // 4-byte integer needs 11 for "-2147483648" and a 2-byte one 6 for "-32768". A VARCHAR of 12
    // loses its 2-byte prefix, a Unicode length of 20 bytes gives 10 characters, and code 17 has
    // width 0.
    const struct {
        TypeWord type;
        uint32_t width;
    } known[] = {
        {make_type_word(kTypeInt, 0, 4), 11},   {make_type_word(kTypeInt, 0, 2), 6},
        {make_type_word(kTypeWord, 0, 2), 5},   {make_type_word(kTypeReal, 0, 8), 22},
        {make_type_word(kTypeChar, 0, 17), 17}, {make_type_word(kTypeVarchar, 0, 12), 10},
        {make_type_word(kTypeBoolean, 0, 1), 6}, {make_type_word(kTypeUnicode, 0, 20), 10},
        {make_type_word(17, 0, 4), 0},
    };
    for (const auto& k : known) EXPECT_EQ(internal_type_cl1_width(k.type), k.width) << k.type;
    // Takes all 32 codes, with or without a named type, so both functions must agree on unknown
    // codes as well.
    for (uint32_t code = 0; code < 32; ++code) {
        for (uint32_t length : {1u, 2u, 4u, 8u, 12u}) {
            const TypeWord type = make_type_word(code, 2, length);
            calc_error = 0;
            const uint32_t expected = to_ascii_size(type, 0, nullptr);
            // Set after to_ascii_size has run, so that only the width function can disturb it. A
            // non-zero marker also reveals a function that merely clears the error.
            calc_error = -1;
            EXPECT_EQ(internal_type_cl1_width(type), expected) << "code " << code;
            EXPECT_EQ(calc_error, -1) << "the engine's error state is left alone";
        }
    }
    // Keeps the marker from reaching tests that run later.
    calc_error = 0;
}

}  // namespace
}  // namespace qx::test
