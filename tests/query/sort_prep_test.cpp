// Preparing sorts: run-page sizes, the page table's growth, what preparation refuses,
// the keys and duplicate removal it chooses, the keys the child already orders, and
// the CompareItems with their collating sequences. Ordered input passed through, its
// duplicates joined, or sorted group by group.
#include <gtest/gtest.h>

#include "common/memory/server_memory.h"
#include "query/sort/result_order.h"
#include "tests/query/sort_fixture.h"

namespace qx::test {
namespace {

const TypeWord kInt = kInt4Type;
const TypeWord kChar8 = make_type_word(kTypeChar, 0, 8);

TEST(SortPages, RunPageSizeHoldsTwentyRowsInAPowerOfTwoCutToWholeRows) {
    // Twenty rows decide the page: 10-byte rows need 200 bytes, get 4096 and keep 409 whole rows,
    // 4090 bytes; 300-byte rows need 6000, get 8192 and keep 27, 8100 bytes. At 820 the need of
    // 16400 passes 16384, and the size is cut from 65536, not 32768: 79 rows, 64780 bytes. At 5000
    // twenty rows no longer fit, so 13 make 65000, and a row of 40000 has a page to itself.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {10, 4090},      {300, 8100},  {1000, 65000}, {5000, 65000}, {1, 4096},
        {204, 4080},     {205, 7995},  {820, 64780},
        {1638, 65520},   {3276, 65520}, {65536, 65536}, {40000, 40000},
    };
    for (const auto& [row, size] : cases) EXPECT_EQ(run_page_size(row), size) << "row " << row;
}

TEST(SortPages, TheTableGrowsByTenUpToItsLimit) {
    SortState sort{};
    ASSERT_EQ(new_page_table(&sort), 0);
    EXPECT_EQ(sort.capacity, 10u);
    // last is the index of the last page in use, so 8 leaves one of the ten entries free, while 9
    // means a full table.
    sort.last = 8;
    EXPECT_EQ(grow_page_table(&sort), 0);
    EXPECT_EQ(sort.capacity, 10u) << "room left";
    sort.last = 9;
    EXPECT_EQ(grow_page_table(&sort), 0);
    EXPECT_EQ(sort.capacity, 20u);
    // Near the limit: 65510 entries grow to 65520, then to 65524, then no more.
    sort.pages = static_cast<SortPage*>(sql_realloc(sort.pages, 65510 * sizeof(SortPage)));
    // The array really has to be this large, since growing reallocates it and the test reads the
    // new last entry; setting capacity alone would not do.
    ASSERT_NE(sort.pages, nullptr);
    sort.capacity = 65510;
    uint32_t steps = 0;
    for (;;) {
        sort.last = sort.capacity - 1;
        const uint32_t before = sort.capacity;
        const ResultCode code = grow_page_table(&sort);
        if (code != 0) {
            EXPECT_EQ(code, kServerNoMemory);
            EXPECT_EQ(before, kSortTableLimit);
            break;
        }
        EXPECT_EQ(sort.capacity, std::min(before + 10, kSortTableLimit));
        EXPECT_EQ(sort.pages[sort.capacity - 1].handle, 0u);
        ++steps;
    }
    EXPECT_EQ(steps, 2u);
    sql_free(sort.pages);
}

class SortPrep : public SortTest {
  protected:
    void SetUp() override {
        SortTest::SetUp();
        TestTable& t = make_table({kInt, kChar8, kInt});
        t.rows = {{num(3), txt("b"), num(1)}, {num(1), txt("a"), num(1)},
                  {num(3), txt("b"), num(2)}, {num(1), txt("a"), num(4)}};
    }
    // Reads INTEGER column c, counted from 0, at the offset the description gives. A sort node
    // made without a description of its own takes the child's, so the child's description fits the
    // sorted rows too.
    std::vector<int32_t> column(const std::vector<Bytes>& rows, const ResultDescription* d, int c) {
        std::vector<int32_t> out;
        for (const Bytes& r : rows) out.push_back(load_value<int32_t>(&r[d->columns[c].value_offset]));
        return out;
    }
};

TEST_F(SortPrep, a_compressed_child_or_a_row_over_65536_bytes_is_refused) {
    // Read while the leaf is prepared, so it has to be set before prepare and cleared after it.
    child_compressed_ = true;
    prepare(sort_node(base(0), {{1}}), kServerNotImplemented);
    child_compressed_ = false;
    // One CHAR column sized so that the row is 65536 bytes, then 2 bytes more.
    for (uint32_t extra : {0u, 2u}) {
        // The row adds one indicator byte to the value, so a CHAR of 65535 gives the largest row
        // allowed, 65536 bytes, and one of 65537 gives 65538.
        TestTable& wide = make_table({make_type_word(kTypeChar, 0, 65535 + extra)});
        RelationNode* b = base(tables_.size() - 1);
        ASSERT_EQ(b->description->row_length, 65536 + extra);
        Selection* s = prepare(sort_node(b, {{1}}), extra == 0 ? kOk : kRequestedRowTooLarge);
        if (extra == 0) {
            EXPECT_EQ(state(s)->page_size, 65536u);
            // The scan reads the table when rows are fetched, so filling it after preparing is in
            // time. Each row is as long as a whole page.
            wide.rows = {{txt("z")}, {txt("y")}};
            EXPECT_EQ(drain(s).size(), 2u);
        }
    }
}

TEST_F(SortPrep, a_first_page_the_store_cannot_give_fails_with_the_stores_code) {
    VM_Terminate();
    unregister_swap_file_backend();  // the store cannot start
    // The store was shut down above, so asking for the sort's first page has to start it again,
    // and without a backend that fails. The Selection comes back all the same and still has to be
    // closed, which prepare arranges.
    Selection* s = prepare(sort_node(base(0), {{1}}), result_primary(kVmNoBackend));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(state(s)->pages, nullptr) << "the table is freed";
    FakeSwap::install();
}

TEST_F(SortPrep, keys_and_duplicate_removal_follow_the_description) {
    struct Case {
        std::vector<Key> keys;
        bool count_column;  // the third column is the duplicate count
        bool unique;
        uint16_t order_count;
        bool removes;
    };
    // Duplicates are removed when the keys cover every column but the count, since only then do
    // equal keys mean equal rows. With keys on columns 2 and 1 and a plain third column, (1, a, 1)
    // and (1, a, 4) have equal keys and must both stay. Rows marked unique need no removal, and
    // without keys they need no sorting either, which gives an order count of 0.
    const Case cases[] = {
        {{}, false, false, 3, true},          // no keys: every column, duplicates removed
        {{}, true, false, 2, true},           // every column but the count
        {{{2}, {1}}, true, false, 2, true},   // keys cover every column but the count
        {{{2}, {1}}, false, false, 2, false}, // the third column is no key
        {{{1}, {2}, {3}}, false, true, 3, false},  // unique rows: nothing to remove
        {{}, false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "keys " << c.keys.size() << " count " << c.count_column
                                        << " unique " << c.unique);
        RelationNode* b = base(0);
        // Replaced before sort_node runs, because the sort node takes over the pointer to the
        // child's description.
        b->description = describe({{0, 1, kInt},
                                   {0, 2, kChar8},
                                   c.count_column ? Described{kComputedRelation, kDuplicateCountColumn, kInt}
                                                  : Described{0, 3, kInt}});
        if (c.unique) b->description->access_flags |= kDescUniqueRows;
        Selection* s = prepare(sort_node(b, c.keys));
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->first->flags & kSelStoredRows, 0);
        EXPECT_EQ(s->flags & kSelStoredRows, 0) << "a projection above must not be folded into the sort";
        EXPECT_EQ(s->order_count, c.order_count);
        EXPECT_EQ((s->sort_flags & kSortRemoveDuplicates) != 0, c.removes);
        EXPECT_EQ((state(s)->flags & kSortHasCount) != 0, c.count_column && !c.unique);
        ResultCode error = 0;
        const std::vector<Bytes> rows = drain(s, 0, &error);
        EXPECT_EQ(error, 0);
        if (c.order_count == 0) {
            EXPECT_EQ(state(s)->step, kSortPassing);
            EXPECT_EQ(rows.size(), 4u);
        } else if (c.removes && c.count_column) {
            // (1, a) twice and (3, b) twice: counts 1 + 4 and 1 + 2.
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(column(rows, b->description, 2), (std::vector<int32_t>{5, 3}));
        } else if (c.removes) {
            EXPECT_EQ(rows.size(), 4u) << "no two rows alike";
        }
    }
}

// A row that holds one column twice (SELECT DISTINCT a, a): keys on every column name
// its first place, and cover the second as well.
TEST_F(SortPrep, a_column_held_twice_is_covered_by_its_key) {
    TestTable& t = make_table({kInt, kChar8, kInt});
    t.rows = {{num(3), txt("b"), num(3)}, {num(1), txt("a"), num(1)}, {num(3), txt("b"), num(3)},
              {num(1), txt("a"), num(1)}};
    RelationNode* b = base(tables_.size() - 1);
    b->description = describe({{0, 1, kInt}, {0, 2, kChar8}, {0, 1, kInt}});
    // Two keys cover all three places here. Were the second place of column 1 taken as uncovered,
    // the removal flag would stay off and all four rows would come out.
    Selection* s = prepare(sort_node(b, {{1}, {2}}));
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->sort_flags & kSortRemoveDuplicates, 0);
    ResultCode error = 0;
    const std::vector<Bytes> rows = drain(s, 0, &error);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(column(rows, b->description, 0), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(column(rows, b->description, 2), (std::vector<int32_t>{1, 3}));
}

TEST_F(SortPrep, keys_the_child_orders_are_counted_and_decide_the_state) {
    struct Case {
        std::vector<Key> child;
        uint32_t constant_before;
        std::vector<Key> keys;
        bool count_column;
        bool rewindable;
        uint8_t ordered;
        uint32_t step;
    };
    // Leading keys count as ordered while the child's items match them in column and direction:
    // column 2 descending against ascending stops at 1, and a child ordered on 2 then 1 gives 0.
    // With every key ordered, rows pass straight through, unless a count column asks for
    // duplicates to be joined on the way. A rewindable sort takes no credit for the child's order
    // and collects its rows.
    const Case cases[] = {
        {{{1}, {2}}, 0xFFFF, {{1}, {2}}, false, false, 2, kSortPassing},
        {{{1}, {2}}, 1, {{1}, {2}}, false, false, 2, kSortPassing},      // constant skipped
        {{{1}, {2, true}}, 0xFFFF, {{1}, {2}}, false, false, 1, kSortCollecting},
        {{{2}, {1}}, 0xFFFF, {{1}, {2}}, false, false, 0, kSortCollecting},
        {{{1}, {2}}, 0xFFFF, {{1}, {2}}, true, false, 2, kSortDroppingOrdered},
        {{{1}, {2}}, 0xFFFF, {{1}, {2}}, false, true, 0, kSortCollecting},  // rewindable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ordered " << int{c.ordered} << " step " << c.step);
        child_order(c.child, c.constant_before);
        RelationNode* b = base(0);
        b->description = describe({{0, 1, kInt},
                                   {0, 2, kChar8},
                                   c.count_column ? Described{kComputedRelation, kDuplicateCountColumn, kInt}
                                                  : Described{0, 3, kInt}});
        SortNode* n = sort_node(b, c.keys);
        n->rewindable = c.rewindable ? 1 : 0;
        Selection* s = prepare(n);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(state(s)->ordered_keys, c.ordered);
        EXPECT_EQ(state(s)->step, c.step);
        EXPECT_EQ((s->sort_flags & kSortAlreadySorted) != 0,
                  c.step == kSortPassing || c.step == kSortDroppingOrdered);
    }
}

TEST_F(SortPrep, ordered_input_passes_through_or_joins_equal_neighbours) {
    TestTable& t = *tables_[0];
    t.rows = {{num(1), txt("a"), num(2)}, {num(1), txt("a"), num(3)}, {num(1), kNull, num(1)},
              {num(1), kNull, num(1)},   {num(2), txt("a"), num(7)}, {kNull, txt("a"), num(1)}};
    // The child only claims this order, so the rows above must really be in it, NULLs after
    // values; a sort that passes rows on does not put them right.
    child_order({{1}, {2}});
    for (bool count_column : {false, true}) {
        RelationNode* b = base(0);
        b->description = describe({{0, 1, kInt},
                                   {0, 2, kChar8},
                                   count_column ? Described{kComputedRelation, kDuplicateCountColumn, kInt}
                                                : Described{0, 3, kInt}});
        Selection* s = prepare(sort_node(b, {{1}, {2}}));
        const std::vector<Bytes> rows = drain(s);
        if (!count_column) {
            EXPECT_EQ(state(s)->step, kSortPassing);
            EXPECT_EQ(column(rows, b->description, 2), (std::vector<int32_t>{2, 3, 1, 1, 7, 1}));
        } else {
            EXPECT_EQ(state(s)->step, kSortEnded);
            // The two rows (1, a) add up to 2 + 3 = 5 and the two (1, NULL) to 1 + 1 = 2, since
            // NULL keys are equal to each other; (2, a) and (NULL, a) stand alone with 7 and 1.
            EXPECT_EQ(column(rows, b->description, 2), (std::vector<int32_t>{5, 2, 7, 1}));
        }
        // Counts the rows delivered, so 4 after joining although six were read.
        EXPECT_EQ(s->rows, static_cast<int32_t>(rows.size()));
    }
}

TEST_F(SortPrep, ordered_rows_over_32767_bytes_are_joined_in_two_pages_of_one_row) {
    const TypeWord wide = make_type_word(kTypeChar, 0, 40000);
    TestTable& t = make_table({kInt, wide, kInt});
    t.rows = {{num(1), txt("a"), num(2)}, {num(1), txt("a"), num(3)}, {num(2), txt("a"), num(1)},
              {num(2), txt("b"), num(1)}, {num(2), txt("b"), num(6)}};
    child_order({{1}, {2}});
    RelationNode* b = base(1);
    b->description =
        describe({{0, 1, kInt}, {0, 2, wide}, {kComputedRelation, kDuplicateCountColumn, kInt}});
    Selection* s = prepare(sort_node(b, {{1}, {2}}));
    ASSERT_EQ(state(s)->step, kSortDroppingOrdered);
    // An index, so 1 means two pages; each is exactly one row long, as the next line requires.
    EXPECT_EQ(state(s)->last, 1u);
    EXPECT_EQ(state(s)->page_size, state(s)->row_length);
    EXPECT_EQ(column(drain(s), b->description, 2), (std::vector<int32_t>{5, 1, 7}));
}

TEST_F(SortPrep, input_ordered_on_a_prefix_is_sorted_group_by_group) {
    // Ordered on k; sorted by k, then n descending. Groups of 1, 3, 500 and 1 rows,
    // the third spanning several pages (and merged).
    TestTable& t = *tables_[0];
    t.rows.clear();
    t.rows.push_back({num(0), txt("x"), num(9)});
    for (int32_t n : {5, 7, 6}) t.rows.push_back({num(1), txt("x"), num(n)});
    // 37 and 500 have no common factor, so n * 37 % 500 takes each value from 0 to 499 once, in
    // scattered order: 0, 37, 74 and, for n = 14, 518 - 500 = 18. The group must therefore come
    // out as 499 down to 0.
    for (int32_t n = 0; n < 500; ++n) t.rows.push_back({num(2), txt("x"), num((n * 37) % 500)});
    t.rows.push_back({num(3), txt("x"), num(1)});
    child_order({{1}});
    std::vector<int32_t> expected{9, 7, 6, 5};
    for (int32_t n = 499; n >= 0; --n) expected.push_back(n);
    expected.push_back(1);
    // Slices of 1 and 2 ticks make the last merge of the long group deliver while it
    // runs (and read every page of it).
    for (uint32_t slice : {0u, 1u, 2u, 3u}) {
        RelationNode* b = base(0);
        Selection* s = prepare(sort_node(b, {{1}, {3, true}}));
        EXPECT_EQ(state(s)->ordered_keys, 1);
        ResultCode error = 0;
        const std::vector<Bytes> rows = drain(s, slice, &error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(column(rows, b->description, 2), expected) << "slice " << slice;
        EXPECT_EQ(column(rows, b->description, 0).back(), 3);
        EXPECT_GT(state(s)->pages_moved + state(s)->pages_merged, 0u);
    }
}

TEST_F(SortPrep, compare_items_take_the_items_then_the_domains_then_the_default_sequence) {
    static const uint8_t table[256] = {1};
    static const uint8_t unicode[8] = {2};
    const TypeWord kUnicode = make_type_word(kTypeUnicode, 0, 8);
    const TypeWord kCstring = make_type_word(kTypeCstring, 0, 8);
    TestTable& u = make_table({kUnicode, kChar8, kCstring});
    (void)u;
    struct Case {
        int16_t column;
        bool names_sequence;
        bool loader;   // the dictionary's sequence loader answers
        bool fallback; // a default UNICODE sequence exists
        ResultCode code;
        const void* sequence;
    };
    // A CHAR without a sequence keeps null and is still accepted, while UNICODE must have one: its
    // own, or else the default, or preparation fails. Column 3 is in the row but has no compare
    // function; column 4 is beyond the three the row holds.
    const Case cases[] = {
        {2, false, true, true, kOk, nullptr},          // CHAR without a sequence
        {2, true, true, true, kOk, table},             // the item's sequence
        {2, true, false, true, kCollationLoadFailed, nullptr},
        {1, false, true, true, kOk, unicode},          // UNICODE: the default one
        {1, false, true, false, kCollationLoadFailed, nullptr},
        {1, true, true, false, kOk, table},
        {3, false, true, true, kServerNotImplemented, nullptr},  // no compare function
        {4, false, true, true, kColumnLinkError, nullptr},       // not in the row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " names " << c.names_sequence);
        sequence_table = c.loader ? table : nullptr;
        unicode_sequence = c.fallback ? unicode : nullptr;
        SortNode* n = sort_node(base(1), {{c.column}});
        n->items[0].sequence_flags = c.names_sequence ? 1 : 0;
        // Set in every case, so only sequence_flags tells whether the item names a sequence: the
        // first case has the word and a working loader and still ends with null.
        n->items[0].sequence_word = 0x1080;
        Selection* s = prepare(n, c.code);
        // Refused preparations hand back a Selection too, so prepare can close it with the test.
        ASSERT_NE(s, nullptr);
        if (c.code == kOk) {
            ASSERT_EQ(s->order_count, 1);
            EXPECT_EQ(s->order_items[0].sequence, c.sequence);
            // Columns count from 1 in the keys but from 0 in the item flags: key column 2 is
            // stored as 1.
            EXPECT_EQ(item_column_index(s->order_items[0].flags), static_cast<uint32_t>(c.column - 1));
        }
    }
}

TEST_F(SortPrep, a_domain_sequence_is_found_at_the_scan_of_the_table) {
    static const uint8_t table[256] = {3};
    sequence_table = table;
    tables_[0]->layout[1].sequence_word = 0x2000 | kSequenceObject;
    QueryObject object{};
    object.database = 7;
    leaf_object_ = &object;
    Selection* s = prepare(sort_node(base(0), {{2}, {1}}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->order_items[0].sequence, table) << "the CHAR column's domain";
    EXPECT_EQ(s->order_items[1].sequence, nullptr) << "not for an INTEGER";
    // Starts non-null, so the null expected below must have been written by the call.
    const void* found = table;
    ASSERT_EQ(get_domain_seq(s, 0, 1, &found), 0);
    EXPECT_EQ(found, nullptr) << "a domain without a sequence";
    ASSERT_EQ(get_domain_seq(s, 1, 2, &found), 0);
    EXPECT_EQ(found, nullptr) << "another relation";
    sequence_table = nullptr;
    // The same column got its sequence during preparation, so the lookup asks the loader again
    // instead of relying on the one found then.
    EXPECT_EQ(get_domain_seq(s, 0, 2, &found), kCollationLoadFailed);
}

}  // namespace
}  // namespace qx::test
