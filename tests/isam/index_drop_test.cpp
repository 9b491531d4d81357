// Dropping an index node by node over time slices and adding entries to a new last
// index one by one: every block of the dropped index freed once, the other indexes
// intact and moved down, a rollback making the index whole again; entries added one by
// one giving the same tree as adding the index over all records at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/process/ticks_and_wait.h"
#include "isam/table/index_drop.h"
#include "isam/table/table_memory.h"
#include "isam/table/table_ops.h"
#include "tests/isam/row_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

// Must share no factor with 7, because filled() spreads the ids by i * 7 % kPeople. It must also
// be large enough for the depth assertion and for five unfinished drop calls in the rollback test.
constexpr int kPeople = 3000;

class IndexDropTest : public SlicedRowTest {
  protected:
    // The people table with kPeople records (trees of several levels), committed;
    // a new transaction is current.
    IsamTable* filled() {
        IsamTable* t = make_table("people", kPersonLength, people_indexes(), 4);
        if (t == nullptr) return nullptr;
        for (int32_t i = 0; i < kPeople; ++i) {
            // Each id from 0 to 2999 occurs once, in scattered order: i = 428 gives 2996 and i =
            // 429 gives 3003 % 3000 = 3. The other values repeat, for example 50 names over 3000
            // rows, so the non-unique indexes get many equal keys.
            Person p(i * 7 % kPeople, "n" + std::to_string(i % 50), "note" + std::to_string(i % 400), i % 13,
                     "b" + std::to_string(i % 5));
            p.a_null = i % 11 == 0;
            add(t, p);
        }
        // The full table is committed here, so a later rollback_current() undoes only what the
        // test itself did.
        commit_current();
        begin_current();
        return t;
    }

    // Runs the walk to its end; the number of calls.
    int drop_walk(IndexDropState* s) {
        int calls = 0;
        ResultCode code = kSliceUsedUp;
        // The cap turns a walk that never finishes into a failed expectation below, since code is
        // then still kSliceUsedUp, instead of a hanging test.
        while (code == kSliceUsedUp && calls < 1000000) {
            code = RunDropIndex(s);
            ++calls;
        }
        EXPECT_EQ(code, 0);
        return calls;
    }

    // Granules taken by an item: its payload plus 9 bytes, rounded up. With g = 512, a payload of
    // 503 gives 511 / 512 + 1 = 1, while 504 gives 512 / 512 + 1 = 2.
    static uint32_t granules(size_t payload, uint32_t g) { return static_cast<uint32_t>((payload + 8) / g + 1); }
};

TEST_F(IndexDropTest, dropping_each_kind_of_index_under_a_one_tick_slice_frees_its_blocks_once) {
    // 0 a unique int, 2 a list index, 3 a compound index; the last one keeps its place.
    for (int dropped : {2, 3, 0}) {
        IsamTable* t = filled();
        ASSERT_NE(t, nullptr);
        std::vector<std::vector<int32_t>> before;
        // Record order is kept per index under its old number, to be compared after the numbers
        // have shifted.
        for (int i = 0; i < 4; ++i) before.push_back(records_in_order(t, i));
        const CheckedTable whole = check_whole_table(t->data_file, t->index_file, people_checked());
        ASSERT_EQ(whole.faults, "");
        ASSERT_GE(whole.trees[dropped].depth, 2) << "the index has several levels";
        const CheckedFile files_before = check_block_file(t->index_file);
        IndexDropState* s = nullptr;
        ASSERT_EQ(StartDropIndex(&s, t, dropped), 0);
        // Set only around the walk, so that building, ending the drop and the checks run without
        // the short slice.
        sliced = true;
        const int calls = drop_walk(s);
        sliced = false;
        EXPECT_GE(calls, static_cast<int>(whole.trees[dropped].nodes.size())) << "a deadline check after each node";
        // The argument 1 completes the drop and takes the index out of the table; with 0, as in
        // the rollback test, index_count stays as it was.
        ASSERT_EQ(EndDropIndex(s, 1), 0);
        ASSERT_EQ(t->index_count, 3);
        std::vector<CheckedIndex> rest = people_checked();
        // The expected list shifts the same way as the table's: without entry 2, the former index
        // 3 is checked at position 2.
        rest.erase(rest.begin() + dropped);
        const CheckedTable after = check_whole_table(t->data_file, t->index_file, rest);
        EXPECT_EQ(after.faults, "") << "dropped " << dropped;
        const CheckedFile files_after = check_block_file(t->index_file);
        uint32_t freed = 0;
        for (const auto& [block, payload] : files_before.data_items) {
            // A block present before and gone afterwards belonged to the dropped index. Its size
            // is counted in granules, the unit of the free count compared below.
            if (files_after.data_items.count(block) == 0) freed += granules(payload.size(), files_before.granule);
        }
        EXPECT_GT(freed, 0u);
        // Equality matters here: space counted as free twice would make the gain larger than the
        // sum over the vanished blocks.
        EXPECT_EQ(files_after.free - files_before.free, freed) << "the free space gained is what the index held";
        // i runs over old numbers and j over new ones. With dropped = 2, the old indexes 0, 1 and
        // 3 are compared with the new 0, 1 and 2.
        for (int i = 0, j = 0; i < 4; ++i) {
            if (i == dropped) continue;
            EXPECT_EQ(records_in_order(t, j), before[i]) << "index " << i << " now " << j;
            ++j;
        }
        commit_current();
        close_table(t);
        begin_current();
        // Reopening checks the index count and the trees as they were stored, not just the open
        // table's copy in memory.
        IsamTable* reopened = open_table("people");
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(reopened->index_count, 3);
        EXPECT_EQ(check_whole_table(reopened->data_file, reopened->index_file, rest).faults, "");
        close_table(reopened);
        // The next round creates "people" again, so the name has to be free by then.
        ASSERT_EQ(erase_in("people"), 1);
        commit_current();
    }
}

TEST_F(IndexDropTest, a_drop_rolled_back_mid_walk_leaves_the_index_whole) {
    IsamTable* t = filled();
    ASSERT_NE(t, nullptr);
    const std::vector<int32_t> notes = records_in_order(t, 2);
    IndexDropState* s = nullptr;
    ASSERT_EQ(StartDropIndex(&s, t, 2), 0);
    sliced = true;
    // Each call has to stop early; if the walk finished within five calls, the rollback would no
    // longer be tested in the middle of a drop.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(RunDropIndex(s), kSliceUsedUp);
    sliced = false;
    EXPECT_EQ(EndDropIndex(s, 0), 0) << "only freed";
    EXPECT_EQ(t->index_count, 4);
    // EndDropIndex with 0 does not bring back blocks already freed by the walk. The rollback does,
    // so it has to come before the table is opened and checked again.
    rollback_current();
    close_table(t);
    begin_current();
    IsamTable* reopened = open_table("people");
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(table_faults(reopened), "");
    EXPECT_EQ(records_in_order(reopened, 2), notes);
}

TEST_F(IndexDropTest, a_drop_is_refused_for_a_missing_index_or_without_memory) {
    IsamTable* t = make_table("people", kPersonLength, people_indexes(), 4);
    ASSERT_NE(t, nullptr);
    add(t, Person(1, "a", "b"));
    // A non-null start value shows that the refused call itself sets the pointer to null. It is
    // never dereferenced.
    IndexDropState* s = reinterpret_cast<IndexDropState*>(this);
    // Four indexes have the numbers 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(StartDropIndex(&s, t, 4), kBadIndexNumber);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(isam_error_state.isfunc, kFnDropIndex);
    EXPECT_EQ(isam_error_state.iserr, kBadIndexNumber);
    // Makes the first, second and third allocation fail in turn; each failure has to surface as
    // kIsamNoMemory with no state handed out.
    for (unsigned n = 1; n <= 3; ++n) {
        fail_table_alloc_at(n);
        EXPECT_EQ(StartDropIndex(&s, t, 1), kIsamNoMemory) << "allocation " << n;
        EXPECT_EQ(s, nullptr);
    }
    fail_table_alloc_at(0);
    // Ending a null state succeeds, so a caller may do it even after a failed start.
    EXPECT_EQ(EndDropIndex(nullptr, 1), 0);
    ASSERT_EQ(StartDropIndex(&s, t, 1), 0);
    EXPECT_EQ(drop_walk(s), 1) << "no slice: one call";
    ASSERT_EQ(EndDropIndex(s, 1), 0);
    EXPECT_EQ(t->index_count, 3);
    std::vector<CheckedIndex> rest = people_checked();
    rest.erase(rest.begin() + 1);
    EXPECT_EQ(check_whole_table(t->data_file, t->index_file, rest).faults, "");
}

TEST_F(IndexDropTest, entries_added_one_by_one_build_the_same_index_as_all_records_at_once) {
    // Key lengths are the sums of their parts: 1 + 8 = 9 for a mark and a char(8), and 1 + 4 + 1 +
    // 8 = 14 with the parts at offsets 0, 1, 5 and 6.
    const Descriptions kinds[] = {
        {key_at(make_type_word(kTypeInt, 0, 4), kAAt, 2)},
        {key_at(char_type(48), kNoteAt, 2)},
        composite(9, 7, {part_at(mark_type(), kBMarkAt, 0), part_at(char_type(8), kBAt, 1)}),
        composite(14, 7,
                  {part_at(mark_type(), kAMarkAt, 0), part_at(make_type_word(kTypeInt, 0, 4), kAAt, 1),
                   part_at(mark_type(), kBMarkAt, 5), part_at(char_type(8), kBAt, 6)}),
    };
    for (const Descriptions& kind : kinds) {
        IsamTable* t = make_table("people", kPersonLength, people_indexes(), 4);
        ASSERT_NE(t, nullptr);
        std::vector<Bytes> rows;
        std::vector<int32_t> blocks;
        for (int32_t i = 0; i < 1500; ++i) {
            Person p(i, "n", "note" + std::to_string(i % 9), i % 17, "b" + std::to_string(i % 4));
            p.a_null = i % 5 == 0;
            p.b_null = i % 6 == 0;
            // Null rows carry differing leftover bytes. If one way of building ordered by them and
            // the other did not, the comparison of the two indexes would fail.
            p.b = p.b_null ? "garbage" + std::to_string(i) : p.b;
            rows.push_back(person(p));
            blocks.push_back(add(t, p));
        }
        Descriptions at_once = kind;
        ASSERT_EQ(IsCreatIndex(t, 1, at_once.data()), 1) << isam_error_state.iserr;
        Descriptions one_by_one = kind;
        // The table has four indexes and the call above made number 4, so this one starts as
        // number 5, still without entries; the loop below fills it.
        ASSERT_EQ(IsCreatIndexStart(t, one_by_one.data()), 1);
        Bytes key(type_length(t->indexes[5].type) + 1);
        for (size_t r = 0; r < rows.size(); ++r) {
            const uint8_t mark = record_key_of(t, 5, rows[r].data(), key.data());
            if (nullable_code(type_code(t->indexes[5].type))) {
                // A set mark's value as a sorted row carries it: not emptied.
                std::memcpy(key.data() + t->indexes[5].components[1].key_offset, rows[r].data() + kBAt, 8);
            }
            ASSERT_EQ(IndInsert(t, key.data(), blocks[r], mark), 0) << r;
        }
        EXPECT_EQ(records_in_order(t, 5), records_in_order(t, 4));
        IndexDropState* s = nullptr;
        // The higher number goes first. Dropping 4 first would move index 5 down to 4, and the
        // second call would name a missing index.
        ASSERT_EQ(StartDropIndex(&s, t, 5), 0);
        EXPECT_EQ(drop_walk(s), 1);
        ASSERT_EQ(EndDropIndex(s, 1), 0);
        ASSERT_EQ(StartDropIndex(&s, t, 4), 0);
        EXPECT_EQ(drop_walk(s), 1);
        ASSERT_EQ(EndDropIndex(s, 1), 0);
        EXPECT_EQ(table_faults(t), "") << "both dropped again";
        close_table(t);
        ASSERT_EQ(erase_in("people"), 1);
        commit_current();
    }
}

TEST_F(IndexDropTest, an_equal_key_in_a_new_unique_index_is_refused) {
    IsamTable* t = make_table("people", kPersonLength, people_indexes(), 4);
    ASSERT_NE(t, nullptr);
    const int32_t first = add(t, Person(1, "x", "n", 5));
    const int32_t second = add(t, Person(2, "y", "n", 5));
    // Both rows hold 5 in this column, so the second insert has to collide. The index is started
    // empty and filled by hand, which leaves the refusal to IndInsert.
    Descriptions unique{key_at(make_type_word(kTypeInt, 0, 4), kAAt, 0)};
    ASSERT_EQ(IsCreatIndexStart(t, unique.data()), 1);
    const Bytes key = int4_key(5);
    EXPECT_EQ(IndInsert(t, key.data(), first, 0), 0);
    EXPECT_EQ(IndInsert(t, key.data(), second, 0), kDuplicateKey);
    // The refused entry must leave no trace: only the first record is found through the index.
    EXPECT_EQ(records_in_order(t, 4), std::vector<int32_t>{first});
}

}  // namespace
}  // namespace qx::test
