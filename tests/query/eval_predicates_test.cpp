// IN over value lists, BETWEEN with bounds in either order, LIKE with an escape
// operand, and row-value comparisons, with NULLs and collating sequences.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "common/base/calc_error.h"
#include "tests/query/eval_fixture.h"

namespace qx::test {
namespace {

// Builds small predicate trees by hand, evaluates them against one row of four columns and checks
// the truth value, where kMaybe is the unknown result that a NULL can cause. The fixture loads the
// row before each test; a test may then change a column or install a collating sequence. Case
// tables hold functions rather than nodes, so each tree is made right before truth() evaluates it.
// Tests that check what binding did to a tree set the sequence first, call bind(), and then look
// at the same nodes they built.
constexpr OperatorWord kIn = make_operator(kClassQuantified, kCompEqual, 2);
constexpr OperatorWord kNotIn = make_operator(kClassQuantified, kCompEqual, 2, true);
constexpr OperatorWord kNotBetween = kBetweenWord | kNegateBit;
// The last number matches how many operands the tests attach: three here for value, pattern and
// escape, two for IN and the row comparisons, one for the null test.
constexpr OperatorWord kLikeEscape = make_operator(kClassCompare, kCompLike, 3);
constexpr OperatorWord kRowGreater = make_operator(kClassCompare, kCompGreater, 2);
constexpr OperatorWord kRowLess = make_operator(kClassCompare, kCompLess, 2);
// Differs from kRowGreater when a NULL on the left decides: (NULL,2) against (1,1) is true here
// and unknown there.
constexpr OperatorWord kRowGreaterOrNull = make_operator(kClassCompare, kCompGreaterOrNull, 2);
constexpr OperatorWord kRowNotNull = make_operator(kClassCompare, kCompIsNull, 1, true);

// Case-blind weights: 'a'..'z' weigh as 'A'..'Z'.
const std::array<uint8_t, 256>& folding_table() {
    // Static storage matters because tests put the bare data() pointer into sequence_table, so the
    // bytes must outlive the call. The lambda fills the table once, on first use.
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        // 'b' is 98 and gets weight 66, the same as 'B'; bytes outside 'a'..'z' weigh as
        // themselves. The index is an int because a uint8_t could never reach 256 and the loop
        // would not end.
        for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
        return t;
    }();
    return table;
}

// The bounds go in exactly as written, even when a is the higher one, so that putting them in
// order is left to the code under test.
ExpressionNode* between(ExpressionNode* v, ExpressionNode* a, ExpressionNode* b,
                        OperatorWord word = kBetweenWord) {
    return op(word, kBooleanType, {v, a, b});
}

// A failed append is reported with EXPECT_EQ because the ASSERT macros return without a value and
// cannot be used in a function that returns a pointer.
ExpressionNode* row(std::initializer_list<ExpressionNode*> elements) {
    CompositeNode* node = new_composite(static_cast<uint16_t>(elements.size()));
    for (ExpressionNode* e : elements) EXPECT_EQ(append_component(node, e), 0);
    return &node->header;
}

// A value list of CHAR(n) values.
ExpressionNode* char_list(uint32_t n, std::initializer_list<const char*> values) {
    uint8_t* bytes = nullptr;
    auto* node = new_node_with_items<ValueListNode, uint8_t>(n * values.size(), &bytes);
    node->header.kind = kExprValueList;
    node->header.type = char_type(n);
    node->count = static_cast<uint32_t>(values.size());
    // Must be set before the loop, which moves bytes on by n for each value and leaves it past the
    // last one.
    node->values = bytes;
    for (const char* v : values) {
        // Copies no terminator, and cuts a string longer than n so that it cannot run into the
        // next value's slot.
        std::memcpy(bytes, v, std::min<size_t>(n, std::strlen(v)));
        bytes += n;
    }
    return &node->header;
}

// Loads the row shared by the tests: column 1 is 5, column 2 is NULL, column 3 is "a*c" and column
// 4 is "b". Expected results in the case tables depend on these values.
class EvalPredicates : public EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        columns({kInt4Type, kInt4Type, kVarchar20, char_type(1)});
        set_int(1, 5);
        set_null(2);
        // The star is data here. It lets the LIKE cases tell an escaped star, which must match
        // this character, from a wildcard.
        set_varchar(3, "a*c");
        set(4, "b", 1);
    }
};

TEST_F(EvalPredicates, in_and_not_in_over_a_sorted_list) {
    struct Case {
        const char* name;
        std::function<ExpressionNode*()> build;
        uint8_t expected;
    };
    // The lists are written in ascending order and cover a hit in the middle, a gap, one element,
    // no elements and the last of seven. A NULL operand gives kMaybe for NOT IN as well, since
    // negating unknown leaves it unknown.
    const Case cases[] = {
        {"5 IN (1,3,5,7)", [] { return op2(kIn, col(0, 1), int_list({1, 3, 5, 7})); }, kTrue},
        {"5 IN (1,3,7,9)", [] { return op2(kIn, col(0, 1), int_list({1, 3, 7, 9})); }, kFalse},
        {"5 IN (5)", [] { return op2(kIn, col(0, 1), int_list({5})); }, kTrue},
        {"5 IN ()", [] { return op2(kIn, col(0, 1), int_list({})); }, kFalse},
        {"5 IN (5..11) last", [] { return op2(kIn, lit(11), int_list({5, 6, 7, 8, 9, 10, 11})); }, kTrue},
        {"5 NOT IN (1,3)", [] { return op2(kNotIn, col(0, 1), int_list({1, 3})); }, kTrue},
        {"NULL IN (1,3)", [] { return op2(kIn, col(0, 2), int_list({1, 3})); }, kMaybe},
        {"NULL NOT IN (1,3)", [] { return op2(kNotIn, col(0, 2), int_list({1, 3})); }, kMaybe},
    };
    for (const Case& c : cases) EXPECT_EQ(truth(c.build()), c.expected) << c.name;
}

TEST_F(EvalPredicates, in_list_is_resorted_under_the_tested_columns_sequence) {
    sequence_table = folding_table().data();
    sequence_word_ = 0x7080;
    // Under the folding weights this reads C, B, A, B, A, so three values remain and sort as A, B,
    // C.
    ExpressionNode* list = char_list(1, {"c", "B", "a", "b", "A"});
    ExpressionNode* e = op2(kIn, col(0, 4, char_type(1)), list);
    ASSERT_EQ(bind(e), 0);
    const auto* values = as<ValueListNode>(list);
    EXPECT_EQ(values->ordered, 1u);
    ASSERT_EQ(values->count, 3u) << "duplicates under the sequence drop out";
    // Only the third value is compared: either case of A and of B may be the one that was kept,
    // while "c" has no duplicate.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(values->values), 3).substr(2), "c");
    EXPECT_EQ(truth(e), kTrue);  // 'b' found by bisection in the re-sorted list
}

TEST_F(EvalPredicates, in_list_of_a_non_text_type_under_a_sequence_is_refused) {
    sequence_table = folding_table().data();
    sequence_word_ = 0x7080;
    ExpressionNode* e = op2(kIn, col(0, 4, char_type(1)), int_list({3, 1}));
    EXPECT_EQ(bind(e), kCollationLoadFailed);
    // values points to bytes, so this reads the low byte of the first integer on a little-endian
    // machine. Had the list been sorted before the refusal, it would be 1.
    EXPECT_EQ(as<ValueListNode>(as<OperatorNode>(e)->operands[1])->values[0], 3) << "left as it was";
}

TEST_F(EvalPredicates, between_accepts_bounds_in_either_order) {
    struct Case {
        const char* name;
        std::function<ExpressionNode*()> build;
        uint8_t expected;
    };
    // Swapped bounds give the same answer as ordered ones. With a NULL bound the expected results
    // follow the written order: 5 BETWEEN 6 AND NULL is false because 5 >= 6 already fails,
    // whatever the other bound is, and its negation would be true. When the known bound holds, as
    // in NULL AND 10, the result stays unknown.
    const Case cases[] = {
        {"5 BETWEEN 1 AND 10", [] { return between(col(0, 1), lit(1), lit(10)); }, kTrue},
        {"5 BETWEEN 10 AND 1", [] { return between(col(0, 1), lit(10), lit(1)); }, kTrue},
        {"5 BETWEEN 5 AND 5", [] { return between(col(0, 1), lit(5), lit(5)); }, kTrue},
        {"5 BETWEEN 6 AND 9", [] { return between(col(0, 1), lit(6), lit(9)); }, kFalse},
        {"5 BETWEEN 9 AND 6", [] { return between(col(0, 1), lit(9), lit(6)); }, kFalse},
        {"5 BETWEEN 1 AND 4", [] { return between(col(0, 1), lit(1), lit(4)); }, kFalse},
        {"5 NOT BETWEEN 10 AND 1", [] { return between(col(0, 1), lit(10), lit(1), kNotBetween); }, kFalse},
        {"NULL BETWEEN 1 AND 10", [] { return between(col(0, 2), lit(1), lit(10)); }, kMaybe},
        {"5 BETWEEN NULL AND 10", [] { return between(col(0, 1), null_lit(), lit(10)); }, kMaybe},
        {"5 BETWEEN 6 AND NULL", [] { return between(col(0, 1), lit(6), null_lit()); }, kFalse},
        // an unknown bound beside a failed one
        {"5 BETWEEN NULL AND 4", [] { return between(col(0, 1), null_lit(), lit(4)); }, kFalse},
        {"5 NOT BETWEEN NULL AND 4", [] { return between(col(0, 1), null_lit(), lit(4), kNotBetween); }, kTrue},
        {"5 NOT BETWEEN NULL AND 10", [] { return between(col(0, 1), null_lit(), lit(10), kNotBetween); }, kMaybe},
    };
    for (const Case& c : cases) EXPECT_EQ(truth(c.build()), c.expected) << c.name;
}

TEST_F(EvalPredicates, literal_bounds_are_ordered_once_at_binding) {
    sequence_table = folding_table().data();
    sequence_word_ = 0x7080;
    ExpressionNode* high = text("c", char_type(1));
    ExpressionNode* low = text("A", char_type(1));
    ExpressionNode* e = between(col(0, 4, char_type(1)), high, low);
    ASSERT_EQ(bind(e), 0);
    const auto* node = as<OperatorNode>(e);
    EXPECT_EQ(node->flags & kBetweenOrdered, kBetweenOrdered);
    // Binding swaps the operand pointers themselves, so the original nodes are found in exchanged
    // places.
    EXPECT_EQ(node->operands[1], low);
    EXPECT_EQ(node->operands[2], high);
    EXPECT_EQ(truth(e), kTrue);
    set(4, "D", 1);
    // This is the check that needs the weights: by raw bytes 'D' (68) lies between 'A' (65) and
    // 'c' (99), but 'c' weighs 67, which puts 'D' outside.
    EXPECT_EQ(truth(e), kFalse);
}

TEST_F(EvalPredicates, like_takes_its_escape_from_the_third_operand) {
    struct Case {
        const char* pattern;
        const char* escape;
        uint8_t expected;
    };
    // The value is "a*c". With escape "!", the pattern "a!*" asks for a literal star at the end
    // and fails on the remaining c, while "a!*c" matches. An empty escape leaves the star a
    // wildcard, and a two-character escape does not make the comparison fail.
    const Case cases[] = {
        {"a*", "", kTrue},     {"a?c", "", kTrue},  {"a!*c", "!", kTrue},
        {"a!*", "!", kFalse},  {"*c", "!x", kTrue}, {"b*", "", kFalse},
    };
    for (const Case& c : cases) {
        ExpressionNode* e =
            op(kLikeEscape, kBooleanType, {col(0, 3, kVarchar20), vtext(c.pattern), vtext(c.escape)});
        EXPECT_EQ(truth(e), c.expected) << c.pattern << " escape '" << c.escape << "'";
    }
    // Comes after the loop because it replaces the value that all the cases match against.
    set_null(3);
    ExpressionNode* e = op(kLikeEscape, kBooleanType, {col(0, 3, kVarchar20), vtext("*"), vtext("")});
    EXPECT_EQ(truth(e), kMaybe) << "NULL LIKE";
}

TEST_F(EvalPredicates, row_value_comparisons_decide_on_the_first_unequal_pair) {
    struct Case {
        const char* name;
        std::function<ExpressionNode*()> build;
        uint8_t expected;
    };
    // (5,NULL) > (1,1) is true because 5 > 1 decides before the NULL is reached; with the NULL
    // first, the result is unknown. IS NOT NULL is not the plain negation of IS NULL for a row:
    // (1,NULL) is not entirely NULL, yet IS NOT NULL is false because one element is.
    const Case cases[] = {
        {"(5,1) > (1,9)", [] { return op2(kRowGreater, row({col(0, 1), lit(1)}), row({lit(1), lit(9)})); }, kTrue},
        {"(5,1) > (5,9)", [] { return op2(kRowGreater, row({col(0, 1), lit(1)}), row({lit(5), lit(9)})); }, kFalse},
        {"(5,1) < (5,9)", [] { return op2(kRowLess, row({col(0, 1), lit(1)}), row({lit(5), lit(9)})); }, kTrue},
        {"(5,5) > (5,5)", [] { return op2(kRowGreater, row({col(0, 1), lit(5)}), row({lit(5), lit(5)})); }, kFalse},
        {"(NULL,1) > (1,1)", [] { return op2(kRowGreater, row({col(0, 2), lit(1)}), row({lit(1), lit(1)})); }, kMaybe},
        {"(5,NULL) > (1,1)", [] { return op2(kRowGreater, row({col(0, 1), col(0, 2)}), row({lit(1), lit(1)})); }, kTrue},
        {"(NULL,2) >-or-null (1,1)", [] { return op2(kRowGreaterOrNull, row({col(0, 2), lit(2)}), row({lit(1), lit(1)})); }, kTrue},
        {"(1,NULL) IS NOT NULL", [] { return op1(kRowNotNull, row({lit(1), col(0, 2)})); }, kFalse},
        {"(1,5) IS NOT NULL", [] { return op1(kRowNotNull, row({lit(1), col(0, 1)})); }, kTrue},
        {"(NULL,NULL) IS NULL", [] { return op1(kIsNull, row({col(0, 2), null_lit()})); }, kTrue},
    };
    for (const Case& c : cases) EXPECT_EQ(truth(c.build()), c.expected) << c.name;

    ExpressionNode* equal = op2(kEqual, row({col(0, 1)}), row({lit(5)}));
    // 0xFF is none of the three truth values; it marks a failed evaluation, whose reason is then
    // read from calc_error. Even a row of one element is refused.
    EXPECT_EQ(truth(equal), 0xFF);
    EXPECT_EQ(calc_error, kCalcNotImplemented) << "row equality is not a composite rule";
}

}  // namespace
}  // namespace qx::test
