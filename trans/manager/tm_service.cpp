// The transaction system's periodic service, called on every service step of the
// data server.
//
// Every call: pending deadlock victims are deleted, then the log's commit service
// writes out the commits gathered so far and the end of a checkpoint's set-file
// syncs apart is taken (an idle pass with no wait after it waits for it). At most once per 100 ticks a full pass
// follows: lock-wait and abort time-outs over every slot, the data-set service and
// the log service. Between full passes an idle call runs one step of the log archiver
// and one of the background processes; a manager that is not up runs the log service
// too, which finishes a crash or a shut-down.
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "trans/archive/log_archiver.h"
#include "trans/hooks/server_services.h"
#include "trans/log/group_commit.h"
#include "trans/log/log_manager.h"
#include "trans/manager/activity_stamps.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

inline constexpr uint32_t kFullPassTicks = 100;

bool is_up() {
    return (rm_state & 1) != 0;
}

// Deletes every pending victim as delete_trn does; slots are re-read by index after
// each deletion since its callbacks may end other transactions.
int delete_pending_victims() {
    if (!tm_victims_pending) return 0;
    // A victim marked by a deletion's callbacks sets the flag again.
    tm_victims_pending = false;
    int done = 0;
    for (uint32_t i = 0; tran != nullptr && i < tran->slot_count; ++i) {
        TransactionSlot* slot = &tran->slots[i];
        if (!slot->in_use || slot->number == 0 || slot->pending_abort == 0) continue;
        const ResultCode code = slot->pending_abort;
        delete_trn(make_handle(slot->number, slot->slot_index), slot, 1, code);
        ++done;
    }
    return done;
}

void time_out_transactions(uint32_t now) {
    trn_queue_cnt = 0;
    for (uint32_t i = 0; tran != nullptr && i < tran->slot_count; ++i) {
        TransactionSlot* slot = &tran->slots[i];
        if (!slot->in_use || slot->number == 0) continue;
        if (slot->queue_next != kNotQueued) {
            ++trn_queue_cnt;
            if (slot->wait_time != kUnlimited &&
                elapsed_ticks(now, slot->lock_wait_start) > slot->wait_time) {
                const TransactionSignal signal = slot->signal;
                dequeue_trn(slot);
                if (signal.fn != nullptr) signal.fn(signal.data, kObjectLocked);
                continue;
            }
        }
        if (slot->abort_time != kUnlimited &&
            elapsed_ticks(now, slot->activity_tick) > slot->abort_time) {
            abort_trn(slot, kAbortTimeout);
        }
    }
}

}  // namespace

int tm_service(int idle) {
    return tm_service(idle, get_ticks());
}

int tm_service(int idle, uint32_t now, bool wait_follows) {
    tm_stamp_activity(now);
    int done = delete_pending_victims();
    done += log_commit_service(now, idle, wait_follows);
    // As for the log's sync: an idle pass whose caller passes again at once waits for a
    // checkpoint's set-file syncs, so its process is woken by this pass; when the
    // process's wait follows, the worker's wake-up ends it.
    if (idle && !wait_follows && set_files_sync_running()) wait_set_files_sync();
    done += checkpoint_sync_service();
    if (elapsed_ticks(now, last_tm_service_time) > kFullPassTicks) {
        if (is_up()) time_out_transactions(now);
        done += ds_service(now);
        done += rm_service(now);
        last_tm_service_time = now;
        return done;
    }
    if (idle == 0) return done;
    if (is_up()) {
        done += arc_serv();
        done += execute_processes();
    }
    if (!is_up()) done += rm_service(now);
    return done;
}

}  // namespace qx
