// The restored sets: finding them from log records, and restoring one at its backup
// record (do_restore_set): its file deleted and created anew in the restoring
// transaction, then filled from the backup's copy (invariants 1, 2 and 4 of restore.h).
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/memory/server_memory.h"
#include "trans/backup/backup.h"
#include "trans/backup/backup_names.h"
#include "trans/files/packed_descriptor.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/locks/lock_modes.h"
#include "trans/log/log_format.h"
#include "trans/log/log_reader.h"
#include "trans/ops/ops_support.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/restore/restore_internal.h"

namespace qx {

namespace {

using namespace logfmt;

// The descriptor of a file-operation record; 0 or kLogFileCorrupted.
ResultCode record_descriptor(RestoreProcess* r, int32_t position, const uint8_t* record, int32_t length,
                             FileDescriptorBlock* fdb) {
    // The length test comes first because the subtraction would otherwise go negative and turn
    // into a huge size_t. At exactly kFdbPacked + 2 bytes the packed descriptor has size 0; the
    // last two bytes are never passed on.
    if (length < kFdbPacked + 2 ||
        from_log_fdb(record + kFdbPacked, static_cast<size_t>(length - kFdbPacked - 2), fdb) != 0) {
        return corrupt_record(r, position, length);
    }
    return kOk;
}

// Goes from the name to the set id and from there to the restore's own list, so a set that exists
// but was not restored gives null too.
RestoreSet* set_of_descriptor(RestoreProcess* r, const FileDescriptorBlock& fdb) {
    if (fdb.database != r->database) return nullptr;
    const DataSet* set = find_set_by_name(&fdb);
    return set != nullptr ? restore_set_of(r, set->set_id) : nullptr;
}

// Opens the set, locks it exclusively without waiting and switches its logging off.
ResultCode add_restore_set(RestoreProcess* r, const FileDescriptorBlock* fdb, RestoreSet** out) {
    auto* rs = static_cast<RestoreSet*>(sql_calloc(1, sizeof(RestoreSet)));
    if (rs == nullptr) return kTransNoMemory;
    uint32_t set_id = 0;
    ResultCode code = rm_open(fdb, &set_id);
    if (code != 0) {
        sql_free(rs);
        return code;
    }
    // With a wait time of 0 a set locked by someone else fails the restore at once instead of
    // holding it up.
    tm_set_wait_time(r->handle, 0);
    const Result32 lock = sql_lock_set(r->handle, set_id, SetLockMode::ExclusiveLock, nullptr, nullptr);
    // Both 0 and 1 count as the lock being granted; another value is passed on as the failure.
    code = lock == 0 || lock == 1 ? kOk : static_cast<ResultCode>(lock);
    if (code == 0) code = rm_set_logging(set_id, 0);
    if (code != 0) {
        rm_close(set_id);
        sql_free(rs);
        return code;
    }
    rs->set_id = set_id;
    rs->set_record = -1;
    // The set is linked in only after open, lock and logging have all succeeded. release relies on
    // this when it switches logging on and closes each listed set.
    rs->next = r->sets;
    r->sets = rs;
    *out = rs;
    return kOk;
}

bool set_file_exists(uint32_t set_id) {
    const DataSet* set = find_set_by_id(set_id);
    if (set == nullptr) return false;
    // An open file settles the question; otherwise the file is looked up by name, through a copy
    // so that the set's own descriptor is not handed out.
    if (set->file != nullptr) return true;
    FileDescriptorBlock fdb = set->fdb;
    return named_file_exists(&fdb);
}

}  // namespace

ResultCode corrupt_record(RestoreProcess* r, int32_t position, int32_t length) {
    const FileDescriptorBlock* fdb = r->reader >= 0 ? seq_get_info(r->reader, nullptr) : nullptr;
    // Without an open log, or without its descriptor, there is no file to register the error for,
    // and the plain code is returned.
    if (fdb == nullptr) return kLogFileCorrupted;
    return static_cast<ResultCode>(
        reg_file_error_at(kLogFileCorrupted, kOpRead, position, length, reinterpret_cast<const uint8_t*>(fdb)));
}

const char* record_name(const uint8_t* record) {
    // The result points into the record itself and is good only as long as the record's bytes are.
    const char* name = reinterpret_cast<const char*>(record + kFdbName);
    return valid_stored_file_name(name, logfmt::kFdbNameSize) ? name : nullptr;
}

RestoreSet* restore_set_of(RestoreProcess* r, uint32_t set_id) {
    for (RestoreSet* rs = r->sets; rs != nullptr; rs = rs->next) {
        if (rs->set_id == set_id) return rs;
    }
    return nullptr;
}

// A null set with result 0 is a normal answer, meaning the record does not concern this restore,
// so callers must test both. The fallback repeats the search with the same descriptor, only its
// name replaced.
ResultCode restore_set_of_record(RestoreProcess* r, int32_t position, const uint8_t* record,
                                 int32_t length, bool by_text, RestoreSet** set) {
    *set = nullptr;
    FileDescriptorBlock fdb{};
    const ResultCode code = record_descriptor(r, position, record, length, &fdb);
    if (code != 0) return code;
    *set = set_of_descriptor(r, fdb);
    if (*set == nullptr && by_text) {
        const char* name = record_name(record);
        if (name == nullptr) return corrupt_record(r, position, length);
        std::memset(fdb.name, 0, sizeof(fdb.name));
        std::strcpy(fdb.name, name);
        *set = set_of_descriptor(r, fdb);
    }
    return kOk;
}

ResultCode do_restore_set(RestoreProcess* r, const uint8_t* record, int32_t length) {
    const int32_t position = r->position;
    FileDescriptorBlock fdb{};
    ResultCode code = record_descriptor(r, position, record, length, &fdb);
    if (code != 0) return code;
    // The record carries the backup number in place of the partition.
    if (fdb.database != r->database || fdb.group != r->number) return kOk;
    const char* name = record_name(record);
    if (name == nullptr) return corrupt_record(r, position, length);
    // One record yields two descriptors: set_fdb names the database's file in current storage with
    // group 0, while backup_fdb keeps the backup number in group and takes the name from the
    // record's name field.
    FileDescriptorBlock set_fdb = fdb;
    set_fdb.group = 0;
    set_fdb.purpose = kCurrentStorage;
    FileDescriptorBlock backup_fdb = fdb;
    backup_fdb.purpose = kCurrentBackup;
    std::memset(backup_fdb.name, 0, sizeof(backup_fdb.name));
    std::strcpy(backup_fdb.name, name);
    RestoreSet* rs = set_of_descriptor(r, set_fdb);
    // A set already in the list is used again, with the lock and the open it has; adding it twice
    // would make release close it twice.
    if (rs == nullptr) {
        code = add_restore_set(r, &set_fdb, &rs);
        if (code != 0) return code;
    }
    const int32_t set_record = static_cast<int32_t>(load_le32(record + kSetRecord));
    if (set_record != -1) {
        rs->set_record = set_record;
        if (!add_list_by_lsn(&r->sets_by_lsn, static_cast<uint32_t>(set_record), rs)) return kTransNoMemory;
    }
    // The old file must be gone before rm_create makes the new one. A set without a file, as after
    // a delete, goes straight to the create.
    if (set_file_exists(rs->set_id)) {
        uint32_t stamp = 0;
        code = rm_set_stamp(rs->set_id, &stamp);
        if (code == 0) code = rm_internal_delete(r->handle, rs->set_id, 0, stamp, 1, nullptr);
        if (code != 0) return code;
        QX_CRASH_POINT("restore.after_set_delete");
    }
    code = rm_create(r->handle, rs->set_id);
    if (code != 0) return code;
    // The new file starts intact, so changes and deletes met before this backup record no longer
    // count against it.
    rs->changes = 0;
    rs->deleted = 0;
    const int32_t copy = start_copy_process(kCopyToSet, 1, r->handle, rs->set_id, &backup_fdb, &code);
    if (copy == 0) return code;
    // Counted when the copy starts, not when it ends, so the progress can reach its total while
    // the last copy still runs.
    ++r->sets_done;
    code = wait_process(copy);
    if (code != 0) return code;
    // quit_restore reads a waiting value other than 0 as a restore that ended in mid-copy.
    r->waiting = copy;
    return kWaitAndRetry;
}

}  // namespace qx
