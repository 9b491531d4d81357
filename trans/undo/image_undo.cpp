// Undo and redo of image and grow records (undo_redo.h).
#include <cerrno>

#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/log/image_coding.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/ops_support.h"
#include "trans/recovery/recovery.h"
#include "trans/sets/data_set.h"
#include "trans/undo/record_fields.h"
#include "trans/undo/undo_redo.h"

namespace qx {

namespace {

// After a failure: recovery asks check_restart whether to go on; rollback stops.
int failed(const DataSet* set, int recovery) {
    if (tm_global_error == 0) tm_global_error = kInternalError;
    return recovery ? check_restart(set->fdb.database) : 0;
}

bool not_recovered_here(const DataSet* set, int recovery) {
    return recovery && !starting_db(set->fdb.database);
}

enum class FileState { kOpen, kMissing, kFailed };

// Opens the set's file for a record; a file that is not there is marked as expected
// to be accounted for by an undo of its create or a redo of its delete (invariant 4).
FileState open_for_record(DataSet* set, bool undo) {
    if (set->file != nullptr) return FileState::kOpen;
    if (!named_file_exists(&set->fdb)) {
        if (undo) {
            undo_create_expected(set);
        } else {
            redo_delete_expected(set);
        }
        return FileState::kMissing;
    }
    return open_set_file(set) ? FileState::kOpen : FileState::kFailed;
}

int apply_record(DataSet* set, int coding, uint8_t mark_slot, int32_t position,
                 const uint8_t* record, int32_t length, int recovery, bool undo) {
    ImageFields fields{};
    if (!read_image_fields(record, length, &fields)) return failed(set, recovery);
    if (not_recovered_here(set, recovery)) return 1;
    switch (open_for_record(set, undo)) {
        case FileState::kMissing: return 1;
        case FileState::kFailed: return failed(set, recovery);
        case FileState::kOpen: break;
    }
    if (set->stamp != fields.stamp) return 1;  // invariant 2
    uint8_t* block = cm_fetch(set, fields.address, fields.block_length);
    if (block == nullptr) return failed(set, recovery);
    if (!apply_image(undo ? kApplyFirstImage : kApplySecondImage, coding, fields, block)) {
        return failed(set, recovery);
    }
    if (!cm_dirty(set, fields.address, mark_slot, static_cast<uint32_t>(position))) {
        return failed(set, recovery);
    }
    // A block that did not exist before (undo of a new block) or no longer exists
    // after (redo of a deleted one) leaves the cache.
    const uint16_t kind = logfmt::base_type(fields.type);
    const bool gone = undo ? kind == logfmt::kNewBlockImage : kind == logfmt::kDeleteBlockImage;
    if (gone && cm_purge(set, fields.address) != 0) return failed(set, recovery);
    return 1;
}

}  // namespace

int undo_update(DataSet* set, int coding, uint8_t mark_slot, int32_t position,
                const uint8_t* record, int32_t length, int recovery) {
    return apply_record(set, coding, mark_slot, position, record, length, recovery, true);
}

int redo_update(DataSet* set, int coding, uint8_t mark_slot, int32_t position,
                const uint8_t* record, int32_t length, int recovery) {
    return apply_record(set, coding, mark_slot, position, record, length, recovery, false);
}

int redo_grow(DataSet* set, const uint8_t* record, int32_t length, int recovery) {
    uint32_t stamp = 0;
    uint32_t size = 0;
    if (!read_grow_fields(record, length, &stamp, &size)) return failed(set, recovery);
    if (not_recovered_here(set, recovery)) return 1;
    switch (open_for_record(set, false)) {
        case FileState::kMissing: return 1;
        case FileState::kFailed: return failed(set, recovery);
        case FileState::kOpen: break;
    }
    if (set->stamp != stamp || dev_eof(set->file) >= int64_t{size}) return 1;
    const ResultCode code = dev_grow(set->file, size, 1);
    if (code != 0) {
        device_failure(&set->fdb, code, kOpGrow);
        return failed(set, recovery);
    }
    return 1;
}

}  // namespace qx
