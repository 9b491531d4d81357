// Evaluation of comparisons, arithmetic and the four-valued logic over bound columns,
// with NULLs; division by zero; refused node kinds and operators.
#include <gtest/gtest.h>

#include <functional>

#include "common/base/calc_error.h"
#include "tests/query/eval_fixture.h"

namespace qx::test {
namespace {

// Evaluates comparisons, arithmetic and logical operators over a small row and checks truth
// values, numbers, NULL indicators and error codes. Most tests run a table of cases through eval()
// or truth(). The tests of refused and unbound trees call the evaluator directly, because they
// need to control or check the binding step themselves. Three outcomes are kept apart throughout:
// a value, a NULL or maybe, and a failure that returns no value and sets calc_error.
constexpr OperatorWord kGreater = make_operator(kClassCompare, kCompGreater, 2);
// The last argument negates the comparison: "not greater" is "at most". Below, IS NULL becomes IS
// NOT NULL in the same way.
constexpr OperatorWord kAtMost = make_operator(kClassCompare, kCompGreater, 2, true);
constexpr OperatorWord kEqualOrNull = make_operator(kClassCompare, kCompEqualOrNull, 2);
constexpr OperatorWord kDiv = make_operator(kClassMath, kMathDiv, 2);
constexpr OperatorWord kSub = make_operator(kClassMath, kMathSub, 2);
constexpr OperatorWord kXor = make_operator(kClassBoolean, 3, 2);
constexpr OperatorWord kNot = make_operator(kClassBoolean, 1, 1);
constexpr OperatorWord kIsNotNull = make_operator(kClassCompare, kCompIsNull, 1, true);
constexpr OperatorWord kRejectNull = 0x48A90000;

class EvalOperators : public EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        // The tests count on these values: column 1 is 5, column 2 is NULL, column 3 is 2.5 and
        // column 4 is "abc".
        columns({kInt4Type, kInt4Type, kReal8, kVarchar20});
        set_int(1, 5);
        set_null(2);
        const double r = 2.5;
        set(3, &r, 8);
        set_varchar(4, "abc");
    }
    // A truth operand with the given value (3 stands for a NULL comparison).
    ExpressionNode* truth_operand(TruthValue t) {
        // The truth values come from real comparisons with the row: 5 > 9 is false, 5 > 1 is true,
        // and NULL > 1 is maybe. They hold only while columns 1 and 2 keep what SetUp gave them.
        switch (t) {
            case kFalse:
                return op2(kGreater, col(0, 1), lit(9));
            case kTrue:
                return op2(kGreater, col(0, 1), lit(1));
            default:
                return op2(kGreater, col(0, 2), lit(1));  // maybe
        }
    }
};

TEST_F(EvalOperators, comparisons_give_truth_values_and_null_gives_maybe) {
    struct Case {
        const char* name;
        std::function<ExpressionNode*()> build;
        uint8_t expected;
    };
    // A NULL on either side makes an ordinary comparison maybe, and NOT leaves maybe as it is. The
    // equal-or-null comparison is true when an operand is NULL, and IS NULL with its negation
    // gives a definite answer. In the last case one more bit in the operator word must not stop
    // the evaluator from recognising the operator.
    const Case cases[] = {
        {"5 > 1", [] { return op2(kGreater, col(0, 1), lit(1)); }, kTrue},
        {"5 <= 4", [] { return op2(kAtMost, col(0, 1), lit(4)); }, kFalse},
        {"5 = 5", [] { return eq(col(0, 1), lit(5)); }, kTrue},
        {"NULL = 5", [] { return eq(col(0, 2), lit(5)); }, kMaybe},
        {"5 < NULL literal", [] { return op2(kLess, col(0, 1), null_lit()); }, kMaybe},
        {"NULL =-or-null 5", [] { return op2(kEqualOrNull, col(0, 2), lit(5)); }, kTrue},
        {"real 2.5 > 2", [] { return op2(kGreater, col(0, 3, kReal8), lit(2, kReal8)); }, kTrue},
        {"varchar = 'abc'", [] { return eq(col(0, 4, kVarchar20), vtext("abc")); }, kTrue},
        {"varchar < 'abd'", [] { return op2(kLess, col(0, 4, kVarchar20), vtext("abd")); }, kTrue},
        {"NULL IS NULL", [] { return op1(kIsNull, col(0, 2)); }, kTrue},
        {"5 IS NOT NULL", [] { return op1(kIsNotNull, col(0, 1)); }, kTrue},
        {"NOT maybe", [] { return op1(kNot, op2(kGreater, col(0, 2), lit(1))); }, kMaybe},
        {"NOT true", [] { return op1(kNot, op2(kGreater, col(0, 1), lit(1))); }, kFalse},
        {"reject-null test of 5", [] { return op1(kRejectNull, col(0, 1)); }, kTrue},
        {"reject-null test with a compiler bit",
         [] { return op1(kRejectNull | kRowValueBit, col(0, 1)); }, kTrue},
    };
    for (const Case& c : cases) EXPECT_EQ(truth(c.build()), c.expected) << c.name;
}

// On NULL this operator gives neither false nor maybe: the evaluation returns no value, which
// truth() shows as 0xFF. The code kSkipRow tells this apart from a real calculation error.
TEST_F(EvalOperators, reject_null_test_fails_the_row_on_null) {
    ExpressionNode* e = op1(kRejectNull, col(0, 2));
    EXPECT_EQ(truth(e), 0xFF);
    EXPECT_EQ(calc_error, kSkipRow);
}

TEST_F(EvalOperators, boolean_operators_follow_four_valued_tables) {
    struct Case {
        OperatorWord word;
        TruthValue a, b, expected;
    };
    // False decides an AND and true decides an OR even when the other side is maybe. XOR has no
    // deciding value, so maybe on one side leaves the result maybe.
    const Case cases[] = {
        {kAnd, kTrue, kTrue, kTrue},   {kAnd, kTrue, kMaybe, kMaybe},
        {kAnd, kFalse, kMaybe, kFalse}, {kAnd, kMaybe, kMaybe, kMaybe},
        {kOr, kFalse, kMaybe, kMaybe}, {kOr, kTrue, kMaybe, kTrue},
        {kOr, kFalse, kFalse, kFalse}, {kXor, kTrue, kFalse, kTrue},
        {kXor, kTrue, kTrue, kFalse},  {kXor, kMaybe, kTrue, kMaybe},
    };
    for (const Case& c : cases)
        EXPECT_EQ(truth(op2(c.word, truth_operand(c.a), truth_operand(c.b))), c.expected)
            << "operator " << op_code(c.word) << " of " << int(c.a) << ", " << int(c.b);
}

TEST_F(EvalOperators, boolean_operators_evaluate_both_sides) {
    // The right side fails: no short cut may hide it, whatever the left side decides.
    for (OperatorWord word : {kAnd, kOr}) {
        // An addition with three operands is refused by the evaluator, which makes it an operand
        // that is sure to fail with a known code.
        ExpressionNode* failing = op(make_operator(kClassMath, kMathAdd, 3), kInt4Type,
                                     {lit(1), lit(2), lit(3)});
        // Picks the value that alone would settle the result, false for AND and true for OR, so
        // that skipping the right side would show up as a truth value instead of 0xFF.
        ExpressionNode* left = truth_operand(word == kAnd ? kFalse : kTrue);
        EXPECT_EQ(truth(op2(word, left, failing)), 0xFF);
        EXPECT_EQ(calc_error, kCalcNotImplemented);
    }
}

TEST_F(EvalOperators, arithmetic_goes_through_the_calculator_and_null_propagates) {
    // 5 - 7 also shows that the operands are taken in order and that the result keeps its sign.
    Value v = eval(op(kSub, kInt4Type, {col(0, 1), lit(7)}));
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.indicator, 0);
    EXPECT_EQ(v.as_int(), -2);
    v = eval(op(kAdd, kInt4Type, {col(0, 1), col(0, 2)}));
    ASSERT_TRUE(v.ok);
    // Only the indicator is checked, since the value bytes of a NULL result mean nothing.
    EXPECT_EQ(v.indicator, 1);
}

TEST_F(EvalOperators, division_by_zero_is_null_for_integer_real_and_decimal) {
    const TypeWord dec = decimal_type(8, 2);
    struct Case {
        const char* name;
        TypeWord type;
    };
    // The operands and the result share one type in each round, so the integer, real and decimal
    // divisions are each reached.
    for (const Case& c : {Case{"INTEGER", kInt4Type}, Case{"REAL", kReal8}, Case{"DECIMAL", dec}}) {
        Value v = eval(op(kDiv, c.type, {lit(7, c.type), lit(0, c.type)}));
        ASSERT_TRUE(v.ok) << c.name << ": " << calc_error;
        EXPECT_EQ(v.indicator, 1) << c.name;
        // Division by zero leaves no error behind, so a caller sees an ordinary NULL and the row
        // is not rejected.
        EXPECT_EQ(calc_error, 0) << c.name;
        // The counterpart with the same operator and type: 8 / 2 is not NULL, so the NULL above
        // comes from the zero divisor.
        v = eval(op(kDiv, c.type, {lit(8, c.type), lit(2, c.type)}));
        ASSERT_TRUE(v.ok) << c.name;
        EXPECT_EQ(v.indicator, 0) << c.name;
    }
    // The loop looks only at indicators; the quotients are checked here, 8 / 2 as an integer and 7
    // / 2 = 3.5 as a real, which would be 3 if it were divided as integers.
    EXPECT_EQ(eval(op(kDiv, kInt4Type, {lit(8), lit(2)})).as_int(), 4);
    EXPECT_EQ(eval(op(kDiv, kReal8, {lit(7, kReal8), lit(2, kReal8)})).as_real(), 3.5);
    // A NULL row value divided by zero stays NULL; the predicate over it is maybe.
    EXPECT_EQ(truth(op2(kGreater, op(kDiv, kInt4Type, {col(0, 1), lit(0)}), lit(1))), kMaybe);
}

TEST_F(EvalOperators, unknown_kinds_and_operators_are_refused) {
    struct Case {
        const char* name;
        std::function<ExpressionNode*()> build;
    };
    // The cases cover a node kind that has no value of its own, operators with an operand count
    // their class does not take, and operator numbers that are unknown for their class. An IN
    // whose right side is a single literal is refused too.
    const Case cases[] = {
        {"value list alone", [] { return int_list({1, 2}); }},
        {"no-operand operator", [] { return op(make_operator(kClassMath, 3, 0), kInt4Type, {}); }},
        {"membership other than IN",
         [] { return op(make_operator(kClassQuantified, 4, 2), kBooleanType, {lit(1), int_list({1})}); }},
        {"IN without a value list",
         [] { return op(make_operator(kClassQuantified, 3, 2), kBooleanType, {lit(1), lit(1)}); }},
        {"three operands of class 1",
         [] { return op(make_operator(kClassMath, kMathAdd, 3), kInt4Type, {lit(1), lit(2), lit(3)}); }},
        {"comparison of three other than BETWEEN and LIKE",
         [] { return op(make_operator(kClassCompare, 3, 3), kBooleanType, {lit(1), lit(2), lit(3)}); }},
        {"built-in of three unknown",
         [] { return op(make_operator(kClassBuiltin, 31, 3), kInt4Type, {lit(1), lit(2), lit(3)}); }},
    };
    for (const Case& c : cases) {
        // eval() is not used here because the test must show where the refusal happens: binding
        // accepts each of these trees, and only the evaluation turns them down.
        ExpressionNode* e = keep(c.build());
        ASSERT_EQ(prep_expression(e, source()), 0) << c.name;
        uint8_t indicator = 0;
        EXPECT_EQ(evaluate_expr_node(e, &indicator), nullptr) << c.name;
        EXPECT_EQ(calc_error, kCalcNotImplemented) << c.name;
    }
}

TEST_F(EvalOperators, an_unbound_column_is_never_read) {
    // Kept so that it is released, but deliberately not prepared. Passing it to eval() would not
    // bind it either, as a kept tree counts as bound.
    ExpressionNode* e = keep(eq(col(0, 1), lit(5)));
    uint8_t indicator = 0;
    // The comparison fails as a whole when one operand is an unbound column, and the code names
    // the missing link instead of a wrong value being compared.
    EXPECT_EQ(evaluate_expr_node(e, &indicator), nullptr);
    EXPECT_EQ(calc_error, kColumnLinkError);
}

}  // namespace
}  // namespace qx::test
