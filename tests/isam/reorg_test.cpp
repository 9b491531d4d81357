// Reorganising tables: node sizes, record repairs, and whole tables rewritten into a
// fresh pair checked against the rows they held.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/process/ticks_and_wait.h"
#include "isam/reorg/reorganisation.h"
#include "tests/isam/row_fixture.h"
#include "tests/isam/word_index_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

TEST(CalcNodesize, follows_the_largest_item_and_the_levels_records_need) {
    struct Case {
        uint32_t item, records;
        uint16_t node;
    };
    // Each expected size is a power of two less 9, such as 1024 - 9 = 1015. Fanout 85 reaches 85 x
    // 85 = 7225 records in two levels, enough for 5000, but 85 cubed is 614125, short of a
    // million. Fanout 42 reaches only 1764 in two levels, short of 7226.
    const Case cases[] = {
        {12, 0, 1015},           // small keys, few records
        {12, 5000, 1015},        // two levels of fanout 85
        {12, 1000000, 2039},     // a 1024-byte node would need four levels
        {24, 7226, 2039},        // fanout 42: three levels at 1024
        {100, 10, 4087},         // 100 x 20 + 160 passes 2048
        {400, 10, 8183},         // 8160: up to 8192
        {500, 10, 8183},         // never above 8192
        {2000, 100000, 8183},    // fanout 4 at 8192: no doubling beyond
    };
    for (const Case& c : cases) EXPECT_EQ(CalcNodesize(c.item, c.records), c.node) << c.item << " " << c.records;
}

// A row of one varchar(10), one char(6) NOT NULL, one nullable int4 and one blob
// reference, laid out as the row rule places them.
constexpr uint32_t kVarAt = 0, kVarNull = 12, kCharAt = 14, kCharNull = 20, kIntAt = 24, kIntNull = 28,
                   kBlobAt = 32, kBlobNull = 96, kRepairLength = 100;
// Each entry gives the type, the indicator's offset, the value's offset and whether NULL is
// allowed. The varchar's width of 12 is a 2-byte length plus room for 10 characters.
const ReorgColumn kRepairColumns[] = {
    {make_type_word(kTypeVarchar, 0, 12), kVarNull, kVarAt, 1},
    {make_type_word(kTypeChar, 0, 6), kCharNull, kCharAt, 0},
    {make_type_word(kTypeInt, 0, 4), kIntNull, kIntAt, 1},
    {make_type_word(kTypeLongchar, 0, 64), kBlobNull, kBlobAt, 1},
};

TEST(RepairData, mends_indicators_lengths_blanks_and_blob_databases) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::function<void(const Bytes&)> check;
    };
    // Builds an undamaged row: all indicators are 0, both strings end in blanks, and the blob
    // reference holds 99 at its byte 12. Each case then damages one thing, so its check can be
    // tied to that damage.
    auto fresh = [] {
        Bytes r(kRepairLength, 0);
        store_le16(&r[kVarAt], 3);
        std::memcpy(&r[kVarAt + 2], "ab ", 3);
        std::memcpy(&r[kCharAt], "xy    ", 6);
        store_le32(&r[kIntAt], 7);
        store_le32(&r[kBlobAt + 12], 99);
        return r;
    };
    const Case cases[] = {
        {"sound row: blanks only",
         [](Bytes&) {},
         [](const Bytes& r) {
             // The length stays 3 although the trailing blank is turned into a zero byte. The
             // expected string is built with an explicit length because it contains that zero.
             EXPECT_EQ(load_le16(&r[kVarAt]), 3);
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[kVarAt + 2]), 3), std::string("ab\0", 3));
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[kCharAt]), 6), std::string("xy\0\0\0\0", 6));
             EXPECT_EQ(load_le32(&r[kIntAt]), 7u);
             // The 99 is replaced by the 5 passed as the last argument of repair_data; the NULL
             // blob case below shows that this happens only for a blob that is not NULL.
             EXPECT_EQ(load_le32(&r[kBlobAt + 12]), 5u);
         }},
        {"bad indicator of a nullable column becomes NULL with bytes of 1",
         [](Bytes& r) { r[kIntNull] = 9; },
         [](const Bytes& r) {
             EXPECT_EQ(r[kIntNull], 1);
             EXPECT_EQ(load_le32(&r[kIntAt]), 0x01010101u);
         }},
        {"bad indicator of a NOT NULL column becomes a zero value",
         [](Bytes& r) { r[kCharNull] = 200; },
         [](const Bytes& r) {
             // This column may not become NULL, so the indicator goes to 0 and the value is
             // blanked to zeros, unlike the nullable case above.
             EXPECT_EQ(r[kCharNull], 0);
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[kCharAt]), 6), std::string(6, '\0'));
         }},
        {"varying length beyond its room is cut, the tail zeroed",
         [](Bytes& r) {
             store_le16(&r[kVarAt], 500);
             std::memset(&r[kVarAt + 2], 'q', 10);
         },
         [](const Bytes& r) {
             // 500 exceeds the room of 12 - 2 = 10, so the length is cut to 10. The last byte, at
             // offset 11, still holds 'q': characters that fit are kept.
             EXPECT_EQ(load_le16(&r[kVarAt]), 10);
             EXPECT_EQ(r[kVarAt + 11], 'q');
         }},
        {"bytes behind a varying value are zeroed",
         [](Bytes& r) { std::memset(&r[kVarAt + 5], 'z', 7); },
         [](const Bytes& r) { EXPECT_EQ(std::count(&r[kVarAt + 5], &r[kVarAt + 12], 0), 7); }},
        {"a NULL blob keeps its reference",
         [](Bytes& r) { r[kBlobNull] = 1; },
         [](const Bytes& r) { EXPECT_EQ(load_le32(&r[kBlobAt + 12]), 99u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes r = fresh();
        c.damage(r);
        repair_data(r.data(), kRepairLength, kRepairColumns, 4, 5);
        c.check(r);
    }
}

// The table handed to the reorganisation through the description point.
struct GivenTable {
    // Owns the vectors that describe_given hands out by pointer, so an object has to outlive the
    // reorganisation and its vectors must not be resized meanwhile.
    uint16_t record_length = 0;
    std::vector<ReorgColumn> columns;
    Descriptions indexes;
    int index_count = 0;
};

ResultCode describe_given(const void* handle, ReorgDescription* out) {
    // The handle is the description pointer given to ReorgStart, passed through untyped; it has to
    // point to a GivenTable.
    auto* t = static_cast<GivenTable*>(const_cast<void*>(handle));
    out->record_length = t->record_length;
    out->column_count = static_cast<int>(t->columns.size());
    out->columns = t->columns.data();
    // This count is set by the test, while the entry count below comes from the vector's size; the
    // two are passed separately.
    out->index_count = t->index_count;
    out->entry_count = static_cast<int>(t->indexes.size());
    out->descriptions = t->indexes.empty() ? nullptr : t->indexes.data();
    return 0;
}

class ReorgTest : public SlicedRowTest {
  protected:
    void TearDown() override {
        // The registration is not tied to one test object, so it is removed here, before the base
        // class cleans up, to keep later tests from calling describe_given.
        unregister_reorg_description();
        SlicedRowTest::TearDown();
    }

    // The people table with `n` people (ids 0 .. n-1, names in groups of three), the
    // odd ones deleted when `holes`; committed, with a new transaction current.
    void fill(int n, bool compressed, bool holes) {
        IsamTable* t = people(compressed);
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < n; ++i) {
            Person p(i, "n" + std::to_string(i / 3), "note " + std::to_string(i % 7), i % 5, "b");
            p.pad = std::string(6, static_cast<char>('a' + i % 26));
            add(t, p);
        }
        if (holes) {
            Bytes r(kPersonLength);
            for (int i = 1; i < n; i += 2) {
                // IsDel takes no key and deletes the record that this lookup made current, so the
                // two calls have to stay paired in this order.
                ASSERT_EQ(IsRecLk(t, id_key(i).data(), 0, r.data()), 1);
                ASSERT_EQ(IsDel(t), 1);
            }
        }
        close_table(t);
        // The rows are committed before any reorganisation, which then runs in a transaction of
        // its own.
        commit_current();
        begin_current();
    }

    // Reorganises "people" into "new" in the current transaction, one ReorgIt per
    // slice; the number of steps taken.
    int reorganise(const void* description = nullptr) {
        const FileDescriptorBlock od = data_fdb("people"), oi = index_fdb("people");
        const FileDescriptorBlock nd = data_fdb("new"), ni = index_fdb("new");
        ReorgState* state = nullptr;
        EXPECT_EQ(ReorgStart(&state, &od, &oi, &nd, &ni, 7, description), 0);
        // Without a state there is nothing to step or end; the expectation above has already
        // recorded the failure.
        if (state == nullptr) return 0;
        // Starts at 1 to count the final call, which does not return kSliceUsedUp and so never
        // reaches the increment.
        int steps = 1;
        ResultCode code = 0;
        while ((code = ReorgIt(state)) == kSliceUsedUp) ++steps;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ReorgEnd(state), 0);
        return steps;
    }

    // The records of a table, by the checker, as a sorted list.
    std::vector<Bytes> rows_of(const std::string& base, const std::vector<CheckedIndex>& indexes) {
        IsamTable* t = open_table(base);
        std::vector<Bytes> rows;
        if (t == nullptr) return rows;
        const CheckedTable checked = check_whole_table(t->data_file, t->index_file, indexes);
        EXPECT_EQ(checked.faults, "") << base;
        // Block numbers are left out because rewriting moves the records. Sorting by content below
        // then makes the old and the new table comparable.
        for (const auto& [block, record] : checked.records) rows.push_back(record);
        close_table(t);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    uint64_t file_size(const std::string& name) { return set_file(name).size(); }
    // Both tables erased in a committed transaction.
    void erase_both() {
        // Callers have already committed their work, so erasing needs a new transaction.
        begin_current();
        ASSERT_EQ(erase_in("people"), 1);
        ASSERT_EQ(erase_in("new"), 1);
        commit_current();
    }
};

TEST_F(ReorgTest, rewrites_plain_and_compressed_tables_with_the_same_rows_and_fresh_indexes) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        fill(600, compressed, true);
        const std::vector<Bytes> before = rows_of("people", people_checked());
        // Of 600 people the 300 odd ones were deleted. Checking the number also keeps the later
        // comparison from passing on two empty lists.
        ASSERT_EQ(before.size(), 300u);
        reorganise();
        commit_current();
        EXPECT_EQ(rows_of("new", people_checked()), before);
        // The flush has to come before the sizes are compared. The new files should be smaller
        // because half of the old rows were deleted.
        ASSERT_EQ(rm_flush_db(7), 0);
        EXPECT_LT(file_size("new.dat"), file_size("people.dat"));
        EXPECT_LT(file_size("new.idx"), file_size("people.idx"));
        // Nothing of the new data file is free: records follow one another.
        IsamTable* t = open_table("new");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->data_file->free, 0u);
        // Granules start at byte 512 of the file, so the end equals used x granule + 512 only when
        // no gap lies between the records.
        EXPECT_EQ(uint64_t{t->data_file->end}, uint64_t{t->data_file->used} * t->data_file->granule + 512);
        EXPECT_EQ(t->compressed != 0, compressed);
        close_table(t);
        erase_both();
    }
}

TEST_F(ReorgTest, an_empty_table_ends_in_one_step_and_a_one_tick_slice_gives_the_same_table) {
    fill(0, false, false);
    // With no short slice set, one ReorgIt call does all the work, even for an empty table.
    EXPECT_EQ(reorganise(), 1);
    commit_current();
    EXPECT_TRUE(rows_of("new", people_checked()).empty());
    erase_both();

    fill(200, true, false);
    const std::vector<Bytes> before = rows_of("people", people_checked());
    sliced = true;
    // Each of the 200 rows ends a slice, and one more call finishes the table: 200 + 1 = 201.
    EXPECT_EQ(reorganise(), 201);
    commit_current();
    EXPECT_EQ(rows_of("new", people_checked()), before);
}

TEST_F(ReorgTest, damaged_records_are_dropped_and_logged) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        fill(20, compressed, false);
        // Taken before the bad record is added, so it is also exactly what the new table should
        // hold.
        const std::vector<Bytes> before = rows_of("people", people_checked());
        // A compressed record cut inside a literal block; a plain one past the record.
        const Bytes bad = compressed ? Bytes{0, 50, 'x'} : Bytes(kPersonLength + 10, 'x');
        IsamTable* t = open_table("people");
        ASSERT_NE(t, nullptr);
        uint32_t block = 0;
        // Puts the block straight into the data file as a data item, type 10, with no entry in any
        // index. That it is still counted among the 21 records shows that the copy does not find
        // its rows through an index.
        ASSERT_EQ(BLK_new(t->data_file, &block, bad.data(), static_cast<uint32_t>(bad.size()), 10), 0);
        close_table(t);
        commit_current();
        begin_current();
        reorganise();
        commit_current();
        EXPECT_EQ(rows_of("new", people_checked()), before);
        EXPECT_NE(log().find(compressed ? "(does not expand)" : "(too long)"), std::string::npos);
        EXPECT_NE(log().find("20 of 21 records copied, 1 dropped"), std::string::npos);
        erase_both();
    }
}

TEST_F(ReorgTest, a_description_lengthens_rows_with_nulls_and_a_now_unique_index_keeps_the_first) {
    fill(30, false, false);
    const std::vector<Bytes> before = rows_of("people", people_checked());
    // Eight more bytes: a nullable int4 at 80 with its indicator at 84; the name
    // index now unique.
    GivenTable table;
    table.record_length = kPersonLength + 8;
    // Only the added column is described. The bytes before it are expected to arrive unchanged,
    // which the comparison with the old row checks below.
    table.columns = {{make_type_word(kTypeInt, 0, 4), 84, 80, 1}};
    table.indexes = people_indexes();
    // Kind 0 makes the index unique, so rows with an equal name can no longer all be copied.
    table.indexes[1].kind = 0;
    table.index_count = 4;
    ReorgDescriptionServices services;
    services.describe = describe_given;
    register_reorg_description(services);
    // The address of the table travels through ReorgStart and comes back to describe_given as its
    // handle.
    reorganise(&table);
    commit_current();
    std::vector<CheckedIndex> checked = people_checked();
    // The checker has to be told as well: entries of a unique index carry no tiebreak between
    // equal keys.
    checked[1].tiebreak = false;
    const std::vector<Bytes> after = rows_of("new", checked);
    // Names come in groups of three ids: the first of each group stays.
    ASSERT_EQ(after.size(), 10u);
    for (const Bytes& r : after) {
        const int32_t id = load_value<int32_t>(r.data());
        // Ids 0, 1 and 2 share the name "n0", and 0 was added first, so the surviving ids are
        // multiples of 3.
        EXPECT_EQ(id % 3, 0);
        ASSERT_EQ(r.size(), kPersonLength + 8u);
        const auto old = std::find_if(before.begin(), before.end(),
                                      [&](const Bytes& b) { return load_value<int32_t>(b.data()) == id; });
        ASSERT_NE(old, before.end());
        EXPECT_EQ(Bytes(r.begin(), r.begin() + kPersonLength), *old);
        // The added column did not exist in the old row, so it arrives as NULL, with its value
        // bytes set to 1 as in the repair of a nullable column.
        EXPECT_EQ(r[84], 1);
        EXPECT_EQ(load_le32(&r[80]), 0x01010101u);
    }
    EXPECT_NE(log().find("dropped (duplicate unique key)"), std::string::npos);
    EXPECT_NE(log().find("10 of 30 records copied, 20 dropped"), std::string::npos);
}

class ReorgWords : public WordIndexTest {};

// The words each row's text gave, by row id.
Entries words_by_id(IsamTable* table, uint16_t length) {
    // Pairs each word with the id in the row's first four bytes instead of the record number,
    // since record numbers may change when the table is rewritten.
    Entries out;
    for (const auto& [word, record] : word_entries_of(table, 1)) {
        Bytes r(length);
        uint32_t n = 0;
        EXPECT_EQ(DSread(table, record, r.data(), length, &n), 0);
        out.insert({word, load_value<int32_t>(r.data())});
    }
    return out;
}

TEST_F(ReorgWords, a_word_index_holds_the_same_words_of_the_same_rows) {
    // 4 bytes of id plus 300 of text; the second key starts at offset 4, right behind the id.
    constexpr uint16_t kLength = 304;
    Descriptions d{key_at(make_type_word(kTypeInt, 0, 4), 0), key_at(char_type(300), 4, 2)};
    ASSERT_EQ(create("w", kLength, d, 2), 1);
    begin_current();
    IsamTable* t = open_table("w");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(is_word_index(t, 1));
    const std::vector<std::string> texts{"red apple pie", "green apple", "blue sky over red roofs", "pie chart"};
    for (int32_t i = 0; i < 40; ++i) {
        // Blanks pad the text to its full width, as the strings copied in are far shorter than 300
        // bytes.
        Bytes r(kLength, ' ');
        store_value<int32_t>(r.data(), i);
        std::memcpy(&r[4], texts[i % 4].data(), texts[i % 4].size());
        ASSERT_EQ(IsNew(t, r.data()), 1) << isam_error_state.iserr;
    }
    const Entries before = words_by_id(t, kLength);
    // Two empty sets would compare equal at the end, so the old index has to have given some words
    // first.
    ASSERT_FALSE(before.empty());
    close_table(t);
    commit_current();

    begin_current();
    const FileDescriptorBlock od = data_fdb("w"), oi = index_fdb("w");
    const FileDescriptorBlock nd = data_fdb("new"), ni = index_fdb("new");
    ReorgState* state = nullptr;
    ASSERT_EQ(ReorgStart(&state, &od, &oi, &nd, &ni, 7, nullptr), 0);
    EXPECT_EQ(ReorgIt(state), 0);
    EXPECT_EQ(ReorgEnd(state), 0);
    commit_current();
    begin_current();
    IsamTable* n = open_table("new");
    ASSERT_NE(n, nullptr);
    // The new table has to have a word index again, not an ordinary one, before its entries can be
    // read as words.
    ASSERT_TRUE(is_word_index(n, 1));
    EXPECT_EQ(words_by_id(n, kLength), before);
}

}  // namespace
}  // namespace qx::test
