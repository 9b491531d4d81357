// The calculation entries: NULL handling per class and the comparison matrix.
#include <cstring>

#include "common/time/date_time.h"
#include "tests/values/value_engine_fixture.h"
#include "values/calc.h"

namespace qx::test {
namespace {

// Drives binary_calc and unary_calc with hand-built operator words, type words, null bytes and
// operand pointers, then checks the return code, the result's null byte and the result.
// Comparisons run through loops whose expected truth value the test works out for itself; the
// other operator classes get single calls with fixed operands. Outputs are often preset to a
// marker such as 0xEE or 12345, so that an untouched output can be told from a written one. In the
// last test r and result_null carry over from call to call, so the order of its calls matters.
constexpr TypeWord kInt4 = make_type_word(kTypeInt, 0, 4);
constexpr TypeWord kBool = make_type_word(kTypeBoolean, 0, 1);

class CalcEntriesTest : public ValueEngineTest {};

// Lays the text out as a two-byte count, the characters and one zero byte that the count leaves
// out: "abc" takes 6 bytes and stores 3.
std::vector<uint8_t> varchar(const char* text) {
    std::vector<uint8_t> v(2 + std::strlen(text) + 1, 0);
    store_value<uint16_t>(v.data(), static_cast<uint16_t>(std::strlen(text)));
    std::memcpy(v.data() + 2, text, std::strlen(text));
    return v;
}

// Present operands: 5 against 3 (and the pattern "ab*" against "abc").
TruthValue present_result(uint32_t opcode) {
    // With both operands present, 12, 13 and 15 answer like 1, 2 and 8. They differ only once a
    // null byte is set.
    switch (opcode) {
        case 1:
        case 12:
            return kTrue;  // 5 > 3
        case 8:
        case 15:
            return kTrue;  // "abc" LIKE "ab*"
        default:
            return kFalse;  // 2, 13 (5 < 3) and the equalities
    }
}

TEST_F(CalcEntriesTest, comparison_matrix_over_opcodes_null_bytes_and_negation) {
    const int32_t five = 5, three = 3;
    const auto abc = varchar("abc"), pattern = varchar("ab*");
    // The type length is that of the whole buffer, count and zero byte included, so 6 here and not
    // 3.
    const TypeWord v_abc = make_type_word(kTypeVarchar, 0, static_cast<uint32_t>(abc.size()));
    const TypeWord v_pat = make_type_word(kTypeVarchar, 0, static_cast<uint32_t>(pattern.size()));
    // The opcodes left out, 7, 9, 10, 11 and 14, are the ones the next test expects to be refused.
    // These ten make 180 calls: nine null pairs, each plain and negated.
    for (uint32_t opcode : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 12u, 13u, 15u}) {
        const bool like = opcode == 8 || opcode == 15;
        for (uint8_t n1 = 0; n1 <= 2; ++n1) {
            for (uint8_t n2 = 0; n2 <= 2; ++n2) {
                for (bool negate : {false, true}) {
                    TruthValue expected;
                    if (n1 == 0 && n2 == 0) {
                        expected = present_result(opcode);
                    } else {
                        // Opcodes 6, 12, 13 and 15 turn true on a null at either side, 4 only on a
                        // null first operand and 5 only on a null second. Opcode 4 with null bytes
                        // 0 and 2 therefore stays unknown.
                        const bool to_true = opcode == 6 || opcode == 12 || opcode == 13 ||
                                             opcode == 15 || (opcode == 4 && n1 != 0) ||
                                             (opcode == 5 && n2 != 0);
                        // The larger null byte decides: 1 with 0 or 1 gives kMaybe, while a 2 on
                        // either side, as in 1 and 2, gives kUnknowable.
                        expected = to_true ? kTrue : std::max(n1, n2) == 1 ? kMaybe : kUnknowable;
                    }
                    // Negation swaps true and false and leaves the unknown results as they are.
                    // The <= relies on kMaybe and kUnknowable being numbered above kTrue.
                    if (negate && expected <= kTrue) expected = expected == kTrue ? kFalse : kTrue;
                    uint8_t result = 0xEE, result_null = 0xEE;
                    const int32_t rc =
                        binary_calc(make_operator(kClassCompare, opcode, 2, negate), kBool,
                                    &result_null, &result, like ? v_abc : kInt4, n1,
                                    like ? (const void*)abc.data() : &five, like ? v_pat : kInt4,
                                    n2, like ? (const void*)pattern.data() : &three, nullptr);
                    EXPECT_EQ(rc, 0);
                    // Even two null operands give a result that is not null: the doubt is carried
                    // by the truth value.
                    EXPECT_EQ(result_null, 0);
                    EXPECT_EQ(result, expected) << "opcode " << opcode << " nulls " << int(n1)
                                                << "," << int(n2) << " negate " << negate;
                }
            }
        }
    }
}

TEST_F(CalcEntriesTest, equal_operands_and_refused_comparisons) {
    const int32_t a = 4;
    uint8_t result = 0, result_null = 0;
    for (uint32_t opcode : {3u, 4u, 5u, 6u}) {
        binary_calc(make_operator(kClassCompare, opcode, 2), kBool, &result_null, &result, kInt4, 0,
                    &a, kInt4, 0, &a, nullptr);
        EXPECT_EQ(result, kTrue) << opcode;
    }
    // Opcode 2 is false for 4 against 4, and the negate flag turns that into true.
    binary_calc(make_operator(kClassCompare, 2, 2, true), kBool, &result_null, &result, kInt4, 0,
                &a, kInt4, 0, &a, nullptr);
    EXPECT_EQ(result, kTrue);  // greater or equal
    for (uint32_t opcode : {7u, 9u, 10u, 11u, 14u}) {
        // Set anew on each pass, so the kFalse below must come from the refused call, which writes
        // a result as well as returning the error.
        result = 0xEE;
        const int32_t rc = binary_calc(make_operator(kClassCompare, opcode, 2), kBool, &result_null,
                                       &result, kInt4, 0, &a, kInt4, 0, &a, nullptr);
        EXPECT_EQ(rc, kCalcNotImplemented) << opcode;
        EXPECT_EQ(result, kFalse) << opcode;
    }
    for (uint32_t cls : {0u, 5u}) {
        EXPECT_EQ(binary_calc(make_operator(cls, 1, 2), kBool, &result_null, &result, kInt4, 0, &a,
                              kInt4, 0, &a, nullptr),
                  kCalcNotImplemented);
        EXPECT_EQ(unary_calc(make_operator(cls, 1, 1), kBool, &result_null, &result, kInt4, 0, &a,
                             nullptr),
                  kCalcNotImplemented);
    }
}

TEST_F(CalcEntriesTest, is_null_and_is_not_null) {
    const int32_t a = 1;
    struct Case {
        uint8_t null_byte;
        bool negate;
        TruthValue expected;
    };
    for (const Case& c : {Case{0, false, kFalse}, Case{1, false, kTrue}, Case{2, false, kTrue},
                          Case{0, true, kTrue}, Case{1, true, kFalse}}) {
        uint8_t result = 0xEE, result_null = 0xEE;
        // The operand pointer holds a valid 1 in every case, so the answer depends on the null
        // byte alone. Null bytes 1 and 2 both count as null, and the result is never an unknown.
        EXPECT_EQ(unary_calc(make_operator(kClassCompare, kCompIsNull, 1, c.negate), kBool,
                             &result_null, &result, kInt4, c.null_byte, &a, nullptr),
                  0);
        EXPECT_EQ(result_null, 0);
        EXPECT_EQ(result, c.expected) << int(c.null_byte) << " " << c.negate;
    }
    uint8_t result, result_null;
    // Opcode 3 works as a comparison of two operands but is refused with one. Only the return code
    // is read, so the outputs can stay uninitialized.
    EXPECT_EQ(unary_calc(make_operator(kClassCompare, 3, 1), kBool, &result_null, &result, kInt4, 0,
                         &a, nullptr),
              kCalcNotImplemented);
}

TEST_F(CalcEntriesTest, null_operands_skip_the_computation) {
    const int32_t a = 7, zero = 0;
    int32_t r = 12345;
    uint8_t result_null = 0;
    // Division by a NULL zero computes nothing and raises nothing.
    EXPECT_EQ(binary_calc(make_operator(kClassMath, kMathDiv, 2), kInt4, &result_null, &r, kInt4, 0,
                          &a, kInt4, 2, &zero, nullptr),
              0);
    EXPECT_EQ(result_null, 2);
    EXPECT_EQ(r, 12345);
    // The same operands with the zero marked present: the error now appears, so the null byte
    // alone suppressed it above.
    EXPECT_EQ(binary_calc(make_operator(kClassMath, kMathDiv, 2), kInt4, &result_null, &r, kInt4, 0,
                          &a, kInt4, 0, &zero, nullptr),
              kDivideByZero);
    EXPECT_EQ(unary_calc(make_operator(kClassMath, kMathNeg, 1), kInt4, &result_null, &r, kInt4, 1,
                         &a, nullptr),
              0);
    EXPECT_EQ(result_null, 1);
    // Still the marker, which shows that neither the failed division nor the negation of a null
    // wrote to r.
    EXPECT_EQ(r, 12345);
    EXPECT_EQ(unary_calc(make_operator(kClassMath, kMathNeg, 1), kInt4, &result_null, &r, kInt4, 0,
                         &a, nullptr),
              0);
    EXPECT_EQ(r, -7);

    // Truth values are passed as data with null byte 0, so kMaybe is an ordinary operand here and
    // reaches the computation. True with maybe gives maybe, as a logical AND does; an OR would
    // give true.
    const uint8_t t = kTrue, m = kMaybe;
    uint8_t b = 0xEE;
    EXPECT_EQ(binary_calc(make_operator(kClassBoolean, 2, 2), kBool, &result_null, &b, kBool, 0, &t,
                          kBool, 0, &m, nullptr),
              0);
    EXPECT_EQ(b, kMaybe);
    EXPECT_EQ(unary_calc(make_operator(kClassBoolean, 1, 1), kBool, &result_null, &b, kBool, 0, &t,
                         nullptr),
              0);
    EXPECT_EQ(b, kFalse);
    const uint16_t x = 0x0F0F, y = 0x00FF;
    uint16_t bits = 0;
    // The result type must match the two-byte variable behind it; kInt4 would describe more room
    // than bits has.
    const TypeWord s2 = make_type_word(kTypeInt, 0, 2);
    EXPECT_EQ(binary_calc(make_operator(kClassBitwise, kBitAnd, 2), s2, &result_null, &bits, s2, 0,
                          &x, s2, 0, &y, nullptr),
              0);
    EXPECT_EQ(bits, 0x000F);
    const Date d{2020, 6, 15};
    EXPECT_EQ(unary_calc(make_operator(kClassDateField, kFieldMonth, 1), kInt4, &result_null, &r,
                         make_type_word(kTypeDate, 0, 4), 0, &d, nullptr),
              0);
    EXPECT_EQ(r, 6);
}

}  // namespace
}  // namespace qx::test
