// Undoing a transaction's chain at rollback, and removing the files of a chain of
// delete records (undo_redo.h).
#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "trans/log/log_format.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/ops_support.h"
#include "trans/recovery/recovery.h"
#include "trans/sets/data_set.h"
#include "trans/undo/record_fields.h"
#include "trans/undo/undo_redo.h"

namespace qx {

namespace {

using namespace logfmt;

int corrupt() {
    tm_global_error = kLogFileCorrupted;
    return 0;
}

// Undoes one record of the chain (the Undo column of undo_redo.h); 1 or 0.
int undo_one(int log_slot, int coding, int32_t position, const uint8_t* record, int32_t length) {
    switch (base_type(record_type(record))) {
        case kUpdateImage:
        case kNewBlockImage:
        case kDeleteBlockImage: {
            DataSet* set = get_set_by_lsn(log_slot, static_cast<uint32_t>(record_set_record(record)));
            if (set == nullptr) return 0;
            return undo_update(set, coding, static_cast<uint8_t>(log_slot), position, record, length, 0);
        }
        case kCreateSet: return undo_create(record, length, 0);
        case kRemoveCreatedSet: return redo_create(record, length, 0);
        case kDeleteSet: return undo_delete(record, length, 0);
        case kUndeleteSet: return redo_delete(record, length, 0);
        case kRenameSet: return undo_rename(record, length, 0);
        default: return 1;  // begin, grow, user, backup and the non-change records
    }
}

}  // namespace

int undo_transaction(int log_slot, int32_t position) {
    if (!slot_in_use(log_slot)) {
        tm_global_error = kTmDown;
        return 0;
    }
    // Each record is copied: undoing it may flush the log and reuse the writer's
    // buffer, and finding its set reads through the shared work buffer.
    RecordCopy copy;
    int result = 1;
    for (int32_t at = position; at != -1;) {
        const LogSlot& s = log_file[log_slot];
        ResultCode error = 0;
        const uint8_t* record = rev_read_log(s.reader, at, &error);
        if (record == nullptr) {
            tm_global_error = error != 0 ? error : kLogFileCorrupted;
            result = 0;
            break;
        }
        if (!copy_record(&copy, record)) {
            result = 0;
            break;
        }
        const int32_t length = static_cast<int32_t>(load_le32(copy.bytes + kLength));
        const int32_t previous = length >= kTrnHead ? record_trn_previous(copy.bytes) : -2;
        if (previous != -1 && (previous < 0 || previous >= at)) {
            result = corrupt();  // a chain runs backwards to -1
            break;
        }
        if (!undo_one(log_slot, s.coding, at, copy.bytes, length)) {
            result = 0;
            break;
        }
        QX_CRASH_POINT("abort.mid_undo");
        at = previous;
    }
    free_record_copy(&copy);
    if (!result) return 0;
    return undo_create_check();
}

int remove_delete_backups(int reader, int32_t position, int recovery) {
    while (position != -1) {
        FdbFields f{};
        if (!read_fdb_record(reader, position, &f)) {
            if (!recovery) rm_crash(tm_global_error);
            return 0;
        }
        if (recovery && !starting_db(f.fdb.database)) return 1;
        FileDescriptorBlock deleted{};
        if (!named_fdb(f, &deleted)) return 0;
        if (delete_named_file(&deleted) != 0) {
            if (!recovery || !check_restart(f.fdb.database)) return 0;
        }
        if (f.link != -1 && (f.link < 0 || f.link >= position)) return corrupt();
        position = f.link;
    }
    return 1;
}

}  // namespace qx
