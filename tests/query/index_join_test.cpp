// Index Selections as join sides over one table read through two of its indexes (a
// self-join of relations 0 and 1): inner and outer merge joins whose index side is
// repositioned at the other side's key give the pairs a nested loop gives; an inner
// restriction still bounds the positioned side; Record_Access reads the stored row of
// every record id its child delivers; a left index side passes keys holding NULL once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/log/error_registry.h"
#include "isam/blocks/block_file.h"
#include "isam/compression/compressed_format.h"
#include "query/join/join_state.h"
#include "query/process/compare_item.h"
#include "query/select/result_columns.h"
#include "query/select/row_projection.h"
#include "tests/query/index_fixture.h"
#include "trans/locks/lock_modes.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {
namespace {

using Pair = std::pair<int32_t, int32_t>;  // record ids, -1 for a NULL side

class IndexJoinTest : public IndexTest {
  protected:
    // Left: (a, b) of relation 0 or x of relation 0; right: x of relation 1; keyed on the
    // first key column of each, the index sides and outer sides as given.
    std::vector<Pair> join(bool left_on_pairs, bool left_index, bool right_index, bool left_outer, bool right_outer,
                           ExpressionNode* right_restriction = nullptr, ResultCode* last = nullptr) {
        return join_pairs(left_on_pairs ? std::vector<int16_t>{2, 3} : std::vector<int16_t>{1}, {1},
                          right_restriction, {left_index, right_index, left_outer, right_outer}, last);
    }

    // Record_Access of relation 0 over its index on x (`x > low`) delivering `out`,
    // prepared; null (a failure reported) when it is not.
    Selection* record_access(int32_t low, const std::vector<ResultColumn>& out) {
        IndexNode* left = index_node({1}, compare(cmp(1), 1, low), 1, 0, 0, false);
        BaseNode* base = new_base_rel(0, 0, 1);
        ResultDescription* bd = placed({ResultColumn{0, 1, 0, 0, kInt, nullptr, nullptr, 0, 0}});
        bd->access_flags = kDescRecordAccessSide;
        base->header.description = bd;
        JoinNode* node = new_join_rel(&left->header, &base->header, nullptr, nullptr);
        node->header.description = placed(out);
        nodes_.push_back(&node->header);
        Selection* s = nullptr;
        EXPECT_EQ(prep_relation(&node->header, &s), 0);
        if (s != nullptr) selections_.push_back(s);
        EXPECT_TRUE(s != nullptr && s->kind == kSelRecordAccess);
        return s != nullptr && s->kind == kSelRecordAccess ? s : nullptr;
    }

    // The pairs of a nested loop over the loaded rows.
    std::vector<Pair> nested(bool left_on_pairs, bool left_outer, bool right_outer,
                             const std::function<bool(const Row&)>& right_keep = nullptr) const {
        std::vector<Pair> out;
        std::map<int32_t, bool> right_met;
        for (const Row& l : rows_) {
            const std::optional<int32_t> key = left_on_pairs ? l.a : std::optional<int32_t>(l.x);
            bool met = false;
            for (const Row& r : rows_) {
                if (right_keep && !right_keep(r)) continue;
                if (key && *key == r.x) {
                    out.emplace_back(l.record, r.record);
                    met = true;
                    right_met[r.record] = true;
                }
            }
            if (left_outer && !met) out.emplace_back(l.record, -1);
        }
        if (right_outer)
            for (const Row& r : rows_)
                if ((!right_keep || right_keep(r)) && !right_met[r.record]) out.emplace_back(-1, r.record);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(IndexJoinTest, merge_joins_with_index_sides_give_the_pairs_of_a_nested_loop) {
    load(sample(120));
    struct Case {
        bool pairs, left_index, right_index, left_outer, right_outer;
    };
    const Case cases[] = {
        {true, false, true, false, false},  {false, false, true, false, false}, {true, true, false, false, false},
        {true, true, true, false, false},   {true, false, true, true, false},   {true, false, true, false, true},
        {true, false, true, true, true},    {false, true, false, false, true},  {false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pairs " << c.pairs << " index sides " << c.left_index << c.right_index
                                        << " outer " << c.left_outer << c.right_outer);
        ResultCode last = 0;
        EXPECT_EQ(join(c.pairs, c.left_index, c.right_index, c.left_outer, c.right_outer, nullptr, &last),
                  nested(c.pairs, c.left_outer, c.right_outer));
        EXPECT_EQ(last, kEndOfData);
    }
}

// Two keys (a, b), b NULL on both rows: the left row is given up without positioning
// the left index side at the right's key, which finds that row again (a NULL stored
// over other bytes than the positioning key's made the key look changed, and the row
// was read for ever).
TEST_F(IndexJoinTest, a_left_index_side_passes_rows_whose_keys_hold_null) {
    null_fill_ = 0;
    load(sample(120));
    std::vector<Pair> expected;
    for (const Row& l : rows_)
        for (const Row& r : rows_)
            if (l.a && r.a && l.b && r.b && *l.a == *r.a && *l.b == *r.b) expected.emplace_back(l.record, r.record);
    std::sort(expected.begin(), expected.end());
    for (const bool right_index : {false, true}) {
        SCOPED_TRACE(right_index);
        ResultCode last = 0;
        EXPECT_EQ(join_pairs({2, 3}, {2, 3}, nullptr, {true, right_index, false, false}, &last, 2), expected);
        EXPECT_EQ(last, kEndOfData);
    }
}

TEST_F(IndexJoinTest, a_restricted_index_side_keeps_its_bounds_when_repositioned) {
    load(sample(90));
    for (uint32_t slice : {0u, 1u, 3u}) {
        SCOPED_TRACE(slice);
        slice_ = slice;
        sliced = slice != 0;
        deadline = now + slice;
        EXPECT_EQ(join(true, false, true, false, false, both(compare(cmp(1), 1, 2, 1), compare(cmp(2), 1, 5, 1))),
                  nested(true, false, false, [](const Row& r) { return r.x > 2 && r.x < 5; }));
        EXPECT_EQ(join(false, false, true, true, false, compare(cmp(3, true), 1, 4, 1)),
                  nested(false, true, false, [](const Row& r) { return r.x != 4; }));
        sliced = false;
    }
}

TEST_F(IndexJoinTest, an_equal_outer_key_continues_reading_and_a_new_one_repositions) {
    load(sample(100));
    Selection* s = nullptr;
    ASSERT_EQ(prepare({1}, nullptr, 0, 0, &s, 1), 0);
    IndexInstance* instance = index_instance(s);
    Bytes row(s->description->row_length);
    // Read the first two keys (0, 0).
    ASSERT_EQ(fetch_selection(s, row.data()), 0);
    ASSERT_EQ(fetch_selection(s, row.data()), 0);
    EXPECT_EQ(instance->mode, kModeNext);
    // A join whose outer key is 0: unchanged, mode 3; key 7: mode 96 at 7.
    JoinState j{};
    CompareItem left_key{nullptr, kInt, 0, 1, nullptr, 0};
    CompareItem right_key{nullptr, kInt, 0, 0, nullptr, item_flags_with_column(0, 0)};
    Bytes outer(8, 0);
    j.left.keys = &left_key;
    j.right.keys = &right_key;
    j.left.row = outer.data();
    j.key_count = 1;
    Selection join{};
    join.state = &j;
    join.second = s;
    EXPECT_EQ(set_join_index(&join, 0), 0);
    EXPECT_EQ(instance->mode, kModeNext);
    store_value<int32_t>(&outer[1], 7);
    EXPECT_EQ(set_join_index(&join, 0), 0);
    EXPECT_EQ(instance->mode, kModeNotBelow);
    EXPECT_EQ(load_value<int32_t>(instance->search_key), 7);
    const uint64_t before = index_positioned_reads();
    ASSERT_EQ(fetch_selection(s, row.data()), 0);
    EXPECT_EQ(load_value<int32_t>(&row[s->description->columns[0].value_offset]), 7);
    EXPECT_EQ(index_positioned_reads() - before, 1u);
    // A join column that is no key column.
    right_key.flags = item_flags_with_column(0, 1);
    EXPECT_EQ(set_join_index(&join, 0), kColumnLinkError);
    // An inner side that is no index.
    Selection scan{};
    scan.kind = kSelSequentialScan;
    join.second = &scan;
    EXPECT_EQ(set_join_index(&join, 0), kServerNotImplemented);
}

TEST_F(IndexJoinTest, a_positioned_compound_side_starts_below_negative_following_values) {
    // x even, a every value: a left key without a partner is followed by a repositioning
    // at the right's key; b negative: a start of b at 0 would pass those keys.
    std::vector<Row> rows;
    for (int32_t i = 0; i < 60; ++i) rows.push_back(Row{2 * (i % 4), i % 7, -1 - i % 4});
    load(rows);
    for (const bool right_outer : {false, true}) {
        EXPECT_EQ(join(true, true, false, false, right_outer), nested(true, false, right_outer)) << right_outer;
        EXPECT_EQ(join(true, true, true, false, false), nested(true, false, false));
    }
}

// x unique in [0, 40) but for 5 and 7, three rows each; a = i % 9, NULL every 11th
// row. A right index key whose next key differs starts no group: the right row stays
// for the left rows of its key, and the right index is positioned once per left key
// (it was positioned again for every left row). The groups of 5 and 7 are read again
// for each of their left rows.
TEST_F(IndexJoinTest, a_right_key_without_an_equal_next_key_stays_for_the_left_rows_of_its_key) {
    std::vector<Row> rows;
    for (int32_t i = 0; i < 44; ++i) {
        Row r{i < 40 ? i : (i < 42 ? 5 : 7), i % 9, i % 4};
        if (i % 11 == 0) r.a.reset();
        rows.push_back(r);
    }
    load(rows);
    // Positioned reads: both indexes' first reads, one per distinct left key, and one
    // per left row of a grouped key after its first.
    std::map<int32_t, int> left_rows;
    for (const Row& r : rows)
        if (r.a) ++left_rows[*r.a];
    uint64_t most = 2;
    for (const auto& [key, count] : left_rows) most += 1 + (key == 5 || key == 7 ? count - 1 : 0);
    const std::pair<bool, bool> outer_sides[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& [left_outer, right_outer] : outer_sides) {
        for (const uint32_t slice : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "outer " << left_outer << right_outer << " slice " << slice);
            slice_ = slice;
            const uint64_t before = index_positioned_reads();
            ResultCode last = 0;
            EXPECT_EQ(join(true, false, true, left_outer, right_outer, nullptr, &last),
                      nested(true, left_outer, right_outer));
            EXPECT_EQ(last, kEndOfData);
            EXPECT_LE(index_positioned_reads() - before, most);
        }
    }
}

TEST_F(IndexJoinTest, record_access_reads_the_stored_row_of_each_record_id) {
    load(sample(80));
    // The output: x, a and the record id from the stored row.
    Selection* s = record_access(44, {ResultColumn{0, 1, 0, 0, kInt, nullptr, nullptr, 0, 0},
                                      ResultColumn{0, 2, 0, 0, kInt, nullptr, nullptr, 0, 0},
                                      ResultColumn{kComputedRelation, kRecordIdColumnBase, 0, 0,
                                                   kCountType, nullptr, nullptr, 0, 0}});
    ASSERT_NE(s, nullptr);
    const ResultDescription* d = s->description;
    const ResultColumn* columns = d->columns;
    std::vector<std::tuple<int32_t, int32_t, int32_t>> got, want;
    Bytes row(d->row_length);
    ResultCode code = 0;
    while ((code = fetch_selection(s, row.data())) == 0)
        got.emplace_back(load_value<int32_t>(&row[columns[0].value_offset]),
                         row[columns[1].indicator_offset] ? -1 : load_value<int32_t>(&row[columns[1].value_offset]),
                         load_value<int32_t>(&row[columns[2].value_offset]));
    EXPECT_EQ(code, kEndOfData);
    for (const auto& [x, record] : expected({1}, [](const Row& r) { return r.x > 44; }))
        for (const Row& r : rows_)
            if (r.record == record) want.emplace_back(x, r.a ? *r.a : -1, record);
    EXPECT_EQ(got, want);
    EXPECT_EQ(s->rows, static_cast<int32_t>(want.size()));
}

// A projection folded into a Record_Access lays the rows out anew: the order the index
// gives (by x) is placed by the projection's layout, in which x comes second. (Placed
// by the join's layout, the order named a, and a sort by (a, x) above took its rows
// for sorted on a.)
TEST_F(IndexJoinTest, a_projection_folded_into_a_record_access_keeps_the_order_of_the_index) {
    load(sample(40));
    IndexNode* left = index_node({1}, compare(cmp(1), 1, 10), 1, 0, 0, false);
    BaseNode* base = new_base_rel(0, 0, 1);
    ResultDescription* bd = placed({ResultColumn{0, 1, 0, 0, kInt, nullptr, nullptr, 0, 0},
                                    ResultColumn{0, 2, 0, 0, kInt, nullptr, nullptr, 0, 0}});
    bd->access_flags = kDescRecordAccessSide;
    base->header.description = bd;
    JoinNode* join = new_join_rel(&left->header, &base->header, nullptr, nullptr);
    join->header.description = placed({ResultColumn{0, 1, 0, 0, kInt, nullptr, nullptr, 0, 0},
                                       ResultColumn{0, 2, 0, 0, kInt, nullptr, nullptr, 0, 0}});
    ProjectNode* project = new_project_rel(&join->header, 2);
    ASSERT_EQ(append_project_spec(project, ProjectSpec{{0, 2}, column(2)}), 0);
    ASSERT_EQ(append_project_spec(project, ProjectSpec{{0, 1}, column(1)}), 0);
    project->header.description = placed({ResultColumn{0, 2, 0, 0, kInt, nullptr, nullptr, 0, 0},
                                          ResultColumn{0, 1, 0, 0, kInt, nullptr, nullptr, 0, 0}});
    nodes_.push_back(&project->header);
    Selection* s = nullptr;
    ASSERT_EQ(prep_relation(&project->header, &s), 0);
    selections_.push_back(s);
    ASSERT_EQ(set_result_columns(s), 0);
    ASSERT_EQ(s->kind, kSelRecordAccess) << "the projection is folded";
    ASSERT_EQ(s->description, project->header.description);
    ASSERT_GE(s->order_count, 1);
    const ResultColumn& x = s->description->columns[1];
    EXPECT_EQ(item_column_index(s->order_items[0].flags), 1u);
    EXPECT_EQ(s->order_items[0].value_offset, x.value_offset);
    EXPECT_EQ(s->order_items[0].indicator_offset, x.indicator_offset);
    // The rows come in x's order, laid out as (a, x).
    Bytes row(s->description->row_length);
    std::vector<int32_t> xs;
    ResultCode code = 0;
    while ((code = fetch_selection(s, row.data())) == 0) xs.push_back(load_value<int32_t>(&row[x.value_offset]));
    EXPECT_EQ(code, kEndOfData);
    EXPECT_FALSE(xs.empty());
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
}

// A compressed stored row that does not expand (a literal block cut short, a run
// longer than the row) ends the read with its code, registered against the data file
// at the row's place; the rows before it were delivered.
TEST_F(IndexJoinTest, record_access_reports_a_stored_row_it_cannot_expand_at_its_place) {
    const struct {
        const char* table;
        Bytes stored;
        ResultCode code;
    } cases[] = {
        {"cut", {compfmt::kLiteralMark, 10, 0x5A, 0x5A}, kRecordInconsistent},
        {"long", {200, 0x5A}, kDecompressedRowTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        IsamTable* t = load(sample(40), true, c.table);
        std::vector<int32_t> order;
        for (const auto& [x, record] : expected({1}, [](const Row& r) { return r.x > 10; }))
            order.push_back(record);
        ASSERT_GE(order.size(), 3u);
        uint32_t bad = static_cast<uint32_t>(order[2]);
        ASSERT_EQ(blklock(t->data_file, bad, static_cast<ObjectLockMode>(kObjX)), 0);
        ASSERT_EQ(BLK_write(t->data_file, &bad, c.stored.data(),
                            static_cast<uint32_t>(c.stored.size()), blkfmt::kItemData),
                  0);
        ASSERT_EQ(bad, static_cast<uint32_t>(order[2])) << "the row stays in its place";
        Selection* s = record_access(10, {ResultColumn{0, 2, 0, 0, kInt, nullptr, nullptr, 0, 0}});
        ASSERT_NE(s, nullptr);
        const ResultDescription* d = s->description;
        Bytes row(d->row_length);
        tm_global_error = 0;
        ResultCode code = 0;
        int delivered = 0;
        while ((code = fetch_selection(s, row.data())) == 0) ++delivered;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(delivered, 2);
        EXPECT_EQ(primary_error(tm_global_error), c.code);
        ErrorDescription where;
        ASSERT_TRUE(get_error_description(tm_global_error, &where));
        EXPECT_EQ(where.offset, static_cast<int32_t>(item_offset(t->data_file, bad)));
        EXPECT_EQ(where.bytes, static_cast<int32_t>(c.stored.size()));
    }
}

TEST_F(IndexJoinTest, peeking_at_the_next_position_leaves_the_read_where_it_was) {
    load(sample(6));  // x = 0..5
    Selection* s = nullptr;
    ASSERT_EQ(prepare({1}, nullptr, 0, 0, &s), 0);
    IndexInstance* instance = index_instance(s);
    Bytes row(s->description->row_length);
    std::vector<int32_t> got;
    for (;;) {
        const ResultCode code = fetch_selection(s, row.data());
        if (code != 0) {
            EXPECT_EQ(code, kEndOfData);
            break;
        }
        const int32_t x = load_value<int32_t>(&row[s->description->columns[0].value_offset]);
        got.push_back(x);
        const ResultCode peek = get_next_index_position(s);
        if (x < 5) {
            EXPECT_EQ(peek, 0);
            EXPECT_EQ(load_value<int32_t>(instance->saved_key), x + 1) << "the next key";
        } else {
            EXPECT_EQ(peek, kEndOfData);
        }
    }
    EXPECT_EQ(got, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace qx::test
