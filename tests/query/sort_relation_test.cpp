// Sorting over test virtual tables: the sorted rows against a stable reference sort in
// memory and through the external merge (with the page store at its smallest limit,
// so pages go to the swap file), under slices of every length, with injected lock
// waits and errors; its preparation; ordered input passed through, its duplicates
// joined, or sorted group by group; and every page given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "query/sort/external_merge.h"
#include "query/sort/sort_positions.h"
#include "tests/query/sort_fixture.h"

namespace qx::test {
namespace {

const TypeWord kInt = kInt4Type;
const TypeWord kChar8 = make_type_word(kTypeChar, 0, 8);
const TypeWord kPad = make_type_word(kTypeChar, 0, 300);

using Rows = std::vector<std::vector<Cell>>;

// Rows of (k INTEGER, c CHAR(8), n INTEGER[, pad CHAR(300)]): k from a small domain,
// c from a few texts, about one value in seven NULL; n numbers the row.
Rows generated(uint32_t count, int domain, bool padded, std::mt19937& random) {
    Rows rows;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<Cell> r;
        r.push_back(random() % 7 == 0 ? kNull : num(static_cast<int32_t>(random() % domain)));
        r.push_back(random() % 7 == 0 ? kNull : txt(std::string(1, char('a' + random() % 5))));
        r.push_back(num(static_cast<int32_t>(i)));
        if (padded) r.push_back(txt("p" + std::to_string(i)));
        rows.push_back(r);
    }
    return rows;
}

int cell_compare(const Cell& a, const Cell& b) {
    if (a.null != b.null) return a.null ? 1 : -1;
    if (a.null) return 0;
    if (a.text != b.text) return a.text < b.text ? -1 : 1;
    return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
}

class SortRelation : public SortTest {
  protected:
    TestTable& table(const Rows& rows, bool padded) {
        std::vector<TypeWord> types{kInt, kChar8, kInt};
        if (padded) types.push_back(kPad);
        TestTable& t = make_table(types);
        t.rows = rows;
        return t;
    }
    // The reference: a stable sort of the cells by the keys, NULLs last.
    std::vector<Bytes> reference(const Rows& rows, const std::vector<Key>& keys,
                                 const ResultDescription* d) {
        Rows sorted = rows;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
            for (const Key& k : keys) {
                const size_t c = static_cast<size_t>(k.column - 1);
                if (a[c].null != b[c].null) return !a[c].null;
                const int r = cell_compare(a[c], b[c]);
                if (r != 0) return k.descending ? r > 0 : r < 0;
            }
            return false;
        });
        std::vector<Bytes> out;
        for (const auto& r : sorted) out.push_back(row_of(d, r));
        return out;
    }
};

struct OrderCase {
    uint32_t rows;
    bool padded;
    std::vector<SortTest::Key> keys;
    bool small_store;  // the page store at its smallest limit
    uint32_t slice;    // ticks per call, 0 none
    bool rewindable;
};

TEST_F(SortRelation, rows_come_in_key_order_in_memory_and_through_the_merge_under_any_slice) {
    const uint32_t seed = std::random_device{}();
    std::mt19937 random(seed);
    std::printf("seed %u\n", seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::vector<OrderCase> cases = {
        {1, false, {{1}}, false, 0, false},
        {25, false, {{1}, {2, true}}, false, 0, false},
        {150, false, {{1}}, false, 0, false},        // one page, no merge
        {3000, false, {{2}, {1, true}}, false, 0, false},
        {3000, true, {{1, true}}, false, 0, false},  // 120 pages
        {3000, true, {{2}, {1}}, true, 0, false},
        {3000, true, {{1}, {2, true}}, true, 1, false},
        {1500, true, {{2, true}}, true, 2, false},
        {1500, true, {{1}}, false, 3, true},
        {1500, true, {{1}, {2}}, true, 7, false},
        {700, false, {{3, true}}, true, 1, true},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.rows << " padded " << c.padded << " slice "
                                        << c.slice << " small " << c.small_store);
        ASSERT_EQ(VM_SetSize(c.small_store ? kVmMinimumLimit : kVmDefaultLimit * 8), 0);
        const uint32_t written = VM_Statistics().pages_written;
        const Rows rows = generated(c.rows, 40, c.padded, random);
        tables_.clear();
        table(rows, c.padded);
        SortNode* n = sort_node(base(0), c.keys);
        n->rewindable = c.rewindable ? 1 : 0;
        Selection* s = prepare(n);
        ASSERT_NE(s, nullptr);
        ResultCode error = 0;
        int pauses = 0;
        const std::vector<Bytes> got = drain(s, c.slice, &error, &pauses);
        EXPECT_EQ(error, 0);
        const std::vector<Bytes> expected = reference(rows, c.keys, n->header.description);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "row " << i;
        EXPECT_EQ(s->rows, static_cast<int32_t>(got.size()));
        if (c.slice != 0 && c.rows > 1000) {
            EXPECT_GT(pauses, 0);
        }
        const SortState* st = state(s);
        if (c.rows <= 150) {
            EXPECT_EQ(st->last, 0u) << "one page";
            EXPECT_EQ(st->pages_moved + st->pages_merged, 0u) << "no merge";
        } else {
            EXPECT_GT(st->pages_moved + st->pages_merged, 0u);
        }
        if (c.small_store && c.padded) {
            EXPECT_GT(VM_Statistics().pages_written, written);
        }
        if (c.rewindable) {
            ASSERT_EQ(rewind_selection(s), 0);
            EXPECT_EQ(drain(s), expected) << "rewound";
        }
        EXPECT_EQ(close_selection(s), 0);
        roots_.clear();
    }
}

TEST_F(SortRelation, the_last_merge_delivers_while_it_runs_unless_the_sort_is_rewindable) {
    std::mt19937 random(7);
    const Rows rows = generated(3000, 1000, true, random);
    for (bool rewindable : {false, true}) {
        tables_.clear();
        table(rows, true);
        SortNode* n = sort_node(base(0), {{1}});
        n->rewindable = rewindable ? 1 : 0;
        Selection* s = prepare(n);
        std::vector<Bytes> got;
        Bytes buffer(s->output_row_length);
        bool delivered_while_merging = false;
        slices = true;
        for (int guard = 0; guard < 1000000; ++guard) {
            deadline = now + 2;
            const ResultCode code = fetch_selection(s, buffer.data());
            if (code == kSliceUsedUp) continue;
            if (code != 0) {
                EXPECT_EQ(code, kEndOfData);
                break;
            }
            if (state(s)->step == kSortDeliveringMerge) delivered_while_merging = true;
            got.push_back(buffer);
        }
        slices = false;
        EXPECT_EQ(got, reference(rows, {{1}}, n->header.description)) << "rewindable " << rewindable;
        EXPECT_EQ(delivered_while_merging, !rewindable);
        EXPECT_EQ(close_selection(s), 0);
        roots_.clear();
    }
}

// A sort joining equal neighbours of ordered input (state 5) over a sort that merges
// while it delivers, with the page store at its smallest limit: the outer sort pins
// none of its pages while its input runs, so the input's merge finds room for its own.
TEST_F(SortRelation, joining_equal_neighbours_over_a_merging_sort_leaves_the_store_to_the_merge) {
    Rows rows;
    for (int32_t i = 0; i < 3000; ++i)  // (k, c, n, pad) repeats every 2100 rows
        rows.push_back({num(i % 7), txt(std::string(1, char('a' + i % 3))), num(i % 300),
                        txt("p" + std::to_string(i % 300))});
    ASSERT_EQ(VM_SetSize(kVmMinimumLimit), 0);
    const uint32_t written = VM_Statistics().pages_written;
    table(rows, true);
    const std::vector<Key> keys = {{1}, {2}, {3}, {4}};
    // The inner sort goes with the outer one's tree.
    SortNode* inner = new_sort_rel(base(0), static_cast<uint16_t>(keys.size()));
    for (const Key& k : keys) ASSERT_EQ(append_order(inner, ColumnReference{0, k.column}), kOk);
    inner->header.description = inner->child->description;
    SortNode* outer = sort_node(&inner->header, keys);
    Selection* s = prepare(outer);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(state(s)->step, kSortDroppingOrdered);
    ResultCode error = 0;
    const std::vector<Bytes> got = drain(s, 0, &error);
    EXPECT_EQ(error, 0);
    std::vector<Bytes> expected = reference(rows, keys, outer->header.description);
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ASSERT_EQ(expected.size(), 2100u);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "row " << i;
    EXPECT_GT(VM_Statistics().pages_written, written) << "the input's merge went through the swap file";
}

TEST_F(SortRelation, an_empty_input_ends_at_once_and_a_rewind_ends_again) {
    table({}, false);
    SortNode* n = sort_node(base(0), {{1}});
    n->rewindable = 1;
    Selection* s = prepare(n);
    Bytes buffer(s->output_row_length);
    EXPECT_EQ(fetch_selection(s, buffer.data()), kEndOfData);
    EXPECT_EQ(state(s)->step, kSortEnded);
    EXPECT_EQ(fetch_selection(s, buffer.data()), kEndOfData);
    EXPECT_EQ(rewind_selection(s), 0);
    EXPECT_EQ(fetch_selection(s, buffer.data()), kEndOfData);
}

TEST_F(SortRelation, closing_gives_every_page_back_at_any_point) {
    std::mt19937 random(11);
    const Rows rows = generated(2000, 100, true, random);
    ASSERT_EQ(VM_SetSize(kVmMinimumLimit), 0);
    // Stop after this many calls (answered rows and -12892 alike).
    for (int stop : {0, 3, 40, 90, 400, 1600, 100000}) {
        tables_.clear();
        table(rows, true);
        Selection* s = prepare(sort_node(base(0), {{2}, {1}}));
        Bytes buffer(s->output_row_length);
        slices = true;
        for (int call = 0; call < stop; ++call) {
            deadline = now + 3;
            const ResultCode code = fetch_selection(s, buffer.data());
            if (code != 0 && code != kSliceUsedUp) break;
        }
        slices = false;
        EXPECT_EQ(close_selection(s), 0);
        roots_.clear();
        EXPECT_EQ(resident_store_pages(), 0) << "stopped after " << stop;
        EXPECT_EQ(fetch_selection(s, buffer.data()), kEndOfData) << "a released sort has ended";
    }
}

TEST_F(SortRelation, an_injected_wait_is_repeated_exactly_and_an_error_ends_the_sort) {
    std::mt19937 random(5);
    const Rows rows = generated(1200, 50, true, random);
    for (ResultCode injected : {kWaitAndRetry, kSliceUsedUp, ResultCode{-10105}}) {
        tables_.clear();
        TestTable& t = table(rows, true);
        for (int call : {0, 1, 17, 500, 1199, 1200}) t.inject[call] = injected;
        SortNode* n = sort_node(base(0), {{1, true}});
        Selection* s = prepare(n);
        ResultCode error = 0;
        const std::vector<Bytes> got = drain(s, 0, &error);
        if (injected == -10105) {
            EXPECT_EQ(error, injected);
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(got, reference(rows, {{1, true}}, n->header.description));
        }
        EXPECT_EQ(close_selection(s), 0);
        roots_.clear();
        EXPECT_EQ(resident_store_pages(), 0);
    }
}

TEST_F(SortRelation, a_half_full_page_after_its_sort_keeps_filling) {
    // 2000 rows of 5 distinct (k, c) with a duplicate count of 1: the keys cover every
    // column but the count, so every page sort drops duplicates.
    Rows rows;
    for (int32_t i = 0; i < 2000; ++i) rows.push_back({num(i % 5), txt("x"), num(1)});
    TestTable& t = make_table({kInt, kChar8, kInt});
    t.rows = rows;
    RelationNode* child = base(0);
    ResultDescription* d =
        describe({{0, 1, kInt}, {0, 2, kChar8}, {kComputedRelation, kDuplicateCountColumn, kInt}});
    child->description = d;
    Selection* s = prepare(sort_node(child, {{1}, {2}}));
    EXPECT_EQ(s->sort_flags & kSortRemoveDuplicates, kSortRemoveDuplicates);
    const std::vector<Bytes> got = drain(s);
    ASSERT_EQ(got.size(), 5u);
    for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(got[static_cast<size_t>(k)], row_of(d, {num(k), txt("x"), num(400)}));
    EXPECT_EQ(state(s)->last, 0u) << "the one page kept filling";
}

}  // namespace
}  // namespace qx::test
