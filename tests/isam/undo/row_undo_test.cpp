// The logical undo log performing its entries on a real ISAM table through the row
// functions the ISAM layer enters in its registration point: a user transaction
// inserts one row and deletes another, each in a system transaction as query execution
// does, and its rollback deletes the inserted row and puts the deleted row's entries
// back into every index.
#include "isam/errors/isam_errors.h"
#include "isam/hooks/isam_install.h"
#include "isam/rows/row_operations.h"
#include "isam/table/table_ops.h"
#include "tests/trans/logical_fixture.h"
#include "trans/files/file_descriptor.h"

namespace qx::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kRowLength = 16;  // int4 id (unique), int4 value (non-unique), 8 bytes

IsamTable*& the_table() {
    static IsamTable* table = nullptr;
    return table;
}

class RowUndoTest : public LogicalTest {
  protected:
    void SetUp() override {
        LogicalTest::SetUp();
        install_isam();
        // The open-table cache's entries for the one table; the ISAM layer adds its own.
        RowUndoServices s;
        s.open_table = [](OpenTable** t, int32_t, int32_t) {
            *t = reinterpret_cast<OpenTable*>(the_table());
            return kOk;
        };
        s.close_table = [](int32_t, int32_t) {};
        s.table_files = [](OpenTable* t, uint32_t* data, uint32_t* index, int32_t* granule) {
            const IsamTable* table = reinterpret_cast<IsamTable*>(t);
            *data = table->data_file->set_id;
            *index = table->index_file->set_id;
            *granule = table->data_file->granule;
            return kOk;
        };
        s.index_count = [](OpenTable* t) { return static_cast<int>(reinterpret_cast<IsamTable*>(t)->index_count); };
        s.index_key = [](OpenTable* t, int index, IndexKeyInfo* info) {
            const IndexDescriptor& d = reinterpret_cast<IsamTable*>(t)->indexes[index];
            *info = IndexKeyInfo{d.type, d.column_offset, -1};
            return kOk;
        };
        install_isam_row_undo(s);
    }
    void TearDown() override {
        if (the_table() != nullptr) IsClose(the_table());
        the_table() = nullptr;
        uninstall_isam();
        LogicalTest::TearDown();
    }

    static FileDescriptorBlock fdb(const char* name, int type) {
        FileDescriptorBlock f{};
        set_fdb(&f, name, FakeRowTable::kDatabase, 0, kCurrentStorage, type);
        return f;
    }
    static Bytes row(int32_t id, int32_t value) {
        Bytes r(kRowLength, 0);
        store_value<int32_t>(&r[0], id);
        store_value<int32_t>(&r[4], value);
        return r;
    }
    // The table made and committed, then opened in the process's transaction.
    void make_table(ServerProcess* p) {
        const FileDescriptorBlock data = fdb("rows.dat", kFileData);
        const FileDescriptorBlock index = fdb("rows.idx", kFileIndex);
        IndexDescription d[] = {{0, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 0},
                                {4, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 2}};
        set_server_process_field(p, kSpTransaction, begin());
        ASSERT_EQ(IsCreat(&data, &index, 0, 0, kRowLength, kRowLength, 2, d, 0, 0, 1015), 1) << isam_error_state.iserr;
        ASSERT_EQ(tm_commit(user_of(p)), 0);
        set_server_process_field(p, kSpTransaction, begin());
        ASSERT_EQ(IsOpen(&the_table(), &data, &index, 2, FakeRowTable::kDatabase), 1);
        ASSERT_EQ(tm_commit(user_of(p)), 0);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
    }
    uint32_t object_of(int32_t row) {
        return static_cast<uint32_t>(item_offset(the_table()->data_file, static_cast<uint32_t>(row)));
    }
    // The insert of query execution: the row in a system transaction, its lock moved to
    // the user, the entry, the commit.
    int32_t insert_row(ServerProcess* p, const Bytes& r) {
        int begun = 0;
        EXPECT_EQ(system_trans(p, &begun), 0);
        const TransactionHandle t = FakeServerProcesses::transaction(p);
        const TransactionHandle user = FakeServerProcesses::transaction(p, kSpOtherTransaction);
        EXPECT_EQ(IsNew(the_table(), r.data()), 1) << isam_error_state.iserr;
        const int32_t block = the_table()->locked_record;
        const uint32_t data_set = the_table()->data_file->set_id;
        EXPECT_EQ(result_primary(trans_obj_xlock(user, t, data_set, object_of(block))), 0);
        EXPECT_EQ(LogicalLogAdd(user, FakeRowTable::kDatabase, FakeRowTable::kTableWord, block, 0), 0);
        EXPECT_EQ(tm_commit(t), 0);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
        user_trans(p);
        return block;
    }
    // The delete of query execution: the user locks the row, a system transaction takes
    // its index entries (delete_index) and adds the entry, then the user marks the item
    // deleted.
    void delete_row(ServerProcess* p, int32_t id) {
        const TransactionHandle user = user_of(p);
        Bytes r(kRowLength);
        ASSERT_EQ(IsRecLk(the_table(), row(id, 0).data(), 0, r.data()), 1) << isam_error_state.iserr;
        const int32_t block = the_table()->locked_record;
        int begun = 0;
        ASSERT_EQ(system_trans(p, &begun), 0);
        const TransactionHandle t = FakeServerProcesses::transaction(p);
        ASSERT_EQ(delete_index(the_table()), 0);
        ASSERT_EQ(LogicalLogAdd(user, FakeRowTable::kDatabase, FakeRowTable::kTableWord, block, 1), 0);
        ASSERT_EQ(tm_commit(t), 0);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
        user_trans(p);
        uint8_t head[8];
        const uint32_t offset = object_of(block);
        const uint32_t set = the_table()->data_file->set_id;
        ASSERT_EQ(rm_read(user, set, offset, head, 8), 0);
        head[6] = 1;
        ASSERT_EQ(rm_del(user, set, offset, head, 8), 0);
    }
    // What a reader sees: the ids of each index in order and of a scan.
    std::vector<std::vector<int32_t>> view(ServerProcess* p) {
        const TransactionHandle before = user_of(p);
        set_server_process_field(p, kSpTransaction, begin());
        std::vector<std::vector<int32_t>> out;
        Bytes r(kRowLength);
        for (int index = 0; index < 2; ++index) {
            std::vector<int32_t> ids;
            for (int ok = IsFirst(the_table(), index, r.data()); ok; ok = IsNext(the_table(), r.data())) {
                ids.push_back(load_value<int32_t>(r.data()));
            }
            out.push_back(ids);
        }
        std::vector<int32_t> scanned;
        IsamScan* scan = nullptr;
        for (int ok = SeqFirst(the_table(), &scan, r.data()); ok; ok = SeqNext(scan, r.data())) {
            scanned.push_back(load_value<int32_t>(r.data()));
        }
        if (scan != nullptr) SeqClose(scan);
        out.push_back(scanned);
        EXPECT_EQ(tm_commit(user_of(p)), 0);
        set_server_process_field(p, kSpTransaction, before);
        return out;
    }
};

TEST_F(RowUndoTest, a_rollback_deletes_the_inserted_row_and_restores_the_deleted_rows_entries) {
    ServerProcess* p = first_start();
    make_table(p);
    if (HasFatalFailure()) return;
    begin_user(p);
    for (int32_t id : {1, 2, 3}) insert_row(p, row(id, 10 * id));
    ASSERT_EQ(LogicalLogEndTrans(p, 1), 0);
    ASSERT_EQ(tm_commit(user_of(p)), 0);
    set_server_process_field(p, kSpTransaction, kNoTransaction);
    ASSERT_EQ(LogicalLogExecute(p), 0);
    const auto committed = view(p);
    ASSERT_EQ(committed[2].size(), 3u);

    begin_user(p);
    delete_row(p, 2);
    insert_row(p, row(4, 40));
    const auto changed = view(p);
    EXPECT_EQ(changed[0], std::vector<int32_t>({1, 3, 4})) << "the entries went with the system transaction";
    ASSERT_EQ(rollback_user(p), 0);
    EXPECT_EQ(view(p), committed);
    EXPECT_EQ(logical_root_count(), 0);
}

}  // namespace
}  // namespace qx::test
