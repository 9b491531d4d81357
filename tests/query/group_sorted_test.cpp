// Grouping and Applying over a real sort of unsorted rows: duplicates removed below with
// their counts, sums weighted by them, compared with an evaluation in the test, with
// and without time slices.
#include <map>
#include <optional>
#include <random>
#include <set>

#include "tests/query/group_fixture.h"
#include "tests/query/sort_fixture.h"

namespace qx::test {
namespace {

// Runs the chain of base, sort, group and apply nodes over unsorted rows and compares the
// aggregates with ones computed directly from the same rows. The sort orders by the group key and
// the value and folds equal pairs into one row with a count, the group node numbers the runs of
// equal keys, and the apply node gives one row per number. The results are read whole and in short
// time slices and must agree. A second test checks which part of the sort order is still reported
// above the apply.
class GroupOverSortTest : public SortTest {};

// Per group (NULL keys last): g, SUM(v), COUNT(*), COUNT(DISTINCT v), MAX(v).
std::vector<Rendered> reference(const std::vector<std::vector<Cell>>& rows) {
    // The sum and the maximum start empty, so a group whose values are all NULL renders them as
    // NULL, while its two counts are still numbers.
    struct Group {
        std::optional<int64_t> sum;
        int32_t count = 0;
        std::set<int32_t> distinct;
        std::optional<int32_t> max;
    };
    std::map<std::optional<int32_t>, Group> groups;
    for (const auto& r : rows) {
        Group& g = groups[r[0].null ? std::nullopt : std::optional<int32_t>(r[0].number)];
        ++g.count;
        // A NULL value counts towards COUNT(*) above but takes no part in the other aggregates.
        // Rows (1, NULL) and (1, 3) give sum 3, count 2, distinct 1 and maximum 3.
        if (r[1].null) continue;
        g.sum = g.sum.value_or(0) + r[1].number;
        g.distinct.insert(r[1].number);
        // The first value stands in for the missing maximum, so a group of only negative numbers
        // does not end up with 0.
        g.max = std::max(g.max.value_or(r[1].number), r[1].number);
    }
    const auto text = [](auto v) { return v ? std::to_string(*v) : std::string("NULL"); };
    std::vector<Rendered> out;
    const auto emit = [&](const std::optional<int32_t>& key, const Group& g) {
        out.push_back({text(key), text(g.sum), std::to_string(g.count), std::to_string(g.distinct.size()),
                       text(g.max)});
    };
    // An empty optional compares less than any value, so the map holds the NULL group first. The
    // loop skips it and the line after adds it at the end, where the sort delivers it.
    for (const auto& [key, g] : groups)
        if (key) emit(key, g);
    if (groups.count(std::nullopt) != 0) emit(std::nullopt, groups.at(std::nullopt));
    return out;
}

TEST_F(GroupOverSortTest, groups_of_sorted_rows_equal_the_reference_in_any_slice) {
    // The seed differs from run to run; the trace prints it so that a failing set of rows can be
    // generated again.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const auto cell = [&](int32_t low, int32_t high) {
        if (random() % 7 == 0) return kNull;
        // Both bounds are included: for -3 to 3 the remainder is taken by 7, giving 0 to 6 before
        // the low bound is added.
        return num(low + static_cast<int32_t>(random() % static_cast<uint32_t>(high - low + 1)));
    };
    // With no rows the expected result is empty, so the apply must not produce a row for a group
    // that does not exist.
    for (const size_t count : {size_t{0}, size_t{1}, size_t{40}, size_t{300}}) {
        std::vector<std::vector<Cell>> rows;
        // The third column is 1 in each row and is described below as the count, so adding it up
        // over dropped duplicates gives the number of original rows.
        for (size_t i = 0; i < count; ++i) rows.push_back({cell(1, 5), cell(-3, 3), num(1)});
        const std::vector<Rendered> expected = reference(rows);
        for (const uint32_t slice : {0u, 1u, 2u, 3u, 7u}) {
            SCOPED_TRACE(testing::Message() << count << " rows, slice " << slice);
            // Taken before the table is made, this is the position the new table will have, and
            // the base node refers to it by that number.
            const size_t index = tables_.size();
            TestTable& t = make_table({kInt4Type, kInt4Type, kInt4Type});
            t.rows = rows;
            BaseNode* b = new_base_rel(static_cast<int16_t>(index), 0, 0);
            b->header.description = describe({{0, 1, kInt4Type}, {0, 2, kInt4Type}, {-1, 255, kCountType}});
            SortNode* sort = new_sort_rel(&b->header, 2);  // by g, v: duplicates dropped, counts added
            ASSERT_EQ(append_order(sort, {0, 1}), kOk);
            ASSERT_EQ(append_order(sort, {0, 2}), kOk);
            GroupNode* g = new_group_rel(&sort->header, 1);
            g->columns[g->count++] = {0, 1};
            g->group_id = {-1, 9};
            g->header.description = describe(
                {{0, 1, kInt4Type}, {0, 2, kInt4Type}, {-1, 255, kCountType}, {-1, 9, kCountType}});
            ApplyNode* a = new_apply_per_gid_rel(&g->header, 5);
            a->group_id = {-1, 9};
            // The second field is 1 for SUM and COUNT(*), which must be weighted by the duplicate
            // count: value 3 stored twice arrives as one row with count 2 and has to add 6 to the
            // sum and 2 to the count. COUNT(DISTINCT v) and MAX(v) take each remaining row once.
            a->items[a->count++] = {kAggregatePass, 0, 0, col(0, 1), {-2, 1}, {0, 0}};
            a->items[a->count++] = {kAggregateSum, 1, 0, col(0, 2), {-2, 2}, {0, 0}};
            a->items[a->count++] = {kAggregateCount, 1, 0, nullptr, {-2, 3}, {0, 0}};
            a->items[a->count++] = {kAggregateCount, 0, 1, col(0, 2), {-2, 4}, {0, 0}};
            a->items[a->count++] = {kAggregateMax, 0, 0, col(0, 2), {-2, 5}, {0, 0}};
            a->header.description = describe({{-2, 1, kInt4Type}, {-2, 2, kInt4Type}, {-2, 3, kCountType},
                                              {-2, 4, kCountType}, {-2, 5, kInt4Type}});
            // The sort passes its input columns on unchanged, so both nodes can share one
            // description.
            sort->header.description = b->header.description;
            node(&a->header);
            Selection* s = nullptr;
            ASSERT_EQ(prep_relation(&a->header, &s), 0);
            root(s);
            ResultCode error = 0;
            EXPECT_EQ(GroupTest::render_all(a->header.description, drain(s, slice, &error)), expected);
            EXPECT_EQ(error, 0);
            uint8_t row[64];
            // Fetching again after the end must report the end again and not restart the groups.
            EXPECT_EQ(fetch_selection(s, row), kEndOfData);
        }
    }
}

// An apply passing the grouping column on keeps its child's order on it; the order ends
// at the first key it does not deliver.
TEST_F(GroupOverSortTest, an_apply_delivers_the_order_of_the_columns_it_passes_on) {
    TestTable& t = make_table({kInt4Type, kInt4Type, kInt4Type});
    t.rows = {{num(2), num(1), num(1)}, {num(1), num(5), num(1)}, {num(2), num(3), num(1)}};
    BaseNode* b = new_base_rel(0, 0, 0);
    b->header.description = describe({{0, 1, kInt4Type}, {0, 2, kInt4Type}, {-1, 255, kCountType}});
    SortNode* sort = new_sort_rel(&b->header, 2);
    ASSERT_EQ(append_order(sort, {0, 1}), kOk);
    ASSERT_EQ(append_order(sort, {0, 2}), kOk);
    sort->header.description = b->header.description;
    GroupNode* g = new_group_rel(&sort->header, 1);
    g->columns[g->count++] = {0, 1};
    g->group_id = {-1, 9};
    g->header.description = describe(
        {{0, 1, kInt4Type}, {0, 2, kInt4Type}, {-1, 255, kCountType}, {-1, 9, kCountType}});
    ApplyNode* a = new_apply_per_gid_rel(&g->header, 2);
    a->group_id = {-1, 9};
    // The key goes out under its own reference {0, 1}, not a new one such as {-2, 1}, which lets
    // the order check below look it up in the output description.
    a->items[a->count++] = {kAggregatePass, 0, 0, col(0, 1), {0, 1}, {0, 0}};
    a->items[a->count++] = {kAggregateSum, 1, 0, col(0, 2), {-2, 2}, {0, 0}};
    a->header.description = describe({{0, 1, kInt4Type}, {-2, 2, kInt4Type}});
    node(&a->header);
    Selection* s = nullptr;
    ASSERT_EQ(prep_relation(&a->header, &s), 0);
    root(s);
    // The sort orders by two columns, but the second is consumed by the sum and not delivered, so
    // one ordering column remains.
    ASSERT_EQ(s->order_count, 1);
    const ResultColumn* g_column = find_res_column(a->header.description, 0, 1);
    ASSERT_NE(g_column, nullptr);
    // The order item must point into the apply's own output row, whose layout differs from that of
    // the child.
    EXPECT_EQ(s->order_items[0].value_offset, g_column->value_offset);
    EXPECT_EQ(s->order_items[0].indicator_offset, g_column->indicator_offset);
    ResultCode error = 0;
    // Keys 2, 1, 2 form two groups: key 1 with sum 5 and key 2 with sum 4.
    EXPECT_EQ(GroupTest::render_all(a->header.description, drain(s, 0, &error)).size(), 2u);
    EXPECT_EQ(error, 0);
}

}  // namespace
}  // namespace qx::test
