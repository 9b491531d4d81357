// Process 35107: once a REPLACE backup's transaction has committed, the older backups
// of the database with partitions on its (device, medium) pairs leave SysPartitions
// and SysBackups in a transaction of the process, and once that commit is on disk
// their folders are deleted file by file (invariant 4 of backup.h).
//
// States: wait for the backup's transaction -> begin, check its row -> lock the two
// tables -> delete the rows, commit -> wait until durable -> delete the files -> end.
#include <cstring>

#include "common/base/crash_point.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "trans/backup/backup_files.h"
#include "trans/backup/backup_internal.h"
#include "trans/devices/device_manager.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/locks/lock_modes.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

constexpr int kEndProcess = -1;
constexpr uint32_t kDeleteAbortMs = 3600u * 1000u;
constexpr int kMaxOldBackups = 64;
constexpr int kMaxOldPairs = 8;

enum DeleteState : int32_t {
    kAwaitBackup = 0,
    kBegin = 1,
    kLock = 2,
    kDeleteRows = 3,
    kAwaitDurable = 4,
    kDeleteFiles = 5,
};

struct OldBackup {
    int32_t number;
    char name[kBackupNameSize];
    int32_t pair_count;
    DevicePair pairs[kMaxOldPairs];
};

struct DeleteData {
    int32_t database;
    int32_t number;
    TransactionHandle backup;   // the new backup's transaction
    TransactionHandle handle;   // this process's own
    int32_t state;
    int32_t locked;             // sets locked so far
    int32_t durable;            // the commit is on disk
    int32_t pair_count;
    DevicePair* pairs;          // the new backup's (device, medium) pairs
    int32_t old_count;
    OldBackup old[kMaxOldBackups];
};

// The files of the two tables, locked in this order.
constexpr const char* kLockedFiles[] = {"SysBacku.dat", "SysBacku.ind", "SysParti.dat", "SysParti.ind"};

DeleteData* data_of(void* block) {
    return process_block_data<DeleteData>(block);
}

int fail(void* block, ResultCode code) {
    if (process_block_result(block) == 0) process_block_result(block) = code != 0 ? code : kInternalError;
    return kEndProcess;
}

// The transaction's signal and the durable wait's callback: the process id as data.
void tm_done(void* data, ResultCode result) {
    const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
    void* block = live_process(id);
    if (block == nullptr) return;
    if (result == 0) {
        if (data_of(block)->state == kAwaitDurable) data_of(block)->durable = 1;
        wake_process(id);
        return;
    }
    process_block_result(block) = result;
    kill_process(id);
}

void* id_data(void* block) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(process_block_id(block)));
}

bool listed(const DeleteData* d, int32_t device, int32_t medium) {
    for (int32_t i = 0; i < d->pair_count; ++i) {
        if (same_place(d->pairs[i].device, d->pairs[i].medium, device, medium)) return true;
    }
    return false;
}

OldBackup* old_of(DeleteData* d, int32_t number) {
    for (int32_t i = 0; i < d->old_count; ++i) {
        if (d->old[i].number == number) return &d->old[i];
    }
    return nullptr;
}

// Locks one table file exclusively (lock_file); 0 granted, kWaitAndRetry queued.
ResultCode lock_file(void* block, const char* name, int type) {
    DeleteData* d = data_of(block);
    FileDescriptorBlock fdb{};
    set_fdb(&fdb, name, kMasterDatabase, 0, kCurrentStorage, type);
    uint32_t set_id = 0;
    ResultCode code = rm_open(&fdb, &set_id);
    if (code != 0) return code;
    const Result32 got = sql_lock_set(d->handle, set_id, SetLockMode::ExclusiveLock, id_data(block), &tm_done);
    rm_close(set_id);
    if (got == 0 || got == 1) return kOk;
    return static_cast<ResultCode>(got);
}

// One pass over SysPartitions: with add, the numbers of the older backups with a
// partition on a listed pair; then the pairs of every partition of those.
ResultCode scan_partitions(DeleteData* d, bool add) {
    ResultCode code = kOk;
    RowContext* row = init_table(kMasterDatabase, kSysPartitionsTable, kRowExclusive, &code);
    if (row == nullptr) return code != 0 ? code : kServerNoMemory;
    while (code == 0 && row->table != nullptr && next_row(row, &code)) {
        const int32_t db = get_int_col(row, kColBackupDatabase, &code);
        const int32_t number = code == 0 ? get_int_col(row, kColPartitionGroup, &code) : 0;
        const int32_t device = code == 0 ? get_int_col(row, kColPartitionDevice, &code) : 0;
        const int32_t medium = code == 0 ? get_int_col(row, kColPartitionMedium, &code) : 0;
        if (code != 0 || db != d->database || number == 0 || number == d->number) continue;
        OldBackup* old = old_of(d, number);
        if (add) {
            if (old == nullptr && listed(d, device, medium) && d->old_count < kMaxOldBackups) {
                old = &d->old[d->old_count++];
                *old = OldBackup{};
                old->number = number;
            }
        } else if (old != nullptr && old->pair_count < kMaxOldPairs) {
            old->pairs[old->pair_count++] = DevicePair{device, medium};
        }
    }
    exit_table(row);
    return code;
}

// The older backups on the pairs, their partitions' pairs and their names.
ResultCode collect(DeleteData* d) {
    ResultCode code = scan_partitions(d, true);
    if (code == 0) code = scan_partitions(d, false);
    for (int32_t i = 0; code == 0 && i < d->old_count; ++i) {
        int32_t number = d->old[i].number;
        BackupDescription description{};
        code = find_backup(d->database, &number, &description);
        if (code == 0) std::memcpy(d->old[i].name, description.name, sizeof(description.name));
        if (code == kBackupNotFound) code = kOk;  // partitions without a row: rows only
    }
    return code;
}

// Deletes the rows of the pairs (database, number) of the older backups.
ResultCode delete_rows(DeleteData* d, int table, int number_column) {
    ResultCode code = kOk;
    RowContext* row = init_table(kMasterDatabase, table, kRowExclusive, &code);
    if (row == nullptr) return code != 0 ? code : kServerNoMemory;
    while (code == 0 && row->table != nullptr && next_row(row, &code)) {
        const int32_t db = get_int_col(row, kColBackupDatabase, &code);
        const int32_t number = code == 0 ? get_int_col(row, number_column, &code) : 0;
        if (code != 0 || db != d->database || old_of(d, number) == nullptr) continue;
        code = lock_row(row);
        if (code == 0) code = delete_row(row);
    }
    exit_table(row);
    return code;
}

ResultCode delete_old_rows(DeleteData* d) {
    RowScope scope{};
    ResultCode code = enter_rows(&scope, d->handle);
    if (code == 0) code = collect(d);
    if (code == 0) code = delete_rows(d, kSysPartitionsTable, kColPartitionGroup);
    if (code == 0) code = delete_rows(d, kSysBackupsTable, kColBackupNumber);
    leave_rows(&scope);
    return code;
}

// Whether the new backup's row is present, read in this process's transaction.
ResultCode backup_committed(DeleteData* d, bool* present) {
    RowScope scope{};
    ResultCode code = enter_rows(&scope, d->handle);
    int32_t number = d->number;
    BackupDescription description{};
    if (code == 0) code = find_backup(d->database, &number, &description);
    leave_rows(&scope);
    *present = code == 0;
    return code == kBackupNotFound || code == kNoDatabaseBackup ? kOk : code;
}

int delete_step(void* block, void*) {
    DeleteData* d = data_of(block);
    ResultCode code = kOk;
    switch (d->state) {
        case kAwaitBackup:
            if (tm_check(d->backup) == 0) return 0;  // still running: its commit decides
            d->state = kBegin;
            return 0;
        case kBegin: {
            code = tm_begin(&d->handle, id_data(block), -1, static_cast<int32_t>(kDeleteAbortMs / 1000));
            if (code != 0) return fail(block, code);
            tm_set_user_signal(d->handle, id_data(block), &tm_done);
            bool present = false;
            code = backup_committed(d, &present);
            if (code != 0) return fail(block, code);
            if (!present) return kEndProcess;  // aborted: the older backups stay
            QX_CRASH_POINT("bup.after_commit");
            d->state = kLock;
            return 0;
        }
        case kLock:
            while (d->locked < 4) {
                code = lock_file(block, kLockedFiles[d->locked], d->locked % 2 == 0 ? kFileData : kFileIndex);
                if (code == kWaitAndRetry) {
                    ++d->locked;  // granted when the signal wakes the process
                    sleep_process();
                    return 0;
                }
                if (code != 0) return fail(block, code);
                ++d->locked;
            }
            d->state = kDeleteRows;
            return 0;
        case kDeleteRows: {
            code = delete_old_rows(d);
            if (code != 0) return fail(block, code);
            const TransactionHandle own = d->handle;
            d->handle = kNoTransaction;
            d->state = kAwaitDurable;
            code = tm_commit(own);
            if (code != 0) return fail(block, code);
            code = tm_wait_durable(tm_last_commit_lsn, id_data(block), &tm_done);
            if (code == 0) {
                d->durable = 1;
            } else if (code == kWaitAndRetry) {
                sleep_process();
            } else {
                return fail(block, code);
            }
            return 0;
        }
        case kAwaitDurable:
            if (d->durable) d->state = kDeleteFiles;
            return 0;
        case kDeleteFiles:
            for (int32_t i = 0; i < d->old_count; ++i) {
                const OldBackup& old = d->old[i];
                if (old.name[0] == '\0') continue;
                for (int32_t p = 0; p < old.pair_count; ++p) {
                    code = delete_backup_folder(old.pairs[p].device, old.pairs[p].medium, old.name);
                    if (code != 0) return fail(block, code);
                }
            }
            return kEndProcess;
        default:
            return kEndProcess;
    }
}

int setup_delete(void* block, int32_t*) {
    ResultCode error = kOk;
    if (add_task(0, &delete_step, &error) == nullptr) fail(block, error != 0 ? error : kTransNoMemory);
    return 0;
}

int quit_delete(void* block, int32_t*) {
    DeleteData* d = data_of(block);
    const ResultCode result = process_block_result(block);
    if (d->handle != kNoTransaction) tm_rollback(d->handle);
    d->handle = kNoTransaction;
    sql_free(d->pairs);
    d->pairs = nullptr;
    if (result != 0) {
        LogFormat(kLogWarning, "Unable to delete overwritten backups from Master database (%d)\n",
                  static_cast<int>(result));
    }
    return 0;
}

}  // namespace

ResultCode start_delete_backups(int32_t database, int32_t backup_number, TransactionHandle handle,
                                int32_t count, DevicePair* pairs) {
    ResultCode code = kOk;
    void* data = nullptr;
    void* block = create_process(kDeleteBackupsProcessKind, sizeof(DeleteData), 0, &setup_delete,
                                 &quit_delete, &data, 0, &code);
    if (block == nullptr) {
        sql_free(pairs);
        return code != 0 ? code : kTransNoMemory;
    }
    DeleteData* d = data_of(block);
    d->database = database;
    d->number = backup_number;
    d->backup = handle;
    d->handle = kNoTransaction;
    d->pair_count = count;
    d->pairs = pairs;
    const int32_t id = process_block_id(block);
    code = start_process(id);
    if (code != 0) {
        sql_free(pairs);
        d->pairs = nullptr;
        kill_process(id);
    }
    return code;
}

}  // namespace qx
