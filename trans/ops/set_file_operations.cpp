// Creating, removing, deleting, undeleting and renaming set files under a transaction,
// and backup records. Each record is flushed before its file operation, and the folder
// is synced after it (recoverable_sets.h, invariant 2).
#include <cerrno>
#include <cstring>

#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "trans/files/file_names.h"
#include "trans/files/system_files.h"
#include "trans/log/log_cuts.h"
#include "trans/log/log_format.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/ops/ops_support.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

// Falls back to kInternalError when a failed call left tm_global_error at 0, so a failure is never
// returned as success.
ResultCode last_error() {
    return tm_global_error != 0 ? tm_global_error : kInternalError;
}

// The live transaction and the set of an operation; null with *code.
DataSet* file_target(TransactionHandle handle, uint32_t set_id, TransactionSlot** t,
                     ResultCode* code, int line) {
    *t = op_transaction(handle, false, code);
    // op_transaction has already put the reason in *code; a bad set id is the other way to get
    // null, and the callers hand *code back in both cases.
    if (*t == nullptr) return nullptr;
    DataSet* set = op_set(set_id, line);
    if (set == nullptr) *code = kBadSetIdCode;
    return set;
}

// Serves a create and its reversal. Close, existence check, record, file change come in that
// order, so a refusal at any step leaves the file as it was.
ResultCode recoverable_create(TransactionSlot* t, DataSet* set, int remove, uint32_t stamp) {
    if (set->file != nullptr && !close_set_file(set, 1)) return last_error();
    // A file already there is refused before its record: stamps restart from the clock,
    // so the undo of a logged create could take that file for the one it made.
    if (!remove) {
        FileDescriptorBlock existing = set->fdb;
        if (named_file_exists(&existing)) return tm_global_error = EEXIST;
    }
    // A set that is not logged skips the cut and the record, but its file is still created or
    // removed below.
    if (set->logged) {
        const uint16_t type = remove ? logfmt::kRemoveCreatedSet : logfmt::kCreateSet;
        // The cut has to come before the record, and a failed cut stops the record from being
        // written. The -1 means no earlier delete record is linked.
        if (!log_cut_before(t) || !log_fdb(t, type, -1, nullptr, set->set_id, stamp, 0)) return last_error();
    }
    // Stopping here leaves the record on disk and the file untouched, a state recovery has to cope
    // with.
    QX_CRASH_POINT("set.create.after_record");
    if (!remove) return create_set_file(set, stamp) ? kOk : last_error();
    FileDescriptorBlock fdb = set->fdb;
    return delete_named_file(&fdb);
}

// Both directions are renames between the set's name and its deletion name; no file is removed
// here. The same deletion name goes into the record and the rename, so the log tells where the
// file went.
ResultCode recoverable_delete(TransactionSlot* t, DataSet* set, int undelete, uint32_t stamp,
                              int kind, const char* name) {
    char deletion[logfmt::kFdbNameSize] = {};
    if (name != nullptr) {
        // The limit passed is the buffer's own size, because the strcpy below relies on this
        // check.
        if (!is_plain_file_name(name, sizeof(deletion))) return EINVAL;
        std::strcpy(deletion, name);
    } else if (undelete) {
        return EINVAL;  // an undelete names the file it brings back
    } else {
        if (set->file == nullptr && !open_set_file(set)) return last_error();
        const ResultCode code = get_delete_file_name(&set->fdb, deletion, sizeof(deletion), kind == 1);
        if (code != 0) return tm_global_error = code;
    }
    if (set->file != nullptr && !close_set_file(set, 1)) return last_error();
    if (set->logged) {
        uint16_t type = undelete ? logfmt::kUndeleteSet : logfmt::kDeleteSet;
        if (t->restorable_delete) type |= logfmt::kRestorableFlag;
        // Each record carries the position of the transaction's previous delete or undelete
        // record, and the head then moves to the new one. With records at 100 and 260, the second
        // stores 100 and the head becomes 260, so a walk from the head meets the latest first.
        if (!log_cut_before(t) || !log_fdb(t, type, t->last_delete_position, deletion, set->set_id, stamp, kind)) {
            return last_error();
        }
        t->last_delete_position = t->last_position;
    }
    QX_CRASH_POINT("set.delete.after_record");
    FileDescriptorBlock fdb = set->fdb;
    if (!undelete) return rename_named_file(&fdb, deletion);
    FileDescriptorBlock deleted = fdb;
    // Clearing the whole field keeps the tail of a longer old name from staying behind the new
    // terminator.
    std::memset(deleted.name, 0, sizeof(deleted.name));
    std::strcpy(deleted.name, deletion);
    return rename_named_file(&deleted, set->fdb.name);
}

}  // namespace

// Stamps skip 0 when they wrap: 0xFFFFFFFE is followed by 0xFFFFFFFF, then by 1.
uint32_t next_stamp() {
    rm_stamp_counter = rm_stamp_counter == 0xFFFFFFFF ? 1 : rm_stamp_counter + 1;
    return rm_stamp_counter;
}

ResultCode rm_create(TransactionHandle handle, uint32_t set_id) {
    TransactionSlot* t = nullptr;
    ResultCode code = kOk;
    DataSet* set = file_target(handle, set_id, &t, &code, __LINE__);
    // The stamp is drawn only once the transaction and set are found, so a refused handle or id
    // uses none up.
    return set != nullptr ? recoverable_create(t, set, 0, next_stamp()) : code;
}

// Unlike rm_create, takes the stamp from the caller and leaves the counter alone.
ResultCode rm_internal_create(TransactionHandle handle, uint32_t set_id, int remove,
                              uint32_t stamp) {
    TransactionSlot* t = nullptr;
    ResultCode code = kOk;
    DataSet* set = file_target(handle, set_id, &t, &code, __LINE__);
    return set != nullptr ? recoverable_create(t, set, remove, stamp) : code;
}

ResultCode rm_delete(TransactionHandle handle, uint32_t set_id) {
    TransactionSlot* t = nullptr;
    ResultCode code = kOk;
    DataSet* set = file_target(handle, set_id, &t, &code, __LINE__);
    if (set == nullptr) return code;
    // The set is opened before its stamp is read for the record.
    if (set->file == nullptr && !open_set_file(set)) return last_error();
    return recoverable_delete(t, set, 0, set->stamp, 0, nullptr);
}

// An undelete must bring the deletion name; with a null name it gets EINVAL before any close or
// record.
ResultCode rm_internal_delete(TransactionHandle handle, uint32_t set_id, int undelete,
                              uint32_t stamp, int kind, const char* name) {
    TransactionSlot* t = nullptr;
    ResultCode code = kOk;
    DataSet* set = file_target(handle, set_id, &t, &code, __LINE__);
    return set != nullptr ? recoverable_delete(t, set, undelete, stamp, kind, name) : code;
}

ResultCode rm_restorable_delete(TransactionHandle handle, int flag) {
    ResultCode code = kOk;
    TransactionSlot* t = op_transaction(handle, false, &code);
    if (t == nullptr) return code;
    // Nothing is logged here; recoverable_delete reads the flag and adds kRestorableFlag to the
    // type of the records it writes.
    t->restorable_delete = flag != 0 ? 1 : 0;
    return kOk;
}

// Finds the set by descriptor rather than by id, and writes its record only after both the set and
// the target name are closed.
ResultCode rm_rename(TransactionHandle handle, const FileDescriptorBlock* old_fdb,
                     const char* new_name) {
    ResultCode code = kOk;
    TransactionSlot* t = op_transaction(handle, false, &code);
    if (t == nullptr) return code;
    if (!is_plain_file_name(new_name, logfmt::kFdbNameSize)) return EINVAL;
    DataSet* set = get_set_by_name(old_fdb);
    if (set == nullptr) return last_error();
    if (set->file == nullptr && !open_set_file(set)) return last_error();
    // Kept from while the file is open, since the record that needs it is written after the close.
    const uint32_t stamp = set->stamp;
    if (!close_set_file(set, 1)) return last_error();
    FileDescriptorBlock renamed = set->fdb;
    std::memset(renamed.name, 0, sizeof(renamed.name));
    std::strcpy(renamed.name, new_name);
    // This descriptor differs from the set's only in its name, so it addresses whatever set is
    // known under the target name.
    if (!close_known_set(&renamed)) return last_error();
    if (set->logged &&
        (!log_cut_before(t) || !log_fdb(t, logfmt::kRenameSet, -1, new_name, set->set_id, stamp, 0))) {
        return last_error();
    }
    QX_CRASH_POINT("set.rename.after_record");
    FileDescriptorBlock fdb = set->fdb;
    return rename_named_file(&fdb, new_name);
}

void rm_close_fd(uint32_t set_id) {
    // With the manager down this does nothing, and the caller is not told.
    if ((rm_state & 1) == 0) return;
    DataSet* set = check_set_id(set_id, kOpsSource, __LINE__);
    if (set != nullptr && set->file != nullptr) close_set_file(set, 1);
}

ResultCode rm_log_backup(TransactionHandle handle, uint32_t set_id, int32_t backup_number,
                         const char* backup_name, int32_t* position) {
    *position = -1;
    TransactionSlot* t = nullptr;
    ResultCode code = kOk;
    DataSet* set = file_target(handle, set_id, &t, &code, __LINE__);
    if (set == nullptr) return code;
    // Equality means no terminator within the field, so the longest name accepted is kFdbNameSize
    // - 1 bytes.
    if (backup_name == nullptr || strnlen(backup_name, logfmt::kFdbNameSize) == logfmt::kFdbNameSize) {
        return EINVAL;
    }
    if (set->file == nullptr && !open_set_file(set)) return last_error();
    // The set record first, with the set's own descriptor: only the backup record
    // carries the backup number in place of the group.
    const int slot = t->log_slot != kNoLogSlot ? t->log_slot : active_log;
    // Checked before slot is used as an index into log_position; a transaction without a log yet
    // uses the active one.
    if (!slot_in_use(slot)) return kTmDown;
    if (set->log_position[slot] == kNoLogPosition && !log_set(slot, set->set_id, nullptr)) {
        return last_error();
    }
    if (!log_cut_before(t)) return last_error();
    // Until the reset below, set_log_info reports the backup number as this set's group. Only the
    // backup record may be written in between, which is why the set record and the cut come first.
    describe_backup(set->set_id, backup_number);
    const int logged = log_fdb(t, logfmt::kBackupSet, -1, backup_name, set->set_id, set->stamp, 0);
    // Reset before the result is tested, so a failed write cannot leave the backup number in later
    // records of the set.
    describe_backup(kNoSetId, 0);
    if (!logged) return last_error();
    *position = t->last_position;
    return kOk;
}

}  // namespace qx
