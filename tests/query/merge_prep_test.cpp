// Preparing set operations: the merge Selection, its buffers, order and count columns,
// and the inputs it refuses.
#include <gtest/gtest.h>

#include "query/prepare/relation_prep.h"

#include "query/merge/merge_prep.h"
#include "tests/query/merge_fixture.h"

namespace qx::test {
namespace {

class MergePrep : public MergeTest {
  protected:
    // A leaf of one CHAR(4) column.
    RelationNode* char_input() {
        TestTable& table = make_table({char_type(4)});
        ResultDescription* d = describe(all_columns(table));
        BaseNode* base = new_base_rel(0, 0, 0);
        base->header.description = d;
        leaves()[&base->header] = leaf(table, d);
        return &base->header;
    }
};

TEST_F(MergePrep, node_kinds_become_merge_selections_over_both_inputs) {
    const struct {
        uint32_t node_kind;
        int32_t kind;
        bool left_only, right_only;
    } cases[] = {
        {kRelMinus, kSelMergeDifference, true, false},
        {kRelUnion, kSelMergeUnion, true, true},
        {kRelIntersect, kSelMergeIntersection, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The left input carries a duplicate count, the right one none.
        RelationNode* left = input({}, 2, true);
        RelationNode* right = input({}, 2, false);
        SetOperationNode* set = set_node(c.node_kind, true, left, right);
        Selection* s = prepared(set);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, c.kind);
        EXPECT_EQ(s->relation_id, 0xFFFF);
        EXPECT_EQ(s->first, leaves()[left]);
        EXPECT_EQ(s->second, leaves()[right]);
        EXPECT_EQ(s->logical_node, &set->header);
        EXPECT_EQ(s->description, set->header.description);
        EXPECT_EQ(s->row_length, static_cast<int32_t>(right->description->row_length));
        const auto* st = static_cast<const MergeState*>(s->state);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->left.row, s->row_buffer);
        EXPECT_EQ(st->right.row - s->row_buffer, (left->description->row_length + 7) / 8 * 8);
        EXPECT_EQ(st->left.state, kSideNeedsRow);
        EXPECT_EQ(st->right.state, kSideNeedsRow);
        EXPECT_EQ(st->emit_left_only, c.left_only);
        EXPECT_EQ(st->emit_right_only, c.right_only);
        EXPECT_TRUE(st->all_rows);
        const ResultColumn* count = find_res_column(left->description, kComputedRelation, kDuplicateCountColumn);
        EXPECT_TRUE(st->left.count.present);
        EXPECT_EQ(st->left.count.value_offset, count->value_offset);
        EXPECT_FALSE(st->right.count.present);
        EXPECT_TRUE(st->output_count.present);
        EXPECT_EQ(s->order_count, 2);
        EXPECT_EQ(st->item_count, 2);
    }
}

TEST_F(MergePrep, order_items_follow_the_columns_of_each_row) {
    // The right input holds its count first: its items lie elsewhere than the output's
    // and the left's, which both keep it last.
    RelationNode* left = input({}, 2, true);
    RelationNode* right = input({}, 2, true, true);
    Selection* s = prepared(set_node(kRelIntersect, false, left, right));
    const auto* st = static_cast<const MergeState*>(s->state);
    const ResultDescription* out = s->description;
    const ResultDescription* l = left->description;
    const Selection* r = leaves()[right];
    for (uint16_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s->order_items[i].value_offset, out->columns[i].value_offset);
        EXPECT_EQ(item_column_index(s->order_items[i].flags), i);
        EXPECT_EQ(st->left.items[i].value_offset, l->columns[i].value_offset);
        EXPECT_EQ(st->right.items[i].value_offset, r->order_items[i].value_offset);
        EXPECT_NE(st->right.items[i].value_offset, st->left.items[i].value_offset);
        EXPECT_EQ(st->left.items[i].compare, r->order_items[i].compare);
    }
}

TEST_F(MergePrep, only_rows_that_lie_as_the_output_are_copied_whole) {
    // Left and output without a count; the right input's count lies after its values.
    Selection* s = prepared(set_node(kRelUnion, true, input({}, 2, false), input({}, 2, true)));
    const auto* st = static_cast<const MergeState*>(s->state);
    EXPECT_TRUE(st->left.same_layout);
    EXPECT_FALSE(st->right.same_layout) << "its count would land between the output's bytes";
    // The output has a count the right input lacks: its row is shorter.
    s = prepared(set_node(kRelUnion, true, input({}, 2, true), input({}, 2, false)));
    st = static_cast<const MergeState*>(s->state);
    EXPECT_TRUE(st->left.same_layout);
    EXPECT_FALSE(st->right.same_layout);
}

TEST_F(MergePrep, inputs_whose_columns_differ_are_refused) {
    // Another type, and another number of columns, than the output's.
    RelationNode* l1 = input({}, 1, false);
    Selection* s = nullptr;
    EXPECT_EQ(prep_relation(&set_node(kRelUnion, false, l1, char_input())->header, &s), kColumnLinkError);
    root(s);
    RelationNode* l2 = input({}, 1, false);
    EXPECT_EQ(prep_relation(&set_node(kRelUnion, false, l2, input({}, 2, false))->header, &s),
              kColumnLinkError);
    root(s);
}

TEST_F(MergePrep, a_failing_input_ends_preparation_with_its_code) {
    // The right input is an index relation of a statement without tables (-12848).
    set_query_object_array(nullptr, 0);
    RelationNode* l = input({}, 1, false);
    IndexNode* index = new_index_rel(0, 7, 1, nullptr, 0, 0, 0);
    index->header.description = row_description(1, false);
    Selection* s = nullptr;
    EXPECT_EQ(prep_relation(&set_node(kRelMinus, false, l, &index->header)->header, &s), kColumnLinkError);
    ASSERT_NE(s, nullptr) << "the merge is there to be closed";
    EXPECT_EQ(s->first, leaves()[l]);
    EXPECT_EQ(s->second, nullptr);
    root(s);
}

}  // namespace
}  // namespace qx::test
