// The boolean, comparison and quantifier rules as tables of condition -> printed
// result, one table per rule set. Columns c0.n carry no table entry here (they may
// hold NULL); the rules that read table entries have their own fixture below.
#include <string>

#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/rewriting/condition_rules.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "common/base/result_code.h"
#include "tests/client/optimiser/optimiser_fixture.h"

namespace qx::test {
namespace {

// The 1 is the operand count, since NOT takes a single operand; comp() and make_operator() are
// given their counts in the same way.
ExpressionNode* not_(ExpressionNode* a) {
    return op(boolean(4, 1), kBool, {a});
}
// The printer has no sign for this connective and shows it as op3.3(...), which is what the
// expected strings of the XOR rows spell out.
ExpressionNode* xor_(ExpressionNode* a, ExpressionNode* b) {
    return op(boolean(3), kBool, {a, b});
}
ExpressionNode* eq(ExpressionNode* a, ExpressionNode* b) {
    return cmp(kCompEqual, a, b);
}
// <> has no code of its own: it is the equality code with the negate flag, and the printer turns
// the pair into the sign. A NOT over a comparison can therefore be worked in by turning the flag
// round, as the row NOT a > 1 shows.
ExpressionNode* ne(ExpressionNode* a, ExpressionNode* b) {
    return cmp(kCompEqual, a, b, true);
}
ExpressionNode* gt(ExpressionNode* a, ExpressionNode* b) {
    return cmp(kCompGreater, a, b);
}
// a <= b is built as a negated >, and ge below as a negated <. The difference matters where a rule
// mirrors a comparison: the code changes and the flag stays.
ExpressionNode* le(ExpressionNode* a, ExpressionNode* b) {
    return cmp(kCompGreater, a, b, true);
}
ExpressionNode* lt(ExpressionNode* a, ExpressionNode* b) {
    return cmp(kCompLess, a, b);
}
ExpressionNode* ge(ExpressionNode* a, ExpressionNode* b) {
    return cmp(kCompLess, a, b, true);
}
ExpressionNode* is_null(ExpressionNode* a, bool negated = false) {
    return op(comp(kCompIsNull, 1, negated), kBool, {a});
}
// IN is an equality of the quantified class with the ANY bit set and the list as its second
// operand; with the negate flag the same word prints as NOT IN. A rule that merges or folds lists
// has to look at the flag, because both forms share one shape.
ExpressionNode* in_(ExpressionNode* x, ExpressionNode* list, bool negated = false) {
    return op(make_operator(kClassQuantified, kCompEqual, 2, negated) | kAnyBit, kBool, {x, list});
}
// One node with three operands in the order x, low, high. The rows with the bounds 9 and 1 pass
// them crossed on purpose.
ExpressionNode* between(ExpressionNode* x, ExpressionNode* low, ExpressionNode* high, bool negated = false) {
    return op(comp(7, 3, negated), kBool, {x, low, high});
}
// A new node is built at each call, so a column that occurs twice in a condition is two nodes. The
// rules have to find equal operands by comparing them, not by their address.
ExpressionNode* a() {
    return c(1);
}
ExpressionNode* b() {
    return c(2);
}
// Columns 3 to 5 are boolean here and can stand as conditions by themselves. pc, qc and rc below
// use the same column numbers with the default type and so put a comparison around them.
ExpressionNode* p() {
    return c(3, kBool);
}
ExpressionNode* q() {
    return c(4, kBool);
}
ExpressionNode* r() {
    return c(5, kBool);
}

// Operator operands for the connective rules, which leave plain columns to the
// equal-operand rules.
ExpressionNode* pc() {
    return gt(c(3), k(0));
}
ExpressionNode* qc() {
    return gt(c(4), k(0));
}
ExpressionNode* rc() {
    return gt(c(5), k(0));
}

// The tables hold builders instead of trees, so a tree is made only when its row is reached. The
// lambdas must capture nothing, since only such a lambda converts to this plain function pointer.
struct Rewrite {
    const char* name;
    ExpressionNode* (*build)();
    const char* expected;
};

class ConditionRules : public OptimiserTest {
  protected:
    // The printed tree is compared as text, so an expected string also pins the order of the
    // operands. The trace names the row in a failure message, and EXPECT lets the rows after a
    // failing one still run. condition is 1 for a search condition and 0 for a value, where a fold
    // that relies on unknown rows being rejected must not happen.
    void check(const Rewrite* rows, size_t n, int condition = 1) {
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(rows[i].name);
            EXPECT_EQ(optimised(rows[i].build(), condition), rows[i].expected);
        }
    }
};

// p AND MAYBE may become MAYBE because the condition only has to accept or reject: it is MAYBE for
// a true p and FALSE for a false one, and both reject the row. By the same reasoning p OR MAYBE
// comes down to p. UNKNOWABLE is left out of these folds. NOT is pushed inwards, exchanging AND
// and OR, and ends in the negate flag of a comparison, null test or IN; over a plain column, MAYBE
// or XOR it stays a node. The operands are ordered as well, hence c0.4 before c0.3.
TEST_F(ConditionRules, connectives_with_literals_and_not) {
    const Rewrite rows[] = {
        {"p AND TRUE", [] { return and_(p(), truth(kTrue)); }, "c0.3"},
        {"TRUE AND p", [] { return and_(truth(kTrue), p()); }, "c0.3"},
        {"p AND FALSE", [] { return and_(p(), truth(kFalse)); }, "FALSE"},
        {"p AND MAYBE", [] { return and_(p(), truth(kMaybe)); }, "MAYBE"},
        {"p AND UNKNOWABLE stays", [] { return and_(p(), truth(kUnknowable)); }, "(c0.3 AND UNKNOWABLE)"},
        {"p OR TRUE", [] { return or_(p(), truth(kTrue)); }, "TRUE"},
        {"p OR FALSE", [] { return or_(p(), truth(kFalse)); }, "c0.3"},
        {"p OR MAYBE", [] { return or_(p(), truth(kMaybe)); }, "c0.3"},
        {"p OR UNKNOWABLE stays", [] { return or_(p(), truth(kUnknowable)); }, "(c0.3 OR UNKNOWABLE)"},
        {"NOT (p AND q)", [] { return not_(and_(p(), q())); }, "(NOT c0.4 OR NOT c0.3)"},
        {"NOT (a = 1 OR b > 2)", [] { return not_(or_(eq(a(), k(1)), gt(b(), k(2)))); },
         "((c0.1 <> 1) AND (c0.2 <= 2))"},
        {"NOT (a = 1 AND b IS NULL)", [] { return not_(and_(eq(a(), k(1)), is_null(b()))); },
         "((c0.1 <> 1) OR c0.2 IS NOT NULL)"},
        {"NOT NOT p", [] { return not_(not_(p())); }, "c0.3"},
        {"NOT a > 1", [] { return not_(gt(a(), k(1))); }, "(c0.1 <= 1)"},
        {"NOT a IN (1, 2)", [] { return not_(in_(a(), int_list({1, 2}))); }, "(c0.1 NOT IN [1,2])"},
        {"NOT TRUE", [] { return not_(truth(kTrue)); }, "FALSE"},
        {"NOT FALSE", [] { return not_(truth(kFalse)); }, "TRUE"},
        {"NOT MAYBE stays", [] { return not_(truth(kMaybe)); }, "NOT MAYBE"},
        {"NOT (p XOR q) stays", [] { return not_(xor_(p(), q())); }, "NOT op3.3(c0.3, c0.4)"},
        {"p XOR FALSE stays", [] { return xor_(p(), truth(kFalse)); }, "op3.3(c0.3, FALSE)"},
    };
    check(rows, std::size(rows));
}

// Take a = 2 in NOT (a = 1 AND b = NULL): the inner AND is FALSE AND MAYBE, hence FALSE, and the
// NOT accepts the row. Had the AND been folded to MAYBE first, the NOT would give MAYBE and lose
// it. For a = 1 AND a = 2 the danger runs the other way: with a NULL a it is MAYBE, and folding it
// to FALSE would make the NOT accept that row. XOR can turn a result round too, so its operands
// are not folded this way.
TEST_F(ConditionRules, maybe_folds_only_where_it_cannot_turn_into_true) {
    const Rewrite rows[] = {
        {"a = 1 AND b = NULL", [] { return and_(eq(a(), k(1)), eq(b(), null_k())); }, "MAYBE"},
        {"NOT (a = 1 AND b = NULL) keeps the rows with a <> 1",
         [] { return not_(and_(eq(a(), k(1)), eq(b(), null_k()))); }, "(NOT MAYBE OR (c0.1 <> 1))"},
        {"NOT (a = 1 AND a = 2) stays a disjunction of two <>",
         [] { return not_(and_(eq(a(), k(1)), eq(a(), k(2)))); }, "((c0.1 <> 2) OR (c0.1 <> 1))"},
        {"(a = 1 AND a = 2) XOR p keeps the pair", [] { return xor_(and_(eq(a(), k(1)), eq(a(), k(2))), p()); },
         "op3.3(((c0.1 = 2) AND (c0.1 = 1)), c0.3)"},
        {"a IS NULL AND a > 1 under XOR stays", [] { return xor_(and_(is_null(a()), gt(a(), k(1))), p()); },
         "op3.3(((c0.1 > 1) AND c0.1 IS NULL), c0.3)"},
    };
    check(rows, std::size(rows));
    // in a value nothing is positive
    EXPECT_EQ(optimised(and_(p(), truth(kMaybe)), 0), "(c0.3 AND MAYBE)");
    // nor in a rule's condition (a frame without a root relation), which holds when
    // unknown: a = 1 AND a = 2 accepts a NULL a there
    QueryHeader* rule_frame = new_query(nullptr, 1);
    // The optimiser's stack is restarted on the frame without a root relation, and the walks below
    // run on it until the state is released.
    reset_opt_stack(rule_frame);
    EXPECT_EQ(optimised(and_(p(), truth(kMaybe))), "(c0.3 AND MAYBE)");
    EXPECT_EQ(optimised(and_(eq(a(), k(1)), eq(a(), k(2)))), "((c0.1 = 2) AND (c0.1 = 1))");
    // p OR FALSE equals p for TRUE, FALSE and unknown alike, so this fold depends neither on the
    // position nor on the frame.
    EXPECT_EQ(optimised(or_(p(), truth(kFalse))), "c0.3") << "exact folds stay";
    // The optimiser state goes before the frame it was restarted on, so that it does not refer to
    // a query header already freed.
    release_opt_state();
    free_query(rule_frame);
}

// ORed equalities of one operand with literals are gathered into a sorted list without duplicates:
// 3, 1, 3 ends as [1,3]. The mirror image is <> joined by AND, which gives NOT IN. Under AND two
// different literals contradict each other, and FALSE may replace the MAYBE of a NULL a because
// both reject the row. a <> 5 OR a = 5 has no such freedom: it is MAYBE for a NULL a, so folding
// it to TRUE would let that row in.
TEST_F(ConditionRules, equality_pairs) {
    const TypeWord varchar5 = make_type_word(kTypeVarchar, 0, 5);
    const Rewrite rows[] = {
        {"a = 1 OR a = 2", [] { return or_(eq(a(), k(1)), eq(a(), k(2))); }, "(c0.1 IN [1,2])"},
        {"a = 1 OR a = 2 OR a = 3", [] { return or_(eq(a(), k(1)), or_(eq(a(), k(2)), eq(a(), k(3)))); },
         "(c0.1 IN [1,2,3])"},
        {"a = 3 OR a = 1 OR a = 3", [] { return or_(eq(a(), k(3)), or_(eq(a(), k(1)), eq(a(), k(3)))); },
         "(c0.1 IN [1,3])"},
        {"a <> 1 AND a <> 2", [] { return and_(ne(a(), k(1)), ne(a(), k(2))); }, "(c0.1 NOT IN [1,2])"},
        {"a IN (1, 2) OR a = 5", [] { return or_(in_(a(), int_list({1, 2})), eq(a(), k(5))); },
         "(c0.1 IN [1,2,5])"},
        {"a = 1 AND a = 2", [] { return and_(eq(a(), k(1)), eq(a(), k(2))); }, "FALSE"},
        {"a = 1 AND a IN (1, 2) is no contradiction", [] { return and_(eq(a(), k(1)), in_(a(), int_list({1, 2}))); },
         "((c0.1 IN [1,2]) AND (c0.1 = 1))"},
        {"a = 1 AND a <> 1", [] { return and_(eq(a(), k(1)), ne(a(), k(1))); }, "FALSE"},
        {"a = b AND a <> b", [] { return and_(eq(a(), b()), ne(a(), b())); }, "FALSE"},
        {"a <> 5 OR a = 5 keeps the rows with NULL a", [] { return or_(ne(a(), k(5)), eq(a(), k(5))); },
         "((c0.1 <> 5) OR (c0.1 = 5))"},
        {"a = 1 OR b = 2 stays", [] { return or_(eq(a(), k(1)), eq(b(), k(2))); },
         "((c0.2 = 2) OR (c0.1 = 1))"},
        {"a = 1 OR a = b stays", [] { return or_(eq(a(), k(1)), eq(a(), b())); },
         "((c0.1 = 1) OR (c0.1 = c0.2))"},
    };
    check(rows, std::size(rows));
    // the list takes x's type, an odd VARCHAR length rounded up
    ExpressionNode* e = or_(eq(c(6, varchar5), t("ab", varchar5)), eq(c(6, varchar5), t("c", varchar5)));
    bool changed = false;
    // The rule is handed the address of e because it puts another root in place of the OR. The
    // checks below read that root, whose second operand is the list.
    ASSERT_EQ(opt_bool_on_equal(&e, &changed), 0);
    EXPECT_TRUE(changed);
    ASSERT_EQ(as<OperatorNode>(e)->operands[1]->kind, kExprValueList);
    EXPECT_EQ(type_length(as<OperatorNode>(e)->operands[1]->type), 6u);
    EXPECT_EQ(type_code(as<OperatorNode>(e)->operands[1]->type), kTypeVarchar);
    free_expression(e);
}

// Under AND the narrower bound wins, under OR the wider; at equal literals the strict comparison
// is the narrower. Opposite bounds are joined by AND when their literals are in order: 1 and 9
// make BETWEEN, while 9 and 1 leave no value and give FALSE. a < 1 OR a > 9 is the exact negation
// of BETWEEN 1 AND 9. a < 9 OR a > 1 holds for all numbers yet stays, as a NULL a must still be
// rejected. Two columns need no known order, only the same operands in both comparisons.
TEST_F(ConditionRules, comparison_pairs) {
    const Rewrite rows[] = {
        {"a > 5 AND a > 7", [] { return and_(gt(a(), k(5)), gt(a(), k(7))); }, "(c0.1 > 7)"},
        {"a > 5 OR a > 7", [] { return or_(gt(a(), k(5)), gt(a(), k(7))); }, "(c0.1 > 5)"},
        {"a < 5 AND a <= 7", [] { return and_(lt(a(), k(5)), le(a(), k(7))); }, "(c0.1 < 5)"},
        {"a < 5 OR a <= 7", [] { return or_(lt(a(), k(5)), le(a(), k(7))); }, "(c0.1 <= 7)"},
        {"a >= 5 AND a > 5", [] { return and_(ge(a(), k(5)), gt(a(), k(5))); }, "(c0.1 > 5)"},
        {"a >= 5 OR a > 5", [] { return or_(ge(a(), k(5)), gt(a(), k(5))); }, "(c0.1 >= 5)"},
        {"a >= 1 AND a <= 9", [] { return and_(ge(a(), k(1)), le(a(), k(9))); }, "(c0.1 BETWEEN 1 AND 9)"},
        {"a >= 9 AND a <= 1", [] { return and_(ge(a(), k(9)), le(a(), k(1))); }, "FALSE"},
        {"a < 1 OR a > 9", [] { return or_(lt(a(), k(1)), gt(a(), k(9))); }, "(c0.1 NOT BETWEEN 1 AND 9)"},
        {"a < 9 OR a > 1 stays", [] { return or_(lt(a(), k(9)), gt(a(), k(1))); },
         "((c0.1 < 9) OR (c0.1 > 1))"},
        {"a = 3 AND a > 3", [] { return and_(eq(a(), k(3)), gt(a(), k(3))); }, "FALSE"},
        {"a = 3 OR a < 3", [] { return or_(eq(a(), k(3)), lt(a(), k(3))); }, "(c0.1 <= 3)"},
        {"a = 3 OR a > 3", [] { return or_(eq(a(), k(3)), gt(a(), k(3))); }, "(c0.1 >= 3)"},
        {"a = 3 AND a >= 3", [] { return and_(eq(a(), k(3)), ge(a(), k(3))); }, "(c0.1 = 3)"},
        {"a >= b AND a <= b", [] { return and_(ge(a(), b()), le(a(), b())); }, "(c0.1 = c0.2)"},
        {"a >= b AND a < b", [] { return and_(ge(a(), b()), lt(a(), b())); }, "FALSE"},
        {"a > b OR a < b", [] { return or_(gt(a(), b()), lt(a(), b())); }, "(c0.1 <> c0.2)"},
        {"a >= b OR a < b keeps NULL rows", [] { return or_(ge(a(), b()), lt(a(), b())); },
         "((c0.1 >= c0.2) OR (c0.1 < c0.2))"},
        {"a = b OR a > b", [] { return or_(eq(a(), b()), gt(a(), b())); }, "(c0.1 >= c0.2)"},
        {"a > 5 AND b > 7 stays", [] { return and_(gt(a(), k(5)), gt(b(), k(7))); },
         "((c0.2 > 7) AND (c0.1 > 5))"},
        {"real bounds", [] { return and_(gt(c(7, kR8), k(2, kR8)), gt(c(7, kR8), k(1, kR8))); }, "(c0.7 > 2)"},
    };
    check(rows, std::size(rows));
}

// The byte of 'a' is 97 and that of 'B' 66, so in byte order > 'a' is the narrower bound and
// replaces the pair. A sequence that ignores case would put a before B and make > 'B' the narrower
// one, so the rule may decide only where the order is known.
TEST_F(ConditionRules, literals_are_ordered_only_where_the_order_is_the_servers) {
    const TypeWord unicode = make_type_word(kTypeUnicode, 0, 8);
    // CHAR without a collating sequence: byte order
    EXPECT_EQ(optimised(and_(gt(c(6, chars(4)), t("a", chars(1))), gt(c(6, chars(4)), t("B", chars(1))))),
              "(c0.6 > 'a')");
    // UNICODE: the server's default sequence decides, so nothing is combined
    auto u = [unicode](char ch) {
        // The printer shows a UNICODE literal as ?, so the expected strings prove that both
        // comparisons are still there, but not which text belongs to which.
        LiteralNode* literal = new_empty_literal(unicode);
        literal->value[0] = static_cast<uint8_t>(ch);
        return &literal->header;
    };
    EXPECT_EQ(optimised(and_(gt(c(6, unicode), u('a')), gt(c(6, unicode), u('B')))),
              "((c0.6 > ?) AND (c0.6 > ?))");
    // An equality and a <> with the same operands give FALSE, as in a = 1 AND a <> 1. With 'a' and
    // 'B' that fold would drop the rows holding 'a', which meet both conditions.
    EXPECT_EQ(optimised(and_(eq(c(6, unicode), u('a')), ne(c(6, unicode), u('B')))),
              "((c0.6 <> ?) AND (c0.6 = ?))")
        << "two different texts are no equal operands";
}

// a > 1 is unknown for the very NULL that a IS NULL asks for, so the AND cannot become TRUE; b = a
// shows that the operand may stand on either side. Under OR, a IS NULL OR a = 5 is what *=
// expresses: an equality that also holds when its first operand is NULL.
TEST_F(ConditionRules, null_tests_beside_comparisons) {
    const Rewrite rows[] = {
        {"a IS NULL AND a > 1", [] { return and_(is_null(a()), gt(a(), k(1))); }, "FALSE"},
        {"a IS NULL AND b = a", [] { return and_(is_null(a()), eq(b(), a())); }, "FALSE"},
        {"a IS NULL AND b > 1 stays", [] { return and_(is_null(a()), gt(b(), k(1))); },
         "((c0.2 > 1) AND c0.1 IS NULL)"},
        {"a IS NULL OR a = 5", [] { return or_(is_null(a()), eq(a(), k(5))); }, "(c0.1 *= 5)"},
        {"a IS NULL OR a = b stays: an outer code over two columns", [] { return or_(is_null(a()), eq(a(), b())); },
         "((c0.1 = c0.2) OR c0.1 IS NULL)"},
        {"a IS NOT NULL OR a = 5 stays", [] { return or_(is_null(a(), true), eq(a(), k(5))); },
         "((c0.1 = 5) OR c0.1 IS NOT NULL)"},
    };
    check(rows, std::size(rows));
}

// Absorption holds for unknown operands too: with p MAYBE and q FALSE, p OR (p AND q) is MAYBE OR
// FALSE, which is p again. In a chain of one connective the pair rules reach past the operand
// between: in a = 1 OR (p OR a = 2) the equalities meet as IN [1,2] and p remains beside them.
// Whether a common operand is factored out depends on where it stands after ordering, so the row
// with q first in one OR and last in the other keeps both ORs.
TEST_F(ConditionRules, absorption_distributivity_and_chains) {
    const Rewrite rows[] = {
        {"p OR (p AND q)", [] { return or_(pc(), and_(pc(), qc())); }, "(c0.3 > 0)"},
        {"p AND (q OR p)", [] { return and_(pc(), or_(qc(), pc())); }, "(c0.3 > 0)"},
        {"(p AND q) OR (p AND r)", [] { return or_(and_(pc(), qc()), and_(pc(), rc())); },
         "(((c0.5 > 0) OR (c0.4 > 0)) AND (c0.3 > 0))"},
        {"(p OR q) AND (r OR q): ordered, q stands first in one and last in the other",
         [] { return and_(or_(pc(), qc()), or_(rc(), qc())); },
         "(((c0.5 > 0) OR (c0.4 > 0)) AND ((c0.4 > 0) OR (c0.3 > 0)))"},
        {"p AND (q AND p)", [] { return and_(pc(), and_(qc(), pc())); }, "((c0.4 > 0) AND (c0.3 > 0))"},
        {"a = 1 OR (p OR a = 2)", [] { return or_(eq(a(), k(1)), or_(pc(), eq(a(), k(2)))); },
         "((c0.1 IN [1,2]) OR (c0.3 > 0))"},
        {"a > 1 AND (p AND a > 4)", [] { return and_(gt(a(), k(1)), and_(pc(), gt(a(), k(4)))); },
         "((c0.3 > 0) AND (c0.1 > 4))"},
        {"p AND q with plain columns is left to the equal-operand rules", [] { return or_(p(), and_(p(), q())); },
         "(c0.3 OR (c0.3 AND c0.4))"},
    };
    check(rows, std::size(rows));
}

// In the first form the common A moves out and the rests of the two ANDs are ORed: p AND (q OR r).
// In the second the common operand stands last, in the third it leads a nested AND. The last two
// find the partner one level down a chain of ORs, and F has to stay outside the new AND: drawn
// inside, it could no longer make the condition TRUE by itself.
TEST_F(ConditionRules, the_five_distributivity_forms) {
    // The forms as the rule writes them, AND inside OR; the walk's canonical order
    // would rearrange the operands first, so the rule is called on its own.
    struct Row {
        const char* name;
        ExpressionNode* (*build)();
        const char* expected;
    };
    const Row rows[] = {
        {"(A & B) | (A & D)", [] { return or_(and_(p(), q()), and_(p(), r())); }, "(c0.3 AND (c0.4 OR c0.5))"},
        {"(A & B) | (G & B)", [] { return or_(and_(p(), q()), and_(r(), q())); }, "(c0.4 AND (c0.3 OR c0.5))"},
        {"(A & (E & B)) | (G & (E & D))",
         [] { return or_(and_(p(), and_(c(9, kBool), q())), and_(r(), and_(c(9, kBool), c(8, kBool)))); },
         "(c0.9 AND ((c0.3 AND c0.4) OR (c0.5 AND c0.8)))"},
        {"(A & B) | ((A & D) | F)", [] { return or_(and_(p(), q()), or_(and_(p(), r()), c(8, kBool))); },
         "((c0.3 AND (c0.5 OR c0.4)) OR c0.8)"},
        {"(A & B) | ((G & B) | F)", [] { return or_(and_(p(), q()), or_(and_(r(), q()), c(8, kBool))); },
         "(((c0.5 OR c0.3) AND c0.4) OR c0.8)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpressionNode* e = row.build();
        // Set to false for each row, so that the check below shows that the rule itself reported
        // the rewrite.
        bool changed = false;
        ASSERT_EQ(opt_distributivity(&e, &changed), 0);
        EXPECT_TRUE(changed);
        // The operands appear in the order in which the rule leaves them: c0.4 OR c0.5 in the
        // first form, but c0.5 OR c0.4 in the fourth.
        EXPECT_EQ(printed(e), row.expected);
        free_expression(e);
    }
}

// (a = b) <> FALSE holds when a = b is TRUE or unknown, which within one relation is *=*: equal,
// or a side NULL. Between two relations *=* marks both as null-extended, so there the comparison
// is left. An AND is not FALSE exactly when none of its operands is, so <> FALSE can be passed
// down to them. A literal that is not NULL takes away the star on its side: a *=* 5 becomes *=,
// and a =* 5 becomes =.
TEST_F(ConditionRules, comparisons) {
    const Rewrite rows[] = {
        {"NULL IS NULL", [] { return is_null(null_k()); }, "TRUE"},
        {"NULL IS NOT NULL", [] { return is_null(null_k(), true); }, "FALSE"},
        {"a IS NULL of a column that may hold NULL", [] { return is_null(a()); }, "c0.1 IS NULL"},
        {"a > NULL", [] { return gt(a(), null_k()); }, "MAYBE"},
        {"a = unknowable NULL", [] {
             ExpressionNode* n = null_k();
             // The value 2 marks the unknowable NULL. The plain one in the row above gives MAYBE,
             // so the kind of NULL decides the truth value of the comparison.
             as<LiteralNode>(n)->null_flag = 2;
             return eq(a(), n);
         },
         "UNKNOWABLE"},
        {"a =* NULL is ON form and stays", [] { return cmp(kCompEqualSecondNull, a(), null_k()); },
         "(c0.1 =* NULL)"},
        {"(a = b) <> FALSE within one relation", [] { return ne(eq(a(), b()), truth(kFalse)); },
         "(c0.1 *=* c0.2)"},
        {"(a = b) <> FALSE across relations stays", [] { return ne(eq(a(), c(1, kI4, 1)), truth(kFalse)); },
         "((c0.1 = c1.1) <> FALSE)"},
        {"(p AND (q AND r)) <> FALSE", [] { return ne(and_(p(), and_(q(), r())), truth(kFalse)); },
         "((c0.5 <> FALSE) AND ((c0.4 <> FALSE) AND (c0.3 <> FALSE)))"},
        {"a *=* 5", [] { return cmp(kCompEqualOrNull, a(), k(5)); }, "(c0.1 *= 5)"},
        {"a =* 5", [] { return cmp(kCompEqualSecondNull, a(), k(5)); }, "(c0.1 = 5)"},
        {"a BETWEEN 9 AND 1", [] { return between(a(), k(9), k(1)); }, "(c0.1 BETWEEN 1 AND 9)"},
        {"a NOT BETWEEN 9 AND 1", [] { return between(a(), k(9), k(1), true); }, "(c0.1 NOT BETWEEN 1 AND 9)"},
        {"a BETWEEN 1 AND 9 stays", [] { return between(a(), k(1), k(9)); }, "(c0.1 BETWEEN 1 AND 9)"},
    };
    check(rows, std::size(rows));
}

// A row equality holds when all components are equal and becomes an AND; its negation holds as
// soon as one differs and becomes an OR of <>. Against (1, 2) the row (1, 3) is unequal through 3
// <> 2 alone. The outer code is settled for each component: c0.1 meets the literal 1 and gets *=,
// c0.2 meets a column and keeps *=*.
TEST_F(ConditionRules, row_comparisons_expand_componentwise) {
    auto row = [](std::vector<ExpressionNode*> items) {
        CompositeNode* node = new_composite(static_cast<uint16_t>(items.size()));
        for (ExpressionNode* item : items) append_component(node, item);
        return &node->header;
    };
    const OperatorWord rows_equal = comp(kCompEqual) | kRowValueBit;
    EXPECT_EQ(optimised(op(rows_equal, kBool, {row({a(), b()}), row({k(1), k(2)})})),
              "((c0.2 = 2) AND (c0.1 = 1))");
    EXPECT_EQ(optimised(op(rows_equal | kNegateBit, kBool, {row({a(), b()}), row({k(1), k(2)})})),
              "((c0.2 <> 2) OR (c0.1 <> 1))");
    EXPECT_EQ(optimised(op(with_code(rows_equal, kCompEqualOrNull), kBool, {row({a(), b()}), row({k(1), c(8)})})),
              "((c0.2 *=* c0.8) AND (c0.1 *= 1))");
    int16_t code = 0;
    // Two components stand against three, so they cannot be paired off; the walk has to end with
    // the column count error, and the printed text is of no interest.
    optimised(op(rows_equal, kBool, {row({a(), b()}), row({k(1), k(2), k(3)})}), 1, &code);
    EXPECT_EQ(code, kQueryColumnCount);
}

// An empty list needs no look at a: no element can match, so IN is FALSE and NOT IN is TRUE, for a
// NULL a as well. A single integer element makes a plain comparison. With a literal on the left
// the answer is computed from the list, which is passed unsorted as 5, 1, 3.
TEST_F(ConditionRules, quantified_comparisons_over_lists) {
    const Rewrite rows[] = {
        {"a IN ()", [] { return in_(a(), int_list({})); }, "FALSE"},
        {"a NOT IN ()", [] { return in_(a(), int_list({}), true); }, "TRUE"},
        {"a IN (4)", [] { return in_(a(), int_list({4})); }, "(c0.1 = 4)"},
        {"a NOT IN (4)", [] { return in_(a(), int_list({4}), true); }, "(c0.1 <> 4)"},
        {"3 IN (1, 3, 5)", [] { return in_(k(3), int_list({5, 1, 3})); }, "TRUE"},
        {"4 IN (1, 3, 5)", [] { return in_(k(4), int_list({5, 1, 3})); }, "FALSE"},
        {"3 NOT IN (1, 3, 5)", [] { return in_(k(3), int_list({5, 1, 3})); }, "TRUE"},
    };
    check(rows, std::size(rows) - 1);
    EXPECT_EQ(optimised(in_(k(3), int_list({5, 1, 3}), true)), "FALSE");
    // one long text element: the element is cut to its key length, the list stays
    const std::string text(35, 'x');
    ExpressionNode* e = in_(c(6, chars(40)), text_list(40, {text}));
    // The walk is called directly because the list's type is checked as well, and the printed form
    // does not show it.
    ASSERT_EQ(opt_expression(&e, 1), 0);
    EXPECT_EQ(printed(e), "(c0.6 IN ['" + text + "'])");
    EXPECT_EQ(type_length(as<OperatorNode>(e)->operands[1]->type), 35u) << "the list's own rule rounds to 36";
    free_expression(e);
}

TEST_F(ConditionRules, a_boolean_code_outside_the_four_is_refused) {
    int16_t code = 0;
    // calc_error is a global, cleared so that the second check cannot be met by a code left from
    // an earlier test.
    calc_error = 0;
    optimised(op(boolean(5), kBool, {p(), q()}), 1, &code);
    EXPECT_EQ(code, kOptNotImplemented);
    EXPECT_EQ(calc_error, kOptNotImplemented);
}

// Codes 3 to 6 are =, *=, =* and *=*. A star allows for a NULL on its side, and a literal that is
// not NULL needs none: code 6 with a literal first becomes 5, with a literal second 4, with two
// literals 3. A literal on the side without the star changes nothing, so 4 with a second literal
// stays 4. Code 1 lies outside the family and comes back unchanged.
TEST_F(ConditionRules, adjust_outer_op_table) {
    struct Row {
        uint32_t code;
        bool first_literal, second_literal;
        uint32_t expected;
    };
    const Row rows[] = {
        {4, false, false, 4}, {4, true, false, 3}, {4, false, true, 4}, {5, false, true, 3},
        {5, true, false, 5},  {6, true, false, 5}, {6, false, true, 4}, {6, true, true, 3},
        {6, false, false, 6}, {3, true, true, 3},  {1, true, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.code) + (row.first_literal ? " K" : " x") + (row.second_literal ? " K" : " x"));
        ExpressionNode* first = row.first_literal ? k(1) : a();
        ExpressionNode* second = row.second_literal ? k(2) : b();
        // The operands are only inspected; they still belong to the test, which frees them below.
        EXPECT_EQ(op_code(adjust_outer_op(comp(row.code), first, second)), row.expected);
        free_expression(first);
        free_expression(second);
    }
    ExpressionNode* null_literal = null_k();
    ExpressionNode* column = a();
    EXPECT_EQ(op_code(adjust_outer_op(comp(6), null_literal, column)), 6u) << "a NULL literal counts as no literal";
    free_expression(null_literal);
    free_expression(column);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Two table entries in the outermost frame, as opt_query makes them (no dictionary:
// every column may hold NULL).
class OuterMarks : public OptimiserTest {
  protected:
    // The base class goes first, because the entries are attached to the stack top, which has to
    // be set up by then.
    void SetUp() override {
        OptimiserTest::SetUp();
        opt_global.table_entry_count = 2;
        opt_global.derived_relation_count = 0;
        entries_.assign(2, OptTableEntry{});
        // The frame gets a raw pointer into the vector. Assigning two entries again resets them in
        // place; a larger count could reallocate and leave this pointer dangling.
        opt_stack_top->entries = entries_.data();
    }
    void TearDown() override {
        // The array belongs to the vector, so the frame lets go of it before the base class tears
        // the state down.
        opt_stack_top->entries = nullptr;
        OptimiserTest::TearDown();
    }
    uint16_t flags(int i) const {
        // The walk records other things in the flags too, so the comparison is confined to the two
        // outer join marks.
        return entries_[i].flags & (kEntryNullExtended | kEntryPreserved);
    }
    std::vector<OptTableEntry> entries_;
};

// The star stands on the side whose rows are preserved, and the other relation is the one extended
// with NULLs. With a star on both sides either relation may be extended, so neither is marked as
// preserved.
TEST_F(OuterMarks, outer_equalities_mark_their_sides) {
    struct Row {
        const char* name;
        uint32_t code;
        uint16_t first, second;
    };
    const Row rows[] = {
        {"t.a *= n.a", kCompEqualFirstNull, kEntryPreserved, kEntryNullExtended},
        {"n.a =* t.a", kCompEqualSecondNull, kEntryNullExtended, kEntryPreserved},
        {"n.a *=* m.a", kCompEqualOrNull, kEntryNullExtended, kEntryNullExtended},
        {"t.a = u.a marks nothing", kCompEqual, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Marks are added to the entries as the walk meets a comparison, so a row must not start
        // with those of the row before.
        entries_.assign(2, OptTableEntry{});
        optimised(cmp(row.code, c(1, kI4, 0), c(1, kI4, 1)));
        EXPECT_EQ(flags(0), row.first);
        EXPECT_EQ(flags(1), row.second);
    }
}

// The mark is set by hand before the walk, standing for an outer join met earlier. On the marked
// relation =* 5 keeps its star, which ties the test to the join; on relation 0 the literal takes
// the star away.
TEST_F(OuterMarks, an_on_filter_keeps_its_outer_code_on_a_joined_relation) {
    entries_[1].flags = kEntryNullExtended;
    EXPECT_EQ(optimised(cmp(kCompEqualSecondNull, c(1, kI4, 1), k(5))), "(c1.1 =* 5)") << "ON n.a = 5";
    EXPECT_EQ(optimised(cmp(kCompEqualSecondNull, c(1, kI4, 0), k(5))), "(c0.1 = 5)") << "no outer join on t";
    // IS NULL OR equality makes no outer code on a null-extended relation
    EXPECT_EQ(optimised(or_(op(comp(kCompIsNull, 1), kBool, {c(2, kI4, 1)}), cmp(kCompEqual, c(2, kI4, 1), k(5)))),
              "((c1.2 = 5) OR c1.2 IS NULL)");
    // a row comparison on the joined relation keeps =* per component
    CompositeNode* left = new_composite(2);
    append_component(left, c(1, kI4, 1));
    append_component(left, c(2, kI4, 1));
    CompositeNode* right = new_composite(2);
    append_component(right, k(1));
    append_component(right, k(2));
    // 1 and 2 are literals that are not NULL, so without the mark on relation 1 both components
    // would end as a plain equality.
    EXPECT_EQ(optimised(op(comp(kCompEqualSecondNull) | kRowValueBit, kBool, {&left->header, &right->header})),
              "((c1.2 =* 2) AND (c1.1 =* 1))");
}

}  // namespace
}  // namespace qx::test
