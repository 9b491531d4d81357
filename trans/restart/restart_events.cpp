// The events of the restart file: each writes one record to both copies and then
// applies the same change to the cache as reading the record would.
#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"
#include "trans/restart/restart_format.h"
#include "trans/restart/restart_state.h"
#include "trans/support/support_lists.h"

namespace qx {

namespace {

using namespace restartfmt;

// Writes events to the restart file and repeats them in the cache. An event first makes sure that
// at least one copy is open, builds its record with begin_record and the store functions, and lets
// finish commit it. The cache changes only after a result of 0, so a failed write leaves it as it
// was. Activation and archiving share log_state; a backup is recorded but changes nothing in the
// cache.
bool ready() {
    return res_db != nullptr && (res_db->copy[0].file != nullptr || res_db->copy[1].file != nullptr);
}

// The result of a record whose items were stored (or not): 0 or the code.
ResultCode finish(int stored, DateTime* when, bool read_only_ok, const DateTime* stamp = nullptr) {
    // A failed begin or store skips the commit, so a record with missing items is not written;
    // last_error then holds the reason.
    if (stored && commit_record(when, stamp)) return kOk;
    // Only res_db_crash and res_db_recovered allow this. On a read-only device they count as done
    // if the cache was built from a checked copy, and they go on to change the cache though no
    // record was written.
    if (read_only_ok && last_error == kFileReadOnly && res_db->cache.checked) return kOk;
    return last_error == kFileReadOnly ? kRestartFileIoError : last_error;
}

ResultCode log_state(uint16_t kind, const FileDescriptorBlock* log, DateTime* when, const DateTime* stamp) {
    if (!ready()) return kRestartFileIoError;
    // Taken before the commit, because this is where the new record will start; the cache keeps it
    // as the log's activation.
    const uint32_t position = static_cast<uint32_t>(res_db->append);
    const int stored = begin_record(kind) && store_log(log->database, log->group) && store_fdb(log) &&
                       store_devices(log->database, log->group, log->purpose, log->type, log->device,
                                     log->medium);
    const ResultCode code = finish(stored, when, false, stamp);
    if (code != 0) return code;
    if (kind == kLogActivated) {
        return cache_log_activated(&res_db->cache, log->database, log->group, position, log->device,
                                   log->medium);
    }
    cache_log_gone(&res_db->cache, log->database, log->group);
    return kOk;
}

}  // namespace

ResultCode res_db_crash() {
    if (!ready()) return kRestartFileIoError;
    const ResultCode code = finish(begin_record(kCrashRecord), nullptr, true);
    if (code == 0) cache_crash(&res_db->cache);
    return code;
}

ResultCode res_db_activate_log(const FileDescriptorBlock* log, DateTime* when, const DateTime* stamp) {
    return log_state(kLogActivated, log, when, stamp);
}

ResultCode res_db_archive_log(const FileDescriptorBlock* log, DateTime* when) {
    return log_state(kLogArchived, log, when, nullptr);
}

// Stores the log alone, without descriptor or devices. Reading it back has the same effect as an
// archive record, since apply_record loads only the log for both.
ResultCode res_db_delete_log(const FileDescriptorBlock* log) {
    if (!ready()) return kRestartFileIoError;
    const ResultCode code = finish(begin_record(kLogDeleted) && store_log(log->database, log->group), nullptr, false);
    if (code == 0) cache_log_gone(&res_db->cache, log->database, log->group);
    return code;
}

ResultCode res_db_checkpoint(int32_t restart_id, int32_t log_number, int32_t position) {
    if (!ready()) return kRestartFileIoError;
    const int stored = begin_record(kCheckpointRecord) && store_log(restart_id, log_number) &&
                       store_offset(static_cast<uint32_t>(position));
    const ResultCode code = finish(stored, nullptr, false);
    if (code == 0) cache_checkpoint(&res_db->cache, restart_id, log_number, static_cast<uint32_t>(position));
    return code;
}

ResultCode res_db_recovered(const DbList* list) {
    // Tested before ready, so an empty list succeeds even with no file open.
    if (list == nullptr || list->count == 0) return kOk;
    if (!ready()) return kRestartFileIoError;
    const ResultCode code = finish(begin_record(kRecoveredRecord) && store_db_list(list), nullptr, true);
    return code == 0 ? cache_recovered(&res_db->cache, list) : code;
}

ResultCode res_db_dropped(int32_t database) {
    if (!ready()) return kRestartFileIoError;
    const ResultCode code = finish(begin_record(kDroppedRecord) && store_db(database), nullptr, false);
    if (code == 0) cache_dropped(&res_db->cache, database);
    return code;
}

ResultCode res_db_backup(int32_t database, int32_t backup_number, const uint8_t* description) {
    if (!ready()) return kRestartFileIoError;
    int32_t restart_id = 0;
    int32_t log_number = 0;
    get_active_log(&restart_id, &log_number);
    int stored = begin_record(kBackupRecord) && store_log(restart_id, log_number) &&
                 store_backup(database, backup_number, description);
    // The database's data, index and blob locations, then the backup's.
    for (int i = 0; stored && i < 6; ++i) {
        // i goes twice through the types 0 to 2, first for the storage and then for the backup: i
        // = 4 gives the backup's type 1. The first failure ends the loop, and finish then commits
        // nothing.
        const bool backup = i >= 3;
        stored = store_devices(database, backup ? backup_number : 0, backup ? kCurrentBackup : kCurrentStorage,
                               i % 3, 0, 0);
    }
    return finish(stored, nullptr, false);
}

}  // namespace qx
