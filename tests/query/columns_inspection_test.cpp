// The inspection that opens the pass: derived relation numbers, the computed columns
// registered with their types and sources, weighted aggregates, record-id columns of
// UPDATE and DELETE targets, and the aliases of equal joins.
#include "query/columns/calc_inspection.h"

#include <gtest/gtest.h>

#include "common/base/codes.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_release.h"
#include "tests/query/current_process_fixture.h"
#include "tests/query/tree_builder.h"

namespace qx::test {
namespace {

class InspectionTest : public CurrentProcessTest {
  protected:
    void SetUp() override {
        CurrentProcessTest::SetUp();
        ASSERT_EQ(open_projection_work(&work_, 2), 0);
    }
    void TearDown() override {
        close_projection_work(&work_);
        // Null when the test has already released its tree, as those that inspect several trees
        // do.
        if (query_ != nullptr) release_query_tree(query_);
        CurrentProcessTest::TearDown();
    }
    ResultCode inspect(QueryHeader* q, bool update_or_delete = false) {
        // The tree is remembered before the inspection runs, so TearDown releases it even when the
        // inspection fails. Only one is remembered: a test calling this repeatedly has to release
        // the tree and clear the pointer in between.
        query_ = q;
        return inspect_calc_columns(&work_, q, update_or_delete);
    }

    ProjectionWork work_{};
    QueryHeader* query_ = nullptr;
};

TEST_F(InspectionTest, derived_relations_numbered_in_pre_order_with_their_columns) {
    // The tree, from the bottom: table 0, a projection giving {-1, 1} and {-1, 2}, a grouping on
    // {-1, 1}, and on top the aggregates giving {-2, 1} to {-2, 3}.
    RelationNode* p = project(base(0), {{{-1, 1}, col(0, 2, kInt2Type)}, {{-1, 2}, lit(7)}});
    GroupNode* g = new_group_rel(p, 1);
    g->columns[g->count++] = {-1, 1};
    ApplyNode* a = new_apply_per_gid_rel(&g->header, 3);
    a->items[a->count++] = {kAggregateCount, 0, 0, nullptr, {-2, 1}, {0, 0}};
    a->items[a->count++] = {kAggregateSum, 0, 0, col(-1, 2), {-2, 2}, {0, 0}};
    a->items[a->count++] = {kAggregateMax, 0, 0, col(-1, 1, kInt2Type), {-2, 3}, {0, 0}};
    ASSERT_EQ(inspect(query(&a->header)), 0);

    // Numbers are given from the root downwards: 255 and 254 are -1 and -2 in a signed byte. The
    // grouping in between takes none, or the projection would have 253.
    EXPECT_EQ(a->header.relation, 255);
    EXPECT_EQ(p->relation, 254);
    // computed_by is the number of the computing relation, not the one in the column's name. The
    // projection computes the -1 columns but is itself number -2, and the aggregates the reverse.
    // Only {-1, 1} has a source, {0, 2}, because it passes a table column on unchanged; the
    // literal and the aggregates have {-1, 0}.
    const struct {
        ColumnReference column;
        TypeWord type;
        int16_t computed_by;
        ColumnReference source;
    } registered[] = {
        {{-1, 1}, kInt2Type, -2, {0, 2}},
        {{-1, 2}, kInt4Type, -2, {-1, 0}},
        {{-2, 1}, kCountType, -1, {-1, 0}},
        {{-2, 2}, kInt4Type, -1, {-1, 0}},
        {{-2, 3}, kInt2Type, -1, {-1, 0}},
    };
    for (const auto& r : registered) {
        SCOPED_TRACE(testing::Message() << r.column.relation << "," << r.column.column);
        const CalcColumn* c = get_calc_column(work_.registry, r.column.relation, r.column.column);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->type, r.type);
        EXPECT_EQ(c->computed_by, r.computed_by);
        EXPECT_EQ(c->source_relation, r.source.relation);
        EXPECT_EQ(c->source_column, r.source.column);
        EXPECT_FALSE(test_calc_column(work_.registry, r.column.relation, r.column.column));
    }
    // COUNT(*) per group and SUM read the duplicate count; MAX does not.
    const ColumnReference duplicate_count{kComputedRelation, kDuplicateCountColumn};
    EXPECT_EQ(a->items[0].weighting, 1);
    EXPECT_EQ(a->items[0].weight, duplicate_count);
    EXPECT_EQ(a->items[1].weighting, 1);
    EXPECT_EQ(a->items[2].weighting, 0);
}

TEST_F(InspectionTest, count_over_the_whole_input_is_weighted_only_over_a_true_residual_join) {
    for (const bool true_residual : {false, true}) {
        SCOPED_TRACE(true_residual);
        // The residual condition is the last argument: absent in the first turn, the constant true
        // in the second. Nothing else differs between the two trees.
        RelationNode* j = &new_join_rel(base(0), base(1), nullptr,
                                        true_residual ? &new_literal_expr(kBooleanType, 1)->header : nullptr)
                               ->header;
        ApplyNode* a = new_apply_rel(j, 1);
        a->items[0] = {kAggregateCount, 0, 0, nullptr, {-1, 1}, {0, 0}};
        ASSERT_EQ(inspect(query(&a->header, 2)), 0);
        EXPECT_EQ(a->items[0].weighting, true_residual ? 1 : 0);
        release_query_tree(query_);
        query_ = nullptr;
        // Both turns compute the column {-1, 1}, so the registry is emptied before the second one
        // registers it again.
        reset_calc_registry(work_.registry);
    }
}

TEST_F(InspectionTest, record_id_columns_for_modified_tables_and_flagged_index_reads) {
    // A record-id column is 256 plus the table's number. For an update or delete, table 0 itself
    // gets 256. For a flagged select, the index read on table 1 gets 257 and the tables get none.
    // The statement's column is the one that was given out.
    const struct {
        const char* name;
        bool update_or_delete;
        uint16_t select_flags;
        int16_t base0, base1, index1;      // record-id columns after inspection
        int16_t statement;
    } cases[] = {
        {"update_or_delete_target_table_0", true, 0, 256, 0, 0, 256},
        {"select_without_flags", false, 0, 0, 0, 0, 0},
        {"select_with_all_rows_flag", false, kSelectAllRows, 0, 0, 257, 257},
        {"select_with_rows_as_sent_flag", false, kSelectRowsAsSent, 0, 0, 257, 257},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BaseNode* b0 = new_base_rel(0, 0, 0);
        BaseNode* b1 = new_base_rel(1, 0, 0);
        IndexNode* i1 = new_index_rel(1, 3, 0x5002, nullptr, 0, 0, 0);
        JoinNode* inner = new_join_rel(&b1->header, &i1->header, nullptr, nullptr);
        JoinNode* outer = new_join_rel(&b0->header, &inner->header, nullptr, nullptr);
        // The inspection leaves its result in work_, so it is cleared for each case; a value left
        // by the case before would spoil the check on the statement's column.
        work_.record_id_column = 0;
        ASSERT_EQ(inspect(query(&outer->header, 2, c.select_flags), c.update_or_delete), 0);
        EXPECT_EQ(b0->rowid_column, c.base0);
        EXPECT_EQ(b1->rowid_column, c.base1);
        EXPECT_EQ(i1->rowid_column, c.index1);
        EXPECT_EQ(work_.record_id_column, c.statement);
        if (c.statement != 0) {
            EXPECT_TRUE(test_calc_column(work_.registry, kComputedRelation, c.statement));
        }
        release_query_tree(query_);
        // The tree is gone; a pointer left here would make TearDown release it again.
        query_ = nullptr;
    }
}

TEST_F(InspectionTest, an_index_read_below_a_projection_that_is_not_the_answer_gets_no_record_id) {
    // The projection passes on its items only: a join above it would look for the
    // record id in it.
    enum Shape { kRootProject, kProjectUnderRootSort, kProjectInJoin, kSortedProjectInJoin };
    // Wraps a relation in a sort on a single column, for use above as well as below the join.
    auto sort = [](RelationNode* child, ColumnReference on) {
        SortNode* s = new_sort_rel(child, 1);
        EXPECT_EQ(append_order(s, on), 0);
        return &s->header;
    };
    const struct {
        Shape shape;
        int16_t index_column;
    } cases[] = {{kRootProject, 256}, {kProjectUnderRootSort, 256}, {kProjectInJoin, 0}, {kSortedProjectInJoin, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        BaseNode* b0 = new_base_rel(0, 0, 0);
        IndexNode* i0 = new_index_rel(0, 3, 0x5002, nullptr, 0, 0, 0);
        RelationNode* read = &new_join_rel(&i0->header, &b0->header, nullptr, nullptr)->header;
        RelationNode* projected = project(read, {{{-1, 1}, col(0, 1)}});
        RelationNode* root = nullptr;
        // In the first two shapes the projection is the answer, at most with a sort on top, and
        // the index on table 0 gets 256. In the other two a join lies above it. The last also puts
        // a sort between projection and join, so a sort directly above is not enough to make the
        // projection the answer.
        switch (c.shape) {
            case kRootProject: root = projected; break;
            case kProjectUnderRootSort: root = sort(projected, {-1, 1}); break;
            case kProjectInJoin: root = &new_join_rel(projected, &new_base_rel(1, 0, 0)->header, nullptr, nullptr)->header; break;
            case kSortedProjectInJoin:
                root = sort(&new_join_rel(sort(projected, {-1, 1}), &new_base_rel(1, 0, 0)->header, nullptr, nullptr)->header,
                            {1, 1});
                break;
        }
        work_.record_id_column = 0;
        ASSERT_EQ(inspect(query(root, 2, kSelectAllRows)), 0);
        EXPECT_EQ(i0->rowid_column, c.index_column);
        release_query_tree(query_);
        query_ = nullptr;
    }
}

TEST_F(InspectionTest, a_record_id_column_already_carried_is_kept) {
    // The table already carries 300. Without it, table 0 as the target of an update would be given
    // 256.
    BaseNode* b = new_base_rel(0, 300, 0);
    ASSERT_EQ(inspect(query(&b->header), true), 0);
    EXPECT_EQ(b->rowid_column, 300);
    EXPECT_EQ(work_.record_id_column, 300);
}

TEST_F(InspectionTest, equalities_of_two_columns_in_join_conditions_become_aliases) {
    // Of the three equalities here only the two between columns count; the one with a literal has
    // no second column. The fourth equality stands in the residual condition and gives no alias
    // either, hence 2 below.
    ExpressionNode* equal = and_(eq(col(0, 1), col(1, 2)), and_(eq(col(0, 3), lit(4)), eq(col(0, 2), col(1, 1))));
    JoinNode* j = new_join_rel(base(0), base(1), equal, eq(col(0, 4), col(1, 4)));
    ASSERT_EQ(inspect(query(&j->header, 2)), 0);
    ASSERT_EQ(work_.alias_count, 2);
    const ColumnReference c01{0, 1}, c12{1, 2}, c02{0, 2}, c11{1, 1};
    // The order in which the pairs are found is left open: the one starting with {0, 1} is looked
    // up first, and the other is taken as the second.
    const bool first_then_second = work_.aliases[0].left == c01;
    const AliasPair& a = work_.aliases[first_then_second ? 0 : 1];
    const AliasPair& b = work_.aliases[first_then_second ? 1 : 0];
    EXPECT_EQ(a.left, c01);
    EXPECT_EQ(a.right, c12);
    EXPECT_EQ(b.left, c02);
    EXPECT_EQ(b.right, c11);
}

TEST_F(InspectionTest, more_than_128_derived_relations_are_refused) {
    RelationNode* node = base(0);
    // Each turn wraps the tree so far in another projection without items, which makes 129, one
    // more than is allowed.
    for (int i = 0; i < 129; ++i) node = project(node, {});
    EXPECT_EQ(inspect(query(node)), kColumnLinkError);
}

}  // namespace
}  // namespace qx::test
