// The optimiser's driver over hand-built statements and the dictionary of the
// accessors' tests: dispatch, buffering, the bare-base rule, relation kinds, the
// refusals, the derived column map and the short cuts of send_to_optimiser.
#include <gtest/gtest.h>

#include <cstring>

#include "client/cursors/cursor_record.h"
#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/driver/send_to_optimiser.h"
#include "client/optimiser/joins/join_array.h"
#include "query/process/result_description.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/translation/tree_free.h"
#include "query/tree/tree_predicates.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/memory/small_objects.h"
#include "tests/client/dictionary_fixture.h"
#include "tests/client/tree_printer.h"

namespace qx::test {
namespace {

using DB = AccessorDatabase;

constexpr TypeWord kBool = kBooleanType;

// The truth value sits in the first value byte, so 1 builds TRUE and 0 builds FALSE; in the
// printed trees these appear as 1:100B and 0:100B.
ExpressionNode* bool_lit(uint8_t value) {
    LiteralNode* node = new_literal_expr(kBool, 0);
    node->value[0] = value;
    return &node->header;
}

// Unknown is a boolean literal whose null flag is set. The value byte is not written here, because
// the flag alone marks it.
ExpressionNode* maybe_lit() {
    LiteralNode* node = new_literal_expr(kBool, 0);
    node->null_flag = 1;
    return &node->header;
}

// Builds 1 / 0 from two literals, so the failure comes up while the optimiser computes the
// constant and no table row is needed for it.
ExpressionNode* div_zero() {
    OperatorNode* quotient = new_operator_expr(make_operator(kClassMath, 4, 2), kInt4Type);
    quotient->operands[0] = lit(1);
    quotient->operands[1] = lit(0);
    return &quotient->header;
}

// An outer code anywhere in the conditions of the restricts and joins under `node`.
bool holds_outer_code(const ExpressionNode* e) {
    // Columns, literals, subqueries and a missing condition end the search here, so a null
    // condition of a restrict or join may be passed in without a check by the caller.
    if (e == nullptr || e->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(e);
    const uint32_t code = op_code(op->word);
    // The class has to be tested along with the code, because the classes reuse the same numbers:
    // the division in div_zero and the NOT in the outer join rows both carry code 4, which falls
    // in the range 4 to 6 without being an outer comparison.
    if (op_class(op->word) == kClassCompare && ((code >= 4 && code <= 6) || (code >= 12 && code <= 15))) return true;
    for (uint32_t i = 0; i < operand_count(op); ++i)
        if (holds_outer_code(op->operands[i])) return true;
    return false;
}
// Descends through projects, restricts and both inputs of a join, testing the conditions on the
// way; another kind of node ends that branch with false. A join has two conditions, the equality
// and the rest, and an outer code in either one counts.
bool refused_outer_comparison(const RelationNode* node) {
    if (node == nullptr) return false;
    switch (node->kind) {
        case kRelProject: return refused_outer_comparison(as<ProjectNode>(node)->child);
        case kRelRestrict:
            return holds_outer_code(as<RestrictNode>(node)->condition) ||
                   refused_outer_comparison(as<RestrictNode>(node)->child);
        case kRelJoin: {
            const auto* j = as<JoinNode>(node);
            return holds_outer_code(j->equal) || holds_outer_code(j->other) || refused_outer_comparison(j->left) ||
                   refused_outer_comparison(j->right);
        }
        default: return false;
    }
}

// The relation index of the first join input flagged as an outer side, or -1.
int outer_input(const RelationNode* node) {
    // Returns -1 for "no outer side" because 0 is a valid relation index. The search goes through
    // projects, restricts and sorts down to the first join, and takes a join's left input with its
    // whole subtree before the right one.
    if (node == nullptr) return -1;
    switch (node->kind) {
        case kRelProject: return outer_input(as<ProjectNode>(node)->child);
        case kRelRestrict: return outer_input(as<RestrictNode>(node)->child);
        case kRelSort: return outer_input(as<SortNode>(node)->child);
        case kRelJoin: {
            const auto* j = as<JoinNode>(node);
            for (const RelationNode* side : {j->left, j->right}) {
                // The side's own flag is looked at before its subtree, so an outer join higher in
                // the tree is reported ahead of one nested in the same input. When both inputs are
                // flagged the left one is returned.
                if ((side->access_flags & kAccessOuterSide) != 0) return side->relation;
                if (const int inside = outer_input(side); inside >= 0) return inside;
            }
            return -1;
        }
        default: return -1;
    }
}

// Conditions over relations 0 and 1: a comparison of their first columns by `code`,
// AND, IS [NOT] NULL of a first column.
ExpressionNode* compared(uint32_t code, int16_t r1, int16_t r2) {
    // Both operands are column 1 of their relation, so with tables t and u, compared(code, 0, 1)
    // compares t.a with u.k.
    return &new_binary_bool_expr(make_operator(kClassCompare, code, 2), col(r1, 1), col(r2, 1))->header;
}
ExpressionNode* both(ExpressionNode* a, ExpressionNode* b) {
    return &new_binary_bool_expr(make_operator(kClassBoolean, 2, 2), a, b)->header;
}
// The negation is a flag in the operator word and not a separate NOT node, so IS NOT NULL is still
// a single operator with one operand.
ExpressionNode* is_null(int16_t r, bool negated = false) {
    return &new_unary_bool_expr(make_operator(kClassCompare, kCompIsNull, 1, negated), col(r, 1))->header;
}

// Runs hand-built statements through opt_statement against the dictionary of the accessor tests.
// The helpers build the statement record, its query and its table entries together, because the
// optimiser reads all three; a test then changes single entries before calling run.
class OptimiserDriver : public AccessorTest {
  protected:
    void SetUp() override {
        AccessorTest::SetUp();
        set_new_node_func(nullptr, nullptr);
    }
    void TearDown() override {
        // The optimiser keeps its working state in globals, so it is released after each test, and
        // before the base class takes down the dictionary fixture it was used with.
        release_opt_state();
        AccessorTest::TearDown();
    }

    // A statement of the code over a query of `tables` entries of table t.
    TreeStatement* statement(uint8_t code, RelationNode* root, uint16_t tables = 1, uint32_t size = 64) {
        // All table entries and the record's target start out as table t. Tests that need another
        // table overwrite the object_word of an entry, or the table in the record, before running.
        // The record size matters to the caller: the tests pass 72 bytes for an UPDATE with SET
        // values and 68 for an INSERT.
        TreeStatement* s = new_tree_statement(code, size);
        s->query = new_query(root, tables);
        for (uint16_t i = 0; i < tables; ++i) s->query->tables[i] = {DB::kId, DB::kTable};
        store_le32(s->record + tree_record::kDatabase, DB::kId);
        store_le32(s->record + tree_record::kTable, DB::kTable);
        return s;
    }
    int16_t run(TreeStatement* s) {
        // The low half of the result is the status, and the cast restores its sign: -12829 comes
        // back as 0xCDE3 in the low 16 bits, which would read as 52707 without it. The high half
        // is dropped here, so a test that wants it calls opt_statement directly.
        return static_cast<int16_t>(opt_statement(s, server_, 5000, -1, 0) & 0xFFFF);
    }
    static RelationNode* where(ExpressionNode* condition) {
        return restrict_(base(0), condition);
    }
    // SELECT item FROM first (0), second (1) WHERE condition (the item as column {0, 1}).
    TreeStatement* two_tables(ExpressionNode* condition, uint32_t first, uint32_t second, ExpressionNode* item) {
        // The join starts without conditions of its own and the whole condition sits in a restrict
        // above it, so any equality found in the join afterwards was put there by the optimiser.
        // The query has two table entries, both preset to t and replaced just below.
        TreeStatement* s = statement(
            kStmtSelect, project(restrict_(&new_join_rel(base(0), base(1), nullptr, nullptr)->header, condition), {{{0, 1}, item}}),
            2);
        s->query->tables[0].object_word = first;
        s->query->tables[1].object_word = second;
        return s;
    }
    // Relation 0 is t and relation 1 is u, and the select list takes t's column. The printed trees
    // of the outer join test depend on this numbering: T0 is t, and {1,1} is u.k.
    TreeStatement* t_and_u(ExpressionNode* condition) {
        return two_tables(condition, DB::kTable, DB::kKeyed, col(0, 1));
    }
    static ExpressionNode* a_is(int32_t value) {
        return eq(col(0, 1), lit(value));
    }
};

TEST_F(OptimiserDriver, statements_are_dispatched_by_code) {
    // The literal is written on the left on purpose. Optimising the condition swaps 5 = a into a =
    // 5, so finding a column as the first operand proves that the condition was visited.
    TreeStatement* select = statement(kStmtSelect, project(where(eq(lit(5), col(0, 1))), {{{0, 1}, col(0, 1)}}));
    EXPECT_EQ(run(select), 0);
    const auto* r = as<RestrictNode>(as<ProjectNode>(select->query->root)->child);
    EXPECT_EQ(as<ColumnNode>(as<OperatorNode>(r->condition)->operands[0])->column.column, 1)
        << "the condition was optimised";
    // SetUp passed nulls to set_new_node_func, so this checks which allocator the node builders
    // are left with once a statement has been run.
    EXPECT_EQ(new_node_func().allocate, &alloc_memory);
    free_statement(select);

    // another code is left as it is
    TreeStatement* other = statement(kStmtDeselect, where(eq(lit(5), col(0, 1))));
    // The full 32-bit result is compared, so both the status and the high half must be 0 for a
    // code the optimiser does not handle. The operand check below then shows that 5 = a was not
    // turned round.
    EXPECT_EQ(opt_statement(other, server_, 5000, -1, 0), 0);
    EXPECT_EQ(as<OperatorNode>(as<RestrictNode>(other->query->root)->condition)->operands[0]->kind, kExprLiteral);
    free_statement(other);
}

TEST_F(OptimiserDriver, update_and_delete_buffer_a_query_and_drop_a_bare_base) {
    for (uint8_t code : {uint8_t{kStmtUpdate}, uint8_t{kStmtDelete}}) {
        SCOPED_TRACE(code);
        // UPDATE and DELETE keep their flag at different offsets in the record, so the offset is
        // chosen per code and used for both reading and writing below.
        const size_t flag = code == kStmtUpdate ? tree_record::kUpdateFlag : tree_record::kDeleteFlag;
        TreeStatement* s = statement(code, where(a_is(3)));
        ASSERT_EQ(run(s), 0);
        RelationNode* root = s->query->root;
        // This has to be an ASSERT: the casts below walk from the sort through the restrict to the
        // base, and would misread a root of another kind.
        ASSERT_EQ(root->kind, kRelSort) << "a keyless buffering sort over the rows";
        EXPECT_EQ(as<SortNode>(root)->count, 0);
        EXPECT_EQ(as<SortNode>(root)->rewindable, 1);
        const auto* b = as<BaseNode>(as<RestrictNode>(as<SortNode>(root)->child)->child);
        EXPECT_EQ(b->rowid_column, kRecordIdColumnBase)
            << "the target's row id is the column the data server delivers its record ids as";
        free_statement(s);

        // Without a condition the root is the bare table, meaning all of its rows. The query is
        // then dropped and the record's flag set to 1, which says the same thing without a tree;
        // the next block shows that a record already flagged 1 is passed over.
        s = statement(code, base(0));
        ASSERT_EQ(run(s), 0);
        EXPECT_EQ(s->query, nullptr);
        EXPECT_EQ(load_le16(s->record + flag), 1);
        free_statement(s);

        s = statement(code, where(a_is(3)));
        store_le16(s->record + flag, 1);
        EXPECT_EQ(run(s), 0);
        EXPECT_EQ(s->query->root->kind, kRelRestrict) << "flag 1: the query is not looked at";
        // The same statement can be used again because the run with flag 1 left its query alone.
        // With flag 2 the statement is refused before that query could matter.
        store_le16(s->record + flag, 2);
        EXPECT_EQ(run(s), kOptNotImplemented);
        free_statement(s);
    }
}

TEST_F(OptimiserDriver, update_set_values_are_optimised_in_their_own_frame) {
    TreeStatement* s = statement(kStmtUpdate, where(a_is(3)), 1, 72);
    s->assignment_count = 1;
    s->assignments = static_cast<ExpressionNode**>(calloc_memory(1, sizeof(ExpressionNode*)));
    // The value is 2 + 3, with constants alone, so optimising it must fold it to the literal 5.
    // The target size of the record is 72 here, the size used for an UPDATE carrying assignments.
    OperatorNode* sum = new_operator_expr(make_operator(kClassMath, 1, 2), kInt4Type);
    sum->operands[0] = lit(2);
    sum->operands[1] = lit(3);
    s->assignments[0] = &sum->header;
    ASSERT_EQ(run(s), 0);
    // The result is read through the statement's array and not through sum, because folding
    // replaces the node in its slot and the old operator must not be touched after the run.
    ASSERT_EQ(s->assignments[0]->kind, kExprLiteral);
    EXPECT_EQ(load_value<int32_t>(as<LiteralNode>(s->assignments[0])->value), 5);
    free_statement(s);
}

TEST_F(OptimiserDriver, insert_select_is_buffered_only_over_its_own_table) {
    // The record's target and the query's table entry 0 both name t, since the statement helper
    // presets them that way. The select reads the table being filled, so its root is wrapped in a
    // buffering sort.
    TreeStatement* own = statement(kStmtInsert, project(base(0), {{{0, 1}, col(0, 1)}}), 1, 68);
    store_le16(own->record + tree_record::kInsertFlag, 1);
    ASSERT_EQ(run(own), 0);
    EXPECT_EQ(own->query->root->kind, kRelSort);
    free_statement(own);

    TreeStatement* other = statement(kStmtInsert, project(base(0), {{{0, 1}, col(0, 1)}}), 1, 68);
    store_le16(other->record + tree_record::kInsertFlag, 1);
    // Only the target in the record changes; the query still reads t. Source and target now
    // differ, so the project stays the root and no sort is added.
    store_le32(other->record + tree_record::kTable, DB::kKeyed);
    ASSERT_EQ(run(other), 0);
    EXPECT_EQ(other->query->root->kind, kRelProject);
    free_statement(other);

    // The insert flag is not set to 1 here, unlike in the two statements above. That flag is what
    // tells a query to be optimised from the VALUES form, whose root must come back as it was.
    TreeStatement* values = statement(kStmtInsert, base(0), 1, 68);
    EXPECT_EQ(run(values), 0);
    EXPECT_EQ(values->query->root->kind, kRelBase) << "the VALUES form has no query to optimise";
    free_statement(values);
}

TEST_F(OptimiserDriver, relation_kinds_without_a_handler_are_refused) {
    for (uint32_t kind : {uint32_t{kRelIndex}, uint32_t{kRelGroup}, uint32_t{14}}) {
        SCOPED_TRACE(kind);
        // A base node is given the foreign kind for the length of the call, which avoids building
        // real nodes of those kinds. The walk is handed a second pointer because it may replace
        // the root it is given.
        RelationNode* odd = base(0);
        odd->kind = kind;
        RelationNode* node = odd;
        EXPECT_EQ(opt_relation(&node), kOptNotImplemented);
        // The kind has to be put back before freeing, because the node was allocated as a base and
        // free_relation must treat it as one.
        odd->kind = kRelBase;
        free_relation(odd);
    }
}

TEST_F(OptimiserDriver, a_condition_proved_false_on_the_roots_path_empties_the_result) {
    // WHERE 1 = 0 over a table
    TreeStatement* s = statement(kStmtSelect, project(where(eq(lit(1), lit(0))), {{{0, 1}, col(0, 1)}}));
    // 1 = 0 needs no table data, so the condition folds to FALSE and the run ends with the
    // empty-result code. Callers must treat that code as an answer and not as a failure.
    EXPECT_EQ(run(s), kOptEmptyResult);
    free_statement(s);
    // the same inside one branch of a UNION leaves the other branch's rows
    RelationNode* left = project(where(eq(lit(1), lit(0))), {{{-1, 0}, col(0, 1)}});
    RelationNode* right = project(base(0), {{{-1, 0}, col(0, 1)}});
    SetOperationNode* u = new_binary_rel(left, kRelUnion, right, 1);
    // The union delivers one column, {-1,0}, which both branches also use for their own output.
    // Just the left branch is FALSE; it lies off the root's own path, so the run below returns 0
    // and not the empty-result code.
    u->columns[0] = {-1, 0};
    s = statement(kStmtSelect, &u->header);
    EXPECT_EQ(run(s), 0);
    free_statement(s);
}

TEST_F(OptimiserDriver, null_tests_read_the_columns_nulls_from_the_dictionary) {
    struct Row {
        const char* name;
        uint32_t table;
        ExpressionNode* (*condition)();
        int16_t code;
    };
    const Row rows[] = {
        {"u.k IS NULL, k NOT NULL: FALSE from the second pass", DB::kKeyed,
         [] { return &new_unary_bool_expr(make_operator(kClassCompare, kCompIsNull, 1), col(0, 1))->header; },
         kOptEmptyResult},
        {"w.q IS NULL, q may be NULL", DB::kKeyless,
         [] { return &new_unary_bool_expr(make_operator(kClassCompare, kCompIsNull, 1), col(0, 1))->header; }, 0},
        {"u.k <> 5 AND u.k = 5", DB::kKeyed,
         [] {
             // The inequality is an equality with the negation flag set, so the two conjuncts
             // differ in that flag alone: NOT (k = 5) AND k = 5. No value of k satisfies both,
             // which makes the whole condition FALSE.
             return &new_binary_bool_expr(make_operator(kClassBoolean, 2, 2),
                                          &new_binary_bool_expr(make_operator(kClassCompare, kCompEqual, 2, true),
                                                                col(0, 1), lit(5))
                                               ->header,
                                          eq(col(0, 1), lit(5)))
                         ->header;
         },
         kOptEmptyResult},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TreeStatement* s = statement(kStmtSelect, project(where(row.condition()), {{{0, 1}, col(0, 1)}}));
        // The condition names relation 0, column 1 in all rows; which real column that is depends
        // on this entry. Switching it between u and w makes the same IS NULL tree FALSE for u.k
        // and undecided for w.q.
        s->query->tables[0].object_word = row.table;
        EXPECT_EQ(run(s), row.code);
        free_statement(s);
    }
    // u.k <> 5 OR u.k = 5 holds for every row of u: the restriction goes
    TreeStatement* s = statement(
        kStmtSelect,
        project(where(&new_binary_bool_expr(make_operator(kClassBoolean, 1, 2),
                                            &new_binary_bool_expr(make_operator(kClassCompare, kCompEqual, 2, true),
                                                                  col(0, 1), lit(5))
                                                 ->header,
                                            eq(col(0, 1), lit(5)))
                           ->header),
                {{{0, 1}, col(0, 1)}}));
    s->query->tables[0].object_word = DB::kKeyed;
    EXPECT_EQ(run(s), 0);
    const RelationNode* child = as<ProjectNode>(s->query->root)->child;
    // Two results are accepted: the restrict is gone, or it is still there with a condition that
    // became TRUE. Both let every row through.
    EXPECT_TRUE(child->kind != kRelRestrict || is_true_literal(as<RestrictNode>(child)->condition));
    free_statement(s);
}

TEST_F(OptimiserDriver, theta_correlated_subqueries_are_refused_and_outer_codes_within_one_relation_sent) {
    // a subquery correlated by a theta condition outside an anti-join: -12829 "invalid
    // subquery" (others are unnested: aggregate_rules_test.cpp)
    TreeStatement* s = statement(
        kStmtSelect,
        project(where(eq(col(0, 1), subquery(project(restrict_(base(0), op2(kLess, col(0, 4), outer_col(0, 0, 4))),
                                                     {{{0, 1}, col(0, 1)}})))),
                {{{0, 1}, col(0, 1)}}));
    // The inner condition compares column 4 of the subquery's table with column 4 of the outer
    // table using less-than, so the two queries are tied by something other than an equality.
    EXPECT_EQ(run(s), kOptInvalidSubquery);
    free_statement(s);
    // a IS NULL OR a = 5 becomes a *= 5: an outer code within one relation is sent
    s = statement(kStmtSelect,
                  project(where(&new_binary_bool_expr(
                                     make_operator(kClassBoolean, 1, 2),
                                     &new_unary_bool_expr(make_operator(kClassCompare, kCompIsNull, 1), col(0, 1))->header,
                                     a_is(5))
                                     ->header),
                          {{{0, 1}, col(0, 1)}}));
    EXPECT_EQ(run(s), 0);
    const auto* kept = as<RestrictNode>(as<ProjectNode>(s->query->root)->child);
    // The OR of the null test and the equality has been merged into one comparison that accepts a
    // NULL first operand. Both operands belong to one relation, so this code is a row test and not
    // a join, and it may stay in the tree.
    EXPECT_EQ(op_code(as<OperatorNode>(kept->condition)->word), kCompEqualFirstNull);
    free_statement(s);
}

// Outer joins: a WHERE conjunct that rejects the NULL-extended rows makes the join inner;
// one that stays outer is sent with its preserved input flagged and every outer code
// made plain; the shapes no join tree places are refused.
TEST_F(OptimiserDriver, outer_joins_are_made_inner_sent_outer_or_refused) {
    // t (0) LEFT JOIN u (1) ON t.a *= u.k, then WHERE conjuncts; u is null-extended
    const auto outer = compared;
    // a condition written in ON without a comparison in ON form, as the translation
    // carries it: c = TRUE in ON form
    const auto carried = [](ExpressionNode* c) {
        // The condition becomes the first operand and TRUE the second, under an outer equality
        // code. This keeps a condition from ON apart from a WHERE condition of the same text; the
        // wrapper has to be gone again in the tree that is sent.
        return &new_binary_bool_expr(make_operator(kClassCompare, kCompEqualFirstNull, 2), c, bool_lit(1))->header;
    };
    // The condition is built once per row and handed to one statement, which frees it with its
    // query. The default kept of -1 matches what outer_input returns when no input is flagged, so
    // a row that leaves it out expects an inner join.
    struct Row {
        const char* name;
        ExpressionNode* condition;
        int16_t code;
        int kept = -1;  // sent as an outer join: the relation whose rows it keeps
        const char* tree = nullptr;  // the tree sent, when given
    };
    // Which side is kept follows from the rows that WHERE rejects. In a FULL join, unmatched rows
    // of t have NULL for u.k, so u.k = 5 removes them, while unmatched rows of u can still pass:
    // the join keeps relation 1. With a condition on both sides, neither kind of unmatched row
    // survives and the join is inner.
    const Row rows[] = {
        {"WHERE u.k = 5", both(outer(kCompEqualFirstNull, 0, 1), eq(col(1, 1), lit(5))), 0},
        {"WHERE u.k + 1 > 5", both(outer(kCompEqualFirstNull, 0, 1),
                                   &new_binary_bool_expr(make_operator(kClassCompare, kCompGreater, 2),
                                                         &new_binary_bool_expr(make_operator(kClassMath, kMathAdd, 2),
                                                                               col(1, 1), lit(1))
                                                              ->header,
                                                         lit(5))
                                        ->header),
         0},
        {"WHERE u.k IS NOT NULL", both(outer(kCompEqualFirstNull, 0, 1), is_null(1, true)), 0},
        {"RIGHT JOIN written =*, WHERE t.a = 5", both(outer(kCompEqualSecondNull, 0, 1), eq(col(0, 1), lit(5))), 0},
        {"FULL JOIN, WHERE on both sides",
         both(outer(kCompEqualOrNull, 0, 1), both(eq(col(0, 1), lit(5)), eq(col(1, 1), lit(5)))), 0},
        {"WHERE u.k IS NULL keeps the outer join", both(outer(kCompEqualFirstNull, 0, 1), is_null(1, false)), 0, 0},
        {"WHERE t.a = 5 rejects only the preserved side", both(outer(kCompEqualFirstNull, 0, 1), eq(col(0, 1), lit(5))),
         0, 0},
        {"FULL JOIN, WHERE on one side keeps that side's rows", both(outer(kCompEqualOrNull, 0, 1), eq(col(1, 1), lit(5))),
         0, 1},
        // its rows that fail the filter are kept unmatched: the filter is tested in a
        // nested loop with the equality, both inputs kept
        {"FULL JOIN with a filter in ON",
         both(outer(kCompEqualOrNull, 0, 1),
              &new_binary_bool_expr(make_operator(kClassCompare, kCompEqualSecondNull, 2), col(1, 1), lit(5))->header),
         0, 0, "project(join(T0, T1; -; [101A0000:100B [18120000:100B {1,1}:400D 5:400D] [18120000:100B {0,1}:400D {1,1}:400D]]); {0,1}=-)"},
        {"an ON filter on the joined table becomes a plain condition of the inner join",
         both(outer(kCompEqualFirstNull, 0, 1),
              both(&new_binary_bool_expr(make_operator(kClassCompare, kCompEqualFirstNull, 2), col(1, 1), lit(5))->header,
                   is_null(1, true))),
         0},
        {"a theta comparison in ON form with no equality between the tables stays refused",
         both(&new_binary_bool_expr(make_operator(kClassCompare, kCompLessOrNull, 2), col(0, 1), col(1, 1))->header,
              is_null(1, true)),
         kOptNotImplemented},
        {"an outer join with only a filter in its ON (no equality between the tables)",
         both(&new_binary_bool_expr(make_operator(kClassCompare, kCompEqualFirstNull, 2), col(1, 1), lit(5))->header,
              eq(col(0, 1), lit(5))),
         kOptNotImplemented},
        {"an ON filter in ON form does not count",
         both(outer(kCompEqualFirstNull, 0, 1),
              &new_binary_bool_expr(make_operator(kClassCompare, kCompEqualSecondNull, 2), col(1, 1), lit(5))->header),
         0, 0},
        // A test of u carried from ON filters u below the join, a test of t or a
        // constant is the join's residual, each sent as written. They were applied
        // above the join (as WHERE conditions), and a constant emptied the query.
        {"u.k IS NULL in ON filters u", both(outer(kCompEqualFirstNull, 0, 1), carried(is_null(1))), 0, 0,
         "project(join(sort(T0; {0,1}), sort(restrict(T1; [48110000:100B {1,1}:400D]); {1,1}); "
         "[18120000:100B {0,1}:400D {1,1}:400D]; -); {0,1}=-)"},
        {"t.a IS NULL in ON is the residual", both(outer(kCompEqualFirstNull, 0, 1), carried(is_null(0))), 0, 0,
         "project(join(sort(T0; {0,1}), sort(T1; {1,1}); [18120000:100B {0,1}:400D {1,1}:400D]; "
         "[48110000:100B {0,1}:400D]); {0,1}=-)"},
        {"FALSE in ON is the residual", both(outer(kCompEqualFirstNull, 0, 1), carried(bool_lit(0))), 0, 0,
         "project(join(sort(T0; {0,1}), sort(T1; {1,1}); [18120000:100B {0,1}:400D {1,1}:400D]; 0:100B); {0,1}=-)"},
        {"a carried u.k IS NOT NULL of a join made inner is a plain condition",
         both(both(outer(kCompEqualFirstNull, 0, 1), carried(is_null(1, true))), eq(col(1, 1), lit(5))), 0},
        {"a carried u.k IS NULL of a join made inner is a plain condition",
         both(both(outer(kCompEqualFirstNull, 0, 1), carried(is_null(1))), eq(col(1, 1), lit(5))), kOptEmptyResult},
        {"FALSE in the ON of a FULL join is its nested loop's residual",
         both(outer(kCompEqualOrNull, 0, 1), carried(bool_lit(0))), 0, 0,
         "project(join(T0, T1; -; [101A0000:100B 0:100B [18120000:100B {0,1}:400D {1,1}:400D]]); {0,1}=-)"},
        // a conjunct of the ON, where unknown declines a pair as FALSE does
        {"MAYBE in the ON of a FULL join is FALSE in its nested loop's residual",
         both(outer(kCompEqualOrNull, 0, 1), carried(maybe_lit())), 0, 0,
         "project(join(T0, T1; -; [101A0000:100B 0:100B [18120000:100B {0,1}:400D {1,1}:400D]]); {0,1}=-)"},
        {"NOT MAYBE in the ON of a LEFT join is FALSE in its residual",
         both(outer(kCompEqualFirstNull, 0, 1), carried(&new_unary_bool_expr(make_operator(kClassBoolean, 4, 1), maybe_lit())->header)), 0, 0,
         "project(join(sort(T0; {0,1}), sort(T1; {1,1}); [18120000:100B {0,1}:400D {1,1}:400D]; 0:100B); {0,1}=-)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TreeStatement* s = t_and_u(row.condition);
        EXPECT_EQ(run(s), row.code);
        // A refused or empty query has no finished tree to look at, so the tree checks are limited
        // to rows that succeed.
        if (row.code == 0) {
            EXPECT_FALSE(refused_outer_comparison(s->query->root)) << "every outer code is plain";
            // Just the first flagged input is compared. For a FULL join the expected 0 therefore
            // says that the left input is kept; the printed tree carries the rest of the check.
            EXPECT_EQ(outer_input(s->query->root), row.kept);
            const std::string tree = relation_text(s->query->root);
            // A TRUE literal as the last operand prints as 1:100B followed by the closing bracket.
            // Finding that text would mean that a wrapper made by carried was sent along with its
            // condition.
            EXPECT_EQ(tree.find("1:100B]"), std::string::npos) << "no c = TRUE is sent: " << tree;
            if (row.tree != nullptr) {
                EXPECT_EQ(tree, row.tree);
            }
        }
        free_statement(s);
    }
}

// u (0) with a unique index on its key k, w (1) without indexes, joined on u.k = w.q.
class KeyedJoins : public OptimiserDriver {
  protected:
    void SetUp() override {
        // The index goes into the database before the base set-up runs, so whatever that set-up
        // takes from the database already includes it.
        indexes_of(database_.d.get(), 6, {{40, {1}}}, {1});
        OptimiserDriver::SetUp();
    }
    // The select list takes w.q, so u is read for the join condition alone. This is why u's
    // projected input below needs no more of u's columns than k.
    TreeStatement* joined(ExpressionNode* condition) {
        return two_tables(condition, DB::kKeyed, DB::kKeyless, col(1, 1));
    }
    // u.k <math> n = w.q
    TreeStatement* computed_join(uint32_t math, int32_t n) {
        // The computed value is the left operand of the equality and depends on u alone, which
        // allows it to be worked out in u's input before the join.
        OperatorNode* value = new_operator_expr(make_operator(kClassMath, math, 2), kInt4Type);
        value->operands[0] = col(0, 1);
        value->operands[1] = lit(n);
        return joined(eq(&value->header, col(1, 1)));
    }
    // The join of the two tables: under the project and any restricts.
    static const JoinNode* top_join(const RelationNode* node) {
        // Steps over the project and any restricts, in whatever order they are stacked. The result
        // is null if what lies beneath is not a join, so callers assert on it before using it.
        while (node != nullptr && (node->kind == kRelProject || node->kind == kRelRestrict))
            node = node->kind == kRelProject ? as<ProjectNode>(node)->child : as<RestrictNode>(node)->child;
        return node != nullptr && node->kind == kRelJoin ? as<JoinNode>(node) : nullptr;
    }
    // Whether the subtree reads table entry r.
    static bool reads(const RelationNode* node, int16_t r) {
        // The node must not be null. Tables are matched by their entry number in the query, for a
        // base as well as an index, so an input read through its index and then by record id still
        // counts as reading that table. A project is not entered.
        switch (node->kind) {
            case kRelBase: return as<BaseNode>(node)->object == r;
            case kRelIndex: return as<IndexNode>(node)->object == r;
            case kRelRestrict: return reads(as<RestrictNode>(node)->child, r);
            case kRelSort: return reads(as<SortNode>(node)->child, r);
            case kRelJoin: return reads(as<JoinNode>(node)->left, r) || reads(as<JoinNode>(node)->right, r);
            default: return false;
        }
    }
};

TEST_F(KeyedJoins, a_side_read_to_one_row_leaves_both_inputs_unsorted) {
    // u.k = 5 AND u.k = w.q: u is read through its index to one row, which is paired
    // with every row of w (the equality tested per pair)
    TreeStatement* s = joined(and_(eq(col(0, 1), lit(5)), eq(col(0, 1), col(1, 1))));
    ASSERT_EQ(run(s), 0);
    const JoinNode* join = top_join(s->query->root);
    ASSERT_NE(join, nullptr);
    // With at most one row on one side there is nothing to merge, so the equality moves from the
    // merge condition to the other condition. Neither input has to be ordered for that, as the
    // loop below checks.
    EXPECT_EQ(join->equal, nullptr);
    EXPECT_NE(join->other, nullptr);
    ASSERT_TRUE(reads(join->left, 0)) << "the single-row side first";
    // The key of u is unique, so k = 5 finds one row at most, and this side carries the mark. The
    // side reading w has no index and no such limit.
    EXPECT_NE(join->left->result_flags & kResultAtMostOneRow, 0);
    EXPECT_EQ(join->right->result_flags & kResultAtMostOneRow, 0);
    for (const RelationNode* side : {join->left, join->right}) {
        EXPECT_NE(side->kind, kRelSort);
        EXPECT_EQ(side->join_keys, 0);
    }
    free_statement(s);
}

TEST_F(KeyedJoins, a_side_whose_join_columns_hold_its_key_has_one_row_per_key) {
    // u.k = w.q alone: a merge join; u's join column is its key, backed by the index
    TreeStatement* s = joined(eq(col(0, 1), col(1, 1)));
    ASSERT_EQ(run(s), 0);
    const JoinNode* join = top_join(s->query->root);
    ASSERT_NE(join, nullptr);
    EXPECT_NE(join->equal, nullptr);
    for (const RelationNode* side : {join->left, join->right}) {
        EXPECT_EQ(side->join_keys, 1);
        // One row per key is weaker than one row in all: u may return many rows here, each with a
        // different k. The at-most-one-row mark must therefore stay clear even on the side that is
        // unique by its join column.
        EXPECT_EQ(side->result_flags & kResultAtMostOneRow, 0);
        // The optimiser is free to put u on either side, so the expected value is worked out from
        // the table the side reads: set for u, clear for w.
        EXPECT_EQ((side->access_flags & kAccessUniqueJoinColumns) != 0, reads(side, 0));
        // Sorting changes the order of the rows and not their number, so a sort and its input must
        // agree on whether the join columns are unique.
        if (side->kind == kRelSort) {
            EXPECT_EQ(as<SortNode>(side)->child->access_flags & kAccessUniqueJoinColumns,
                      side->access_flags & kAccessUniqueJoinColumns);
        }
    }
    free_statement(s);
}

TEST_F(KeyedJoins, a_computed_join_operand_is_projected_from_its_table_and_joined_on) {
    // u.k + 1 = w.q: u's input computes u.k + 1 as a derived column; both inputs are
    // sorted on their join column and merged
    TreeStatement* s = computed_join(kMathAdd, 1);
    ASSERT_EQ(run(s), 0);
    const JoinNode* join = top_join(s->query->root);
    ASSERT_NE(join, nullptr);
    ASSERT_NE(join->equal, nullptr);
    const auto* key = as<OperatorNode>(join->equal);
    ASSERT_EQ(key->operands[0]->kind, kExprColumn);
    const ColumnReference derived = as<ColumnNode>(key->operands[0])->column;
    // Derived columns carry a negative relation number, which sets them apart from columns of the
    // query's table entries, numbered from 0.
    EXPECT_LT(derived.relation, 0);
    EXPECT_EQ(as<ColumnNode>(key->operands[1])->column, (ColumnReference{1, 1}));
    // Either input may come first, so the loop tells them apart by shape: the one with a project
    // below its sort is u's. The counter then makes sure that exactly one side took that branch.
    int projected = 0;
    for (const RelationNode* side : {join->left, join->right}) {
        ASSERT_EQ(side->kind, kRelSort);
        EXPECT_EQ(side->join_keys, 1);
        EXPECT_EQ(side->access_flags & kAccessUniqueJoinColumns, 0) << "a computed key holds no key of u";
        const auto* sort = as<SortNode>(side);
        const RelationNode* input = sort->child;
        if (input->kind == kRelProject) {
            ++projected;
            // The sort, the join's equality and the project's last spec must all name the same
            // derived column; otherwise the merge would run over inputs ordered by something else.
            EXPECT_EQ(sort->items[0].column, derived);
            const auto* p = as<ProjectNode>(input);
            EXPECT_NE(p->header.access_flags & kAccessComputedColumns, 0);
            // Two specs are the least that can work: the column of u passed on, and the computed
            // one behind it. The checks below index the first and the last spec, hence the ASSERT.
            ASSERT_GE(p->count, 2);
            // u's used column passed on (no expression), then the derived column
            EXPECT_EQ(p->specs[0].column, (ColumnReference{0, 1}));
            EXPECT_EQ(p->specs[0].value, nullptr);
            EXPECT_EQ(p->specs[p->count - 1].column, derived);
            ASSERT_NE(p->specs[p->count - 1].value, nullptr);
            EXPECT_EQ(p->specs[p->count - 1].value->kind, kExprOperator);
        } else {
            EXPECT_TRUE(reads(input, 1)) << "w's input is the table itself";
            EXPECT_EQ(sort->items[0].column, (ColumnReference{1, 1}));
        }
    }
    EXPECT_EQ(projected, 1) << "u's input projects the derived column";
    free_statement(s);
}

TEST_F(KeyedJoins, a_computed_operand_of_a_division_stays_a_theta_condition) {
    // u.k / 2 = w.q would be computed for rows the join never pairs: the other condition
    TreeStatement* s = computed_join(kMathDiv, 2);
    // The divisor is the constant 2, so no row could fail here; the division is still kept out of
    // the inputs. The condition ends up in other, where it is tested on pairs, and no project is
    // built below the join.
    ASSERT_EQ(run(s), 0);
    const JoinNode* join = top_join(s->query->root);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->equal, nullptr);
    EXPECT_NE(join->other, nullptr);
    for (const RelationNode* side : {join->left, join->right}) EXPECT_NE(side->kind, kRelProject);
    free_statement(s);
}

TEST_F(KeyedJoins, a_covering_index_is_read_without_the_table_by_a_server_newer_than_4004) {
    // SELECT k FROM u WHERE k = 5: the index on k holds every column used
    for (const uint32_t version : {5000u, 4004u}) {
        // The one column used, u.k, serves both the condition and the select list, and the index
        // on k holds it. The table itself has nothing to add to the answer.
        TreeStatement* s = statement(kStmtSelect, project(restrict_(base(0), eq(col(0, 1), lit(5))), {{{0, 1}, col(0, 1)}}));
        s->query->tables[0].object_word = DB::kKeyed;
        // The version is passed directly because run fixes it at 5000. The bound is exclusive:
        // 4004 still gets the join of index and table, and just a higher number gets the index
        // alone.
        ASSERT_EQ(opt_statement(s, server_, version, -1, 0), 0);
        const RelationNode* input = as<ProjectNode>(s->query->root)->child;
        if (version > 4004) {
            ASSERT_EQ(input->kind, kRelIndex) << "the index alone";
            EXPECT_EQ(as<IndexNode>(input)->rowid_column, 0) << "no record id is read";
        } else {
            ASSERT_EQ(input->kind, kRelJoin) << "the index, then the table by record id";
            EXPECT_EQ(as<JoinNode>(input)->left->kind, kRelIndex);
            EXPECT_EQ(as<JoinNode>(input)->right->kind, kRelBase);
        }
        free_statement(s);
        // The optimiser's state is released inside the loop so that the second version does not
        // start from what the first one left behind.
        release_opt_state();
    }
}

TEST_F(OptimiserDriver, a_statement_after_a_failed_one_starts_clean) {
    // The condition compares a column with 1 / 0, so the error arises in the middle of optimising,
    // when the query has already been entered.
    TreeStatement* bad = statement(kStmtSelect, project(where(eq(col(0, 1), div_zero())), {{{0, 1}, col(0, 1)}}));
    const int32_t result = opt_statement(bad, server_, 5000, -1, 0);
    EXPECT_EQ(static_cast<int16_t>(result & 0xFFFF), -12124);
    // Both halves hold the same code here: -12124 is 0xD0A4, which makes the whole result
    // 0xD0A4D0A4. The shift keeps the sign bit out of the low half, and the cast brings back the
    // negative value.
    EXPECT_EQ(static_cast<int16_t>(result >> 16), -12124) << "calc_error rides in the high half";
    EXPECT_EQ(opt_query_stack[0].entries, nullptr);
    // An error must unwind the query stack as a normal end does: the first level has no entries
    // and the top is back at the bottom. Otherwise the good statement that follows, run without
    // releasing the state in between, would start one level up.
    EXPECT_EQ(opt_stack_top, opt_query_stack);
    free_statement(bad);
    TreeStatement* good = statement(kStmtSelect, project(where(a_is(1)), {{{0, 1}, col(0, 1)}}));
    EXPECT_EQ(opt_statement(good, server_, 5000, -1, 0), 0);
    free_statement(good);
}

TEST_F(OptimiserDriver, table_descriptions_come_from_the_dictionary) {
    const uint8_t* description = nullptr;
    EXPECT_EQ(cl_table_description(server_, DB::kId, DB::kTable, &description), 0);
    EXPECT_NE(description, nullptr);
    // The two failing lookups differ in what is unknown: first the database, then a table numbered
    // 99 in the known database. Both must report an error and not just leave the description
    // empty.
    EXPECT_NE(cl_table_description(server_, DB::kId + 100, DB::kTable, &description), 0);
    EXPECT_NE(cl_table_description(server_, DB::kId, dic::object_word(dic::kKindTable, 99), &description), 0);
    // the first error ends the query's passes
    TreeStatement* s = statement(kStmtSelect, project(base(0), {{{0, 1}, col(0, 1)}}));
    // The query's own table entry is what gets looked up, so the wrong database is put there and
    // the record is left alone. The run must fail and still leave the query stack empty.
    s->query->tables[0].database = DB::kId + 100;
    EXPECT_NE(run(s), 0);
    EXPECT_EQ(opt_query_stack[0].entries, nullptr);
    free_statement(s);
}

TEST_F(OptimiserDriver, buffering_marks_a_sort_and_wraps_other_roots) {
    // A root that is already a sort is buffered by setting its rewindable mark, so no second sort
    // is put on top of it.
    RelationNode* root = &new_sort_rel(base(0), 1)->header;
    ASSERT_EQ(buffer_relation(&root), 0);
    EXPECT_EQ(as<SortNode>(root)->rewindable, 1);
    free_relation(root);
    // The project sits on an ungrouped aggregate, which yields a single row. Buffering adds
    // nothing to that, so the root has to keep its kind.
    root = project(&new_apply_rel(base(0), 1)->header, {{{-2, 0}, col(-1, 0)}});
    ASSERT_EQ(buffer_relation(&root), 0);
    EXPECT_EQ(root->kind, kRelProject) << "a project over an apply is one row";
    free_relation(root);
    root = base(0);
    // The pointer is passed by address because a base cannot be marked as a sort can: it is
    // wrapped, and root must point to the new sort afterwards so that the free below takes both
    // nodes.
    ASSERT_EQ(buffer_relation(&root), 0);
    EXPECT_EQ(root->kind, kRelSort);
    free_relation(root);
}

TEST_F(OptimiserDriver, the_derived_column_map_keeps_indexes_in_range) {
    // Failures of register_rel_index are read from this global, so it has to be 0 before the calls
    // whose success is checked through it.
    opt_global.walk_error = 0;
    register_rel_index({-1, 5}, 7);
    EXPECT_EQ(get_relation_index({-1, 5}), 7);
    // This is the far corner of the map: relation -128 and column 511 are accepted, while relation
    // 0 on one side and -129 on the other fall outside. A failed lookup answers -1, and a failed
    // registration sets walk_error.
    register_rel_index({-128, 511}, 9);
    EXPECT_EQ(get_relation_index({-128, 511}), 9);
    EXPECT_EQ(opt_global.walk_error, 0);
    register_rel_index({0, 5}, 3);  // index -512
    EXPECT_EQ(opt_global.walk_error, kOptBadStructure);
    EXPECT_EQ(get_relation_index({0, 5}), -1);
    EXPECT_EQ(get_relation_index({-129, 0}), -1);

    // Numbers are handed out downwards, so starting from 2 gives 1, then 0. The next call has
    // nothing left and returns the negative error code in place of a column number, which callers
    // have to check for.
    opt_global.next_derived_column = 2;
    EXPECT_EQ(new_derived_column(), 1);
    EXPECT_EQ(new_derived_column(), 0);
    EXPECT_EQ(new_derived_column(), kOptBadStructure);
}

TEST_F(OptimiserDriver, a_query_of_more_than_256_relations_is_refused) {
    // The limit covers tables and derived relations together: 200 + 56 is exactly 256 and fits,
    // 200 + 57 is one too many, and 257 tables are refused even without derived relations.
    EXPECT_EQ(new_join_array(200, 56), 0);
    EXPECT_EQ(new_join_array(200, 57), kOptBadStructure);
    EXPECT_EQ(new_join_array(257, 0), kOptBadStructure);
    free_join_array();
}

TEST_F(OptimiserDriver, the_numbering_walk_gives_derived_relations_the_next_indexes) {
    // project {-1,0} = a + 1 over a union of two projects
    RelationNode* left = project(base(0), {{{-2, 0}, col(0, 1)}});
    RelationNode* right = project(base(1), {{{-2, 0}, col(1, 1)}});
    SetOperationNode* u = new_binary_rel(left, kRelUnion, right, 1);
    // The union's output {-3,0} is what the root project reads, both in its sum and as a column
    // passed on unchanged. The branches deliver {-2,0}, so the same number is not used on both
    // levels.
    u->columns[0] = {-3, 0};
    OperatorNode* sum = new_operator_expr(make_operator(kClassMath, 1, 2), kInt4Type);
    sum->operands[0] = col(-3, 0);
    sum->operands[1] = lit(1);
    RelationNode* root = project(&u->header, {{{-1, 0}, &sum->header}, {{-3, 0}, col(-3, 0)}});
    QueryHeader* q = new_query(root, 2);
    ASSERT_EQ(register_base_relations(q), 0);
    // The four are the root project, the union and the two projects below it. The two base tables
    // are not counted, as they already own the indexes 0 and 1.
    EXPECT_EQ(opt_global.derived_relation_count, 4);
    EXPECT_EQ(opt_global.next_derived_column, 509);
    ASSERT_EQ(new_join_array(2, 4), 0);
    ASSERT_EQ(set_relation_index(root), 0);
    // Derived relations are numbered after the tables and from the top down: with tables 0 and 1,
    // the root project gets 2 and the union below it gets 3.
    EXPECT_EQ(root->relation, 2);
    EXPECT_EQ(u->header.relation, 3);
    EXPECT_EQ(get_relation_index({-1, 0}), 2);
    EXPECT_EQ(get_relation_index({-3, 0}), 3) << "the pass-through spec does not register";
    // The tree needs the indexes 2 to 5, and room for three derived relations ends at 4. The walk
    // has to notice this and refuse, since a further index would lie outside the join array.
    ASSERT_EQ(new_join_array(2, 3), 0);
    EXPECT_EQ(set_relation_index(root), kOptBadStructure) << "more indexes than reserved";
    free_query(q);
}

TEST_F(OptimiserDriver, nested_query_relations_bring_their_tables_into_the_header) {
    // union of two kept queries, each over its own table 0: t on the left, u on the right
    auto side = [](uint32_t table, int16_t number) {
        QueryHeader* q = new_query(project(base(0), {{{number, 1}, col(0, 1)}}), 1);
        q->tables[0] = {DB::kId, table};
        QueryNode* node = new_query_rel(q->root, q, number, 1);
        // The tree now belongs to the nested query node. Clearing the root keeps free_query from
        // freeing it along with the header that is no longer needed.
        q->root = nullptr;
        free_query(q);
        return &node->header;
    };
    SetOperationNode* u = new_binary_rel(side(DB::kTable, -2), kRelUnion, side(DB::kKeyed, -3), 1);
    u->columns[0] = {-1, 1};
    // The outer query starts with no table entries at all, so the two found after the run must
    // have come from the nested queries.
    TreeStatement* s = statement(kStmtSelect, &u->header, 0);
    ASSERT_EQ(run(s), 0);
    ASSERT_EQ(s->query->table_count, 2);
    EXPECT_EQ(s->query->tables[0].object_word, DB::kTable);
    EXPECT_EQ(s->query->tables[1].object_word, DB::kKeyed);
    const auto* root = as<SetOperationNode>(s->query->root);
    ASSERT_EQ(root->right->kind, kRelProject) << "the nested node gives way to its root";
    const auto* right = as<ProjectNode>(root->right);
    // Both nested queries called their table 0. In the shared header u is entry 1, so the right
    // branch's base moves from 0 to 1, and its column {0,1} must become {1,1} with it; otherwise
    // it would read t's column.
    EXPECT_EQ(as<BaseNode>(right->child)->object, 1);
    EXPECT_EQ(as<ColumnNode>(right->specs[0].value)->column, (ColumnReference{1, 1}));
    free_statement(s);
}

TEST_F(OptimiserDriver, a_sort_root_orders_last_by_the_columns_it_would_drop) {
    // Column {0,1} is listed twice and the sort orders by {0,4} alone. Ordering by the listed
    // columns as well lets equal rows come together, so that duplicates can be dropped by the same
    // sort.
    SortNode* sort = new_sort_rel(project(base(0), {{{0, 1}, col(0, 1)}, {{0, 4}, col(0, 4)}, {{0, 1}, col(0, 1)}}), 1);
    sort->items[sort->count++] = OrderItem{1, 0, 0, {0, 4}, 0};
    TreeStatement* s = statement(kStmtSelect, &sort->header);
    ASSERT_EQ(run(s), 0);
    ASSERT_EQ(s->query->root->kind, kRelSort);
    const auto* sorted = as<SortNode>(s->query->root);
    // Two items are expected for three listed columns: {0,4} is already ordered, and the second
    // {0,1} repeats the first. The requested item keeps its place in front and stays descending,
    // and the added one is ascending.
    ASSERT_EQ(sorted->count, 2);
    EXPECT_EQ(sorted->items[0].column, (ColumnReference{0, 4}));
    EXPECT_EQ(sorted->items[0].descending, 1);
    EXPECT_EQ(sorted->items[1].column, (ColumnReference{0, 1}));
    EXPECT_EQ(sorted->items[1].descending, 0);
    free_statement(s);
}

TEST_F(OptimiserDriver, constants_and_empty_results_are_answered_without_a_server) {
    struct Row {
        const char* name;
        RelationNode* (*build)();
        int result;
        int16_t error;
    };
    // A result of 1 means the statement was answered without a connection, and 0 means it failed
    // with the listed error. The condition 1 = 1 without a child fails although it is true,
    // because it is a comparison and not yet a TRUE literal, unlike bool_lit(1) in the second row.
    const Row rows[] = {
        {"a list of constants", [] { return project(nullptr, {{{-1, 0}, lit(1)}}); }, 1, 0},
        {"restrict TRUE without child",
         [] { return project(restrict_(nullptr, bool_lit(1)), {{{-1, 0}, lit(1)}}); }, 1, 0},
        {"restrict FALSE over a table", [] { return project(where(bool_lit(0)), {{{0, 1}, col(0, 1)}}); }, 1, 0},
        {"another condition without child",
         [] { return project(restrict_(nullptr, eq(lit(1), lit(1))), {{{-1, 0}, lit(1)}}); }, 0, -12243},
        {"a query needing a server, no connection", [] { return project(where(eq(col(0, 1), lit(1))), {{{0, 1}, col(0, 1)}}); },
         0, -12152},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The error is kept in the global session, so one left by an earlier row would be mistaken
        // for this row's.
        clear_error();
        TreeStatement* s = statement(kStmtSelect, row.build());
        EXPECT_EQ(send_to_optimiser(nullptr, s, -1, 0, 0, nullptr, nullptr), row.result);
        EXPECT_EQ(global_session.error, row.error);
    }
}

TEST_F(OptimiserDriver, a_constant_row_is_built_in_the_cursors_layout) {
    ColumnDescriptor columns[3] = {};
    columns[0].type = kInt4Type;
    columns[0].value_offset = 0;
    columns[0].null_offset = 4;
    columns[1].type = char_type(2);
    columns[1].value_offset = 5;
    columns[1].null_offset = 7;
    columns[2].type = kInt4Type;
    columns[2].value_offset = 8;
    columns[2].null_offset = 12;
    CursorRecord cursor{};
    // The columns fill bytes 0 to 12: an integer at 0 with its null byte at 4, two characters at 5
    // with theirs at 7, and an integer at 8 with its null byte at 12. A length of 14 leaves byte
    // 13 to no column, which lets the test see what the row is filled with.
    cursor.row_length = 14;
    cursor.column_count = 3;
    cursor.columns = columns;
    LiteralNode* null_value = new_literal_expr(kInt4Type, 0);
    null_value->null_flag = 1;
    RelationNode* list = project(nullptr, {{{-1, 0}, lit(7)}, {{-1, 1}, text("ab", char_type(2))},
                                           {{-1, 2}, &null_value->header}});
    ResultPage* page = make_constant_result(&cursor, list);
    ASSERT_NE(page, nullptr);
    namespace sa = server_answer;
    const uint8_t* b = page->bytes;
    // The page is a header of 40 bytes followed by one row of 14, so its length is 54.
    EXPECT_EQ(page->length, 40u + 14u);
    EXPECT_EQ(b[sa::kType], sa::kResPage);
    EXPECT_EQ(b[sa::kPageLast], 1);
    EXPECT_EQ(b[sa::kPageCompressed], 0);
    EXPECT_EQ(load_le16(b + sa::kPageRowCount), 1);
    EXPECT_EQ(load_le32(b + sa::kPageRowLength), 14u);
    const uint8_t* row = b + sa::kPageRows;
    EXPECT_EQ(load_value<int32_t>(row), 7);
    EXPECT_EQ(row[4], 0);
    EXPECT_EQ(std::memcmp(row + 5, "ab", 2), 0);
    EXPECT_EQ(row[7], 0);
    EXPECT_EQ(row[12], 1) << "a NULL literal";
    // The row starts out filled with 1s, and a column with a value overwrites its own bytes and
    // sets its null byte to 0. The NULL column writes neither, so its value byte 8 and null byte
    // 12 still hold 1, as does the unused byte 13.
    EXPECT_EQ(row[8], 1) << "the NULL column keeps its 1s";
    EXPECT_EQ(row[13], 1);
    // The bytes and the page that points to them are separate allocations. The bytes go first,
    // because their address is lost once the page is freed.
    free_memory(page->bytes);
    free_memory(page);
    free_relation(list);

    // an entry that is not a literal: -10114, no page
    clear_error();
    // A column reference has no value without a row, so it cannot go into a constant result. The
    // call must give back no page at all, which leaves the caller just the list to free.
    RelationNode* bad = project(nullptr, {{{-1, 0}, col(0, 1)}});
    EXPECT_EQ(make_constant_result(&cursor, bad), nullptr);
    EXPECT_EQ(global_session.error, -10114);
    free_relation(bad);
}

}  // namespace
}  // namespace qx::test
