// The client's tree routines: renumbering a query placed inside another, the release
// of trees under the client's names (unknown kinds logged and kept), QuerySupport.
#include <gtest/gtest.h>

#include <string>

#include "client/translation/query_support.h"
#include "client/translation/renumbering.h"
#include "client/translation/tree_free.h"
#include "common/log/protocol_log.h"
#include "common/memory/small_objects.h"
#include "tests/query/query_fixture.h"
#include "tests/query/tree_builder.h"

namespace qx::test {
namespace {

using translate::Renumbering;

class TranslationTrees : public QueryTreeTest {};

struct ReferenceCase {
    const char* name;
    ColumnReference before;
    int level;
    // In order: the amount by which negative relations move down, the shift of base tables,
    // whether computed columns merge into the outer relation -1, and the column shift used when
    // they do.
    Renumbering shifts;
    ColumnReference after;
};

TEST_F(TranslationTrees, one_reference_is_renumbered_by_the_rule) {
    // With shifts {2, 4, true, 5}, {-1, 3} keeps its relation and becomes column 3 + 5 = 8;
    // without the merge flag the relation goes to -1 - 2 = -3 and the column stays. The merge
    // concerns relation -1 alone, so {-2, 1} goes to -4 even with the flag set.
    const ReferenceCase cases[] = {
        {"merge: a computed column moves by the computed shift", {-1, 3}, 0, {2, 4, true, 5}, {-1, 8}},
        {"no merge: a computed relation moves down", {-1, 3}, 0, {2, 4, false, 5}, {-3, 3}},
        {"merge: a nested relation still moves down", {-2, 1}, 0, {2, 4, true, 5}, {-4, 1}},
        {"deeper: a negative relation moves all the same", {-2, 1}, 2, {1, 4, false, 0}, {-3, 1}},
        {"level 0: a base table moves by the base shift", {0, 2}, 0, {2, 4, true, 5}, {4, 2}},
        {"level 1: a base table of the nested query stays", {0, 2}, 1, {2, 4, true, 5}, {0, 2}},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // adjust_column_var changes its argument in place, so each case works on a copy.
        ColumnReference column = c.before;
        translate::adjust_column_var(&column, c.level, c.shifts);
        EXPECT_EQ(column.relation, c.after.relation);
        EXPECT_EQ(column.column, c.after.column);
    }
}

// Any kind other than an outer column is read as a plain column node, so pass nothing but these
// two kinds.
ColumnReference ref_of(const ExpressionNode* node) {
    return node->kind == kExprOuterColumn ? as<OuterColumnNode>(node)->column
                                          : as<ColumnNode>(node)->column;
}

// Shows that one pass reaches specs, conditions and subqueries, and that the level decides which
// base tables move: those of the renumbered query do, those belonging to a subquery do not.
TEST_F(TranslationTrees, a_tree_is_renumbered_by_kind_and_level) {
    // restrict(base 0, c0.1 = (subquery over restrict(base 0, c0.2 = outer(level 0, 0.3)
    //                                                   and outer(level 1, 0.4) = 1)))
    ExpressionNode* inner = and_(eq(col(0, 2), outer_col(0, 0, 3)), eq(outer_col(1, 0, 4), lit(1)));
    ExpressionNode* sub = subquery(restrict_(base(0), inner));
    RelationNode* outer = restrict_(base(0), eq(col(0, 1), sub));
    // A project (kind 4) keeps its word at +12; kind 5 renumbers it.
    ProjectNode* p4 = as<ProjectNode>(project(outer, {{{-1, 1}, col(-1, 2)}, {{0, 1}, nullptr}}));
    p4->reference = {-1, 7};
    // Counts the nested query relations met on the way; a subquery inside an expression is not
    // one, so it is still 0 after the call.
    int16_t nested = 0;
    // Negative relations go down by 1 and base tables up by 3, with no merge: the spec {-1, 1}
    // becomes {-2, 1}.
    translate::adjust_relation(&p4->header, 0, &nested, {1, 3, false, 0});
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(p4->reference, (ColumnReference{-1, 7}));
    EXPECT_EQ(p4->specs[0].column, (ColumnReference{-2, 1}));
    EXPECT_EQ(ref_of(p4->specs[0].value), (ColumnReference{-2, 2}));
    // A spec without a value expression still has its own column renumbered, 0 + 3 = 3.
    EXPECT_EQ(p4->specs[1].column, (ColumnReference{3, 1}));
    auto* r = as<RestrictNode>(outer);
    EXPECT_EQ(as<BaseNode>(r->child)->object, 3);
    // A base node carries the table number twice, as object and as relation, and both must move
    // together.
    EXPECT_EQ(r->child->relation, 3);
    auto* condition = as<OperatorNode>(r->condition);
    EXPECT_EQ(ref_of(condition->operands[0]), (ColumnReference{3, 1}));
    auto* sub_restrict = as<RestrictNode>(as<SubqueryNode>(condition->operands[1])->query.root);
    EXPECT_EQ(as<BaseNode>(sub_restrict->child)->object, 0) << "a table of the subquery";
    auto* both = as<OperatorNode>(sub_restrict->condition);
    auto* first = as<OperatorNode>(both->operands[0]);
    auto* second = as<OperatorNode>(both->operands[1]);
    EXPECT_EQ(ref_of(first->operands[0]), (ColumnReference{0, 2}));
    EXPECT_EQ(ref_of(first->operands[1]), (ColumnReference{3, 3})) << "outer at level 0 shifts";
    EXPECT_EQ(ref_of(second->operands[0]), (ColumnReference{0, 4})) << "outer at level 1 stays";

    // The kind is switched in place to reuse the tree for the other project form. The base shift
    // is 0 this time, and the reference moves from {-1, 7} to {-2, 7}.
    p4->header.kind = kRelProjectRef;
    translate::adjust_relation(&p4->header, 0, &nested, {1, 0, false, 0});
    EXPECT_EQ(p4->reference, (ColumnReference{-2, 7}));
    release_relation_tree(&p4->header);
}

TEST_F(TranslationTrees, a_nested_query_relation_counts_and_renumbers_its_root_alone) {
    QueryHeader* inner = query(project(base(0), {{{-1, 1}, col(0, 1)}}), 1);
    QueryNode* nested_rel = new_query_rel(inner->root, inner, -2, 1);
    // The header alone is freed: the root now hangs under nested_rel, which is released with the
    // whole set operation at the end.
    free_node(inner);
    SetOperationNode* set = new_binary_rel(&nested_rel->header, kRelUnion,
                                           project(base(1), {{{-1, 1}, col(1, 1)}}), 1);
    set->columns[0] = {-1, 1};
    int16_t nested = 0;
    // The merge applies to the outer tree: the union's column 1 becomes 1 + 5 = 6, while the
    // nested relation's number goes from -2 to -4.
    translate::adjust_relation(&set->header, 0, &nested, {2, 4, true, 5});
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(set->columns[0], (ColumnReference{-1, 6}));
    EXPECT_EQ(nested_rel->relation_number, -4);
    auto* inner_project = as<ProjectNode>(nested_rel->query.root);
    EXPECT_EQ(as<BaseNode>(inner_project->child)->object, 0) << "no base shift inside";
    // Although the shifts ask for a merge, the nested query's computed column moves as a relation,
    // -1 - 2 = -3, and keeps column 1.
    EXPECT_EQ(inner_project->specs[0].column, (ColumnReference{-3, 1})) << "no merge inside";
    auto* right = as<ProjectNode>(set->right);
    // The right side belongs to the outer query, so it takes the full shifts: table 1 + 4 = 5, and
    // computed column 1 + 5 = 6.
    EXPECT_EQ(as<BaseNode>(right->child)->object, 5);
    EXPECT_EQ(right->specs[0].column, (ColumnReference{-1, 6}));
    EXPECT_EQ(ref_of(right->specs[0].value), (ColumnReference{5, 1}));
    release_relation_tree(&set->header);
}

// Builds sort over apply over group over a base table, to check that each relation kind renumbers
// its own references and then goes on to its child.
TEST_F(TranslationTrees, grouping_aggregates_and_order_are_renumbered) {
    GroupNode* g = new_group_rel(base(0), 1);
    g->columns[g->count++] = {0, 2};
    g->group_id = {-1, 1};
    ApplyNode* a = new_apply_per_gid_rel(&g->header, 2);
    a->group_id = {-1, 1};
    // The COUNT item has no argument, so the walk must accept a null expression and still renumber
    // the item's result.
    a->items[a->count++] = {kAggregateCount, 0, 0, nullptr, {-1, 2}, {0, 0}};
    a->items[a->count++] = {kAggregateSum, 0, 0, col(0, 3), {-1, 3}, {0, 0}};
    SortNode* s = new_sort_rel(&a->header, 1);
    ASSERT_EQ(append_order(s, {-1, 3}), 0);
    int16_t nested = 0;
    // Computed columns move by 10 within relation -1 and base tables by 2, so the sort column 3
    // becomes 13 and the grouped column {0, 2} becomes {2, 2}.
    translate::adjust_relation(&s->header, 0, &nested, {0, 2, true, 10});
    EXPECT_EQ(s->items[0].column, (ColumnReference{-1, 13}));
    // The apply finds its groups by the group node's id column, so both copies of {-1, 1} must end
    // at the same {-1, 11}.
    EXPECT_EQ(a->group_id, (ColumnReference{-1, 11}));
    EXPECT_EQ(a->items[0].result, (ColumnReference{-1, 12}));
    EXPECT_EQ(ref_of(a->items[1].argument), (ColumnReference{2, 3}));
    EXPECT_EQ(g->group_id, (ColumnReference{-1, 11}));
    EXPECT_EQ(g->columns[0], (ColumnReference{2, 2}));
    EXPECT_EQ(as<BaseNode>(g->child)->object, 2);
    release_relation_tree(&s->header);
}

TEST_F(TranslationTrees, a_query_support_is_renumbered_entry_by_entry) {
    QuerySupport* support = new_query_support(3);
    ASSERT_NE(support, nullptr);
    ASSERT_NE(support->descriptors, nullptr);
    support->entries[0].column = {-1, 3};
    support->entries[1].column = {0, 1};
    support->entries[2].column = {-2, 2};
    // The entries follow the rule for references at level 0: {-1, 3} merges to column 8, {0, 1}
    // moves to table 2, and {-2, 2} goes down to relation -3.
    translate::adjust_query_support(support, {1, 2, true, 5});
    EXPECT_EQ(support->entries[0].column, (ColumnReference{-1, 8}));
    EXPECT_EQ(support->entries[1].column, (ColumnReference{2, 1}));
    EXPECT_EQ(support->entries[2].column, (ColumnReference{-3, 2}));
    free_query_support(support);
    free_query_support(nullptr);
}

class ClientTreeRelease : public TempInstallTest {
  protected:
    void SetUp() override {
        // Sends the log to a file in the temporary installation, where log() can read back what
        // the release routines report.
        ASSERT_EQ(reset_logging(install_.path("protocol.log").c_str(), kLogError), 1);
    }
    void TearDown() override { set_logging_stat(nullptr, kLogError); }
    std::string log() const { return install_.read_file("protocol.log"); }
};

TEST_F(ClientTreeRelease, unknown_kinds_are_logged_and_kept_the_rest_is_freed) {
    // The client's nodes come from the small-object allocator whatever is installed.
    set_new_node_func(nullptr, nullptr);
    // Allocated by hand because free_expression leaves this kind alone: the test stays its owner
    // and frees it after reading it once more to show that it survived.
    auto* variable = static_cast<VariableNode*>(alloc_memory(sizeof(VariableNode)));
    *variable = VariableNode{{kExprVariable, 0, 0}, 0x3080};
    ExpressionNode* tree = eq(col(0, 1), &variable->header);
    free_expression(tree);  // the operator and the column go; the variable stays
    EXPECT_NE(log().find("Assertion failed: FALSE"), std::string::npos) << log();
    EXPECT_EQ(variable->object_word, 0x3080u);
    free_memory(variable);

    auto* odd = static_cast<BaseNode*>(alloc_memory(sizeof(BaseNode)));
    *odd = BaseNode{};
    // A kind the release does not know, placed as a join's right child: the join and its left
    // child are freed, while this node stays for the test to free.
    odd->header.kind = 14;
    RelationNode* join = &new_join_rel(base(0), &odd->header, nullptr, nullptr)->header;
    free_relation(join);
    EXPECT_EQ(odd->header.kind, 14u);
    free_memory(odd);

    free_query(query(restrict_(base(0), eq(col(0, 1), lit(3)))));
    // Null is accepted by both release routines, so callers may pass the result of a failed
    // translation.
    free_query(nullptr);
    free_expression(nullptr);
}

}  // namespace
}  // namespace qx::test
