// The log's sync thread (invariants in log_sync.h).
#include "trans/log/log_sync.h"

#include <unistd.h>

#include "trans/devices/device_manager.h"
#include "trans/devices/sync_worker.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"

namespace qx {
namespace {

// What the running sync counts for once it ends.
struct SyncJob {
    int slot = -1;
    int32_t restart_id = 0;
    int32_t log_number = 0;
    // File position up to which the sync counts, taken when it started.
    int32_t end = 0;
};
SyncJob job;

}  // namespace

bool log_sync_running() {
    return sync_job_running(kLogSyncWorker);
}

bool log_sync_start(int slot) {
    if (sync_job_running(kLogSyncWorker) || !slot_in_use(slot)) return false;
    const LogSlot& l = log_file[slot];
    // A buffer start of -1 means the written length is unknown, so there is no end to record.
    if (!l.sync_pending || l.buffer_start < 0) return false;
    const int descriptor = dev_sync_descriptor(l.file);
    if (descriptor < 0) return false;
    // When the start fails the descriptor is still open here and would leak unless closed.
    if (!sync_job_start(kLogSyncWorker, &descriptor, 1)) {
        ::close(descriptor);
        return false;
    }
    // Copied because the slot moves on meanwhile: started at 8192, a write reaching 12288 still
    // leaves 8192 to report.
    job = SyncJob{slot, l.restart_id, l.log_number, l.buffer_start};
    return true;
}

int log_sync_collect() {
    SyncResult result{0, -1};
    if (!sync_job_collect(kLogSyncWorker, &result)) return 0;
    // Cleared before log_synced runs, so a job recorded during that call would not be wiped.
    const SyncJob ended = job;
    job = SyncJob{};
    log_synced(ended.slot, ended.restart_id, ended.log_number, ended.end, result.error);
    return 1;
}

void log_sync_wait() {
    sync_job_wait(kLogSyncWorker);
}

void log_sync_stop() {
    sync_job_stop(kLogSyncWorker);
    // Collecting after the stop still hands the last sync's result to log_synced.
    log_sync_collect();
}

}  // namespace qx
