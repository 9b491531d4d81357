// Preparing join nodes: the mode, the join keys and the order the join delivers, the
// requests to sorts below it, and record-access right sides.
#include "query/join/index_side.h"
#include "query/join/join_prep.h"
#include "tests/query/join_fixture.h"

namespace qx::test {
namespace {

using Texts = std::vector<std::string>;

// Two INTEGER columns and no rows, since the tests using this look at the prepared selection and
// not at joined data. The flag bytes default to none, so a case names only what it varies.
SideSpec keyed(int16_t relation, uint8_t keys, uint8_t access = 0, uint8_t result = 0) {
    return {relation, {kInt4Type, kInt4Type}, {}, keys, access, result};
}

class JoinPrep : public JoinTest {};

// Join keys win over a single tuple: the second case has both and still expects sorted domains.
// With no keys a single-tuple flag on either side decides, and with neither the join is Cartesian.
TEST_F(JoinPrep, the_mode_follows_the_join_keys_and_single_tuple_sides) {
    struct Case {
        const char* name;
        SideSpec left, right;
        int32_t mode;
    };
    const Case cases[] = {
        {"keys", keyed(0, 1), keyed(1, 1), kJoinSortedDomains},
        {"keys and a single tuple", keyed(0, 1), keyed(1, 1, 0, kDescAtMostOneRow), kJoinSortedDomains},
        {"left single tuple", keyed(0, 0, 0, kDescAtMostOneRow), keyed(1, 0), kJoinSingleTuple},
        {"right single tuple", keyed(0, 0), keyed(1, 0, 0, kDescAtMostOneRow), kJoinSingleTuple},
        {"neither", keyed(0, 0), keyed(1, 0), kJoinCartesian},
    };
    for (const Case& c : cases) {
        Selection* s = join(c.left, c.right);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->kind, kSelJoin) << c.name;
        EXPECT_EQ(s->join_mode, c.mode) << c.name;
        EXPECT_EQ(s->relation_id, 0xFFFF) << c.name;
        // The right row has to start on a multiple of 8 inside the joined row, and the joined row
        // ends exactly where the right row ends, with no padding added behind it.
        EXPECT_EQ(join_right_offset(s) % 8, 0u) << c.name;
        EXPECT_EQ(static_cast<uint32_t>(s->row_length),
                  join_right_offset(s) + s->second->output_row_length)
            << c.name;
    }
}

// With two join keys and one order item the second key has no order to merge on, so preparation
// must fail. Each pass shortens one side only, which shows that both are checked.
TEST_F(JoinPrep, a_side_with_fewer_order_items_than_join_keys_is_refused) {
    for (bool short_left : {true, false}) {
        SideSpec l = keyed(0, 2), r = keyed(1, 2);
        (short_left ? l : r).order_items = 1;
        Selection* s = nullptr;
        EXPECT_EQ(prep_relation(join_node(side(l), side(r)), &s), kColumnLinkError)
            << (short_left ? "left" : "right");
        root(s);
    }
}

TEST_F(JoinPrep, the_join_delivers_the_order_of_its_keys_from_a_side_never_padded) {
    // Output: left k, a, right k, b. The rows of an outer side are never padded.
    struct Case {
        const char* name;
        uint8_t left_flags, right_flags;
        int32_t column;  // output column of the order item, -1 none
    };
    // Column 2 is the right key, as the two left columns come first. A full outer join pads both
    // sides, so neither key column stays in order over all the rows and no order is delivered.
    for (const Case& c : {Case{"inner", 0, 0, 0}, Case{"left outer", kDescOuterSide, 0, 0},
                          Case{"right outer", 0, kDescOuterSide, 2},
                          Case{"full outer", kDescOuterSide, kDescOuterSide, -1}}) {
        Selection* s = join(keyed(0, 1, kDescOneRowPerKey | c.left_flags), keyed(1, 1, c.right_flags));
        ASSERT_NE(s, nullptr) << c.name;
        if (c.column < 0) {
            EXPECT_EQ(s->order_count, 0) << c.name;
            continue;
        }
        ASSERT_EQ(s->order_count, 1) << c.name;
        const CompareItem& item = s->order_items[0];
        // The item has to address the joined row and not the row of the side it came from. For the
        // right key the two differ, because the right row starts behind the left one.
        const ResultColumn& out = s->description->columns[c.column];
        EXPECT_EQ(item_column_index(item.flags), static_cast<uint32_t>(c.column)) << c.name;
        EXPECT_EQ(item.value_offset, out.value_offset) << c.name;
        EXPECT_EQ(item.indicator_offset, out.indicator_offset) << c.name;
        EXPECT_EQ(item.compare, int4_cmp) << c.name;
    }
}

TEST_F(JoinPrep, a_key_with_a_collating_sequence_on_one_side_compares_under_it_on_both) {
    // Weights that fold lower case onto upper case.
    static uint8_t folding[256];
    // For example 'a' (97) becomes 65, the weight of 'A', while other bytes weigh as themselves.
    for (int i = 0; i < 256; ++i) folding[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    for (bool on_left : {true, false}) {
        SideSpec l = {0, {char_type(4)}, {{txt("ABCD")}, {txt("WXYZ")}}, 1, kDescOneRowPerKey};
        SideSpec r = {1, {char_type(4)}, {{txt("abcd")}}, 1, kDescOneRowPerKey};
        (on_left ? l : r).sequence = folding;
        Selection* s = join(l, r);
        const JoinState* j = join_state(s);
        EXPECT_EQ(j->left.keys[0].sequence, folding) << on_left;
        EXPECT_EQ(j->right.keys[0].sequence, folding) << on_left;
        EXPECT_EQ(j->left.keys[0].compare, j->right.keys[0].compare) << on_left;
        // ABCD and abcd differ byte by byte and meet only through the folded weights. WXYZ has no
        // partner and is dropped, as neither side is outer.
        EXPECT_EQ(rows(s), (Texts{"ABCD|abcd"})) << on_left;
    }
}

// Both directions run in one call: the first item takes its sequence from left to right, the
// second from right to left. The descending flag and the column of the receiving item must stay as
// they were.
TEST_F(JoinPrep, check_sequences_gives_a_key_the_sequence_the_other_sort_names) {
    SortNode* l = new_sort_rel(nullptr, 2);
    SortNode* r = new_sort_rel(nullptr, 2);
    l->count = r->count = 2;
    l->items[0] = {0, 1, 3, {0, 1}, 77};
    r->items[0] = {0, 0, 0, {1, 1}, 0};
    l->items[1] = {0, 0, 0, {0, 2}, 0};
    r->items[1] = {1, 1, 4, {1, 2}, 88};
    check_sequences(l, r, 2);
    EXPECT_EQ(r->items[0].sequence_flags, 1);
    EXPECT_EQ(r->items[0].sequence_relation, 3);
    EXPECT_EQ(r->items[0].sequence_word, 77u);
    EXPECT_EQ(l->items[1].sequence_word, 88u);
    EXPECT_EQ(l->items[1].descending, 0) << "only the sequence is taken";
    EXPECT_EQ(r->items[0].column.relation, 1);
    release_relation_tree(&l->header);
    release_relation_tree(&r->header);
}

TEST_F(JoinPrep, a_record_access_right_side_becomes_a_record_access_over_the_left) {
    SideSpec r = keyed(1, 0, kDescRecordAccessSide);
    RelationNode* right = side(r);
    // This is all that separates the accepted right side from the refused one below, which is
    // built from the same spec.
    as<BaseNode>(right)->access = 1;
    RelationNode* j = join_node(side(keyed(0, 1)), right);
    Selection* s = nullptr;
    ASSERT_EQ(prep_relation(j, &s), 0);
    root(s);
    EXPECT_EQ(s->kind, kSelRecordAccess);
    ASSERT_NE(s->first, nullptr);
    EXPECT_EQ(s->first->kind, kSelVirtualScan) << "fed by the left side";
    EXPECT_EQ(s->logical_node, j);
    ASSERT_EQ(s->order_count, 1) << "the left side's order";
    EXPECT_EQ(s->order_items[0].value_offset, s->description->columns[0].value_offset);
    uint8_t row[64] = {};
    EXPECT_EQ(record_join_row(s, row), kServerNotImplemented) << "index access reads the rows";

    // Only a base relation read by record id can be such a side.
    RelationNode* scanned = side(r);
    Selection* refused = nullptr;
    EXPECT_EQ(prep_relation(join_node(side(keyed(0, 1)), scanned), &refused), kServerNotImplemented);
    root(refused);
}

}  // namespace
}  // namespace qx::test
