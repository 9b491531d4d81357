// The running backups: beginning one (bup_begin), taking the latest into use
// (bup_use), aborting and ending them (invariants in backup.h).
#include <cstring>
#include <initializer_list>

#include "common/log/error_registry.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "common/time/timestamp.h"
#include "trans/backup/backup_files.h"
#include "trans/backup/backup_internal.h"
#include "trans/backup/backup_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_holds.h"
#include "trans/log/log_slots.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/support/support_lists.h"

namespace qx {

// A completion record on the backup's transaction: the transaction ending before
// bup_commit or bup_abort ends the backup with -911. It lives as long as the
// transaction; ending the backup first only detaches it.
struct BackupWatch {
    CompletionRecord record;  // first: the manager hands this back
    // Null once the backup has ended, so the callback then has nothing to end and only frees the
    // watch.
    RunningBackup* backup;
};

namespace {

// Head of the singly linked list of running backups, in the order they were appended. bup_begin
// and bup_use refuse a database that already has an entry, so a database has at most one.
RunningBackup* backup_list = nullptr;

// The status argument is ignored: a commit and an abort of the transaction both end a backup that
// is still attached. The backup's pointer to the watch is cleared first, so end_backup does not
// write to the record, which is freed here in either case.
ResultCode transaction_ended(CompletionRecord* record, int) {
    auto* watch = reinterpret_cast<BackupWatch*>(record);
    if (watch->backup != nullptr) {
        watch->backup->watch = nullptr;
        end_backup(watch->backup, kTransactionAborted);
    }
    sql_free(watch);
    return kOk;
}

// Watches the backup's transaction; 0 or kTransNoMemory / the handle's code.
ResultCode watch_transaction(RunningBackup* b) {
    auto* watch = static_cast<BackupWatch*>(sql_calloc(1, sizeof(BackupWatch)));
    if (watch == nullptr) return kTransNoMemory;
    watch->record.handle = b->handle;
    watch->record.callback = &transaction_ended;
    watch->backup = b;
    // The backup learns of its watch only after registration succeeded; on failure the record is
    // freed here and b->watch stays null, which end_backup accepts.
    const ResultCode code = tm_register_completion(&watch->record);
    if (code != 0) {
        sql_free(watch);
        return code;
    }
    b->watch = watch;
    return kOk;
}

// The begin value of a backup's own begin record (restore's redo stops only at 0).
constexpr uint32_t kBackupBeginValue = 1;

// Orders by device first, then by medium: {2, 9} comes before {3, 1}, and {2, 5} before {2, 7}. It
// compares instead of subtracting, so distant values cannot overflow. add_pair uses it for both
// the search and the insertion, which must agree on the order.
int compare_pairs(const void* key, const void* entry) {
    const auto* a = static_cast<const DevicePair*>(key);
    const auto* b = static_cast<const DevicePair*>(entry);
    if (a->device != b->device) return a->device < b->device ? -1 : 1;
    return a->medium < b->medium ? -1 : (a->medium > b->medium ? 1 : 0);
}

// The database's id, last backup number and directory path from its SysDatabases row.
ResultCode read_database(const char* name, int32_t* database, int32_t* last, char* path, size_t size) {
    ResultCode code = kOk;
    RowContext* row = init_sysdatabases(kRowShared, &code);
    if (row == nullptr) return code != 0 ? code : kServerNoMemory;
    *database = 0;
    code = row->table != nullptr ? find_sysdatabase(row, name, database) : kUnknownDatabaseObject;
    if (code == 0) *last = get_int_col(row, kColLastBackup, &code);
    if (code == 0) code = get_str_col(row, kColDatabasePath, path, size);
    exit_sysdatabases(row);
    return code;
}

ResultCode check_folders(const char* data, const char* index, const char* blob) {
    for (const char* folder : {data, index, blob}) {
        // A null folder is left out of the check, so a caller may name just some of the three.
        if (folder == nullptr) continue;
        const ResultCode code = check_backup_folder(folder);
        if (code != 0) return code;
    }
    return kOk;
}

// The entry starts zeroed, so it has no watch, set process or pairs until they are set. It is not
// in the list yet: until append runs, the caller must free it itself.
RunningBackup* new_entry(int32_t database, int32_t number, TransactionHandle handle) {
    auto* b = static_cast<RunningBackup*>(sql_calloc(1, sizeof(RunningBackup)));
    if (b == nullptr) return nullptr;
    b->database = database;
    b->number = number;
    b->handle = handle;
    b->first_position = -1;
    timestamp(&b->started);
    return b;
}

void append(RunningBackup* b) {
    RunningBackup** at = &backup_list;
    while (*at != nullptr) at = &(*at)->next;
    *at = b;
}

// Walks the links rather than the entries, so removing the head needs no special case. An entry
// that is not in the list is ignored.
void unlink_entry(RunningBackup* b) {
    for (RunningBackup** at = &backup_list; *at != nullptr; at = &(*at)->next) {
        if (*at == b) {
            *at = b->next;
            return;
        }
    }
}

}  // namespace

// Number 0 matches whichever backup of the database is running; another number must match exactly.
// With backup 5 of database 7 running, (7, 0) and (7, 5) find it and (7, 4) answers
// kNoBackupRunning. The entry stays owned by the list and is gone after end_backup.
RunningBackup* use_backup(int32_t database, int32_t backup_number, ResultCode* code) {
    for (RunningBackup* b = backup_list; b != nullptr; b = b->next) {
        if (b->database == database && (backup_number == 0 || b->number == backup_number)) {
            *code = kOk;
            return b;
        }
    }
    *code = kNoBackupRunning;
    return nullptr;
}

int backup_running(int32_t database, int32_t backup_number) {
    ResultCode code = kOk;
    return use_backup(database, backup_number, &code) != nullptr ? 1 : 0;
}

// Keeps the pairs sorted and free of duplicates: a pair already present answers kOk without
// growing the array. end_backup hands the collected pairs to start_delete_backups when the backup
// succeeds.
ResultCode add_pair(RunningBackup* b, int32_t device, int32_t medium) {
    const DevicePair pair{device, medium};
    if (fli(b->pair_count, b->pairs, &pair, sizeof(pair), compare_pairs) != nullptr) return kOk;
    void* array = b->pairs;
    // The array is passed by address because growing may move it; the pointer is stored back
    // before the result is looked at, so b->pairs follows the array on failure too.
    void* added = ali(&b->pair_count, &b->pair_capacity, &array, &pair, sizeof(pair), compare_pairs);
    b->pairs = static_cast<DevicePair*>(array);
    return added != nullptr ? kOk : kTransNoMemory;
}

// Makes sure the transaction has a log slot, reports the restart id and log number found there,
// and then places the hold that end_backup releases. A transaction without a slot gets one from
// rm_begin with begin_value; one that already has a slot keeps its begin record, and begin_value
// is unused.
ResultCode hold_transaction_log(TransactionHandle handle, uint32_t begin_value,
                                int32_t* restart_id, int32_t* log_number) {
    ResultCode code = kOk;
    const TransactionSlot* t = tm_live_slot(handle, &code);
    if (t == nullptr) return code;
    if (t->log_slot == kNoLogSlot) {
        code = rm_begin(handle, begin_value, restart_id, log_number);
        if (code != 0) return code;
        // The slot is looked up again because rm_begin has changed the transaction's state, and
        // the log slot read below must be the new one.
        t = tm_live_slot(handle, &code);
        if (t == nullptr) return code;
    }
    if (!slot_in_use(t->log_slot)) return kTmDown;
    *restart_id = log_file[t->log_slot].restart_id;
    *log_number = log_file[t->log_slot].log_number;
    return log_hold_transaction(handle);
}

void* live_process(int32_t id) {
    if (id == 0) return nullptr;
    ResultCode code = kOk;
    return process_context(id, &code);
}

// Describes the backup's copy of a set: name, type, object id and description come from the set,
// while the database and number are the backup's own.
void backup_descriptor(const RunningBackup* b, const FileDescriptorBlock* set, FileDescriptorBlock* fdb) {
    set_fdb(fdb, set->name, b->database, b->number, kCurrentBackup, set->type);
    fdb->object_id = set->object_id;
    std::memcpy(fdb->description, set->description, sizeof(fdb->description));
}

// Checks everything that needs no undoing first, then declares the locations and the name, and
// only then touches files. Up to append a failure is undone by hand; after it, end_backup does the
// undoing. The number reaches the caller only on full success, while *database may be set even
// when a later step fails.
ResultCode bup_begin(const char* database_name, int32_t* database, int32_t* backup_number,
                     TransactionHandle handle, int32_t creator, const char* data_folder,
                     const char* index_folder, const char* blob_folder, int32_t flag) {
    *database = 0;
    *backup_number = 0;
    ResultCode code = kOk;
    if (tm_live_slot(handle, &code) == nullptr) return code;
    code = check_folders(data_folder, index_folder, blob_folder);
    if (code != 0) return code;
    RowScope scope{};
    code = enter_rows(&scope, handle);
    int32_t last = 0;
    char path[kBackupNameSize + 1] = {};
    if (code == 0) code = read_database(database_name, database, &last, path, sizeof(path));
    leave_rows(&scope);
    if (code != 0) return code;
    // This check has to wait until the row was read, since the database's id is known only from
    // there.
    if (backup_running(*database, 0)) return kBackupRunning;
    // A last number of 4 makes this backup 5. The row is not updated here, so while it still says
    // 4 the next attempt gets 5 again and meets the folder of the failed one.
    const int32_t number = last + 1;
    char name[kBackupNameSize];
    code = make_backup_name(path, number, name, sizeof(name));
    if (code != 0) return code;  // invariant 6: nothing declared yet
    RunningBackup* b = new_entry(*database, number, handle);
    if (b == nullptr) return kTransNoMemory;
    b->creator = creator;
    b->flag = flag;
    b->new_backup = 1;
    std::memcpy(b->name, name, sizeof(name));
    code = declare_locations(*database, number, kCurrentBackup, data_folder, index_folder, blob_folder,
                             b->devices, creator);
    if (code == 0) {
        code = dsdb_store_id_name(kNameBackup, *database, number, name);
        if (code != 0) undeclare_locations(*database, number, kCurrentBackup, b->devices);
    }
    if (code != 0) {
        sql_free(b);
        return code;
    }
    // Invariant 1: a folder of this name is left by an attempt that never committed.
    code = delete_backup_files(*database, number, name);
    if (code == 0) code = hold_transaction_log(handle, kBackupBeginValue, &b->log_restart_id, &b->log_number);
    // Appended even if a step above failed, so that every later failure takes the one path through
    // end_backup, which returns the code it was given.
    append(b);
    if (code == 0) code = watch_transaction(b);
    if (code != 0) return end_backup(b, code);
    *backup_number = number;
    return kOk;
}

// Finds an existing backup through find_backup and registers it as running under this transaction,
// with the same log hold and watch as a new one. No files are created or deleted here.
ResultCode bup_use(int32_t database, int32_t* backup_number, TransactionHandle handle) {
    *backup_number = 0;
    ResultCode code = kOk;
    if (tm_live_slot(handle, &code) == nullptr) return code;
    if (backup_running(database, 0)) return kBackupRunning;
    RowScope scope{};
    code = enter_rows(&scope, handle);
    int32_t number = 0;
    BackupDescription d{};
    if (code == 0) code = find_backup(database, &number, &d);
    leave_rows(&scope);
    if (code != 0) return code;
    const int32_t pair[2] = {database, number};
    int32_t highest = 0;
    code = load_db_locations(1 << 16, pair, &highest);
    if (code == 0) code = dsdb_store_id_name(kNameBackup, database, number, d.name);
    if (code != 0) return code;
    RunningBackup* b = new_entry(database, number, handle);
    if (b == nullptr) {
        dsdb_delete(kNameBackup, database, number);
        return kTransNoMemory;
    }
    b->flag = d.flag;
    // Marks the files as older than this use: end_backup then keeps them even when it is given an
    // error.
    b->new_backup = 0;
    std::memcpy(b->name, d.name, sizeof(b->name));
    append(b);
    code = hold_transaction_log(handle, kBackupBeginValue, &b->log_restart_id, &b->log_number);
    if (code == 0) code = watch_transaction(b);
    if (code != 0) return end_backup(b, code);
    *backup_number = number;
    return kOk;
}

ResultCode bup_abort(int32_t database, int32_t backup_number, ResultCode error) {
    ResultCode code = kOk;
    RunningBackup* b = use_backup(database, backup_number, &code);
    if (b == nullptr) return code;
    // An error of 0 would count as success in end_backup and start deleting the overwritten
    // backups, so it is replaced. The returned code is dropped: aborting a backup that was found
    // answers kOk.
    end_backup(b, error != 0 ? error : kTransactionAborted);
    return kOk;
}

// The single end for success (error 0) and failure, returning the error unchanged. It frees b, so
// no caller may use the entry afterwards. Problems while cleaning up are logged and do not stop
// the remaining steps.
ResultCode end_backup(RunningBackup* b, ResultCode error) {
    unlink_entry(b);
    // The watch stays registered with the transaction and is freed by transaction_ended; clearing
    // its pointer keeps that later call from ending a freed backup.
    if (b->watch != nullptr) b->watch->backup = nullptr;
    log_release_transaction(b->handle);
    // A set process still running is ended: it finds no backup to record into.
    if (live_process(b->set_process) != nullptr) kill_process(b->set_process);
    if (error != 0 && b->new_backup) {
        // Invariant 4: an aborted new backup takes its own files with it.
        const ResultCode code = delete_backup_files(b->database, b->number, b->name);
        if (code != 0) {
            LogFormat(kLogWarning, "Backup %s: files left behind after its abort (%d)\n", b->name,
                      static_cast<int>(code));
        }
    }
    const int32_t none[3] = {0, 0, 0};
    // The devices are passed only for a new backup that failed; a finished or merely used one
    // passes three zeros.
    undeclare_locations(b->database, b->number, kCurrentBackup, error != 0 && b->new_backup ? b->devices : none);
    dsdb_delete(kNameBackup, b->database, b->number);
    // Overwritten backups are dropped only after success; after an error the pairs are just freed
    // and those backups stay recorded.
    if (error == 0 && b->pair_count > 0) {
        const ResultCode code =
            start_delete_backups(b->database, b->number, b->handle, b->pair_count, b->pairs);
        b->pairs = nullptr;  // taken over (or freed) by 35107
        if (code != 0) {
            LogFormat(kLogWarning, "Unable to delete overwritten backups from Master database (%d)\n",
                      static_cast<int>(code));
        }
    }
    sql_free(b->pairs);
    sql_free(b);
    return error;
}

}  // namespace qx
