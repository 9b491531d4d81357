// Duplicate lists of a long-key index, through the B-trees' insertion, deletion and
// stepping: how a list grows from its head into continuation items, each removal case,
// stepping order and ordinals, and damaged lists. The chains are read back by the
// test's own reader (list_reader.h).
#include <numeric>

#include "isam/blocks/block_format.h"
#include "isam/lists/duplicate_lists.h"
#include "isam/lists/list_format.h"
#include "tests/isam/btree_fixture.h"
#include "tests/isam/list_reader.h"

namespace qx::test {
namespace {

// Puts up to a few hundred records under one key of a single index and compares what the B-tree
// calls report with the list items stored in the index file. The sign of the key's reference
// decides the path: a positive one is the record itself, a negative one leads to the head item,
// from which the chain is read. An item has 122 slots; the head gives its slot 0 to the block of
// the last item and so holds 121 records, a continuation 122. Tests that damage items take the
// chain first, since it supplies the block numbers they overwrite.
constexpr int32_t kKey = 5;
constexpr int32_t kFirst = 1000;  // the n-th record of the key is kFirst + n

// Needs from <= to: the difference becomes an unsigned size, so a reversed range would ask for a
// huge vector. Equal bounds give an empty one.
std::vector<int32_t> records(int32_t from, int32_t to) {  // kFirst + [from, to)
    std::vector<int32_t> out(static_cast<size_t>(to - from));
    std::iota(out.begin(), out.end(), kFirst + from);
    return out;
}

class DuplicateListTest : public BtreeTest {
  protected:
    // The flag has to be set before make_table, which receives a copy of the spec.
    void SetUp() override {
        BtreeTest::SetUp();
        IndexSpec spec = simple_index(int4_type(), 2);
        spec.flags = kIndexLongKey;
        make_table(1015, {spec});
    }

    // Records kFirst + [from, to) under the key.
    void add(int32_t from, int32_t to) {
        // Inserts one at a time in ascending order, so insertion order and record order agree in
        // every expectation. A failed ASSERT leaves only this helper; the calling test carries on.
        for (int32_t n = from; n < to; ++n) ASSERT_EQ(insert(0, int4_key(kKey), kFirst + n), 0) << n;
    }
    // A zero result does not prove that anything was removed: erasing a record the list does not
    // hold also returns 0, and some cases rely on that.
    void remove(const std::vector<int32_t>& which) {
        for (int32_t r : which) ASSERT_EQ(erase(0, int4_key(kKey), r), 0) << r;
    }
    // The reference of the key's B-tree item.
    int32_t reference() {
        // The read positions the table on the key, and the item fetched next belongs to that
        // position. A missing item becomes 0, which chain() treats as no list.
        EXPECT_EQ(_BTread(table(), 0, int4_key(kKey).data()), 0);
        const uint8_t* item = BTgetTopItem(table());
        return item == nullptr ? 0 : static_cast<int32_t>(load_le32(item));
    }
    // A plain reference comes back as a fault text instead of an empty chain, so a check that
    // faults is empty also proves that a list exists. The head's block number is the reference
    // with its sign turned.
    ListChain chain() {
        const int32_t ref = reference();
        if (ref >= 0) return {"no list; ", {}, {}};
        return read_chain(index_, -ref);
    }
    // The index file's live data items are exactly the tree's nodes and the chain's items.
    void expect_items_are_nodes_and(const ListChain& c) {
        const CheckedTree tree =
            TreeChecker(index_, 1015, ItemReader{4, 0}, [](const Bytes& a, const Bytes& b) {
                // Keys are compared as signed integers because their stored bytes do not sort that
                // way: -1 is four bytes of FF and would land above 5. Comparing instead of
                // subtracting avoids overflow.
                const int32_t x = load_value<int32_t>(a.data()), y = load_value<int32_t>(b.data());
                return x < y ? -1 : (x > y ? 1 : 0);
            }, false).check(table()->indexes[0].root);
        EXPECT_EQ(tree.faults, "");
        const CheckedFile file = check_block_file(index_);
        EXPECT_EQ(file.faults, "");
        // Comparing whole sets catches both errors: an item dropped from the chain but never freed
        // shows up as an extra live block, one freed while still linked as a missing block.
        std::set<uint32_t> expected = tree.nodes;
        for (const ChainItem& i : c.items) expected.insert(static_cast<uint32_t>(i.block));
        std::set<uint32_t> live;
        for (const auto& [block, bytes] : file.data_items) live.insert(block);
        EXPECT_EQ(live, expected);
    }
    std::vector<int> counts(const ListChain& c) {
        std::vector<int> out;
        for (const ChainItem& i : c.items) out.push_back(static_cast<int>(i.records.size()));
        return out;
    }
};

TEST_F(DuplicateListTest, a_list_grows_from_its_head_into_continuation_items_in_insertion_order) {
    // Keys 3 and 7 stand on either side of the list's key, so the walks at the end must enter the
    // list from one neighbour and leave it to the other.
    ASSERT_EQ(insert(0, int4_key(3), 30), 0);
    ASSERT_EQ(insert(0, int4_key(7), 70), 0);
    add(0, 1);
    EXPECT_EQ(reference(), kFirst) << "one record is a plain reference";
    add(1, 2);
    ListChain c = chain();
    ASSERT_EQ(c.faults, "");
    ASSERT_EQ(c.items.size(), 1u);
    // Two records count as three because the head's slot 0 is included; it holds -1 while there is
    // no continuation.
    EXPECT_EQ(c.items[0].count, 3);
    EXPECT_EQ(c.items[0].slot0, -1);
    EXPECT_EQ(c.items[0].next, -1);
    EXPECT_EQ(c.records, records(0, 2));

    add(2, 121);
    c = chain();
    ASSERT_EQ(c.items.size(), 1u) << "121 records fill the head";
    EXPECT_EQ(c.items[0].count, 122);

    add(121, 122);
    c = chain();
    ASSERT_EQ(c.faults, "");
    ASSERT_EQ(c.items.size(), 2u);
    EXPECT_EQ(c.items[0].next, c.items[1].block);
    // With two items the next link and slot 0 name the same block; they part once a third item
    // exists, as slot 0 follows the last one.
    EXPECT_EQ(c.items[0].slot0, c.items[1].block);
    EXPECT_EQ(c.items[1].previous, c.items[0].block);
    EXPECT_EQ(c.items[1].records, records(121, 122));

    add(122, 300);
    c = chain();
    ASSERT_EQ(c.faults, "");
    // 121 in the head, 122 in the full continuation, and the remaining 57 of 300.
    EXPECT_EQ(counts(c), std::vector<int>({121, 122, 57}));
    EXPECT_EQ(c.records, records(0, 300));
    expect_items_are_nodes_and(c);

    std::vector<int32_t> forwards = {30};
    const std::vector<int32_t> list = records(0, 300);
    forwards.insert(forwards.end(), list.begin(), list.end());
    forwards.push_back(70);
    EXPECT_EQ(walk_records(0), forwards);
    std::vector<int32_t> backwards(forwards.rbegin(), forwards.rend());
    EXPECT_EQ(walk_records(0, false), backwards);
}

// The ordinal starts at 1, so record kFirst + n has ordinal n + 1. With items of 121, 122 and 7
// records, the step of 130 crosses from the head into the second item, and the step of -125 from
// record 249 goes back from the third item into the second, to record 124.
TEST_F(DuplicateListTest, the_ordinal_counts_the_records_passed_from_the_lists_start) {
    add(0, 250);
    int32_t r = 0;
    ASSERT_EQ(BTfirst(table(), 0, &r), 0);
    EXPECT_EQ(table()->position.dup_ordinal, 1);
    ASSERT_EQ(BTstep(table(), 130, &r, 0), 0);
    EXPECT_EQ(r, kFirst + 130);
    EXPECT_EQ(table()->position.dup_ordinal, 131);
    ASSERT_EQ(BTlast(table(), 0, &r), 0);
    EXPECT_EQ(r, kFirst + 249);
    EXPECT_EQ(table()->position.dup_ordinal, 250);
    ASSERT_EQ(BTstep(table(), -125, &r, 0), 0);
    EXPECT_EQ(r, kFirst + 124);
    EXPECT_EQ(table()->position.dup_ordinal, 125);
    EXPECT_EQ(BTstep(table(), 125, &r, 0), 0);
    EXPECT_EQ(BTnext(table(), 0, &r, 0), kEndOfIndex);
}

TEST_F(DuplicateListTest, reads_enter_a_list_at_its_first_or_last_record_and_skip_it_above) {
    ASSERT_EQ(insert(0, int4_key(3), 30), 0);
    add(0, 3);
    ASSERT_EQ(insert(0, int4_key(7), 70), 0);
    // Makes sure the three records really form a list before the reads below depend on it.
    ASSERT_LT(reference(), 0);
    ASSERT_EQ(BTKeyRead(table(), int4_key(kKey).data(), 0, kReadEqual), 0);
    EXPECT_EQ(table()->position.record, kFirst);
    // Mode 64 on the key of the list skips the whole list.
    ASSERT_EQ(BTKeyRead(table(), int4_key(kKey).data(), 0, kReadAbove), 0);
    EXPECT_EQ(table()->position.record, 70);
    // Mode 128 from 7 steps back into the list at its last record.
    ASSERT_EQ(BTKeyRead(table(), int4_key(7).data(), 0, kReadBelow), 0);
    EXPECT_EQ(table()->position.record, kFirst + 2);
    // The LIKE scan enters the list of a matching key.
    ASSERT_EQ(INDinit(table(), 0), 0);
    int32_t r = 0;
    ASSERT_EQ(BTnext_like(table(), 0, &r, int4_key(kKey).data(), 0), 0);
    EXPECT_EQ(r, kFirst);
}

TEST_F(DuplicateListTest, appending_reads_only_the_head_and_the_last_item) {
    add(0, 250);
    const ListChain before = chain();
    ASSERT_EQ(counts(before), std::vector<int>({121, 122, 7}));
    // A middle item no reader would accept: the append must not look at it.
    std::vector<uint8_t> middle(listfmt::kItemSize, 0);
    // 999 is far beyond the 122 slots of an item, so any code that validated this item would
    // refuse it.
    store_le16(&middle[8], 999);
    uint32_t block = static_cast<uint32_t>(before.items[1].block);
    ASSERT_EQ(BLK_write(index_, &block, middle.data(), listfmt::kItemSize, blkfmt::kItemData), 0);
    add(250, 251);
    std::string faults;
    // Reads the last item directly, as following the chain would run into the spoilt middle item.
    const std::vector<uint8_t> last = item_payload(index_, before.items[2].block, &faults);
    ASSERT_EQ(last.size(), listfmt::kItemSize) << faults;
    EXPECT_EQ(load_le16(&last[8]), 8);
    // Slots start at offset 12 with four bytes each. Seven records filled slots 0 to 6, so the new
    // one is in slot 7 at offset 40.
    EXPECT_EQ(static_cast<int32_t>(load_le32(&last[12 + 4 * 7])), kFirst + 250);
}

struct RemovalCase {
    // Also becomes the test's name, so it may hold only letters, digits and underscores.
    const char* what;
    int32_t added;                            // records kFirst + [0, added)
    std::vector<int32_t> removed;             // in this order
    std::vector<std::vector<int32_t>> items;  // expected records per item, head first
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of RemovalCase;
// failures then print the case's name instead of its raw bytes.
void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.what; }

std::vector<int32_t> join(std::initializer_list<std::vector<int32_t>> parts) {
    std::vector<int32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class DuplicateListRemoval : public DuplicateListTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(DuplicateListRemoval, leaves_the_chain_the_case_describes) {
    const RemovalCase& c = GetParam();
    add(0, c.added);
    remove(c.removed);
    // A single expected record means no list is left, so there is no chain to read. Passing an
    // empty chain to the check requires that the old head item was freed as well.
    if (c.items.size() == 1 && c.items[0].size() == 1) {
        EXPECT_EQ(reference(), c.items[0][0]) << "dissolved into a plain reference";
        expect_items_are_nodes_and({});
        return;
    }
    const ListChain chain_after = chain();
    ASSERT_EQ(chain_after.faults, "");
    std::vector<std::vector<int32_t>> items;
    for (const ChainItem& i : chain_after.items) items.push_back(i.records);
    EXPECT_EQ(items, c.items);
    expect_items_are_nodes_and(chain_after);
    std::vector<int32_t> all;
    for (const auto& i : c.items) all.insert(all.end(), i.begin(), i.end());
    // The walk goes through the tree's own stepping, so links that look right to the test's reader
    // must also work for the real one.
    EXPECT_EQ(walk_records(0), all);
}

// The head refills when one record is left in it and a continuation follows, taking at most the
// 120 that fit. From 243 records, removing the first 120 leaves record 120 alone; it is joined by
// 121 to 240, and 241 and 242 stay behind. In the middle-item case, five removals first bring that
// item down to 117 records, so all of them fit and the item leaves the chain.
INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateListRemoval,
    ::testing::Values(
        RemovalCase{"down_to_one_record_dissolves", 3, {kFirst, kFirst + 2}, {{kFirst + 1}}},
        RemovalCase{"a_lone_record_in_the_head_takes_all_of_a_short_last_item", 171, records(0, 120),
                    {records(120, 171)}},
        RemovalCase{"a_lone_record_in_the_head_takes_all_of_a_short_middle_item", 253,
                    join({records(121, 126), records(0, 120)}), {join({records(120, 121), records(126, 243)}), records(243, 253)}},
        RemovalCase{"a_lone_record_in_the_head_takes_120_of_a_fuller_item", 243, records(0, 120),
                    {records(120, 241), records(241, 243)}},
        RemovalCase{"an_emptied_last_item_leaves_and_the_last_slot_follows", 244, {kFirst + 243},
                    {records(0, 121), records(121, 243)}},
        RemovalCase{"an_emptied_middle_item_leaves_the_chain", 244, records(121, 243),
                    {records(0, 121), records(243, 244)}},
        RemovalCase{"an_emptied_only_continuation_leaves_the_head_alone", 122, {kFirst + 121}, {records(0, 121)}},
        RemovalCase{"a_record_not_in_the_list_changes_nothing", 130, {kFirst + 5000, 30},
                    {records(0, 121), records(121, 130)}}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.what); });

TEST_F(DuplicateListTest, a_record_not_in_the_list_leaves_every_byte_as_it_was) {
    add(0, 130);
    const ListChain before = chain();
    // Whole payloads are kept, not just the records, so a changed link, count or unused slot would
    // show too.
    std::vector<std::vector<uint8_t>> bytes;
    std::string faults;
    for (const ChainItem& i : before.items) bytes.push_back(item_payload(index_, i.block, &faults));
    remove({kFirst + 7000});
    for (size_t i = 0; i < before.items.size(); ++i) {
        EXPECT_EQ(item_payload(index_, before.items[i].block, &faults), bytes[i]) << "item " << i;
    }
}

// Damaged lists are refused with the registered -11705 against the index file.
TEST_F(DuplicateListTest, damaged_items_and_cycles_are_refused_as_bad_record_headers) {
    add(0, 250);
    const ListChain c = chain();
    ASSERT_EQ(counts(c), std::vector<int>({121, 122, 7}));
    std::string faults;
    // The last item linked back to the middle one: a walk for an absent record cycles.
    std::vector<uint8_t> last = item_payload(index_, c.items[2].block, &faults);
    // Offset 4 is the forward link, so the chain now runs from the middle item to the last and
    // back again.
    store_le32(&last[4], static_cast<uint32_t>(c.items[1].block));
    uint32_t block = static_cast<uint32_t>(c.items[2].block);
    ASSERT_EQ(BLK_write(index_, &block, last.data(), listfmt::kItemSize, blkfmt::kItemData), 0);
    // The record must be absent: the search then has to pass every item and is bound to meet the
    // cycle, while a present one could be found before it.
    EXPECT_EQ(primary_error(erase(0, int4_key(kKey), kFirst + 9000)), kBadRecordHeader);
    int32_t r = 0;
    EXPECT_EQ(primary_error(BTlast(table(), 0, &r)), kBadRecordHeader);
    // Stepping forwards along the cycle ends too.
    ResultCode code = BTfirst(table(), 0, &r);
    // The bound is far above the 250 records. A walk that never noticed the cycle would stop with
    // code 0 and fail the check below instead of hanging the test.
    for (int steps = 0; code == 0 && steps < 100000; ++steps) code = BTnext(table(), 0, &r, 0);
    EXPECT_EQ(primary_error(code), kBadRecordHeader);
    // A head whose count says 123.
    std::vector<uint8_t> head = item_payload(index_, c.items[0].block, &faults);
    // One more than the 122 slots an item has, the smallest count that must be refused.
    store_le16(&head[8], 123);
    block = static_cast<uint32_t>(c.items[0].block);
    ASSERT_EQ(BLK_write(index_, &block, head.data(), listfmt::kItemSize, blkfmt::kItemData), 0);
    EXPECT_EQ(primary_error(insert(0, int4_key(kKey), kFirst + 9001)), kBadRecordHeader);
    EXPECT_EQ(primary_error(BTfirst(table(), 0, &r)), kBadRecordHeader);
}

}  // namespace
}  // namespace qx::test
