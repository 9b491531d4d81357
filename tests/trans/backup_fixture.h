// Backup and restore over the whole transaction system (system_fixture.h): the Master
// tables (SysDatabases, SysBackups, SysPartitions, SysLogs, SysTables) as transactional
// fake rows kept in a file across kills, the data server's locations, names and log
// lookups, background processes run as the runner runs them, and a table with blob
// columns whose blob files live in the database's blob folder.
//
// Database 7 "sales" lives in "data/sales", the Master in "data/Master"; backups in "data/sales.bup/<n>" unless a
// folder is given. The tables are "t1" ... "t3" (SysTables rows of database 7); t3 has
// blob columns, one blob per row.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "tests/trans/row_access_fake.h"
#include "tests/trans/server_process_fake.h"
#include "tests/trans/system_fixture.h"
#include "trans/archive/log_archiver.h"
#include "trans/archive/syslogs_rows.h"
#include "trans/backup/backup.h"
#include "trans/backup/backup_rows.h"
#include "trans/backup/table_services.h"
#include "trans/files/blob_names.h"
#include "trans/files/system_files.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_format.h"
#include "trans/log/log_holds.h"
#include "trans/restart/log_history.h"
#include "trans/restore/restore.h"

namespace qx::test {

// The table with blob columns: its rows, each holding the id of one blob (0: null).
struct BlobTable {
    // The describe service below knows this table as object 300 * 4096 + 1 = 1228801, and
    // add_tables() gives t3 the same number, 300.
    static constexpr int32_t kNumber = 300;
    // Kept in a function-local static because the registered services capture nothing and have no
    // fixture pointer. The address of this vector also serves as the table's description and as
    // its open handle.
    static std::vector<uint32_t>& rows() {
        static std::vector<uint32_t> value;
        return value;
    }
    // Opens minus closes, so a test reads 0 here once each open has been matched by a close.
    static int& opens() {
        static int value = 0;
        return value;
    }
};

// What enum_blobs found: (device, medium, path).
struct FakeBlobWalk {
    // The path is relative to the device's own path, so a reader has to put the device's path in
    // front of it again.
    struct Entry {
        int32_t device;
        int32_t medium;
        std::string path;
    };
    std::vector<Entry> entries;
    // Index of the entry the next enum_next_blob call hands out; the walk is over when it equals
    // the number of entries.
    size_t next = 0;
};

// Tests call backup() and restore(), which open a transaction, start the background processes, run
// them to their end with drive() and then commit or roll back. The code under test reaches the
// fake Master rows through the dictionary and the data server through two service records. Those
// services capture nothing, so their state sits in function-local statics that outlive a test;
// SetUp() clears them before each one.
class BackupTest : public SystemTest {
  public:
    static constexpr int32_t kSales = 7;
    static constexpr int32_t kCreator = 5;

  protected:
    // The order matters: the base fixture provides the installation, registry and settings used
    // here, the tables must exist before they are made transactional, and the services are
    // registered once the fakes they use are in place.
    void SetUp() override {
        SystemTest::SetUp();
        registry_.set(kNameDatabaseFolder, 1, 0, "Master");  // the Master's folder is its name
        mount("archive", 4);
        // Future backups of log files go to device 4, the archive mounted just above; together
        // with the offline log function set next, this gives archived logs a place of their own.
        ASSERT_EQ(add_location(0, 0, kFutureBackup, kFileLog, 4, 0, kAllocAutomatic), 0);
        settings_.set(kItemOfflineLogFunction.id, kOfflineArchive);
        servers_ = std::make_unique<FakeServerProcesses>(&SystemTest::locate);
        dictionary_ = std::make_unique<FakeDictionary>();
        add_tables();
        FakeDictionary::make_transactional(install_.path("master.rows"));
        register_admin();
        register_tables();
        BlobTable::rows().clear();
        BlobTable::opens() = 0;
        process_ = FakeServerProcesses::make();
    }
    void TearDown() override {
        // The transaction system ends first, while the services and fakes it may still call are
        // alive. The rest goes in the reverse order of SetUp().
        tm_exit();
        tables_scope_.reset();
        admin_scope_.reset();
        dictionary_.reset();
        servers_.reset();
        SystemTest::TearDown();
    }

    // ---- The Master tables ------------------------------------------------------
    // The Master rows as a new installation has them.
    void reset_master() {
        // Destroys the old dictionary before the new one is built. A plain assignment would build
        // the new one first and run the old one's destructor last.
        dictionary_.reset();
        dictionary_ = std::make_unique<FakeDictionary>();
        add_tables();
        FakeDictionary::make_transactional(install_.path("master.rows"));
        // Registers the table services again for the new dictionary; the data server's services
        // stay as SetUp() left them, and so do their counters.
        register_tables();
    }
    void add_tables() {
        using C = ColumnType;
        // Each column is given as its id, type and size; the last list names the key columns, in
        // the order in which find_row() takes the key values.
        dictionary_->add_table(1, kSysDatabasesTable,
                               {{kColDatabaseId, C::kInt, 4}, {kColDatabaseName, C::kText, 31},
                                {kColDatabasePath, C::kText, 35}, {kColLastBackup, C::kInt, 4}},
                               {kColDatabaseId});
        dictionary_->add_table(1, kSysBackupsTable,
                               {{kColBackupDatabase, C::kInt, 4}, {kColBackupNumber, C::kInt, 4},
                                {kColBackupCreator, C::kInt, 4}, {kColBackupStarted, C::kTime, 8},
                                {kColBackupCommitted, C::kTime, 8}, {kColBackupName, C::kText, 35},
                                {kColBackupRestartId, C::kInt, 4}, {kColBackupLogNumber, C::kInt, 4},
                                {kColBackupFirst, C::kInt, 4}, {kColBackupFlag, C::kInt, 1}},
                               {kColBackupDatabase, kColBackupNumber});
        // The four key columns must keep the order of the key array in store_locations():
        // database, group, device, medium. The table has no column for the file type, which shapes
        // both store_locations() and load_locations().
        dictionary_->add_table(1, kSysPartitionsTable,
                               {{kColBackupDatabase, C::kInt, 4}, {kColPartitionGroup, C::kInt, 4},
                                {kColPartitionDevice, C::kInt, 4}, {kColPartitionMedium, C::kInt, 4}},
                               {kColBackupDatabase, kColPartitionGroup, kColPartitionDevice, kColPartitionMedium});
        dictionary_->add_table(1, kSysLogsTable,
                               {{kColRestartId, C::kInt, 4}, {kColLogNumber, C::kInt, 4}, {kColActivated, C::kTime, 8},
                                {kColFileName, C::kText, 35}, {kColState, C::kText, 31}, {kColDevice, C::kInt, 4},
                                {kColMedium, C::kInt, 4}, {kColArchiveMode, C::kInt, 1}, {kColArchived, C::kTime, 8},
                                {kColArchiveDevice, C::kInt, 4}, {kColArchiveMedium, C::kInt, 4}},
                               {kColRestartId, kColLogNumber});
        // Both the Master and sales have a SysTables of their own. Its key column is again
        // kColDatabaseId, but the rows below put table numbers into it, such as 100 or 21.
        for (int32_t db : {1, 7}) {
            dictionary_->add_table(db, kSysTablesTable,
                                   {{kColDatabaseId, C::kInt, 4}, {kColTableFile, C::kText, 8},
                                    {kColTableNotRestored, C::kInt, 1}, {kColTableRebuildIndex, C::kInt, 1}},
                                   {kColDatabaseId});
        }
        auto& databases = dictionary_->table(1, kSysDatabasesTable).rows;
        databases.push_back(row({{kColDatabaseId, 1}}, {{kColDatabaseName, "Master"}, {kColDatabasePath, "Master"}}));
        databases.push_back(row({{kColDatabaseId, 7}, {kColLastBackup, 0}},
                                {{kColDatabaseName, "sales"}, {kColDatabasePath, "sales"}}));
        auto& tables = dictionary_->table(7, kSysTablesTable).rows;
        // Gives t1 number 100, t2 number 200 and t3 number 300, the last equal to
        // BlobTable::kNumber.
        for (int i = 1; i <= 3; ++i) {
            tables.push_back(row({{kColDatabaseId, 100 * i}}, {{kColTableFile, "t" + std::to_string(i)}}));
        }
        dictionary_->table(1, kSysTablesTable).rows.push_back(row({{kColDatabaseId, 21}}, {{kColTableFile, "m1"}}));
    }
    static FakeDictionary::Row row(std::vector<std::pair<int, int64_t>> numbers,
                                   std::vector<std::pair<int, std::string>> texts = {}) {
        // Only the columns passed in get an entry. Any other column is absent from the row rather
        // than null, so at() on it throws; number_of() and table_row() check with count() first.
        FakeDictionary::Row r;
        for (auto& [column, value] : numbers) {
            r[column].null = false;
            r[column].number = value;
        }
        for (auto& [column, value] : texts) {
            r[column].null = false;
            r[column].text = value;
        }
        return r;
    }
    // A reference to the live rows, not a copy: a change through it is seen by the code under
    // test, and reset_master() makes it dangle.
    std::vector<FakeDictionary::Row>& rows_of(int32_t db, int table) { return dictionary_->table(db, table).rows; }
    // The pointer leads into the table's row vector, so it holds only until rows are added or
    // removed; look the row up again after a backup, a restore or a restart. Null means there is
    // no such backup.
    const FakeDictionary::Row* backup_row(int32_t db, int32_t number) {
        for (const auto& r : rows_of(1, kSysBackupsTable)) {
            if (r.at(kColBackupDatabase).number == db && r.at(kColBackupNumber).number == number) return &r;
        }
        return nullptr;
    }
    const FakeDictionary::Row* table_row(int32_t db, const std::string& file) {
        for (const auto& r : rows_of(db, kSysTablesTable)) {
            if (r.count(kColTableFile) && r.at(kColTableFile).text == file) return &r;
        }
        return nullptr;
    }
    int64_t number_of(const FakeDictionary::Row* r, int column) {
        // A missing row, an absent column and a null column all read as 0, the same as a stored 0.
        // The tests run left to right, so the row is not touched when the pointer is null. A check
        // for 0 therefore does not prove that the row exists.
        return r == nullptr || !r->count(column) || r->at(column).null ? 0 : r->at(column).number;
    }

    // ---- The data server's side ---------------------------------------------------
    static int& declared() {
        // Calls of declare() since register_admin(); it feeds the device numbers, so resetting it
        // alone could make numbers repeat.
        static int value = 0;
        return value;
    }
    static std::vector<int32_t>& dropped_devices() {
        // Devices unmounted by undeclare_locations, in order. Tests can read it, and its size also
        // goes into the numbers declare() gives out.
        static std::vector<int32_t> value;
        return value;
    }
    // The online logs the data server was asked to locate, by log number.
    static std::vector<int32_t>& located_logs() {
        static std::vector<int32_t> value;
        return value;
    }
    static std::string& root() {
        static std::string value;
        return value;
    }
    void register_admin() {
        // These statics still hold the previous test's values, so they are cleared before the
        // services that use them are registered.
        declared() = 0;
        dropped_devices().clear();
        root() = install_.root();
        located_logs().clear();
        ServerAdminServices admin;
        // Notes the log number, then answers as the base fixture does, so recording does not
        // change the outcome.
        admin.locate_online_log = [](int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
            located_logs().push_back(log);
            return SystemTest::locate(rid, log, fdb, position);
        };
        // A process that already has a transaction keeps it, and the call succeeds without
        // starting a second one. A new handle is stored in the process only when tm_begin()
        // succeeded.
        admin.begin_server_trans = [](ServerProcess* process) -> ResultCode {
            if (handle_slot(FakeServerProcesses::transaction(process)) != kNoTransactionSlot) return kOk;
            TransactionHandle t = kNoTransaction;
            const ResultCode code = tm_begin(&t, nullptr, 0, 3600);
            if (code == 0) set_server_process_field(process, kSpTransaction, t);
            return code;
        };
        admin.end_server_trans = [](ServerProcess* process, ResultCode code) -> ResultCode {
            const TransactionHandle t = FakeServerProcesses::transaction(process);
            // The handle is taken out of the process before the transaction ends, so the process
            // does not go on holding a finished one and the next begin_server_trans starts afresh.
            set_server_process_field(process, kSpTransaction, kNoTransaction);
            if (handle_slot(t) == kNoTransactionSlot) return code;
            // A failure passed in rolls back and is returned unchanged, so the first error is the
            // one reported. With 0 the result is that of the commit, which can still fail.
            if (code != 0) {
                tm_rollback(t);
                return code;
            }
            return tm_commit(t);
        };
        admin.locate_offline_log = [](const LogHistoryEntry* e, FileDescriptorBlock* fdb) {
            return tmp_use_offline_log(e, fdb);
        };
        admin.declare_names = [](int32_t db, const char* name, const char* path) -> ResultCode {
            // The folder is stored only after the name was accepted; otherwise the name's error is
            // returned.
            ResultCode code = dsdb_store_id_name(kNameDatabase, db, 0, name);
            return code == 0 ? dsdb_store_id_name(kNameDatabaseFolder, db, 0, path) : code;
        };
        admin.declare_locations = &declare;
        // Removes the locations of all three file types, then unmounts the devices that declare()
        // created. An entry of 0 means that type used the shared data device 3, which must stay
        // mounted for the database itself. A null array drops the locations only.
        admin.undeclare_locations = [](int32_t db, int32_t group, int purpose, const int32_t* devices) -> ResultCode {
            for (int type = kFileData; type <= kFileBlob; ++type) drop_locations(db, group, purpose, type);
            for (int i = 0; devices != nullptr && i < 3; ++i) {
                if (devices[i] == 0) continue;
                dropped_devices().push_back(devices[i]);
                unmount_device(devices[i]);
            }
            return kOk;
        };
        admin.store_db_locations = &store_locations;
        admin.load_db_locations = &load_locations;
        admin_scope_.reset();
        admin_scope_.emplace(admin);
    }
    // A new device for each given folder, else the data device 3.
    static ResultCode declare(int32_t db, int32_t group, int purpose, const char* data, const char* index,
                              const char* blob, int32_t* devices, int32_t) {
        ++declared();
        // Both this array and `devices` are indexed by file type, so the types must run from 0 to
        // 2 in the order data, index, blob.
        const char* folders[3] = {data, index, blob};
        for (int type = kFileData; type <= kFileBlob; ++type) {
            int32_t device = 3;
            devices[type] = 0;
            if (folders[type] != nullptr) {
                // Gives each mounted folder a number not used before in the test. The first call
                // yields 23, 24 and 25 for data, index and blob, the second 26, 27 and 28, or 29,
                // 30 and 31 if three devices were dropped in between. Both counters only grow
                // until register_admin(), so a later call starts at least 3 higher.
                device = 20 + static_cast<int32_t>(dropped_devices().size()) + declared() * 3 + type;
                ResultCode code = 0;
                DeviceDescriptor* d = alloc_dev_desc_blk(folders[type], kDeviceFileSystem, 4, 0, 0, 0, "",
                                                         folders[type], &code);
                if (code == 0) code = mount_device(device, d);
                if (code != 0) return code;
                devices[type] = device;
            }
            // Without a folder this adds device 3 as the location while devices[type] stays 0,
            // which keeps undeclare_locations from unmounting it.
            const ResultCode code = add_location(db, group, purpose, type, device, 0, kAllocAutomatic);
            if (code != 0) return code;
        }
        return kOk;
    }
    // SysPartitions rows of the locations, in the current process's transaction.
    static ResultCode store_locations(int32_t db, int32_t group, int purpose) {
        ResultCode code = kOk;
        // Opened once for all types, in the transaction of the current process, so the rows are
        // undone with that transaction.
        RowContext* row = init_table(1, kSysPartitionsTable, kRowExclusive, &code);
        for (int type = kFileData; code == 0 && type <= kFileBlob; ++type) {
            DeviceList* list = list_devices(db, group, purpose, type, &code);
            for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
                const int32_t key[4] = {db, group, device_list_items(list)[i].device, device_list_items(list)[i].medium};
                ResultCode found = kOk;
                // The key has no file type, so types sharing a device share one row. Backup 1 of
                // database 7 without folders has device 3 for all three types: the data round adds
                // (7, 1, 3, 0) and the other two find it. Without this check they would insert a
                // duplicate key.
                if (find_row(row, 0, key, &found)) continue;
                // The row context is reused from round to round, so the previous row's values are
                // cleared before the new ones are set.
                clear_row(row);
                set_int_col(row, kColBackupDatabase, db);
                set_int_col(row, kColPartitionGroup, group);
                set_int_col(row, kColPartitionDevice, key[2]);
                set_int_col(row, kColPartitionMedium, key[3]);
                code = new_row(row);
            }
            sql_free(list);
        }
        exit_table(row);
        return code;
    }
    // The number of pairs is in the upper 16 bits of the first argument: 0x20000 means two pairs.
    // `highest` becomes the largest group for which a row was found, or 0 when there was none.
    static ResultCode load_locations(int32_t count_shifted, const int32_t* pairs, int32_t* highest) {
        *highest = 0;
        for (int32_t p = 0; p < (count_shifted >> 16); ++p) {
            // The pairs lie flat in the array, database first: pair 1 is pairs[2] and pairs[3].
            const int32_t db = pairs[2 * p];
            const int32_t group = pairs[2 * p + 1];
            // Old locations go first, so loading the same pair twice does not list its devices
            // twice.
            for (int type = kFileData; type <= kFileBlob; ++type) drop_locations(db, group, kCurrentBackup, type);
            ResultCode code = kOk;
            // The scan runs through the table once, so each pair opens its own and skips the rows
            // of other databases and groups.
            RowContext* row = init_table(1, kSysPartitionsTable, kRowShared, &code);
            while (code == 0 && next_row(row, &code)) {
                if (get_int_col(row, kColBackupDatabase, &code) != db || get_int_col(row, kColPartitionGroup, &code) != group) {
                    continue;
                }
                const int32_t device = get_int_col(row, kColPartitionDevice, &code);
                const int32_t medium = get_int_col(row, kColPartitionMedium, &code);
                // The row does not tell which type the device was for, so the device is added for
                // all three. A backup made into three folders on devices 23, 24 and 25 thus comes
                // back with three devices for each type, nine locations in all, and a file has to
                // be looked for on each of them.
                for (int type = kFileData; type <= kFileBlob; ++type) {
                    add_location(db, group, kCurrentBackup, type, device, medium, kAllocAutomatic);
                }
                *highest = std::max(*highest, group);
            }
            exit_table(row);
            if (code != 0) return code;
        }
        return kOk;
    }

    // ---- The table with blob columns ------------------------------------------------
    static ObjectDescription* description() { return reinterpret_cast<ObjectDescription*>(&BlobTable::rows()); }
    // Without a row size the services give none (a partly filled record).
    void register_tables(bool with_row_size = true) {
        FakeDictionary::ObjectServices objects;
        // Knows just the one object number, 1228801. For any other the description is null and the
        // call fails with kUnknownDatabaseObject. The holder stays null, since there is nothing to
        // release.
        objects.describe = [](int32_t, uint32_t object, void** holder, ObjectDescription** d) -> ResultCode {
            *holder = nullptr;
            *d = object == uint32_t{BlobTable::kNumber} * 4096 + 1 ? description() : nullptr;
            return *d != nullptr ? kOk : kUnknownDatabaseObject;
        };
        objects.open = [](OpenTable** t, int32_t, int32_t, int) -> ResultCode {
            ++BlobTable::opens();
            *t = reinterpret_cast<OpenTable*>(&BlobTable::rows());
            return kOk;
        };
        objects.close = [](int32_t, int32_t) { --BlobTable::opens(); };
        FakeDictionary::object_services() = objects;
        TableServices s;
        // The description is recognised by its address alone; it is really the row vector and must
        // not be read as an ObjectDescription.
        s.table_has_blobs = [](const ObjectDescription* d) { return d == description() ? 1 : 0; };
        // A row is 8 bytes to the caller, but the scan fills only the first 4, the blob id.
        if (with_row_size) s.calc_record_size = [](const ObjectDescription*) { return int32_t{8}; };
        s.SeqFirst = [](OpenTable*, IsamScan** scan, uint8_t* row) {
            *scan = reinterpret_cast<IsamScan*>(new size_t(0));
            // The scan position is allocated even for an empty table, so SeqClose is due after a
            // SeqFirst that returned 0 as well.
            if (BlobTable::rows().empty()) return 0;
            std::memcpy(row, &BlobTable::rows()[0], 4);
            return 1;
        };
        s.SeqNext = [](IsamScan* scan, uint8_t* row) {
            size_t* at = reinterpret_cast<size_t*>(scan);
            // SeqFirst delivered row 0 and left the position there, so the step comes before the
            // check. With three rows SeqNext gives rows 1 and 2 and then returns 0.
            if (++*at >= BlobTable::rows().size()) return 0;
            std::memcpy(row, &BlobTable::rows()[*at], 4);
            return 1;
        };
        s.SeqClose = [](IsamScan* scan) {
            // The cast back to size_t has to match the type allocated in SeqFirst.
            delete reinterpret_cast<size_t*>(scan);
            return 1;
        };
        s.SeqErr = []() -> ResultCode { return kOk; };
        s.do_to_blobs_in_row = [](ServerProcess*, const ObjectDescription*, const void* row, BlobRowFn fn, void* data,
                                  int32_t db) -> ResultCode {
            uint32_t id = 0;
            std::memcpy(&id, row, 4);
            // Id 0 stands for a null column: the row has no blob, and the callback is not called.
            if (id == 0) return kOk;
            uint8_t reference[kBlobReferenceSize] = {};
            store_be16(reference, 62);
            store_be16(reference + 2, 2);
            store_be32(reference + 12, static_cast<uint32_t>(db));
            // The id is stored big-endian at the offset from which open_blob reads it; the two
            // must change together. The callback's result becomes the result of the row, so its
            // failure reaches the caller.
            store_be32(reference + kBlobReferenceId, id);
            return fn(data, reference, db);
        };
        s.open_blob = [](SystemFile* file, const uint8_t* reference, int32_t db) -> ResultCode {
            *file = SystemFile{};
            // The database comes from the argument, not from the reference, and the storage is the
            // current one: this opens the database's own blob file, not a backup's copy.
            set_fdb(&file->fdb, nullptr, db, 0, kCurrentStorage, kFileBlob);
            set_blob_name(&file->fdb, 0, load_be32(reference + kBlobReferenceId));
            return open_system_file(file);
        };
        s.write_header = [](SystemFile*) -> ResultCode { return kOk; };
        s.enum_blobs = &walk_blobs;
        s.enum_next_blob = [](BlobEnumeration* state, int32_t* device, int32_t* medium, char* path, size_t size,
                              ResultCode* error) {
            *error = kOk;
            auto* walk = reinterpret_cast<FakeBlobWalk*>(state);
            // The end of the walk is a return of 0 with the error at kOk, which the caller can
            // tell from a failure.
            if (walk->next >= walk->entries.size()) return 0;
            const FakeBlobWalk::Entry& e = walk->entries[walk->next++];
            *device = e.device;
            *medium = e.medium;
            std::snprintf(path, size, "%s", e.path.c_str());
            return 1;
        };
        s.enum_blobs_free = [](BlobEnumeration* state) { delete reinterpret_cast<FakeBlobWalk*>(state); };
        tables_scope_.reset();  // a record registered anew: what it leaves out is at its default
        tables_scope_.emplace(s);
    }
    // Every file under "<folder>/SysBlobs/" of the location's devices.
    static ResultCode walk_blobs(BlobEnumeration** state, int purpose, int32_t db, int32_t group, int type) {
        // Handed to the caller before anything can fail, so that enum_blobs_free can release it
        // after an error return too.
        auto* walk = new FakeBlobWalk;
        *state = reinterpret_cast<BlobEnumeration*>(walk);
        char folder[kMaxPath] = {};
        const int kind = purpose == kCurrentBackup ? kNameBackup : kNameDatabaseFolder;
        // A backup's folder name is stored under its group, the backup number; a database's folder
        // name is stored under 0.
        ResultCode code = dsdb_get_name(kind, db, purpose == kCurrentBackup ? group : 0, folder, sizeof(folder));
        if (code != 0) return code;
        DeviceList* list = list_devices(db, group, purpose, type, &code);
        for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
            const DeviceListItem& item = device_list_items(list)[i];
            const std::string base = device_path(item.device) + folder + "/SysBlobs";
            // The folder may not exist when no blob was ever written, and the directory iterator
            // throws on a missing path. The order in which it lists files is unspecified, so tests
            // must not rely on it.
            if (!std::filesystem::exists(base)) continue;
            for (const auto& f : std::filesystem::recursive_directory_iterator(base)) {
                // The recursive walk also yields the subfolders, such as blob00, which are not
                // blobs.
                if (!f.is_regular_file()) continue;
                // Cuts the device's path off the front, leaving for example
                // "sales/SysBlobs/blob00/00000005.bin".
                walk->entries.push_back({item.device, item.medium, f.path().string().substr(device_path(item.device).size())});
            }
        }
        sql_free(list);
        return code;
    }
    static std::string device_path(int32_t device) {
        const DeviceDescriptor* d = describe_device(device);
        // The qualified name is needed because this member hides the function in qx. An unknown
        // device gives an empty path.
        std::string path = d != nullptr ? std::string(qx::device_path(d)) : std::string();
        // Callers append a folder directly and walk_blobs() cuts by this length, so the path must
        // end in exactly the slash that separates the two.
        if (!path.empty() && path.back() != '/') path += "/";
        return path;
    }

  public:
    // ---- Work as the data server's programs do it ----------------------------------------
    // Runs background processes, flushing the log between turns, until none is left.
    static void drive(int limit = 2000) {
        // The limit keeps a process that never finishes from hanging the test; processes can then
        // still be alive on return.
        for (int round = 0; round < limit && FakeProcesses::alive() > 0; ++round) {
            // Flushing and servicing happen only when no process could run, since the remaining
            // ones may be waiting for the log or for the transaction system. If that wakes none of
            // them, the other service call gets its turn before the next round.
            if (FakeProcesses::run(1000) == 0) {
                group_flush();
                tm_service(1);
                if (FakeProcesses::run(1) == 0 && FakeProcesses::alive() > 0) {
                    tm_service(0);
                }
            }
        }
    }
    // Backs one set up in the running backup under an S lock; the 35106 result.
    ResultCode backup_set(TransactionHandle t, int32_t db, int32_t number, const char* file, int32_t table = 0,
                          int32_t flags = 0, bool lock = true) {
        const uint32_t set = set_of(file, db);
        if (lock) {
            // Both 0 and 1 count as granted; any other value is returned as the failure, and no
            // process is started. Pass lock = false to see what happens without the lock.
            const Result32 granted = sql_lock_set(t, set, SetLockMode::SharedLock, nullptr, nullptr);
            if (granted != 0 && granted != 1) return static_cast<ResultCode>(granted);
        }
        ResultCode code = kOk;
        const int32_t id = start_backup_set(process_, db, number, table, set, flags, &code);
        // An id of 0 means the process was never started and `code` says why. Otherwise the
        // outcome is the process's own result, known only after drive() has run it.
        if (id == 0) return code;
        drive();
        return static_cast<ResultCode>(FakeProcesses::result_of(id));
    }
    // A whole backup of the files (BACKUP DATABASE); its number, or the failure.
    ResultCode backup(int32_t db, const std::vector<std::string>& files, int32_t* number, int32_t flags = 0,
                      const char* folder = nullptr, bool commit = true) {
        const TransactionHandle t = begin();
        int32_t id = 0;
        // The one folder given serves data, index and blob files alike; null leaves the choice to
        // the default. Any database other than 1 is taken as sales.
        ResultCode code = bup_begin(db == 1 ? "Master" : "sales", &id, number, t, kCreator, folder, folder, folder, 1);
        for (size_t i = 0; code == 0 && i < files.size(); ++i) {
            // A file name starting with "t3" is backed up with the blob table's number, any other
            // with 0, which names no table.
            const int32_t table = files[i].rfind("t3", 0) == 0 ? BlobTable::kNumber : 0;
            code = backup_set(t, db, *number, files[i].c_str(), table, flags);
        }
        // The backup is completed inside the transaction, and only then is the transaction
        // committed, so its Master rows become permanent together.
        if (code == 0) code = bup_commit(db, *number);
        if (code == 0 && commit) code = tm_commit(t);
        // With commit = false everything runs through bup_commit() and is then undone, yet the
        // function returns 0. A failed tm_commit() also ends in the rollback.
        if (code != 0 || !commit) tm_rollback(t);
        // Lets processes that are still alive after the end of the transaction finish before the
        // test looks at files and rows.
        drive();
        return code;
    }
    // A restore in a transaction of its own (RESTORE DATABASE); 0 or the failure.
    ResultCode restore(int32_t db, int32_t* number, int32_t option = 1, QuitRule quit = QuitRule{}) {
        const TransactionHandle t = begin();
        ResultCode code = kOk;
        // `quit` is this function's own copy, passed by address. It stays valid because drive()
        // runs the restore before the function returns.
        const int32_t id = start_restore_db(t, db, number, option, &quit, &code);
        if (id == 0) {
            tm_rollback(t);
            return code;
        }
        drive();
        code = static_cast<ResultCode>(FakeProcesses::result_of(id));
        if (code != 0) {
            tm_rollback(t);
            return code;
        }
        // The restore counts only once this commit succeeds, so its failure is returned as the
        // restore's.
        return tm_commit(t);
    }
    // A committed change of the set.
    static void commit_text(uint32_t set, uint32_t address, const char* text) {
        const TransactionHandle t = begin();
        write_text(t, set, address, text);
        ASSERT_EQ(tm_commit(t), 0);
        // Forces the log out, so the change survives a kill right after this call. The ASSERT
        // above returns from this function only; the calling test goes on.
        group_flush();
    }
    std::string file_bytes(const std::string& relative) { return install_.read_file(relative); }
    bool exists(const std::string& relative) { return std::filesystem::exists(install_.path(relative)); }
    // The blob file of the database (or of a backup folder) for the id.
    std::string blob_path(const std::string& folder, uint32_t id) {
        char name[32];
        // The subfolder is the top byte of the id: 0x01000002 becomes blob01/01000002.bin and 5
        // becomes blob00/00000005.bin. The text takes 28 characters and its terminator, which fits
        // the 32-byte buffer.
        std::snprintf(name, sizeof(name), "SysBlobs/blob%02x/%08x.bin", id >> 24, id);
        return "data/" + folder + "/" + name;
    }
    // Writes the file only. For a backup to meet the blob in a row, the test must also add its id
    // to BlobTable::rows().
    void write_blob(uint32_t id, const std::string& bytes) {
        const std::string path = install_.path(blob_path("sales", id));
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        install_.write_file(blob_path("sales", id), bytes);
    }
    void start_log() { ASSERT_EQ(reset_logging(install_.path("protocol.log").c_str(), kLogDebug), 1); }
    std::string log_text() { return install_.read_file("protocol.log"); }

  protected:
    std::unique_ptr<FakeServerProcesses> servers_;
    std::unique_ptr<FakeDictionary> dictionary_;
    // Optional, so that a registration can be ended before its fixture is, and made again within a
    // test.
    std::optional<ScopedServerAdmin> admin_scope_;
    std::optional<ScopedTableServices> tables_scope_;
    // Not freed here; SetUp() takes a new one for each test, and backup_set() starts its processes
    // on behalf of it.
    ServerProcess* process_ = nullptr;
};

}  // namespace qx::test
