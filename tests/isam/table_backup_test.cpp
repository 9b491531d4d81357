// Backup and restore of a real table through the storage layer's table services: its
// rows scanned in the data file, the blob files its rows name copied into the backup
// and back, and the table read again after the restore.
#include <cstring>
#include <set>

#include "isam/blobs/blob_columns.h"
#include "isam/blobs/blob_store.h"
#include "isam/descriptors/index_description.h"
#include "isam/errors/isam_errors.h"
#include "isam/hooks/isam_install.h"
#include "isam/rows/row_operations.h"
#include "isam/table/table_ops.h"
#include "tests/trans/backup_fixture.h"

namespace qx::test {
namespace {

// Table t3 of "sales": an int4 id (the unique index) and a LONGBIN column.
constexpr uint16_t kRecordLength = 80;
constexpr uint16_t kIdAt = 0;
constexpr uint32_t kIdMark = 4;
constexpr uint32_t kBlobAt = 8;
constexpr uint32_t kBlobMark = 72;

// The table description the dictionary would hand out; its address names the table.
int t3_description = 0;

ObjectDescription* description_of_t3() { return reinterpret_cast<ObjectDescription*>(&t3_description); }

FileDescriptorBlock t3_file(int type) {
    FileDescriptorBlock fdb{};
    set_fdb(&fdb, type == kFileData ? "t3.dat" : "t3.idx", 7, 0, kCurrentStorage, type);
    return fdb;
}

IsamTable*& opened() {
    static IsamTable* table = nullptr;
    return table;
}

class TableBackupTest : public BackupTest {
  protected:
    ScopedTableDescription keep_description_;
    void SetUp() override {
        BackupTest::SetUp();
        install_isam();  // the storage layer's table services replace the fixture's
        TableDescriptionServices d;
        d.column_count = [](const void* t) { return t == &t3_description ? 2 : 0; };
        d.column = [](const void*, int number, RowColumn* out) {
            if (number == 0) *out = RowColumn{make_type_word(kTypeInt, 0, 4), kIdMark, kIdAt};
            if (number == 1) *out = RowColumn{make_type_word(kTypeLongbin, 0, 64), kBlobMark, kBlobAt};
            return number == 0 || number == 1 ? 1 : 0;
        };
        d.record_size = [](const void* t) { return t == &t3_description ? int32_t{kRecordLength} : 0; };
        register_table_description(d);  // put back by keep_description_
        FakeDictionary::ObjectServices objects;
        objects.describe = [](int32_t, uint32_t object, void** holder, ObjectDescription** out) -> ResultCode {
            *holder = nullptr;
            *out = object == uint32_t{BlobTable::kNumber} * 4096 + 1 ? description_of_t3() : nullptr;
            return *out != nullptr ? kOk : kUnknownDatabaseObject;
        };
        objects.open = [](OpenTable** table, int32_t database, int32_t, int mode) -> ResultCode {
            const FileDescriptorBlock data = t3_file(kFileData);
            const FileDescriptorBlock index = t3_file(kFileIndex);
            if (!IsOpen(&opened(), &data, &index, static_cast<int16_t>(mode), database)) {
                return isam_error_state.iserr;
            }
            *table = reinterpret_cast<OpenTable*>(opened());
            return kOk;
        };
        objects.close = [](int32_t, int32_t) {
            IsClose(opened());
            opened() = nullptr;
        };
        FakeDictionary::object_services() = objects;
        cold_start();
        set_current_server_process(process_);
    }
    void TearDown() override {
        set_current_server_process(nullptr);
        uninstall_isam();
        BackupTest::TearDown();
    }

    // The process's own transaction, begun (or ended with kNoTransaction).
    TransactionHandle use(TransactionHandle t) {
        set_server_process_field(process_, kSpTransaction, t);
        return t;
    }
    static uint32_t set_id(int type) {
        FileDescriptorBlock fdb = t3_file(type);
        uint32_t id = 0;
        EXPECT_EQ(rm_open(&fdb, &id), 0);
        return id;
    }
    // A row: the id and the blob's reference (blob id 0: NULL).
    static std::vector<uint8_t> row(int32_t id, uint32_t blob, uint32_t length) {
        std::vector<uint8_t> r(kRecordLength, 0);
        std::memcpy(&r[kIdAt], &id, 4);
        if (blob == 0) {
            r[kBlobMark] = 1;
            return r;
        }
        store_be16(&r[kBlobAt + blob_ref::kFollowing], kBlobReferenceFollowing);
        store_be16(&r[kBlobAt + blob_ref::kKind], kServerBlobKind);
        store_be32(&r[kBlobAt + blob_ref::kLength], length);
        store_be32(&r[kBlobAt + blob_ref::kDatabase], 7);
        store_be32(&r[kBlobAt + blob_ref::kBlobId], blob);
        return r;
    }
    // Creates t3 and stores the rows with their blob files ("<id>" repeated to the length).
    void make_table(const std::vector<std::pair<int32_t, uint32_t>>& rows) {
        const FileDescriptorBlock data = t3_file(kFileData);
        const FileDescriptorBlock index = t3_file(kFileIndex);
        IndexDescription key{kIdAt, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 0};
        use(begin());
        ASSERT_EQ(IsCreat(&data, &index, 0, 0, kRecordLength, kRecordLength, 1, &key, 0, 0, 1015), 1)
            << isam_error_state.iserr;
        ASSERT_EQ(tm_commit(FakeServerProcesses::transaction(process_)), 0);
        use(begin());
        IsamTable* table = nullptr;
        ASSERT_EQ(IsOpen(&table, &data, &index, 2, 7), 1) << isam_error_state.iserr;
        for (const auto& [id, blob] : rows) {
            const std::string bytes = blob_bytes(id);
            if (blob != 0) write_blob(blob, bytes);
            EXPECT_EQ(IsNew(table, row(id, blob, static_cast<uint32_t>(bytes.size())).data()), 1)
                << isam_error_state.iserr;
        }
        IsClose(table);
        ASSERT_EQ(tm_commit(FakeServerProcesses::transaction(process_)), 0);
        use(kNoTransaction);
        group_flush();
    }
    static std::string blob_bytes(int32_t id) {
        std::string bytes;
        while (bytes.size() < 70000) bytes += "blob of row " + std::to_string(id) + ";";
        return bytes;
    }
    // The backup of t3 as the backup statement makes it: both files under S locks in the
    // backup's transaction, the data file with its table (and so its blobs).
    ResultCode backup_t3(int32_t* number) {
        const TransactionHandle t = use(begin());
        int32_t db = 0;
        ResultCode code = bup_begin("sales", &db, number, t, kCreator, nullptr, nullptr, nullptr, 1);
        for (int type : {kFileData, kFileIndex}) {
            const uint32_t set = set_id(type);
            if (code == 0) code = static_cast<ResultCode>(sql_lock_set(t, set, SetLockMode::SharedLock, nullptr, nullptr));
            const int32_t id = code == 0 ? start_backup_set(process_, db, *number, type == kFileData ? BlobTable::kNumber : 0,
                                                            set, 0, &code)
                                         : 0;
            if (id != 0) {
                drive();
                code = static_cast<ResultCode>(FakeProcesses::result_of(id));
            }
        }
        if (code == 0) code = bup_commit(db, *number);
        if (code == 0) code = tm_commit(t);
        if (code != 0) tm_rollback(t);
        use(kNoTransaction);
        drive();
        return code;
    }
    // The ids of t3's rows, read by a scan of the reopened table.
    std::set<int32_t> scanned_ids() {
        const FileDescriptorBlock data = t3_file(kFileData);
        const FileDescriptorBlock index = t3_file(kFileIndex);
        use(begin());
        std::set<int32_t> ids;
        IsamTable* table = nullptr;
        EXPECT_EQ(IsOpen(&table, &data, &index, 2, 7), 1) << isam_error_state.iserr;
        IsamScan* scan = nullptr;
        std::vector<uint8_t> r(kRecordLength);
        for (int more = table != nullptr ? SeqFirst(table, &scan, r.data()) : 0; more; more = SeqNext(scan, r.data())) {
            int32_t id = 0;
            std::memcpy(&id, &r[kIdAt], 4);
            ids.insert(id);
        }
        EXPECT_EQ(SeqErr(), 0);
        if (scan != nullptr) SeqClose(scan);
        if (table != nullptr) IsClose(table);
        EXPECT_EQ(tm_commit(FakeServerProcesses::transaction(process_)), 0);
        use(kNoTransaction);
        return ids;
    }
};

TEST_F(TableBackupTest, the_blobs_the_rows_name_are_backed_up_and_restored_with_the_table) {
    make_table({{1, 0x01000002}, {2, 0}, {3, 0x00000007}});
    write_blob(0x00000099, "no row names it");
    int32_t number = 0;
    ASSERT_EQ(backup_t3(&number), 0);
    EXPECT_EQ(number, 1);
    EXPECT_TRUE(exists("data/sales.bup/1/t3.dat"));
    EXPECT_TRUE(exists("data/sales.bup/1/t3.idx"));
    EXPECT_EQ(file_bytes(blob_path("sales.bup/1", 0x01000002)), blob_bytes(1));
    EXPECT_EQ(file_bytes(blob_path("sales.bup/1", 0x00000007)), blob_bytes(3));
    EXPECT_FALSE(exists(blob_path("sales.bup/1", 0x00000099)));
    EXPECT_EQ(opened(), nullptr);  // scan and table closed

    // A blob file lost since comes back; one the database still has is kept.
    std::filesystem::remove(install_.path(blob_path("sales", 0x01000002)));
    write_blob(0x00000007, "changed since");
    ASSERT_EQ(restore(kSales, &number), 0);
    EXPECT_EQ(file_bytes(blob_path("sales", 0x01000002)), blob_bytes(1));
    EXPECT_EQ(file_bytes(blob_path("sales", 0x00000007)), "changed since");
    EXPECT_EQ(scanned_ids(), (std::set<int32_t>{1, 2, 3}));
}

TEST_F(TableBackupTest, an_empty_table_backs_up_without_blobs) {
    make_table({});
    int32_t number = 0;
    ASSERT_EQ(backup_t3(&number), 0);
    EXPECT_TRUE(exists("data/sales.bup/1/t3.dat"));
    EXPECT_FALSE(exists("data/sales.bup/1/SysBlobs"));
    EXPECT_EQ(opened(), nullptr);
}

}  // namespace
}  // namespace qx::test
