/*
 * Checks a logic with four values, coded 0 false, 1 true, 2 maybe and 3 unknowable: its operators,
 * the words it is read from and the text it prints. The operators return a value and report a bad
 * opcode through the shared calc_error, while the two converters return a code and hand the length
 * back through a pointer. An out of range value is treated differently by the two groups:
 * operators read it as 3, printing refuses it.
 */
#include "values/truth_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/values/value_engine_fixture.h"

namespace qx {
namespace {

class TruthValues : public test::ValueEngineTest {};

// The operator tables as laid out for the three operators and NOT.
constexpr uint8_t kOr[4][4] = {{0, 1, 2, 0}, {1, 1, 1, 1}, {2, 1, 2, 2}, {0, 1, 2, 3}};
// Rows are the first operand and columns the second. False wins over anything, even 3; otherwise a
// 3 wins over 2, whereas kOr gives 2 for that pair.
constexpr uint8_t kAnd[4][4] = {{0, 0, 0, 0}, {0, 1, 2, 3}, {0, 2, 2, 3}, {0, 3, 3, 3}};
// 0 with 3 gives 0, while 1 or 2 with 3 gives 3.
constexpr uint8_t kXor[4][4] = {{0, 1, 2, 0}, {1, 0, 2, 3}, {2, 2, 2, 3}, {0, 3, 3, 3}};
constexpr uint8_t kNot[4] = {1, 0, 2, 3};

TEST_F(TruthValues, operator_tables_match_the_truth_tables) {
    const uint8_t(*expected[3])[4] = {kOr, kAnd, kXor};
    const auto* raw = reinterpret_cast<const uint8_t*>(b_logic_table);
    for (uint32_t op = 1; op <= 3; ++op)
        for (uint8_t a = 0; a < 4; ++a)
            for (uint8_t b = 0; b < 4; ++b) {
                EXPECT_EQ(b_bool_calc(op, a, b), expected[op - 1][a][b]) << op << a << b;
                // Also fixes the memory layout: 16 bytes per operator, 4 per row. AND of 2 and 3
                // sits at 16 + 8 + 3 = 27.
                EXPECT_EQ(raw[(op - 1) * 16 + a * 4 + b], expected[op - 1][a][b]);
            }
    for (uint8_t a = 0; a < 4; ++a) EXPECT_EQ(bool_not_calc(a), kNot[a]);
    EXPECT_EQ(calc_error, 0);
}

TEST_F(TruthValues, foreign_operands_read_as_unknowable_and_bad_opcodes_fail) {
    EXPECT_EQ(b_bool_calc(2, 200, 1), b_bool_calc(2, 3, 1));
    EXPECT_EQ(bool_not_calc(9), 3);
    EXPECT_EQ(calc_error, 0);
    // A bad opcode returns 3, which is also a proper result, so only calc_error tells them apart.
    EXPECT_EQ(b_bool_calc(4, 1, 1), 3);
    EXPECT_EQ(calc_error, -12459);
}

// Case, surrounding blanks, trailing NULs and one leading $ do not matter. The whole word must
// match: "UNKNOWABLEX" and "$$TRUE" fail.
TEST_F(TruthValues, words_parse_to_their_values) {
    struct Case {
        std::string text;
        int16_t code;
        uint8_t value;
    } cases[] = {
        {" yes ", 0, 1},       {"Ja", 0, 1},         {"$true", 0, 1},
        {"nein", 0, 0},        {"null", 0, 2},       {"$maybe", 0, 2},
        {"na", 0, 3},          {"unknowable", 0, 3}, {std::string("TRUE\0\0", 6), 0, 1},
        {"TRUE!", -12140, 0},  {"TR UE", -12140, 0}, {"", -12140, 0},
        {"$$TRUE", -12140, 0}, {"1", 0, 1},          {"UNKNOWABLEX", -12140, 0},
    };
    for (const Case& c : cases) {
        // 0xEE is no truth value, so a success that stores nothing is caught.
        uint8_t v = 0xEE;
        uint32_t length = 1;
        EXPECT_EQ(
            ascii_to_bool(&length, 0, &v, static_cast<uint32_t>(c.text.size()), 0, c.text.data()),
            c.code)
            << "'" << c.text << "'";
        if (c.code == 0) {
            EXPECT_EQ(v, c.value) << c.text;
            EXPECT_EQ(length, 1u);
        } else {
            EXPECT_EQ(length, 0u);
        }
    }
}

TEST_F(TruthValues, printing_follows_the_boolean_style) {
    char out[8];
    auto print = [&](uint8_t v, uint32_t capacity, int16_t* code) {
        std::memset(out, 'x', sizeof out);
        uint32_t length = capacity;
        *code = bool_to_ascii(&length, 0, out, 1, 0, &v);
        return std::string(out, length);
    };
    int16_t code = 0;
    EXPECT_EQ(print(2, 8, &code), "$MAYBE");
    EXPECT_EQ(print(3, 2, &code), "");
    EXPECT_EQ(code, -413);
    EXPECT_EQ(print(3, 3, &code), "$NA");
    // "$NA" fills the capacity of 3 exactly, and no NUL may follow it.
    EXPECT_EQ(out[3], 'x');
    EXPECT_EQ(print(7, 8, &code), "");
    EXPECT_EQ(code, -12130);
    cc.boolean_style = 1;
    // In this style maybe prints like false, so the text cannot be read back to the same value.
    EXPECT_EQ(print(2, 8, &code), "0");
    EXPECT_EQ(print(1, 8, &code), "1");
}

}  // namespace
}  // namespace qx
