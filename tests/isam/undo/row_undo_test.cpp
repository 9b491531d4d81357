// The logical undo log performing its entries on a real ISAM table through the row
// functions the ISAM layer enters in its registration point: a user transaction
// inserts rows and deletes others, each in a system transaction as query execution
// does; its rollback deletes the inserted rows and puts the deleted rows' entries back
// into every index, its commit gives the deleted rows' space back, and after a crash
// recovery puts back exactly the entries that are missing.
#include <algorithm>
#include <map>

#include "isam/errors/isam_errors.h"
#include "isam/hooks/isam_install.h"
#include "isam/rows/row_operations.h"
#include "isam/table/table_ops.h"
#include "tests/trans/logical_fixture.h"
#include "trans/files/file_descriptor.h"
#include "trans/hooks/server_global.h"
#include "trans/log/log_holds.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/recovery/checkpoints.h"

namespace qx::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kRowLength = 16;  // int4 id (unique), int4 value (non-unique), 8 bytes

// The wide table: every kind of key the undo rebuilds.
constexpr uint16_t kWideLength = 72;
constexpr uint16_t kNoteAt = 4;    // char(48), index 1 non-unique, long key (duplicate lists)
constexpr uint16_t kAMarkAt = 52;  // null mark and int4 a, null mark and char(8) b: index 2,
constexpr uint16_t kAAt = 53;      //   compound, non-unique
constexpr uint16_t kBMarkAt = 57;  // index 3: b alone as a nullable char key, non-unique
constexpr uint16_t kBAt = 58;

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
    static inline const FileDescriptorBlock kData = fdb("rows.dat", kFileData);
    static inline const FileDescriptorBlock kIndex = fdb("rows.idx", kFileIndex);
    static Bytes row(int32_t id, int32_t value) {
        Bytes r(kRowLength, 0);
        store_value<int32_t>(&r[0], id);
        store_value<int32_t>(&r[4], value);
        return r;
    }
    static std::vector<Bytes> wide_rows(int32_t from, int32_t to) {
        std::vector<Bytes> out;
        for (int32_t id = from; id <= to; ++id) out.push_back(wide(id));
        return out;
    }
    // The table made and committed, then opened in the process's transaction.
    void make_table(ServerProcess* p, uint16_t length = kRowLength, std::vector<IndexDescription> d = {},
                    int indexes = 2) {
        if (d.empty()) {
            d = {{0, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 0}, {4, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 2}};
        }
        length_ = length;
        set_server_process_field(p, kSpTransaction, begin());
        ASSERT_EQ(IsCreat(&kData, &kIndex, 0, 0, length, length, static_cast<uint16_t>(indexes), d.data(), 0, 0, 1015), 1)
            << isam_error_state.iserr;
        ASSERT_EQ(tm_commit(user_of(p)), 0);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
        open_table(p);
    }
    void open_table(ServerProcess* p) {
        set_server_process_field(p, kSpTransaction, begin());
        ASSERT_EQ(IsOpen(&the_table(), &kData, &kIndex, 2, FakeRowTable::kDatabase), 1);
        ASSERT_EQ(tm_commit(user_of(p)), 0);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
    }
    // id (unique), a long note shared by every other row, a compound (a, b) and b alone,
    // both nullable.
    void make_wide_table(ServerProcess* p) {
        const TypeWord mark = make_type_word(kTypeWord, 0, 1);
        const TypeWord int4 = make_type_word(kTypeInt, 0, 4);
        const TypeWord char8 = make_type_word(kTypeChar, 0, 8);
        make_table(p, kWideLength,
                   {{0, 4, int4, -1, nullptr, 0},
                    {kNoteAt, 48, make_type_word(kTypeChar, 0, 48), -1, nullptr, 2},
                    {4, 0, make_type_word(kKeyCompound, 0, 14), -1, nullptr, 7},
                    {kAMarkAt, 0, mark, -1, nullptr, 4},
                    {kAAt, 1, int4, -1, nullptr, 4},
                    {kBMarkAt, 5, mark, -1, nullptr, 4},
                    {kBAt, 6, char8, -1, nullptr, 4},
                    {2, 0, make_type_word(kTypeNullChar, 0, 9), -1, nullptr, 2},
                    {kBMarkAt, 0, mark, -1, nullptr, 4},
                    {kBAt, 1, char8, -1, nullptr, 4}},
                   4);
    }
    static Bytes wide(int32_t id) {
        Bytes r(kWideLength, ' ');
        store_value<int32_t>(&r[0], id);
        const std::string note = "a note long enough for the long-key index " + std::to_string(id % 2);
        std::memcpy(&r[kNoteAt], note.data(), note.size());
        r[kAMarkAt] = id % 4 == 0 ? 1 : 0;
        store_value<int32_t>(&r[kAAt], r[kAMarkAt] != 0 ? 1 : id % 3);
        r[kBMarkAt] = id % 5 == 0 ? 1 : 0;
        const std::string b = r[kBMarkAt] != 0 ? std::string(8, '\1') : "b" + std::to_string(id % 2) + "      ";
        std::memcpy(&r[kBAt], b.data(), 8);
        return r;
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
        Bytes r(length_);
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
        Bytes r(length_);
        for (int index = 0; index < the_table()->index_count; ++index) {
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
    // Each index's ids sorted (a duplicate list keeps the order of insertion, which an
    // undo does not restore); every index holds each scanned row exactly once.
    std::vector<std::vector<int32_t>> entries(ServerProcess* p) {
        std::vector<std::vector<int32_t>> out = view(p);
        for (auto& ids : out) std::sort(ids.begin(), ids.end());
        for (size_t i = 0; i + 1 < out.size(); ++i) EXPECT_EQ(out[i], out.back()) << "index " << i;
        return out;
    }
    // The stored rows (record id -> bytes) and the data file's header counters.
    struct Stored {
        std::map<int32_t, Bytes> rows;
        uint32_t items = 0, free = 0, used = 0;
        bool operator==(const Stored&) const = default;
    };
    Stored stored(ServerProcess* p) {
        const TransactionHandle before = user_of(p);
        const TransactionHandle t = begin();
        set_server_process_field(p, kSpTransaction, t);
        Stored out;
        Bytes r(length_);
        IsamScan* scan = nullptr;
        for (int ok = SeqFirst(the_table(), &scan, r.data()); ok; ok = SeqNext(scan, r.data())) {
            out.rows[static_cast<int32_t>(scan->blocks.block)] = r;
        }
        if (scan != nullptr) SeqClose(scan);
        uint8_t header[512];
        EXPECT_EQ(rm_read(t, the_table()->data_file->set_id, 0, header, 512), 0);
        out.used = load_le32(header + 60);
        out.items = load_le32(header + 64);
        out.free = load_le32(header + 68);
        EXPECT_EQ(tm_commit(t), 0);
        set_server_process_field(p, kSpTransaction, before);
        return out;
    }
    // Rows committed in one user transaction through the logical log, as statements do.
    void commit_rows(ServerProcess* p, const std::vector<Bytes>& rows) {
        begin_user(p);
        for (const Bytes& r : rows) insert_row(p, r);
        ASSERT_EQ(LogicalLogEndTrans(p, 1), 0);
        ASSERT_EQ(tm_commit(user_of(p)), 0);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
        ASSERT_EQ(LogicalLogExecute(p), 0);
    }

    // Rows 1 to 12 of the wide table committed, then rows 3 and 6 deleted by a user
    // transaction that commits; its finish has not run.
    void commit_deletes_of_3_and_6(ServerProcess* p) {
        make_wide_table(p);
        commit_rows(p, wide_rows(1, 12));
        begin_user(p);
        delete_row(p, 3);
        delete_row(p, 6);
        ASSERT_EQ(LogicalLogEndTrans(p, 1), 0);
        ASSERT_EQ(tm_commit(user_of(p)), 0);
    }
    // Both files of the table written behind the log, as a crash may find them.
    void flush_table() {
        group_flush();
        EXPECT_EQ(rm_flush(the_table()->data_file->set_id), 0);
        EXPECT_EQ(rm_flush(the_table()->index_file->set_id), 0);
    }
    // After the crash: the warm start, the table opened, logical_recover_dbs. The
    // server process, null after a failure.
    ServerProcess* recover(uint16_t length) {
        EXPECT_EQ(restart(false), 0);
        ServerProcess* p = current_server_process();
        EXPECT_NE(p, nullptr);
        if (p == nullptr || HasFailure()) return nullptr;
        length_ = length;
        open_table(p);
        if (HasFatalFailure()) return nullptr;
        EXPECT_EQ(logical_recover_dbs(), 0);
        return HasFailure() ? nullptr : p;
    }
    // After the crash, the warm start and logical_recover_dbs: the wide table holds
    // exactly the rows (as many items, none deleted left over) and each index names them.
    void expect_recovered_rows(const std::vector<int32_t>& ids) {
        ServerProcess* p = recover(kWideLength);
        if (p == nullptr) return;
        const Stored now = stored(p);
        EXPECT_EQ(now.items, ids.size()) << "deleted items left taken";
        EXPECT_EQ(now.rows.size(), ids.size());
        for (const auto& index : entries(p)) EXPECT_EQ(index, ids);
    }

    // Rows 1 and 2 committed; then a user transaction deletes 1, inserts 3 and erases
    // and makes again the table's files as a DELETE of every row does, the table open
    // on the new files. What a reader saw of the committed rows.
    std::vector<std::vector<int32_t>> clear_after_changes(ServerProcess* p) {
        make_table(p);
        if (HasFatalFailure()) return {};
        commit_rows(p, {row(1, 10), row(2, 20)});
        const auto committed = view(p);
        EXPECT_EQ(committed[2], (std::vector<int32_t>{1, 2}));
        const TransactionHandle user = begin_user(p);
        delete_row(p, 1);
        insert_row(p, row(3, 30));
        EXPECT_EQ(IsClose(the_table()), 1);
        the_table() = nullptr;
        EXPECT_EQ(rm_restorable_delete(user, 1), 0);
        EXPECT_EQ(IsErase(&kData, &kIndex), 1) << isam_error_state.iserr;
        IndexDescription d[] = {{0, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 0},
                                {4, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 2}};
        EXPECT_EQ(IsCreat(&kData, &kIndex, 0, 0, kRowLength, kRowLength, 2, d, 0, 0, 1015), 1) << isam_error_state.iserr;
        EXPECT_EQ(rm_restorable_delete(user, 0), 0);
        EXPECT_EQ(IsOpen(&the_table(), &kData, &kIndex, 2, FakeRowTable::kDatabase), 1);
        EXPECT_EQ(the_table()->data_file->items, 0u);
        return committed;
    }

    uint16_t length_ = kRowLength;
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

// Every row deleted as a DELETE without a condition does: the table's files erased and
// made again empty in the user's transaction (restorably), the table opened again on
// the new files. The rollback brings the old files back; the undo then works through
// that handle, opened before, and must still find the row the transaction inserted
// and the committed row it deleted.
TEST_F(RowUndoTest, a_rollback_after_the_files_were_made_anew_undoes_through_the_handle_opened_on_them) {
    ServerProcess* p = first_start();
    const auto committed = clear_after_changes(p);
    if (HasFatalFailure()) return;
    ASSERT_EQ(rollback_user(p), 0);
    EXPECT_EQ(view(p), committed);
    EXPECT_EQ(logical_root_count(), 0);
}

// Rows in duplicate lists of a long key, NULLs in a compound and a nullable key: the
// undo puts every deleted row's entries back and takes every inserted row out; rows,
// record ids, data items and the space in use are those before the transaction.
TEST_F(RowUndoTest, a_rollback_over_long_compound_and_nullable_keys_leaves_the_table_as_before) {
    ServerProcess* p = first_start();
    make_wide_table(p);
    if (HasFatalFailure()) return;
    EXPECT_NE(the_table()->indexes[1].flags & kIndexLongKey, 0) << "the note index keeps duplicate lists";
    commit_rows(p, wide_rows(1, 12));
    const auto before = entries(p);
    const Stored kept = stored(p);
    ASSERT_EQ(before.back().size(), 12u);

    begin_user(p);
    for (int32_t id : {2, 3, 4, 5, 8}) delete_row(p, id);
    for (int32_t id : {20, 21, 24, 25}) insert_row(p, wide(id));
    EXPECT_EQ(entries(p).back(), (std::vector<int32_t>{1, 6, 7, 9, 10, 11, 12, 20, 21, 24, 25}));
    ASSERT_EQ(rollback_user(p), 0);
    EXPECT_EQ(entries(p), before);
    const Stored after = stored(p);
    EXPECT_EQ(after.rows, kept.rows);
    EXPECT_EQ(after.items, kept.items);
    EXPECT_EQ(after.used - after.free, kept.used - kept.free) << "the inserted rows' granules are free again";
    EXPECT_EQ(logical_root_count(), 0);
}

// The commit of row-locked deletes: the finish gives the deleted records' granules to
// the free space and counts the items down; the next inserts take exactly that space.
TEST_F(RowUndoTest, a_commit_frees_the_deleted_records_for_the_next_inserts) {
    ServerProcess* p = first_start();
    make_wide_table(p);
    if (HasFatalFailure()) return;
    commit_rows(p, wide_rows(1, 12));
    const Stored kept = stored(p);
    std::map<int32_t, int32_t> record_of;
    for (const auto& [record, bytes] : kept.rows) record_of[load_value<int32_t>(bytes.data())] = record;

    begin_user(p);
    delete_row(p, 3);
    delete_row(p, 6);
    const int holds = log_hold_count();
    ASSERT_EQ(LogicalLogEndTrans(p, 1), 0);
    // Until the finish has run the checkpoints keep the owner's records in reach.
    EXPECT_EQ(log_hold_count(), holds + 1);
    ASSERT_EQ(tm_commit(user_of(p)), 0);
    set_server_process_field(p, kSpTransaction, kNoTransaction);
    ASSERT_EQ(LogicalLogExecute(p), 0);
    EXPECT_EQ(logical_root_count(), 0);
    EXPECT_EQ(log_hold_count(), holds);
    const Stored freed = stored(p);
    EXPECT_EQ(freed.items, kept.items - 2);
    EXPECT_EQ(freed.used, kept.used);
    EXPECT_GT(freed.free, kept.free);
    EXPECT_EQ(freed.rows.size(), 10u);
    EXPECT_EQ(entries(p).back(), (std::vector<int32_t>{1, 2, 4, 5, 7, 8, 9, 10, 11, 12}));

    begin_user(p);
    std::vector<int32_t> placed = {insert_row(p, wide(30)), insert_row(p, wide(31))};
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, (std::vector<int32_t>{std::min(record_of[3], record_of[6]), std::max(record_of[3], record_of[6])}));
    ASSERT_EQ(LogicalLogEndTrans(p, 1), 0);
    ASSERT_EQ(tm_commit(user_of(p)), 0);
    set_server_process_field(p, kSpTransaction, kNoTransaction);
    ASSERT_EQ(LogicalLogExecute(p), 0);
    const Stored reused = stored(p);
    EXPECT_EQ(reused.items, kept.items);
    EXPECT_EQ(reused.used, kept.used);
    EXPECT_EQ(reused.free, kept.free);
}

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

// Recovery of an unfinished user transaction: rows whose entries a committed system
// transaction took get them back, a row whose delete never committed keeps its entries
// once (its list holds it already), the inserted row goes.
TEST_F(RowUndoTest, a_crash_recovery_puts_back_exactly_the_missing_entries) {
    ASSERT_TRUE(crashed_run([this] {
        ServerProcess* p = first_start();
        make_wide_table(p);
        commit_rows(p, wide_rows(1, 12));
        begin_user(p);
        delete_row(p, 2);
        delete_row(p, 4);
        insert_row(p, wide(40));
        // The delete of 6 up to its entry: its system transaction never commits.
        const TransactionHandle user = user_of(p);
        Bytes r(length_);
        ASSERT_EQ(IsRecLk(the_table(), row(6, 0).data(), 0, r.data()), 1);
        const int32_t block = the_table()->locked_record;
        int begun = 0;
        ASSERT_EQ(system_trans(p, &begun), 0);
        ASSERT_EQ(delete_index(the_table()), 0);
        ASSERT_EQ(LogicalLogAdd(user, FakeRowTable::kDatabase, FakeRowTable::kTableWord, block, 1), 0);
        flush_table();
    }));
    ServerProcess* p = recover(kWideLength);
    ASSERT_NE(p, nullptr);
    std::vector<int32_t> ids(12);
    for (int32_t i = 0; i < 12; ++i) ids[static_cast<size_t>(i)] = i + 1;
    const auto recovered = entries(p);
    for (const auto& index : recovered) EXPECT_EQ(index, ids);
}


// A user transaction that deleted two rows committed, the crash before its finish freed
// their records: the recovery frees them (the items counted as after a finish).
TEST_F(RowUndoTest, a_crash_before_the_finish_of_a_commit_frees_the_deleted_records_in_recovery) {
    ASSERT_TRUE(crashed_run([this] {
        ServerProcess* p = first_start();
        commit_deletes_of_3_and_6(p);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
        group_flush();
        ASSERT_EQ(rm_flush(the_table()->data_file->set_id), 0);
        ASSERT_EQ(rm_flush(the_table()->index_file->set_id), 0);
    }));
    expect_recovered_rows({1, 2, 4, 5, 7, 8, 9, 10, 11, 12});
}

// The same with more committed work and a checkpoint of every log after the commit:
// the recovery starts after the owner's records and must still free its deleted rows'
// records.
TEST_F(RowUndoTest, a_finish_cut_off_after_a_checkpoint_is_completed_in_recovery) {
    ASSERT_TRUE(crashed_run([this] {
        ServerProcess* p = first_start();
        commit_deletes_of_3_and_6(p);
        TransactionHandle later = kNoTransaction;
        ASSERT_EQ(tm_begin(&later, nullptr, 0, 0), 0);
        set_server_process_field(p, kSpTransaction, later);
        for (const Bytes& r : wide_rows(20, 25)) ASSERT_EQ(IsNew(the_table(), r.data()), 1);
        ASSERT_EQ(tm_commit(later), 0);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
        group_flush();
        ASSERT_EQ(rm_flush(the_table()->data_file->set_id), 0);
        ASSERT_EQ(rm_flush(the_table()->index_file->set_id), 0);
        for (int slot = 0; slot < kLogSlots; ++slot) {
            if (slot_in_use(slot)) {
                ASSERT_EQ(sync_checkpoint(slot, kNoBudget, nullptr), 1) << slot;
            }
        }
    }));
    expect_recovered_rows({1, 2, 4, 5, 7, 8, 9, 10, 11, 12, 20, 21, 22, 23, 24, 25});
}

// The finish ran before the crash and the next inserts took the freed records: the
// recovery, replaying the committed deletes' entries, leaves the new rows in place.
TEST_F(RowUndoTest, a_finish_that_ran_before_the_crash_is_not_repeated_over_reused_records) {
    ASSERT_TRUE(crashed_run([this] {
        ServerProcess* p = first_start();
        commit_deletes_of_3_and_6(p);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
        ASSERT_EQ(LogicalLogExecute(p), 0);
        begin_user(p);
        insert_row(p, wide(30));
        insert_row(p, wide(31));
        ASSERT_EQ(LogicalLogEndTrans(p, 1), 0);
        ASSERT_EQ(tm_commit(user_of(p)), 0);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
        ASSERT_EQ(LogicalLogExecute(p), 0);
        group_flush();
        ASSERT_EQ(rm_flush(the_table()->data_file->set_id), 0);
        ASSERT_EQ(rm_flush(the_table()->index_file->set_id), 0);
    }));
    expect_recovered_rows({1, 2, 4, 5, 7, 8, 9, 10, 11, 12, 30, 31});
}

// The same transaction cut short by a crash: the restart brings the old files back and
// the logical undo takes out the inserted row and puts the deleted row's entries back.
TEST_F(RowUndoTest, a_crash_after_the_files_were_made_anew_recovers_the_committed_rows) {
    ASSERT_TRUE(crashed_run([this] {
        ServerProcess* p = first_start();
        clear_after_changes(p);
        if (HasFatalFailure()) return;
        flush_table();
    }));
    ServerProcess* p = recover(kRowLength);
    ASSERT_NE(p, nullptr);
    const std::vector<int32_t> ids = {1, 2};
    EXPECT_EQ(view(p), (std::vector<std::vector<int32_t>>{ids, ids, ids}));
    EXPECT_EQ(stored(p).items, 2u);
}

#endif

}  // namespace
}  // namespace qx::test
