/*
 * Fills a file descriptor with the place of a transaction log, found either by its restart id and
 * log number or from a history entry. The temporary-device flag in the restart state is tested on
 * each call, so the same call can give a different place once switch_to_real_devices has cleared
 * it.
 */
#include "server/restart/log_placement.h"

#include "server/restart/restart_state.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/file_names.h"
#include "trans/restart/log_history.h"
#include "trans/restart/restart_cache.h"

namespace qx::restart {
namespace {

// The restart file's "no checkpoint" mark as the log manager's position: -1.
void set_position(int32_t* position, uint32_t checkpoint) {
    if (position != nullptr) *position = checkpoint == kNoCheckpoint ? -1 : static_cast<int32_t>(checkpoint);
}

}  // namespace

ResultCode locate_online_log(int32_t restart_id, int32_t log_number, FileDescriptorBlock* fdb,
                             int32_t* position) {
    uint32_t checkpoint = kNoCheckpoint;
    ResultCode code = 0;
    if (restart_state().use_tmp_devices) {
        code = tmp_use_online_log(restart_id, log_number, fdb, &checkpoint);
    } else {
        log_file_name(1, restart_id, log_number, fdb);
        code = online_log_location(restart_id, log_number, fdb, nullptr, &checkpoint);
    }
    // On failure the caller's position keeps its old value; only a success writes it.
    if (code == 0) set_position(position, checkpoint);
    return code;
}

ResultCode locate_offline_log(const LogHistoryEntry* entry, FileDescriptorBlock* fdb) {
    if (restart_state().use_tmp_devices) return tmp_use_offline_log(entry, fdb);
    switch (entry->state) {
    case kLogStateOnline:
    case kLogStateNotRequired:
        log_file_name(1, entry->restart_id, entry->log_number, fdb);
        fdb->device = entry->activation_device;
        fdb->medium = entry->activation_medium;
        break;
    case kLogStateArchived:
        log_file_name(0, entry->restart_id, entry->log_number, fdb);
        fdb->device = entry->archive_device;
        fdb->medium = entry->archive_medium;
        break;
    // The result is still 0 here, so success alone does not tell the caller that a place was
    // filled in.
    default:
        break;
    }
    return 0;
}

}  // namespace qx::restart
