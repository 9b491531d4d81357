// Adding indexes to tables that hold records: the new indexes filled in key order, a
// duplicate in a new unique index refused with no entry for its record, the handle
// refused after the rollback, and the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "tests/isam/table_fixture.h"

namespace qx::test {
namespace {

// The compound key of the allocation test names the last byte as a literal 63, so a change of this
// length has to change that key as well.
constexpr uint16_t kRowLength = 64;

// A row: int4 id at 0, int4 group at 4, char(20) name at 8, blanks after, and a
// clear null mark at 63.
Bytes row(int32_t id, int32_t group) {
    Bytes r(kRowLength, ' ');
    r[kRowLength - 1] = 0;
    store_value<int32_t>(r.data(), id);
    store_value<int32_t>(r.data() + 4, group);
    // The copy takes no terminator, so the blanks set above fill the rest of the field: id 9999
    // gives "name9999", 8 bytes, and 12 blanks.
    const std::string name = "name" + std::to_string(id);
    std::memcpy(r.data() + 8, name.data(), name.size());
    return r;
}

// The group key is of kind 2, which admits equal values; the id key takes the default kind and
// refuses them.
Descriptions id_and_group() {
    return {key_at(int4_type(), 0, 0), key_at(int4_type(), 4, 2)};
}

// The checks must stand in the order of the table's indexes. A nonzero first puts that many
// further id checks in front of the pair; with the default the vector starts empty. The flag is
// true for the group key, whose values repeat.
std::vector<CheckedIndex> checked_id_and_group(size_t first = 0) {
    std::vector<CheckedIndex> out(first, CheckedIndex{ItemReader{4, 0}, compare_int4, false,
                                                      [](const Bytes& r) { return slice(r, 0, 4); }});
    out.push_back({ItemReader{4, 0}, compare_int4, false, [](const Bytes& r) { return slice(r, 0, 4); }});
    out.push_back({ItemReader{4, 0}, compare_int4, true, [](const Bytes& r) { return slice(r, 4, 4); }});
    return out;
}

class TableIndexTest : public TableTest {
  protected:
    // Set in the constructor because the test framework runs that before SetUp.
    TableIndexTest() { log_buffer_size_ = 0x100000; }

    // The records of a walk of the index.
    std::vector<int32_t> walk(IsamTable* t, int index) {
        // Collects record numbers until a call returns a nonzero code, then judges that code, so a
        // walk broken off by an error fails the test although the records read so far are still
        // returned.
        std::vector<int32_t> out;
        int32_t r = -1;
        ResultCode code = BTfirst(t, index, &r);
        while (code == 0) {
            out.push_back(r);
            code = BTnext(t, index, &r, 0);
        }
        // An empty index may answer the first call with key not found. Once a record has been
        // read, the same code counts as a failure.
        EXPECT_TRUE(code == kEndOfIndex || (out.empty() && code == kKeyNotFound)) << code;
        return out;
    }
};

TEST_F(TableIndexTest, new_indexes_of_ten_thousand_rows_hold_every_key_in_order) {
    for (bool compressed : {false, true}) {
        const std::string base = compressed ? "packed" : "plain";
        ASSERT_EQ(create(base, kRowLength, {}, 0, compressed, 4087), 1);
        std::vector<int32_t> ids(10000);
        std::iota(ids.begin(), ids.end(), 0);
        // Shuffling makes the order of storing differ from the key order, so an index filled in
        // record order could not pass. The fixed seed keeps the order the same from run to run.
        std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
        begin_current();
        IsamTable* t = open_table(base);
        ASSERT_NE(t, nullptr);
        std::map<int32_t, std::pair<int32_t, int32_t>> rows;  // block -> id, group
        // Each record is remembered under the block it was stored in, since that number is what an
        // index walk returns. Id 9999, for example, goes into group 9999 % 97 = 8.
        for (int32_t id : ids) rows[store_record(t, row(id, id % 97))] = {id, id % 97};
        commit_current();
        begin_current();
        Descriptions d = id_and_group();
        ASSERT_EQ(IsCreatIndex(t, 2, d.data()), 1) << isam_error_state.iserr;
        ASSERT_EQ(t->index_count, 2);
        std::vector<std::pair<int32_t, int32_t>> by_id;     // id, record
        std::vector<std::pair<int32_t, int32_t>> by_group;  // group, record
        for (const auto& [block, v] : rows) {
            by_id.push_back({v.first, block});
            by_group.push_back({v.second, block});
        }
        // Pairs sort by key and then by record, so equal groups are expected in ascending record
        // number. Group 8 has 104 rows (ids 8, 105, up to 9999), and their order follows the
        // blocks, not the ids.
        std::sort(by_id.begin(), by_id.end());
        std::sort(by_group.begin(), by_group.end());
        std::vector<int32_t> id_records;
        std::vector<int32_t> group_records;
        for (const auto& p : by_id) id_records.push_back(p.second);
        for (const auto& p : by_group) group_records.push_back(p.second);
        EXPECT_EQ(walk(t, 0), id_records) << base;
        EXPECT_EQ(walk(t, 1), group_records) << base;
        const CheckedTable checked = check_whole_table(t->data_file, t->index_file, checked_id_and_group());
        EXPECT_EQ(checked.faults, "") << base;
        EXPECT_EQ(checked.records.size(), 10000u);
        // Copied now because the handle is closed before the roots are compared with those read
        // from the file.
        const int32_t roots[] = {t->indexes[0].root, t->indexes[1].root};
        commit_current();
        close_table(t);
        begin_current();
        IsamTable* reopened = open_table(base);
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(reopened->indexes[0].root, roots[0]);
        EXPECT_EQ(reopened->indexes[1].root, roots[1]);
        // A root of -1 marks an index without entries, so equal roots alone would not prove that
        // the filled trees were saved.
        EXPECT_NE(roots[0], -1);
        EXPECT_EQ(walk(reopened, 1), group_records) << base << " reopened";
        close_table(reopened);
        commit_current();
    }
}

TEST_F(TableIndexTest, a_duplicate_in_a_new_unique_index_leaves_its_record_without_entries) {
    ASSERT_EQ(create("t", kRowLength, {}, 0), 1);
    begin_current();
    IsamTable* t = open_table("t");
    ASSERT_NE(t, nullptr);
    std::vector<int32_t> blocks;
    // Row 120 repeats id 30 and has group 120 % 7 = 1. The table has no index yet, so storing the
    // duplicate succeeds and the conflict first shows when the unique index is filled.
    for (int32_t i = 0; i < 200; ++i) blocks.push_back(store_record(t, row(i == 120 ? 30 : i, i % 7)));
    commit_current();
    const std::vector<uint8_t> before = header_of(t->index_file);
    begin_current();
    // The non-unique index comes first, so the refusal by the second one has an earlier index in
    // which an entry of the same record could have been left.
    Descriptions d = {key_at(int4_type(), 4, 2), key_at(int4_type(), 0, 0)};
    EXPECT_EQ(IsCreatIndex(t, 2, d.data()), 0);
    EXPECT_EQ(isam_error_state.isfunc, kFnIsCreatIndex);
    EXPECT_EQ(isam_error_state.iserr, kDuplicateKey);
    // In the index header the 16-bit index count is at 154, the 32-bit roots start at 160, with
    // index 1 at 164, and the block of the descriptor item is at 360.
    const std::vector<uint8_t> during = header_of(t->index_file);
    EXPECT_EQ(load_le32(&during[360]), load_le32(&before[360])) << "the descriptor item is rewritten in place";
    EXPECT_EQ(load_le16(&during[154]), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(static_cast<int32_t>(load_le32(&during[160 + 4 * i])), t->indexes[i].root);
    const std::vector<int32_t> groups = walk(t, 0);
    const std::vector<int32_t> ids = walk(t, 1);
    EXPECT_EQ(std::count(groups.begin(), groups.end(), blocks[120]), 0) << "no entry in the index before the unique one";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), blocks[120]), 0);
    // Filling stops at the refused record: rows 0 to 119 are entered in both indexes, and rows 121
    // to 199 are not reached.
    EXPECT_EQ(groups.size(), 120u) << "the records before it keep theirs until the rollback";
    EXPECT_EQ(ids.size(), 120u);
    rollback_current();
    begin_current();
    EXPECT_EQ(load_le16(&header_of(t->index_file)[154]), 0) << "the header is the old one";
    IsamStatus s{};
    EXPECT_EQ(IsStatus(t, &s), 0);
    EXPECT_EQ(isam_error_state.iserr, kBadIsamHandle);
    Descriptions again = {key_at(int4_type(), 4, 2)};
    EXPECT_EQ(IsCreatIndex(t, 1, again.data()), 0);
    EXPECT_EQ(isam_error_state.iserr, kBadIsamHandle);
    // The handle that the other calls refuse can still be closed, and a new open then gives a
    // usable one.
    EXPECT_EQ(close_table(t), 1);
    IsamTable* reopened = open_table("t");
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->index_count, 0);
    EXPECT_EQ(check_whole_table(reopened->data_file, reopened->index_file, {}).faults, "");
}

TEST_F(TableIndexTest, adding_past_fifty_indexes_or_445_entries_changes_nothing) {
    const struct {
        const char* name;
        Descriptions existing;
        int count;
        ResultCode error;
    } cases[] = {
        {"51st index", int_keys_for_test(50), 50, kTooManyIndices},
        {"446th entry", composite(444, 6, [] {
             Descriptions p;
             for (uint16_t i = 0; i < 444; ++i) p.push_back(part_at(mark_type(), i, i));
             return p;
         }()), 1, kIndexValueTooLarge},
    };
    for (const auto& c : cases) {
        Descriptions existing = c.existing;
        ASSERT_EQ(create("t", 500, existing, c.count), 1) << c.name;
        begin_current();
        IsamTable* t = open_table("t");
        ASSERT_NE(t, nullptr);
        // Flushing before each reading of the file makes the comparison cover what the refused
        // call may have changed in memory.
        ASSERT_EQ(rm_flush_db(7), 0);
        const std::string index_file = set_file("t.idx");
        Descriptions d{key_at(int4_type(), 0)};
        d[0].collation = collating_table(4);
        EXPECT_EQ(IsCreatIndex(t, 1, d.data()), 0) << c.name;
        EXPECT_EQ(isam_error_state.iserr, c.error) << c.name;
        EXPECT_EQ(d[0].collation, nullptr) << "handed over even when refused";
        EXPECT_EQ(t->index_count, c.count);
        ASSERT_EQ(rm_flush_db(7), 0);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both files in full.
        EXPECT_TRUE(set_file("t.idx") == index_file) << c.name;
        close_table(t);
        ASSERT_EQ(erase_in("t"), 1);
        commit_current();
    }
}

TEST_F(TableIndexTest, the_first_half_adds_one_empty_index_to_a_table_with_rows) {
    ASSERT_EQ(create("t", kRowLength, {key_at(int4_type(), 0)}, 1), 1);
    begin_current();
    IsamTable* t = open_table("t");
    ASSERT_NE(t, nullptr);
    for (int32_t i = 0; i < 50; ++i) store_record(t, row(i, i));
    Descriptions d{key_at(int4_type(), 4, 2)};
    ASSERT_EQ(IsCreatIndexStart(t, d.data()), 1) << isam_error_state.iserr;
    EXPECT_EQ(t->index_count, 2);
    // The 50 stored rows are not entered by this call: the new index has a descriptor and a place
    // in the header, but no root.
    EXPECT_EQ(t->indexes[1].root, -1);
    EXPECT_TRUE(walk(t, 1).empty());
    EXPECT_EQ(load_le16(&header_of(t->index_file)[154]), 2);
    commit_current();
    close_table(t);
    begin_current();
    IsamTable* reopened = open_table("t");
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->index_count, 2);
    EXPECT_EQ(reopened->indexes[1].kind, 2);
}

TEST_F(TableIndexTest, an_allocation_failing_anywhere_in_adding_indexes_frees_what_was_built) {
    ASSERT_EQ(create("t", kRowLength, {}, 0), 1);
    begin_current();
    IsamTable* t = open_table("t");
    ASSERT_NE(t, nullptr);
    for (int32_t i = 0; i < 40; ++i) store_record(t, row(i, i % 3));
    close_table(t);
    commit_current();
    // Each round makes the n-th allocation fail, starting again from the committed table without
    // indexes. The loop ends at the first n beyond the allocations the call makes, where it
    // succeeds.
    for (unsigned n = 1;; ++n) {
        begin_current();
        t = open_table("t");
        ASSERT_NE(t, nullptr);
        // Entry 0 is the name key, 1 the compound head, 2 the mark and 3 the int4 component, which
        // is why the second collation is set on d[3]. Both are made anew in every round because
        // the call takes them over.
        Descriptions d = Descriptions{key_at(char_type(20), 8, 2)} +
                         composite(8, 6, {part_at(mark_type(), 63, 4), part_at(int4_type(), 0, 0)});
        d[0].collation = identity_table();
        d[3].collation = collating_table(4);  // of a number: no effect on the order
        fail_table_alloc_at(n);
        const int ok = IsCreatIndex(t, 2, d.data());
        // Disarmed before anything else runs, so that the checks and the rollback can allocate.
        fail_table_alloc_at(0);
        EXPECT_EQ(d[0].collation, nullptr) << "allocation " << n;
        EXPECT_EQ(d[3].collation, nullptr) << "allocation " << n;
        if (ok) {
            EXPECT_GT(n, 5u);
            EXPECT_EQ(check_whole_table(t->data_file, t->index_file,
                                        {{ItemReader{20, 25}, compare_memory, true, [](const Bytes& r) { return slice(r, 8, 20); }},
                                         {ItemReader{8, 0}, compare_memory, false, [](const Bytes& r) {
                                              // Rebuilds the compound key: the id in bytes 0 to 3,
                                              // the mark in byte 4 and zeros in 5 to 7. Comparing
                                              // bytes gives number order here because ids 0 to 39
                                              // differ in the first little-endian byte alone.
                                              Bytes k(8, 0);
                                              std::memcpy(k.data(), r.data(), 4);
                                              k[4] = r[63];
                                              return k;
                                          }}})
                          .faults,
                      "");
            commit_current();
            break;
        }
        EXPECT_EQ(isam_error_state.iserr, kIsamNoMemory) << "allocation " << n;
        rollback_current();
        close_table(t);
        // Stops the loop if the call keeps failing however late the failure is placed.
        ASSERT_LT(n, 50u);
    }
}

}  // namespace
}  // namespace qx::test
