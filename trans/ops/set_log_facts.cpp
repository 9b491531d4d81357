// What the log asks of the data sets when it writes records about one: its stamp,
// database, logging switch, set-record positions and descriptor, and where its set
// record went.
#include "common/base/result_code.h"
#include "trans/log/log_writer.h"
#include "trans/ops/ops_support.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

// The set a backup record is being written for, and its backup number (the group its
// descriptor carries in that record).
struct BackupDescription {
    uint32_t set_id = kNoSetId;
    int32_t group = 0;
};
BackupDescription backup;

}  // namespace

void describe_backup(uint32_t set_id, int32_t backup_number) {
    backup = BackupDescription{set_id, backup_number};
}

ResultCode set_log_info(uint32_t set_id, LogSetInfo* info) {
    const DataSet* set = find_set_by_id(set_id);
    if (set == nullptr) return kInternalError;
    info->stamp = set->stamp;
    info->database = set->fdb.database;
    info->logging_off = set->logging_suspended != 0 ? 1 : 0;
    for (int slot = 0; slot < 2; ++slot) {
        const uint32_t at = set->log_position[slot];
        info->position[slot] = at == kNoLogPosition ? -1 : static_cast<int32_t>(at);
    }
    info->fdb = set->fdb;
    if (set_id == backup.set_id) info->fdb.group = backup.group;
    return kOk;
}

ResultCode set_log_position(uint32_t set_id, int slot, int32_t position) {
    DataSet* set = find_set_by_id(set_id);
    if (set == nullptr) return kInternalError;
    if (set->log_position[slot] != kNoLogPosition) del_set_by_lsn(slot, set->log_position[slot]);
    if (position < 0) return kOk;
    set->log_position[slot] = static_cast<uint32_t>(position);
    if (!add_set_by_lsn(slot, set, nullptr)) {
        set->log_position[slot] = kNoLogPosition;
        return tm_global_error != 0 ? tm_global_error : kTransNoMemory;
    }
    return kOk;
}

}  // namespace qx
