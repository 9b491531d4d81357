// The end of process 43795 (quit_restore): quit rule 3, the restored sets made durable
// and given back their logging, the SysTables marks, and the caller told.
#include <cstdio>
#include <cstring>

#include "common/files/paths.h"
#include "common/log/error_registry.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "trans/backup/table_services.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_holds.h"
#include "trans/log/log_reader.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/restore/restore_internal.h"

namespace qx {

namespace {

// How a table's file came out of the restore, as status_of derives it from the file's restore set.
// update_systables combines the states of the data and the index file into its two marks.
enum FileStatus : int {
    kNotRestored = 1,
    kRestoredChanged = 2,
    kRestoredIntact = 3,
};

// Invariant 5: which primary codes quit rule 3 may drop.
bool quiet_error(ResultCode code) {
    const int32_t primary = primary_error(code);
    return primary == kRestoreLogDeleted || primary == kLogFileCorrupted || primary == kLogFileIoError ||
           primary == kSystemIoError;
}

// Null covers a name that cannot take the extension, a set not known under that name, and a known
// set that this restore has no entry for. status_of reads all three as kNotRestored.
const RestoreSet* restored_file(RestoreProcess* r, const char* table_file, const char* extension) {
    FileDescriptorBlock fdb{};
    char name[kFdbNameSize] = {};
    std::snprintf(name, sizeof(name), "%s", table_file);
    if (!add_extension(name, sizeof(name), extension)) return nullptr;
    set_fdb(&fdb, name, r->database, 0, kCurrentStorage, std::strcmp(extension, ".dat") == 0 ? kFileData : kFileIndex);
    const DataSet* set = find_set_by_name(&fdb);
    return set != nullptr ? restore_set_of(r, set->set_id) : nullptr;
}

int status_of(const RestoreSet* rs) {
    if (rs == nullptr) return kNotRestored;
    // deleted counts on its own: a set with changes 0 that was deleted is still kRestoredChanged.
    return rs->changes == 0 && !rs->deleted ? kRestoredIntact : kRestoredChanged;
}

// Every restored set's pages written and its file on disk (invariant 1).
ResultCode make_durable(RestoreProcess* r) {
    for (RestoreSet* rs = r->sets; rs != nullptr; rs = rs->next) {
        if (rs->deleted || rs->changes != 0) continue;  // its file is gone or closed
        const ResultCode code = rm_flush(rs->set_id);
        if (code != 0) return code;
    }
    return rm_sync_set_files();
}

// Runs after success and failure alike, so it must cope with a restore that stopped early: a
// reader of -1, null blobs and an empty set list are passed over.
void release(RestoreProcess* r) {
    free_log_history(&r->list);
    if (r->reader >= 0) seq_unlock_log(r->reader);
    r->reader = -1;
    trn_list_free(&r->redo);
    clear_list_by_lsn(&r->sets_by_lsn);
    while (r->sets != nullptr) {
        RestoreSet* rs = r->sets;
        r->sets = rs->next;
        // add_restore_set switched the logging off; it is switched on again while the set is still
        // open, before rm_close.
        rm_set_logging(rs->set_id, 1);
        rm_close(rs->set_id);
        sql_free(rs);
    }
    if (r->blobs != nullptr) ts_enum_blobs_free(r->blobs);
    r->blobs = nullptr;
    sql_free(r->record);
    r->record = nullptr;
    sql_free(r->page);
    r->page = nullptr;
    log_release_transaction(r->handle);
    dsdb_delete(kNameBackup, r->database, r->number);
}

}  // namespace

ResultCode update_systables(RestoreProcess* r) {
    RowScope scope{};
    ResultCode code = enter_rows(&scope, r->handle);
    if (code != 0) return code;
    RowContext* row = init_systables(r->database, kRowExclusive, &code);
    ResultCode refused = kOk;
    while (row != nullptr && code == 0 && row->table != nullptr && next_row(row, &code)) {
        char file[kFdbNameSize] = {};
        code = get_str_col(row, kColTableFile, file, sizeof(file));
        if (code != 0 || file[0] == '\0') continue;
        const RestoreSet* data = restored_file(r, file, ".dat");
        const RestoreSet* index = restored_file(r, file, ".ind");
        const int data_status = status_of(data);
        const int index_status = status_of(index);
        // With option 0 a table whose data file changed gets an error on its set instead of marks.
        // The first such error is kept for the result, and the loop goes on so that the other
        // tables still get their marks.
        if (r->option == 0 && data_status == kRestoredChanged) {
            const int32_t id = rm_set_error(data->set_id, kRestoreIncomplete, kOpOpen, 0, 0);
            if (refused == 0) refused = static_cast<ResultCode>(id);
            continue;
        }
        const int not_restored = data_status != kRestoredIntact ? 1 : 0;
        const bool same_changes = data_status == kRestoredChanged && index_status == kRestoredChanged &&
                                  data->changes == index->changes;
        // Data and index changed once each give 0, but counts of 1 and 2 give 1. Intact data with
        // an index not restored gives 1, and data not restored gives 0 whatever the index is.
        const int rebuild =
            data_status == kNotRestored || index_status == kRestoredIntact || same_changes ? 0 : 1;
        // Both marks are 0 only when data and index are both intact; such a row is left unwritten.
        if (not_restored == 0 && rebuild == 0) continue;
        if (!set_int_col(row, kColTableNotRestored, not_restored) ||
            !set_int_col(row, kColTableRebuildIndex, rebuild)) {
            code = kIntegrityColumnNotFound;
            break;
        }
        code = lock_row(row);
        if (code == 0) code = update_row(row);
    }
    if (row != nullptr) exit_systables(row);
    leave_rows(&scope);
    // A failure while reading or writing the rows outranks a refused table.
    if (code != 0) return code;
    return refused;
}

int quit_restore(void* block, int32_t*) {
    RestoreProcess* r = restore_of(block);
    ResultCode result = process_block_result(block);
    if (result == 0 && r->waiting != 0) result = kTransactionAborted;  // ended while waiting
    // The error is dropped only when all conditions hold, so a log failure before the backup point
    // still fails the restore. After that the result is 0, and the two steps below run and may
    // fail it anew.
    if (result != 0 && r->past_backup_point && r->quit.kind == kQuitQuietly && r->log_failure &&
        quiet_error(result)) {
        LogFormat(kLogWarning, "Restore of database %ld ends at log (%ld, %ld) position %ld: %d\n",
                  static_cast<long>(r->database), static_cast<long>(r->restart_id), static_cast<long>(r->log_number),
                  static_cast<long>(r->position), static_cast<int>(primary_error(result)));
        result = kOk;
    }
    if (result == 0) result = make_durable(r);
    // This reads r->sets, so it must come before release, which frees them. The done callback
    // comes last, when the result is final.
    if (result == 0) result = update_systables(r);
    release(r);
    process_block_result(block) = result;
    if (r->done != nullptr) r->done(r->done_data, result);
    return 0;
}

}  // namespace qx
