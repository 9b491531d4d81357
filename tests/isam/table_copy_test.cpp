// Erasing and copying tables inside transactions.
#include <gtest/gtest.h>

#include "tests/isam/table_fixture.h"

namespace qx::test {
namespace {

// Checks that erasing or copying a table belongs to the transaction that does it: a rollback
// undoes the work and a commit makes it last. make_table() commits a source table, and the tests
// then act on it through erase_in() and copy_in() in a transaction they have begun. The outcome is
// judged either by comparing raw file bytes after a flush or by ids_of(), which runs the whole
// checker and also needs a current transaction.
constexpr uint16_t kRowLength = 40;

Bytes numbered_row(int32_t id) {
    Bytes r(kRowLength, ' ');
    store_value<int32_t>(r.data(), id);
    return r;
}

class TableCopyTest : public TableTest {
  protected:
    // A table of `rows` rows with an index on the id, committed.
    void make_table(const std::string& base, int rows) {
        ASSERT_EQ(create(base, kRowLength, {}, 0), 1);
        begin_current();
        IsamTable* t = open_table(base);
        ASSERT_NE(t, nullptr);
        // The rows go in before the index exists, so IsCreatIndex has to fill it from them. Ids
        // are multiples of 3: 20 rows end at 57.
        for (int32_t i = 0; i < rows; ++i) store_record(t, numbered_row(i * 3));
        Descriptions d{key_at(int4_type(), 0)};
        ASSERT_EQ(IsCreatIndex(t, 1, d.data()), 1);
        close_table(t);
        commit_current();
    }
    static std::vector<CheckedIndex> id_index() {
        return {{ItemReader{4, 0}, compare_int4, false, [](const Bytes& r) { return slice(r, 0, 4); }}};
    }
    int copy_in(const std::string& from, const std::string& to) {
        const FileDescriptorBlock data = data_fdb(from);
        const FileDescriptorBlock index = index_fdb(from);
        const FileDescriptorBlock data_copy = data_fdb(to);
        const FileDescriptorBlock index_copy = index_fdb(to);
        return IsCopy(&data, &index, &data_copy, &index_copy);
    }
    // The ids of the table's records, by the checker.
    std::vector<int32_t> ids_of(const std::string& base) {
        IsamTable* t = open_table(base);
        std::vector<int32_t> ids;
        if (t == nullptr) return ids;
        const CheckedTable checked = check_whole_table(t->data_file, t->index_file, id_index());
        EXPECT_EQ(checked.faults, "") << base;
        for (const auto& [block, record] : checked.records) ids.push_back(load_value<int32_t>(record.data()));
        close_table(t);
        // The records come in block order, so the ids are sorted to make two tables comparable and
        // to put the largest id last.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(TableCopyTest, erase_then_rollback_keeps_both_files_and_commit_removes_them) {
    make_table("t", 30);
    // Flushed first so that the bytes read next include what make_table() committed; otherwise a
    // late page write could pass for a change made by the rollback.
    ASSERT_EQ(rm_flush_db(7), 0);
    const std::string data = set_file("t.dat");
    const std::string index = set_file("t.idx");
    begin_current();
    ASSERT_EQ(erase_in("t"), 1);
    rollback_current();
    ASSERT_EQ(rm_flush_db(7), 0);
    // Comparing inside EXPECT_TRUE keeps whole binary files out of the failure message.
    EXPECT_TRUE(set_file("t.dat") == data);
    EXPECT_TRUE(set_file("t.idx") == index);
    begin_current();
    ASSERT_EQ(erase_in("t"), 1);
    commit_current();
    EXPECT_FALSE(files_exist("t"));
}

TEST_F(TableCopyTest, a_copy_equals_its_source_but_for_the_stamps_and_reads_the_same_rows) {
    make_table("t", 300);
    begin_current();
    ASSERT_EQ(copy_in("t", "c"), 1) << isam_error_state.iserr;
    const FileDescriptorBlock data_copy = data_fdb("c");
    const FileDescriptorBlock index_copy = index_fdb("c");
    const DataSet* data_set = find_set_by_name(&data_copy);
    const DataSet* index_set = find_set_by_name(&index_copy);
    ASSERT_NE(data_set, nullptr);
    ASSERT_NE(index_set, nullptr);
    // The field is an exponent of two: 4 gives 16 bytes, 7 gives 128.
    EXPECT_EQ(data_set->granularity, 4) << "16-byte granularity for data files";
    EXPECT_EQ(index_set->granularity, 7) << "128-byte granularity for index files";
    commit_current();
    ASSERT_EQ(rm_flush_db(7), 0);
    for (const char* suffix : {".dat", ".idx"}) {
        const std::string source = set_file(std::string("t") + suffix);
        const std::string copy = set_file(std::string("c") + suffix);
        ASSERT_EQ(source.size(), copy.size()) << suffix;
        // The three comparisons split each file around bytes 48 to 51, which must differ, while
        // every byte before and after them must match.
        EXPECT_TRUE(source.substr(0, 48) == copy.substr(0, 48)) << suffix;
        EXPECT_TRUE(source.substr(48, 4) != copy.substr(48, 4)) << suffix << ": the copy has its own stamp";
        EXPECT_TRUE(source.substr(52) == copy.substr(52)) << suffix;
    }
    begin_current();
    EXPECT_EQ(ids_of("c"), ids_of("t"));
    EXPECT_EQ(ids_of("c").size(), 300u);
}

TEST_F(TableCopyTest, a_copy_carries_the_copying_transactions_changes_and_goes_with_its_rollback) {
    make_table("t", 20);
    begin_current();
    IsamTable* t = open_table("t");
    ASSERT_NE(t, nullptr);
    const int32_t block = store_record(t, numbered_row(1000));
    // The index entry is added by hand to match the stored record. Without it the checker would
    // report 20 entries held where the records give 21.
    ASSERT_EQ(IndNewItem(t, 0, int4_key(1000).data(), block), 0);
    ASSERT_EQ(copy_in("t", "c"), 1) << isam_error_state.iserr;
    const std::vector<int32_t> ids = ids_of("c");
    EXPECT_EQ(ids.size(), 21u);
    EXPECT_EQ(ids.back(), 1000);
    close_table(t);
    rollback_current();
    EXPECT_FALSE(files_exist("c"));
    begin_current();
    EXPECT_EQ(ids_of("t").size(), 20u);
}

}  // namespace
}  // namespace qx::test
