// The expression walk's rewrites as tables of input -> printed output.
#include <string>

#include "tests/client/optimiser/optimiser_fixture.h"

namespace qx::test {
namespace {

constexpr int16_t kDivideByZero = -12124;

class ExpressionRules : public OptimiserTest {};

// The unnamed namespace keeps this type local to its source file, so it does not clash with the
// Rewrite of the condition tests.
struct Rewrite {
    const char* name;
    ExpressionNode* (*build)();
    const char* expected;
};

// Constants are moved outwards so that two can meet: (a + 1) + b becomes (a + b) + 1. The outer
// operator decides how they combine: (a - 5) - 2 gives - 7, while (a - 5) + 2 keeps the + and gets
// -5 + 2 = -3. Products with a common factor combine their constants, a bare a counting as a * 1:
// 3 - 4 = -1 leaves -a, and 3 + 1 gives a * 4. a - a and a / a are not reduced to a constant,
// because they are NULL for a NULL a.
TEST_F(ExpressionRules, arithmetic_is_folded_and_normalised) {
    const Rewrite rows[] = {
        {"a + 1 + 2", [] { return add(add(c(1), k(1)), k(2)); }, "(c0.1 + 3)"},
        {"2 * (a * 3)", [] { return mul(k(2), mul(c(1), k(3))); }, "(c0.1 * 6)"},
        {"(a * 3) * 2", [] { return mul(mul(c(1), k(3)), k(2)); }, "(c0.1 * 6)"},
        {"(3 * a) * 2", [] { return mul(mul(k(3), c(1)), k(2)); }, "(c0.1 * 6)"},
        {"a * 0, also for a NULL a", [] { return mul(c(1), k(0)); }, "0"},
        {"0 * a", [] { return mul(k(0), c(1)); }, "0"},
        {"a * 1", [] { return mul(c(1), k(1)); }, "c0.1"},
        {"a * -1", [] { return mul(c(1), k(-1)); }, "-c0.1"},
        {"a + 0", [] { return add(c(1), k(0)); }, "c0.1"},
        {"0 + a", [] { return add(k(0), c(1)); }, "c0.1"},
        {"a - 0", [] { return sub(c(1), k(0)); }, "c0.1"},
        {"0 - a", [] { return sub(k(0), c(1)); }, "-c0.1"},
        {"(a + 5) - 2", [] { return sub(add(c(1), k(5)), k(2)); }, "(c0.1 + 3)"},
        {"(5 + a) - 2", [] { return sub(add(k(5), c(1)), k(2)); }, "(c0.1 + 3)"},
        {"(a - 5) - 2", [] { return sub(sub(c(1), k(5)), k(2)); }, "(c0.1 - 7)"},
        {"(a - 5) + 2", [] { return add(sub(c(1), k(5)), k(2)); }, "(c0.1 + -3)"},
        {"(2 - a) - 5: a leading constant is left alone", [] { return sub(sub(k(2), c(1)), k(5)); },
         "((2 - c0.1) - 5)"},
        {"(a * 3) + (a * 4)", [] { return add(mul(c(1), k(3)), mul(c(1), k(4))); }, "(c0.1 * 7)"},
        {"(a * 3) - (a * 4)", [] { return sub(mul(c(1), k(3)), mul(c(1), k(4))); }, "-c0.1"},
        {"(a * 3) + a", [] { return add(mul(c(1), k(3)), c(1)); }, "(c0.1 * 4)"},
        {"a + (a * 3)", [] { return add(c(1), mul(c(1), k(3))); }, "(c0.1 * 4)"},
        {"(a * 3) - a", [] { return sub(mul(c(1), k(3)), c(1)); }, "(c0.1 * 2)"},
        {"(a * 3) + (a + b)", [] { return add(mul(c(1), k(3)), add(c(1), c(2))); }, "((c0.1 * 4) + c0.2)"},
        {"(a * 3) - (a - b) keeps its value", [] { return sub(mul(c(1), k(3)), sub(c(1), c(2))); },
         "((c0.1 * 3) - (c0.1 - c0.2))"},
        {"a - a stays: NULL where a is", [] { return sub(c(1), c(1)); }, "(c0.1 - c0.1)"},
        {"a + a", [] { return add(c(1), c(1)); }, "(c0.1 * 2)"},
        {"a / a, floating, stays: NULL where a is", [] { return div(c(1, kR8), c(1, kR8), kR8); },
         "(c0.1 / c0.1)"},
        {"a / a, integer, stays", [] { return div(c(1), c(1)); }, "(c0.1 / c0.1)"},
        {"-(a - b)", [] { return neg(sub(c(1), c(2))); }, "(c0.2 - c0.1)"},
        {"-(-a)", [] { return neg(neg(c(1))); }, "c0.1"},
        {"-(a * b)", [] { return neg(mul(c(1), c(2))); }, "(-c0.1 * c0.2)"},
        {"-(a / b) stays", [] { return neg(div(c(1), c(2))); }, "-(c0.1 / c0.2)"},
        {"-5", [] { return neg(k(5)); }, "-5"},
        {"(-a) * (-b)", [] { return mul(neg(c(1)), neg(c(2))); }, "(c0.1 * c0.2)"},
        {"(a * b) / (a * c)", [] { return div(mul(c(1), c(2)), mul(c(1), c(3))); }, "(c0.2 / c0.3)"},
        {"(a * b) / (c * b)", [] { return div(mul(c(1), c(2)), mul(c(3), c(2))); }, "(c0.1 / c0.3)"},
        {"a / (b / c) is not rewritten", [] { return div(c(1), div(c(2), c(3))); }, "(c0.1 / (c0.2 / c0.3))"},
        {"1 + a puts the column first", [] { return add(k(1), c(1)); }, "(c0.1 + 1)"},
        {"(a + 1) + b", [] { return add(add(c(1), k(1)), c(2)); }, "((c0.1 + c0.2) + 1)"},
        {"(a - 1) + b", [] { return add(sub(c(1), k(1)), c(2)); }, "((c0.1 + c0.2) - 1)"},
        {"(a + b) + b", [] { return add(add(c(1), c(2)), c(2)); }, "(c0.1 + (c0.2 * 2))"},
        {"(a + 1) - b", [] { return sub(add(c(1), k(1)), c(2)); }, "((c0.1 - c0.2) + 1)"},
        {"real arithmetic folds in its type", [] { return add(add(c(1, kR8), k(1, kR8), kR8), k(2, kR8), kR8); },
         "(c0.1 + 3)"},
    };
    for (const Rewrite& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(optimised(row.build()), row.expected);
    }
}

// When a literal moves to second place the comparison is mirrored, not negated: 5 < a is a > 5. 5
// <= a is a negated > and becomes a negated <, which prints as >=. For 5 *= a the mirror gives a
// =* 5, and beside the literal the star falls away. p AND p may shrink to p, as both agree for
// TRUE, FALSE and unknown; a = a has no such literal to shrink to, being TRUE for a value and
// unknown for NULL.
TEST_F(ExpressionRules, comparisons_and_connectives_are_put_in_order) {
    const Rewrite rows[] = {
        {"5 < a", [] { return cmp(kCompLess, k(5), c(1)); }, "(c0.1 > 5)"},
        {"5 > a", [] { return cmp(kCompGreater, k(5), c(1)); }, "(c0.1 < 5)"},
        {"5 <= a", [] { return cmp(kCompGreater, k(5), c(1), true); }, "(c0.1 >= 5)"},
        {"5 = a", [] { return cmp(kCompEqual, k(5), c(1)); }, "(c0.1 = 5)"},
        {"5 *= a: mirrored, and =* of a literal is an equality", [] { return cmp(kCompEqualFirstNull, k(5), c(1)); },
         "(c0.1 = 5)"},
        {"1 = 0", [] { return cmp(kCompEqual, k(1), k(0)); }, "FALSE"},
        {"1 < 2", [] { return cmp(kCompLess, k(1), k(2)); }, "TRUE"},
        // a column that may be NULL compared with itself is unknown for NULL
        {"a = a", [] { return cmp(kCompEqual, c(1), c(1)); }, "(c0.1 = c0.1)"},
        {"a <> a", [] { return cmp(kCompEqual, c(1), c(1), true); }, "(c0.1 <> c0.1)"},
        {"a > a", [] { return cmp(kCompGreater, c(1), c(1)); }, "(c0.1 > c0.1)"},
        {"a <= a", [] { return cmp(kCompGreater, c(1), c(1), true); }, "(c0.1 <= c0.1)"},
        // one in ON form is a condition of its outer join (a > a holds for no a): kept
        {"a >* a", [] { return cmp(kCompGreaterOrNull, c(1), c(1)); }, "(c0.1 >* c0.1)"},
        {"a <=* a", [] { return cmp(kCompGreaterOrNull, c(1), c(1), true); }, "(c0.1 <=* c0.1)"},
        {"a + 1 = a + 1", [] { return cmp(kCompEqual, add(c(1), k(1)), add(c(1), k(1))); }, "((c0.1 + 1) = (c0.1 + 1))"},
        {"p AND p", [] { return and_(c(1, kBool), c(1, kBool)); }, "c0.1"},
        {"p OR p", [] { return or_(c(1, kBool), c(1, kBool)); }, "c0.1"},
        {"TRUE AND FALSE", [] { return and_(truth(1), truth(0)); }, "FALSE"},
    };
    for (const Rewrite& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(optimised(row.build(), 1), row.expected);
    }
}

// The two spellings are compared with each other and not with a fixed text, so the test holds for
// whatever order the walk chooses, provided that both arrive at it. In the pair of ANDed
// comparisons two levels are turned round at once: the comparisons themselves and the operands
// inside one of them.
TEST_F(ExpressionRules, commutative_operands_reach_one_order_whichever_way_written) {
    using Pair = std::pair<ExpressionNode* (*)(), ExpressionNode* (*)()>;
    const Pair pairs[] = {
        {[] { return add(c(1), c(2)); }, [] { return add(c(2), c(1)); }},
        {[] { return mul(c(3), k(7)); }, [] { return mul(k(7), c(3)); }},
        {[] { return add(add(c(1), c(2)), c(3)); }, [] { return add(add(c(2), c(1)), c(3)); }},
        {[] { return add(c(3), add(k(4), c(1))); }, [] { return add(c(3), add(c(1), k(4))); }},
        {[] { return and_(cmp(kCompEqual, c(1), k(1)), cmp(kCompEqual, c(2), k(2))); },
         [] { return and_(cmp(kCompEqual, k(2), c(2)), cmp(kCompEqual, c(1), k(1))); }},
        {[] { return or_(c(3, kBool), and_(c(1, kBool), c(2, kBool))); },
         [] { return or_(c(3, kBool), and_(c(2, kBool), c(1, kBool))); }},
    };
    for (const Pair& p : pairs) {
        const std::string a = optimised(p.first(), 1);
        const std::string b = optimised(p.second(), 1);
        EXPECT_EQ(a, b);
    }
}

// The quotient of two literals is computed during the walk, so the error arises there. It sits one
// level below the root and has to come up through the comparison or the sum around it, in a
// condition (1) as well as in a value (0).
TEST_F(ExpressionRules, a_constant_division_by_zero_fails_with_the_calculators_code) {
    int16_t code = 0;
    optimised(cmp(kCompEqual, c(1), div(k(1), k(0))), 1, &code);
    EXPECT_EQ(code, kDivideByZero);
    optimised(add(c(1), div(k(6), k(0))), 0, &code);
    EXPECT_EQ(code, kDivideByZero);
}

// A signed INTEGER result beyond 32 bits is an error; a constant that a rule would fold
// out of two beyond them is not, since the whole expression may stay in range (a + MAX
// + 1 for a negative a): the rule is not applied. Two constants alone fail as they
// would when run.
TEST_F(ExpressionRules, constants_folding_beyond_32_bits_are_left_apart) {
    // This is 2^31 - 1. MAX + 1 and 65536 * 65536 = 2^32 do not fit, so both constants stay,
    // though they may change places: in the first two rows the smaller one ends up inside. Taking
    // a out of (a * 3) + (a * MAX) would need 3 + MAX, so two products remain. MAX - 1 =
    // 2147483646 fits and is folded.
    constexpr int32_t kMax = 2147483647;
    const Rewrite rows[] = {
        {"(a + MAX) + 1", [] { return add(add(c(1), k(kMax)), k(1)); }, "((c0.1 + 1) + 2147483647)"},
        {"(a - MAX) - 2", [] { return sub(sub(c(1), k(kMax)), k(2)); }, "((c0.1 - 2) - 2147483647)"},
        {"(a * 65536) * 65536", [] { return mul(mul(c(1), k(65536)), k(65536)); }, "((c0.1 * 65536) * 65536)"},
        {"(a * 3) + (a * MAX)", [] { return add(mul(c(1), k(3)), mul(c(1), k(kMax))); },
         "((c0.1 * 2147483647) + (c0.1 * 3))"},
        {"(a + MAX) - 1 still folds", [] { return sub(add(c(1), k(kMax)), k(1)); }, "(c0.1 + 2147483646)"},
    };
    for (const Rewrite& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(optimised(row.build()), row.expected);
    }
    int16_t code = 0;
    // The inner sum is MAX + 1 with no column in it that could bring the value back into range, so
    // here the overflow is an error and not a rule left unapplied.
    optimised(add(c(1), add(k(kMax), k(1))), 0, &code);
    EXPECT_EQ(code, -12126);
    // -kMax - 1 is the smallest 32-bit value, -2147483648, written as a difference because
    // 2147483648 is no int32_t. Its negation is one more than kMax and fails with the same code as
    // the sum.
    optimised(neg(k(-kMax - 1)), 0, &code);
    EXPECT_EQ(code, -12126);
}

TEST_F(ExpressionRules, unexpected_kinds_are_refused_and_null_is_nothing) {
    auto* outer = static_cast<OuterColumnNode*>(new_node(sizeof(OuterColumnNode)));
    // The node is made by hand with just its kind and type set here; the walk is expected to
    // refuse it by its kind, before it needs more.
    outer->header.kind = kExprOuterColumn;
    outer->header.type = kI4;
    int16_t code = 0;
    optimised(&outer->header, 0, &code);
    EXPECT_EQ(code, kOptNotImplemented);
    auto* variable = static_cast<VariableNode*>(new_node(sizeof(VariableNode)));
    variable->header.kind = kExprVariable;
    ExpressionNode* e = &variable->header;
    // The variable goes straight to the inner function, and its refusal leaves the node with the
    // caller, which frees it below.
    EXPECT_EQ(internal_opt_expression(&e), kOptNotImplemented);
    free_node(variable);
    ExpressionNode* none = nullptr;
    // An absent expression counts as success, so a caller may pass an optional part of a query
    // without testing it first.
    EXPECT_EQ(opt_expression(&none, 1), 0);
}

// The key length is the text without its trailing blanks, but at least one byte: abc padded to 40
// bytes gives 3, and forty blanks give 1. At 32 bytes nothing is cut. A lone value keeps its 40
// bytes, since there the length belongs to the type the expression delivers; inside an operator it
// is an inner matter.
TEST_F(ExpressionRules, long_texts_in_conditions_are_cut_to_their_key_length) {
    struct Row {
        const char* name;
        int condition;
        bool inside_operator;
        uint32_t length;
        uint32_t expected;
    };
    const Row rows[] = {
        {"condition, 40 bytes", 1, true, 40, 3},
        {"value inside an operator", 0, true, 40, 3},
        {"lone value", 0, false, 40, 40},
        {"32 bytes are left", 1, true, 32, 32},
        {"all blanks keep one byte", 1, true, 40, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An expected length of 1 marks the row of blanks, so the text is chosen from it and the
        // table needs no further field.
        ExpressionNode* text = padded(row.expected == 1 ? "" : "abc", row.length);
        // text is kept beside e because, with a comparison as the root, it is the direct way to
        // the literal after the walk. The checks below therefore also need the literal to be cut
        // in place and not replaced by another node.
        ExpressionNode* e = row.inside_operator ? cmp(kCompEqual, c(1, chars(row.length)), text) : text;
        ASSERT_EQ(opt_expression(&e, row.condition), 0);
        EXPECT_EQ(type_length(text->type), row.expected);
        if (row.expected != 1) {
            // Four bytes are compared, one more than the new length of 3, so the blank behind abc
            // is seen to be still there.
            EXPECT_EQ(std::memcmp(as<LiteralNode>(text)->value, "abc ", 4), 0) << "bytes are not moved";
        }
        free_expression(e);
    }
}

TEST_F(ExpressionRules, in_lists_are_sorted_cut_and_marked) {
    ExpressionNode* list = int_list({3, 1, 2, 1});
    ASSERT_EQ(opt_expression(&list, 1), 0);
    EXPECT_EQ(printed(list), "[1,2,3]");
    // The second 1 is dropped, so the count goes down from 4 to 3 and must agree with the
    // shortened list.
    EXPECT_EQ(as<ValueListNode>(list)->count, 3u);
    // The low byte of ordered carries the mark for a sorted list; the rest of the field is masked
    // out, as the test makes no statement about it.
    EXPECT_EQ(as<ValueListNode>(list)->ordered & 0xFF, 1u);
    // a marked list is not looked at again
    store_value<int32_t>(as<ValueListNode>(list)->values, 9);
    // The 9 written over the first element breaks the order on purpose. A second sort would print
    // [2,3,9], so the unchanged order shows that the mark stops the work.
    ASSERT_EQ(opt_expression(&list, 1), 0);
    EXPECT_EQ(printed(list), "[9,2,3]");
    free_expression(list);

    ExpressionNode* texts = text_list(100, {"zz", "abcde", "b", "zz"});
    ASSERT_EQ(opt_expression(&texts, 1), 0);
    // The longest element, abcde, has 5 bytes, which are rounded up to 8 of the 100 declared. In
    // the condition tests 35 would be rounded to 36 in the same way.
    EXPECT_EQ(type_length(texts->type), 8u);
    EXPECT_EQ(printed(texts), "['abcde','b','zz']");
    free_expression(texts);

    // UNICODE: untouched and unmarked
    std::vector<std::vector<uint8_t>> units = {{'b', 0, 0, 0}, {'a', 0, 0, 0}, {'b', 0, 0, 0}};
    ExpressionNode* unicode = list_of(make_type_word(kTypeUnicode, 0, 4), units);
    ASSERT_EQ(opt_expression(&unicode, 1), 0);
    // The second b is still counted, and b still stands before a. A byte order could be made here,
    // but for UNICODE the server's sequence decides, so a list sorted by bytes could carry the
    // mark without being in the server's order.
    EXPECT_EQ(as<ValueListNode>(unicode)->count, 3u);
    EXPECT_EQ(as<ValueListNode>(unicode)->values[0], 'b');
    EXPECT_EQ(as<ValueListNode>(unicode)->ordered & 0xFF, 0u);
    free_expression(unicode);
}

TEST_F(ExpressionRules, conversions_that_change_nothing_are_dropped_or_computed) {
    const TypeWord bin10 = make_type_word(kTypeBin, 0, 10);
    const TypeWord varbin12 = make_type_word(kTypeVarbin, 0, 12);
    const TypeWord varchar12 = make_type_word(kTypeVarchar, 0, 12);
    const TypeWord int8 = make_type_word(kTypeInt, 0, 8);
    // 1: same length, both fixed
    ExpressionNode* e = &new_convert_expr(chars(10), c(1, bin10))->header;
    ASSERT_EQ(opt_expression(&e, 0), 0);
    EXPECT_EQ(printed(e), "c0.1");
    // The conversion node is gone but its type has to survive: the column, built as BIN(10), now
    // carries the CHAR(10) that the expression had before.
    EXPECT_EQ(e->type, chars(10));
    free_expression(e);
    // 1: both variable
    e = &new_convert_expr(varchar12, c(1, varbin12))->header;
    ASSERT_EQ(opt_expression(&e, 0), 0);
    EXPECT_EQ(e->type, varchar12);
    free_expression(e);
    // fixed to variable stays
    e = &new_convert_expr(varchar12, c(1, chars(12)))->header;
    // A CHAR(12) is filled with blanks while a VARCHAR carries its own length, so this conversion
    // does real work even at equal lengths. The number in cvt7 is the type code of the target.
    ASSERT_EQ(opt_expression(&e, 0), 0);
    EXPECT_EQ(printed(e), "cvt7(c0.1)");
    free_expression(e);
    // 2: a literal converted now
    e = &new_convert_expr(kI4, k(5, kI2))->header;
    // The literal is converted during the walk: the two-byte 5 becomes a four-byte 5, and no
    // conversion is left to run for each row.
    ASSERT_EQ(opt_expression(&e, 0), 0);
    EXPECT_EQ(printed(e), "5");
    EXPECT_EQ(e->type, kI4);
    free_expression(e);
    // 2: a failing conversion keeps the node and ends with the code
    e = &new_convert_expr(kI2, k(100000))->header;
    // 100000 lies above 32767, the largest two-byte integer. The tree has to stay whole after the
    // failure, since it is still printed and freed.
    EXPECT_LT(opt_expression(&e, 0), 0);
    EXPECT_EQ(printed(e), "cvt13(100000)");
    free_expression(e);
    // 3: a conversion of a wider conversion of x of the target type
    e = &new_convert_expr(kI4, &new_convert_expr(int8, c(1))->header)->header;
    // Going from four bytes to eight and back loses nothing, so both conversions can go and the
    // column itself remains.
    ASSERT_EQ(opt_expression(&e, 0), 0);
    EXPECT_EQ(printed(e), "c0.1");
    free_expression(e);
    e = &new_convert_expr(kI4, neg(&new_convert_expr(int8, c(1))->header, int8))->header;
    // A negation stands between the two conversions here. They are dropped all the same, and the
    // minus sign is left directly on the column.
    ASSERT_EQ(opt_expression(&e, 0), 0);
    EXPECT_EQ(printed(e), "-c0.1");
    free_expression(e);
    // 3: a narrower inner conversion stays
    e = &new_convert_expr(int8, &new_convert_expr(kI4, c(1, int8))->header)->header;
    // In this direction the eight-byte column passes through four bytes. A value such as 2^32 does
    // not fit there, so dropping the pair would change the outcome.
    ASSERT_EQ(opt_expression(&e, 0), 0);
    EXPECT_EQ(printed(e), "cvt13(cvt13(c0.1))");
    free_expression(e);
}

// The wildcards of the server are * and ?, so an unescaped % becomes * and _ becomes ?. In a!%b%
// with the escape ! only the last % is translated, and the escaped pair is passed on together with
// its ESCAPE operand. The escape has to stand before a wildcard or before itself; in front of x or
// at the end the walk fails. A pattern without a wildcard is a plain equality, or <> when negated,
// but with an ESCAPE operand the node stays LIKE.
TEST_F(ExpressionRules, like_patterns_take_the_servers_wildcards) {
    struct Row {
        const char* name;
        const char* pattern;
        const char* escape;
        bool negated;
        int16_t code;
        const char* expected;
    };
    const Row rows[] = {
        {"% and _", "ab%c_", nullptr, false, 0, "(c0.1 LIKE 'ab*c?')"},
        {"* and ? as they stand", "a*b?", nullptr, false, 0, "(c0.1 LIKE 'a*b?')"},
        {"no wildcard: equality", "abc", nullptr, false, 0, "(c0.1 = 'abc')"},
        {"no wildcard, negated", "abc", nullptr, true, 0, "(c0.1 <> 'abc')"},
        {"escaped % is left", "a!%b%", "!", false, 0, "(c0.1 LIKE 'a!%b*' ESCAPE '!')"},
        {"escaped escape", "a!!%", "!", false, 0, "(c0.1 LIKE 'a!!*' ESCAPE '!')"},
        {"escape before another character", "ab!x", "!", false, -12114, nullptr},
        {"escape at the end", "ab!", "!", false, -12114, nullptr},
        {"with ESCAPE and no wildcard: stays LIKE", "abc", "!", false, 0, "(c0.1 LIKE 'abc' ESCAPE '!')"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The type of the pattern is exactly as long as the string, so no padding blanks become
        // part of the pattern.
        std::vector<ExpressionNode*> operands = {c(1, chars(10)), t(row.pattern, chars(static_cast<uint32_t>(strlen(row.pattern))))};
        // ESCAPE is an optional third operand. The operator word below takes its count from the
        // vector, so the word and the operands agree in both cases.
        if (row.escape != nullptr) operands.push_back(t(row.escape, chars(1)));
        ExpressionNode* e = op(comp(kCompLike, static_cast<uint32_t>(operands.size()), row.negated), kBool, operands);
        int16_t code = 0;
        const std::string result = optimised(e, 1, &code);
        EXPECT_EQ(code, row.code);
        // A null expectation marks the rows that fail; for those only the code is checked.
        if (row.expected != nullptr) {
            EXPECT_EQ(result, row.expected);
        }
    }
    // two literals are left to the server once the pattern is translated; a literal
    // first operand is not exchanged: LIKE is not symmetric
    EXPECT_EQ(optimised(op(comp(kCompLike), kBool, {t("abc", chars(3)), t("a%", chars(2))}), 1),
              "('abc' LIKE 'a*')");
    int16_t refused = 0;
    // Put in order like the operands of a comparison, the literal 'a*' would move to second place
    // and be taken for the pattern. Since the two keep their places, the pattern is a column and
    // is refused; the text printed is that of the tree as the walk left it.
    EXPECT_EQ(optimised(op(comp(kCompLike), kBool, {t("a*", chars(2)), c(1, chars(10))}), 1, &refused),
              "('a*' LIKE c0.1)");
    EXPECT_EQ(refused, -131);
    int16_t code = 0;
    optimised(op(comp(kCompLike), kBool, {c(1, chars(10)), c(2, chars(10))}), 1, &code);
    EXPECT_EQ(code, -131) << "a pattern that is not a text literal";
    EXPECT_EQ(optimised(op(comp(kCompLike), kBool, {c(1, chars(10)), null_k(chars(3))}), 1), "MAYBE")
        << "a NULL pattern is a NULL second operand";
}

// Calls on literals are computed during the walk: abcd has the length 4, and A is 65 in ASCII.
// Over a column the call stays, and the frame's flags record that such a function occurs.
TEST_F(ExpressionRules, built_in_functions_fold_and_mark_the_query) {
    EXPECT_EQ(optimised(op(builtin(kBiLength, 1), kI4, {t("abcd", chars(4))})), "4");
    EXPECT_EQ(optimised(op(builtin(kBiAscii, 1), kI4, {t("A", chars(1))})), "65");
    // Cleared before the walk, so that the bit found afterwards comes from this call. The same is
    // done before the form with two operands, where a leftover bit would look like a wrong mark.
    opt_query_stack[0].flags = 0;
    EXPECT_EQ(optimised(op(builtin(kBiUpper, 1), chars(4), {c(1, chars(4))})), "op6.11(c0.1)");
    EXPECT_NE(opt_query_stack[0].flags & kFrameStringBuiltin, 0);
    opt_query_stack[0].flags = 0;
    EXPECT_EQ(optimised(op(builtin(kBiUpper, 2), chars(4), {c(1, chars(4)), k(1)})), "op6.11(c0.1, 1)");
    EXPECT_EQ(opt_query_stack[0].flags & kFrameStringBuiltin, 0) << "upper with two operands is not listed";
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Two table entries in the outermost frame, as opt_query makes them.
class TableEntryRules : public OptimiserTest {
  protected:
    // The same arrangement as in the outer join tests: the base class sets up the stack first,
    // then two empty entries are attached to it.
    void SetUp() override {
        OptimiserTest::SetUp();
        opt_global.table_entry_count = 2;
        opt_global.derived_relation_count = 0;
        opt_global.next_derived_column = 509;
        entries_.assign(2, OptTableEntry{});
        opt_query_stack[0].entries = nullptr;
        // This comes after the clearing above. With the outermost frame on top both lines concern
        // the same frame, and in the other order the entries would be lost again.
        opt_stack_top->entries = entries_.data();
    }
    void TearDown() override {
        // The vector owns the entries, so the frame drops its pointer before the base class clears
        // up.
        opt_stack_top->entries = nullptr;
        OptimiserTest::TearDown();
    }
    std::vector<OptTableEntry> entries_;
};

// CHAR, VARCHAR and UNICODE count as long from 244 bytes on: CHAR(243) is not marked, CHAR(244)
// is, and UNICODE is measured in bytes. LONGCHAR is marked in spite of its length of 8 here, and
// BIN(300) is not, as it holds no text. Apart from that, the walk sets the bit of the column's
// number in the entry of its relation.
TEST_F(TableEntryRules, columns_mark_their_entry_and_long_texts) {
    struct Row {
        const char* name;
        TypeWord type;
        int16_t relation;
        bool long_column;
    };
    const Row rows[] = {
        {"INTEGER", kI4, 0, false},
        {"CHAR(243)", chars(243), 1, false},
        {"CHAR(244)", chars(244), 1, true},
        {"VARCHAR(244)", make_type_word(kTypeVarchar, 0, 244), 0, true},
        {"UNICODE of 244 bytes", make_type_word(kTypeUnicode, 0, 244), 0, true},
        {"LONGCHAR", make_type_word(kTypeLongchar, 0, 8), 1, true},
        {"BIN(300)", make_type_word(kTypeBin, 0, 300), 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        entries_.assign(2, OptTableEntry{});
        ExpressionNode* e = c(7, row.type, row.relation);
        ASSERT_EQ(opt_expression(&e, 0), 0);
        EXPECT_TRUE(column_bit(entries_[row.relation].used_columns, 7));
        // With two entries, 1 - relation is the other one; the mark must not appear there.
        EXPECT_FALSE(column_bit(entries_[1 - row.relation].used_columns, 7));
        EXPECT_EQ((entries_[row.relation].flags & kEntryLongColumn) != 0, row.long_column);
        free_expression(e);
    }
    // Relation -1 has no entry in the array, so the walk has to leave out the marking and must not
    // use the number as an index.
    ExpressionNode* derived = c(7, kI4, -1);
    ASSERT_EQ(opt_expression(&derived, 0), 0);
    free_expression(derived);
}

// The first words column met in a condition is noted in the entry of its table, and a later one is
// accepted only if it has the same number: column 3 twice passes, column 4 beside it is refused.
// The limit holds for each table by itself, so column 4 of relation 1 goes through.
TEST_F(TableEntryRules, one_words_column_per_table_in_conditions) {
    auto words = [](int16_t column, TypeWord type) {
        return op(builtin(kBiWords, 1), kBool, {c(column, type)});
    };
    ExpressionNode* first = words(3, chars(40));
    ASSERT_EQ(opt_expression(&first, 1), 0);
    EXPECT_EQ(entries_[0].words_condition_column, 3);
    EXPECT_NE(entries_[0].flags & kEntryWordsInCondition, 0);
    EXPECT_EQ(entries_[0].flags & kEntryWordsColumn, 0) << "a projection's words column is registered apart";
    // The type word holds the length above its lowest twelve bits: 0xF5 is 245, and the 7 below it
    // is the type code. The column was built as CHAR(40), so the walk has replaced the type in the
    // column node.
    EXPECT_EQ(as<OperatorNode>(first)->operands[0]->type, 0xF5007u) << "VARCHAR of 245 bytes";
    ExpressionNode* unicode = op(builtin(kBiWords, 1), kBool, {c(4, make_type_word(kTypeUnicode, 0, 40), 1)});
    ASSERT_EQ(opt_expression(&unicode, 1), 0);
    // Read the same way, 0x1E6 is 486 and the 1 is the type code, again in place of the 40 bytes
    // the column was built with.
    EXPECT_EQ(as<OperatorNode>(unicode)->operands[0]->type, 0x1E6001u) << "UNICODE of 486 bytes";
    ExpressionNode* again = words(3, chars(40));
    EXPECT_EQ(opt_expression(&again, 1), 0) << "the same column again";
    ExpressionNode* second = words(4, chars(40));
    EXPECT_EQ(opt_expression(&second, 1), kOptNotImplemented) << "a second words column of one table";
    ExpressionNode* value = words(6, chars(40));
    // Column 6 would clash with the column 3 already noted for this table, so its success shows
    // that the limit applies only when the condition argument is set.
    EXPECT_EQ(opt_expression(&value, 0), 0) << "outside a condition nothing is registered";
    // opt_expression leaves the trees with its caller, the refused one included, so all five are
    // freed here.
    for (ExpressionNode* e : {first, unicode, again, second, value}) free_expression(e);
}

}  // namespace
}  // namespace qx::test
