// Preparing a restore (start_restore_db, restore_master_db): the backup, the names
// and locations it needs, the list of logs to read, and process 43795.
#include <cstring>
#include <initializer_list>

#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/memory/server_memory.h"
#include "trans/archive/syslogs_rows.h"
#include "trans/backup/backup_rows.h"
#include "trans/files/file_names.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_holds.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/restart/restart_file.h"
#include "trans/restart/restart_format.h"
#include "trans/restore/restore_internal.h"
#include "trans/settings/trans_settings.h"
#include "trans/support/support_lists.h"

namespace qx {

namespace {

constexpr uint32_t kRestoreBeginValue = 0;  // a restore's own begin: redo stops there
static_assert(kDescSize == restartfmt::kBackupDescriptionSize);
constexpr int32_t kMasterAbortSeconds = 3600;

// Orders by restart id first and log number second, so (2, 9) comes before (3, 1). The same order
// serves for adding and for finding entries, and the two must agree.
int compare_logs(const void* key, const void* entry) {
    const auto* a = static_cast<const LogHistoryEntry*>(key);
    const auto* b = static_cast<const LogHistoryEntry*>(entry);
    if (a->restart_id != b->restart_id) return a->restart_id < b->restart_id ? -1 : 1;
    return a->log_number < b->log_number ? -1 : (a->log_number > b->log_number ? 1 : 0);
}

// Compares the pair the same way: from (2, 5) on, (2, 5) and (3, 1) are in and (2, 4) is out.
bool from_log_on(const LogHistoryEntry& e, int32_t restart_id, int32_t log_number) {
    return e.restart_id > restart_id || (e.restart_id == restart_id && e.log_number >= log_number);
}

ResultCode add_entry(LogHistory* list, const LogHistoryEntry& e) {
    void* array = list->entries;
    void* added = ali(&list->count, &list->capacity, &array, &e, sizeof(e), compare_logs);
    // ali gets the array by address and may move it, so the pointer is stored back before the
    // result is looked at.
    list->entries = static_cast<LogHistoryEntry*>(array);
    return added != nullptr ? kOk : kTransNoMemory;
}

// The restart file's history from the log on.
ResultCode history_from(LogHistory* list, int32_t restart_id, int32_t log_number) {
    LogHistory all{};
    ResultCode code = get_log_history(&all);
    // A failure ends the loop but leaves the entries added so far in the list; freeing them is up
    // to the caller.
    for (uint16_t i = 0; code == 0 && i < all.count; ++i) {
        if (from_log_on(all.entries[i], restart_id, log_number)) code = add_entry(list, all.entries[i]);
    }
    free_log_history(&all);
    return code;
}

// The SysLogs rows from the log on, each replacing the history's entry of its log
// unless its state is lower (the place of the history's record stays).
ResultCode merge_syslogs(LogHistory* list, int32_t restart_id, int32_t log_number) {
    ResultCode code = kOk;
    RowContext* row = init_table(kMasterDatabase, kSysLogsTable, kRowShared, &code);
    // No row context is a failure even when no code was set; otherwise an unread SysLogs would
    // pass for an empty one.
    if (row == nullptr) return code != 0 ? code : kServerNoMemory;
    while (code == 0 && row->table != nullptr && next_row(row, &code)) {
        LogEntry e{};
        code = get_syslogs_row(row, &e);
        if (code != 0) break;
        LogHistoryEntry h{};
        h.restart_id = e.restart_id;
        h.log_number = e.log_number;
        if (!from_log_on(h, restart_id, log_number)) continue;
        const auto* known = static_cast<const LogHistoryEntry*>(
            fli(list->count, list->entries, &h, sizeof(h), compare_logs));
        // If the history has state 3 and the row 2, the history's entry stays as it is; with equal
        // states the row's values are taken.
        if (known != nullptr && known->state > e.state) continue;
        // Starting from the known entry keeps the fields that the row does not supply.
        if (known != nullptr) h = *known;
        h.state_known = 1;
        h.state = e.state;
        h.activation_place_known = 1;
        h.activation_device = e.online_device;
        h.activation_medium = e.online_medium;
        h.archive_place_known = 1;
        h.archive_place_present = e.archive_device != 0 ? 1 : 0;
        h.archive_device = e.archive_device;
        h.archive_medium = e.archive_medium;
        code = add_entry(list, h);
    }
    exit_table(row);
    return code;
}

// Its first entry must be the backup's log (-12378 registered with its name).
ResultCode check_first_log(const LogHistory* list, int32_t restart_id, int32_t log_number) {
    // The replay begins in the backup's own log, so a list that is empty or starts with a later
    // log cannot be used. The test relies on the entries being in compare_logs order.
    if (list->count > 0 && list->entries[0].restart_id == restart_id && list->entries[0].log_number == log_number) {
        return kOk;
    }
    FileDescriptorBlock fdb{};
    log_file_name(1, restart_id, log_number, &fdb);
    return static_cast<ResultCode>(reg_file_error(kInitialBackupLogMissing, kOpOpen, reinterpret_cast<const uint8_t*>(&fdb)));
}

// The order of the tasks is their numbering: kTaskBlobCopy (2) and kTaskReplay (3) name the second
// and third added here, so a task put in between would send the returns of the others astray.
int setup_restore(void* block, int32_t*) {
    ResultCode error = kOk;
    for (ProcessTaskFn task : {&enumerate_blobs, &copy_next_blob, &do_restore}) {
        if (add_task(0, task, &error) == nullptr) return restore_fail(block, error != 0 ? error : kTransNoMemory);
    }
    return 0;
}

// Creates and starts process 43795 over the prepared record; the list is taken over.
int32_t create_restore(const RestoreProcess& prepared, ResultCode* code) {
    RestoreProcess* r = nullptr;
    void* data = nullptr;
    void* block = create_process(kRestoreProcessKind, sizeof(RestoreProcess), 0, &setup_restore, &quit_restore,
                                 &data, 0, code);
    if (block == nullptr) {
        if (*code == 0) *code = kTransNoMemory;
        return 0;
    }
    r = restore_of(block);
    *r = prepared;
    r->id = process_block_id(block);
    // The replay starts at the log the backup names, not at the log in use now, which
    // start_restart_id and start_log_number hold.
    r->restart_id = prepared.backup.restart_id;
    r->log_number = prepared.backup.log_number;
    // The prepared record has 0 here, which release would take for an open reader and unlock.
    r->reader = -1;
    r->page_size = static_cast<int32_t>(trans_settings.log_buffer_size);
    r->page = static_cast<uint8_t*>(sql_malloc(static_cast<size_t>(r->page_size)));
    *code = r->page != nullptr ? start_process(r->id) : kTransNoMemory;
    if (*code != 0) {
        sql_free(r->page);
        r->page = nullptr;
        r->list = LogHistory{};  // the caller frees it
        kill_process(r->id);
        return 0;
    }
    return r->id;
}

// Begins the transaction's log presence and holds its log: the log in use now.
ResultCode begin_presence(TransactionHandle handle, RestoreProcess* r) {
    ResultCode code = rm_begin(handle, kRestoreBeginValue, &r->start_restart_id, &r->start_log_number);
    // The hold is given back by release once the process runs, or by the start function when no
    // process came about.
    return code == 0 ? log_hold_transaction(handle) : code;
}

// Lives on the stack of restore_master_db, which therefore may not return while the process can
// still call master_done.
struct MasterWait {
    bool done;
    ResultCode result;
};

void master_done(void* data, ResultCode result) {
    auto* wait = static_cast<MasterWait*>(data);
    wait->done = true;
    wait->result = result;
}

}  // namespace

RestoreProcess* restore_of(void* block) {
    return process_block_data<RestoreProcess>(block);
}

RestoreProcess* find_restore(int32_t id) {
    ResultCode code = kOk;
    void* block = id != 0 ? process_context(id, &code) : nullptr;
    return block != nullptr ? restore_of(block) : nullptr;
}

// The first failure wins, and a later one does not overwrite it. A code of 0 becomes
// kInternalError, so a failed task cannot end the process with a good result.
int restore_fail(void* block, ResultCode code) {
    if (process_block_result(block) == 0) process_block_result(block) = code != 0 ? code : kInternalError;
    return kEndProcess;
}

// The history goes in first because merge_syslogs looks up its entries to decide which state wins.
// On failure the list is freed here.
ResultCode load_log_list(LogHistory* list, int32_t restart_id, int32_t log_number) {
    *list = LogHistory{};
    ResultCode code = history_from(list, restart_id, log_number);
    if (code == 0) code = merge_syslogs(list, restart_id, log_number);
    if (code != 0) free_log_history(list);
    return code;
}

// Each step runs only while the code is still 0, so the first failure falls through to the single
// cleanup at the end. The result is the process id, or 0 with the code set; the restore itself
// goes on after the return, and its outcome reaches the process's result.
int32_t start_restore_db(TransactionHandle handle, int32_t database, int32_t* backup_number,
                         int32_t option, const QuitRule* quit, ResultCode* code) {
    RestoreProcess r{};
    r.handle = handle;
    r.database = database;
    r.option = option;
    if (quit != nullptr) r.quit = *quit;
    *code = begin_presence(handle, &r);
    RowScope scope{};
    if (*code == 0) *code = enter_rows(&scope, handle);
    int32_t number = *backup_number;
    if (*code == 0) *code = find_backup(database, &number, &r.backup);
    char name[kBackupNameSize] = {};
    char path[kMaxPath] = {};
    int32_t db = database;
    if (*code == 0) *code = find_database(name, sizeof(name), path, sizeof(path), &db);
    if (*code == 0) *code = declare_names(database, name, path);
    const int32_t pair[2] = {database, number};
    int32_t highest = 0;
    if (*code == 0) *code = load_db_locations(1 << 16, pair, &highest);
    if (*code == 0) *code = load_log_list(&r.list, r.backup.restart_id, r.backup.log_number);
    leave_rows(&scope);
    // Done after the rows are left: from here on the list in memory is enough.
    if (*code == 0) *code = check_first_log(&r.list, r.backup.restart_id, r.backup.log_number);
    if (*code == 0) *code = dsdb_store_id_name(kNameBackup, database, number, r.backup.name);
    if (*code == 0) *code = tm_active(handle);
    r.number = number;
    // Counted before create_restore, which copies the prepared record into the process; a later
    // change to r would not reach it.
    if (*code == 0) r.sets_total = count_backup_sets(database, number, r.backup.name);
    const int32_t id = *code == 0 ? create_restore(r, code) : 0;
    if (id == 0) {
        // With no process the list still belongs to this function; once one is started, its
        // release frees the entries.
        free_log_history(&r.list);
        log_release_transaction(handle);

        return 0;
    }
    *backup_number = number;
    return id;
}

// Unlike start_restore_db this returns only when the restore has ended, and it begins and ends its
// own transaction. The logs come from the restart file's history alone, without the SysLogs rows.
ResultCode restore_master_db(int32_t* backup_number, int32_t option, const QuitRule* quit) {
    RestoreProcess r{};
    r.database = kMasterDatabase;
    r.option = option;
    if (quit != nullptr) r.quit = *quit;
    int32_t number = *backup_number;
    uint8_t image[restartfmt::kBackupDescriptionSize] = {};
    ResultCode code = use_database_backup(kMasterDatabase, &number, image);
    if (code == 0) code = load_backup_description(image, &r.backup);
    if (code == 0) code = declare_names(kMasterDatabase, "Master", "Master");
    if (code == 0) code = dsdb_store_id_name(kNameBackup, kMasterDatabase, number, r.backup.name);
    if (code == 0) code = history_from(&r.list, r.backup.restart_id, r.backup.log_number);
    if (code == 0) code = check_first_log(&r.list, r.backup.restart_id, r.backup.log_number);
    TransactionHandle handle = kNoTransaction;
    if (code == 0) code = tm_begin(&handle, nullptr, 0, kMasterAbortSeconds);
    if (code == 0) code = begin_presence(handle, &r);
    MasterWait wait{false, kOk};
    r.handle = handle;
    r.number = number;
    r.done = &master_done;
    r.done_data = &wait;
    const int32_t id = code == 0 ? create_restore(r, &code) : 0;
    if (id == 0) {
        free_log_history(&r.list);
        // The transaction begins late in the chain, so an earlier failure arrives here with
        // nothing to roll back.
        if (handle != kNoTransaction) {
            log_release_transaction(handle);
            tm_rollback(handle);
        }
        return code;
    }
    // The processes are run from this loop, until quit_restore calls master_done.
    while (!wait.done) {
        if (execute_processes() == 0 && !wait.done) {
            // Nothing can run and the restore has not ended: it never will.
            kill_process(id);
            // If the kill led to master_done, its result stands; otherwise the wait is ended here
            // with an error so that the loop stops.
            if (!wait.done) wait = MasterWait{true, kInternalError};
        }
    }
    if (wait.result != 0) {
        tm_rollback(handle);
        return wait.result;
    }
    // The caller's backup number is set only after the commit, so a failed restore leaves it as it
    // was.
    code = tm_commit(handle);
    if (code == 0) *backup_number = number;
    return code;
}

}  // namespace qx
