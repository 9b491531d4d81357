// Positions in a rewindable sort, as joins use them to read a group again: across
// page boundaries, at the very start and at the end; and the end of a sort whose
// transaction was rolled back.
#include <gtest/gtest.h>

#include "query/sort/sort_positions.h"
#include "tests/query/sort_fixture.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {
namespace {

const TypeWord kInt = kInt4Type;
const TypeWord kPad = make_type_word(kTypeChar, 0, 300);

class SortPositions : public SortTest {
  protected:
    // 100 rows of (k, pad) with k = 99 - i: several sorted pages.
    Selection* sorted(bool rewindable) {
        TestTable& t = make_table({kInt, kPad});
        // Keys go in from 99 down to 0, so after sorting the key of a row is also its number in
        // the output, counted from 0.
        for (int32_t i = 0; i < 100; ++i) t.rows.push_back({num(99 - i), txt("p")});
        // Table 0 even on a second call within one test: the rows are the same, and the leaf sets
        // the table back to its start.
        SortNode* n = sort_node(base(0), {{1}});
        n->rewindable = rewindable ? 1 : 0;
        return prepare(n);
    }
    int32_t next_key(Selection* s, ResultCode* code) {
        Bytes row(s->output_row_length);
        *code = fetch_selection(s, row.data());
        return load_value<int32_t>(&row[s->description->columns[0].value_offset]);
    }
};

TEST_F(SortPositions, a_join_reads_a_group_again_from_a_saved_position) {
    Selection* s = sorted(true);
    ResultCode code = 0;
    EXPECT_EQ(next_key(s, &code), 0);
    ASSERT_EQ(code, 0);
    ASSERT_GT(state(s)->last, 2u);
    const uint32_t length = state(s)->row_length;
    // Used bytes divided by the row length gives the rows of page 0; with 26 rows it would hold
    // keys 0 to 25 and page 1 would start at key 26.
    const auto first_page = static_cast<int32_t>(state(s)->pages[0].used / length);
    ASSERT_GT(first_page, 5);
    // Up to the last row of the first page.
    for (int32_t k = 1; k < first_page; ++k) EXPECT_EQ(next_key(s, &code), k);
    SortPosition next{}, previous{};
    ASSERT_EQ(get_next_sort_position(s, &next), 0);
    EXPECT_EQ(next.page, 1u) << "the next row starts the second page";
    EXPECT_EQ(next.offset, 0u);
    ASSERT_EQ(get_prev_sort_position(s, &previous), 0);
    EXPECT_EQ(previous.page, 0u);
    EXPECT_EQ(previous.offset, (first_page - 1) * length);
    for (int32_t k = first_page; k < first_page + 5; ++k) EXPECT_EQ(next_key(s, &code), k);
    ASSERT_EQ(get_prev_sort_position(s, &previous), 0);
    EXPECT_EQ(previous.page, 1u);
    // Back to the first page's last row and read on from there.
    ASSERT_EQ(set_sort_position(s, SortPosition{0, (first_page - 1) * length}), 0);
    // Setting a position makes the row at it the next one fetched, so the first key here is
    // first_page - 1, not first_page.
    for (int32_t k = first_page - 1; k < 100; ++k) ASSERT_EQ(next_key(s, &code), k);
    next_key(s, &code);
    EXPECT_EQ(code, kEndOfData);
    EXPECT_TRUE(last_sort_row(s));
    EXPECT_FALSE(first_sort_row(s));
    EXPECT_EQ(get_next_sort_position(s, &next), kEndOfData);
    const uint32_t last = state(s)->last;
    // An offset equal to the used bytes lies just behind the last row, so it answers the end like
    // a page beyond the last.
    EXPECT_EQ(set_sort_position(s, SortPosition{last, state(s)->pages[last].used}), kEndOfData);
    EXPECT_EQ(set_sort_position(s, SortPosition{last + 1, 0}), kEndOfData);
    // The very start.
    ASSERT_EQ(set_sort_position(s, SortPosition{0, 0}), 0);
    EXPECT_TRUE(first_sort_row(s));
    EXPECT_EQ(get_prev_sort_position(s, &previous), kEndOfData);
    EXPECT_EQ(next_key(s, &code), 0);
    ASSERT_EQ(rewind_sort(s), 0);
    EXPECT_TRUE(first_sort_row(s));
    EXPECT_EQ(drain(s).size(), 100u);
    // Well over 100 rows were fetched in all; the count covers only those since the rewind.
    EXPECT_EQ(s->rows, 100);
}

TEST_F(SortPositions, a_released_sort_has_no_positions) {
    Selection* s = sorted(true);
    EXPECT_EQ(drain(s).size(), 100u);
    ASSERT_EQ(free_sort_relation(s), 0);
    EXPECT_EQ(s->order_count, 0);
    SortPosition p{};
    EXPECT_EQ(get_next_sort_position(s, &p), kEndOfData);
    EXPECT_EQ(set_sort_position(s, SortPosition{0, 0}), kEndOfData);
    // The Selection is still open here, so the pages went back with free_sort_relation and not
    // with the closing in TearDown.
    EXPECT_EQ(resident_store_pages(), 0);
}

TEST_F(SortPositions, a_rolled_back_transaction_ends_the_sort_with_its_code) {
    ASSERT_EQ(tm_init([](void*, ResultCode) {}), 0);
    set_rm_state_for_test(1);
    TransactionHandle handle = kNoTransaction;
    ASSERT_EQ(tm_begin(&handle, nullptr, -1, -1), 0);
    // The sort can learn its transaction through the fixture's get_field, which answers this
    // handle for kSpTransaction.
    transaction = handle;
    Selection* s = sorted(false);
    ResultCode code = 0;
    EXPECT_EQ(next_key(s, &code), 0) << "an active transaction sorts";
    ASSERT_EQ(code, 0);
    tm_rollback(handle);
    // Taken from the manager itself, so the sort has to pass on that very code.
    const ResultCode expected = tm_active(handle);
    ASSERT_NE(expected, 0);
    transaction = handle;
    Selection* again = sorted(false);
    next_key(again, &code);
    EXPECT_EQ(code, expected);
    // Cleared before the manager goes, so that TearDown closes the Selections without a
    // transaction; the manager's globals are then put back for later tests.
    transaction = kNoTransaction;
    tm_exit();
    set_trn_nr_for_test(1);
    tm_global_error = 0;
}

}  // namespace
}  // namespace qx::test
