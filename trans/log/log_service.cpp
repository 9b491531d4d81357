// The log service: run by every full service pass of the transaction manager (at most
// every 100 ticks). It finishes crashes and shut-downs, takes threshold checkpoints,
// switches the active log when it is full, closes the previous log once it is no
// longer needed, and asks for the timed checkpoint.
//
// A switch needs the previous log closed first: log n + 1 takes the slot of log n - 1,
// and closing that log aborts the transactions still in it (kLogOverwritten). A held
// log (log_holds.h) is neither closed nor switched into: the active log grows past its
// threshold until kLogSwitchLimit, where a backup's or restore's hold gives way (its
// transaction is aborted with the log), and a held undo crashes the manager and
// recovery performs it.
#include "common/base/result_code.h"
#include "common/hooks/service_flags.h"
#include "common/process/ticks_and_wait.h"
#include "trans/archive/log_archiver.h"
#include "trans/hooks/server_services.h"
#include "trans/log/group_commit.h"
#include "trans/log/log_files.h"
#include "trans/log/log_holds.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"
#include "trans/settings/trans_settings.h"

namespace qx {

namespace {

constexpr uint32_t kThresholdCheckpointSpacing = 10000;
constexpr int32_t kCheckpointBudget = 100;

uint32_t last_checkpoint_time = 0;
uint32_t checkpoint_time = 0;
uint32_t shutdown_time = 0;
uint32_t shutdown_interval = 0;
uint32_t halt_time = 0;
uint32_t halt_interval = 0;

bool is_temp(const LogSlot& s) {
    return s.restart_id == 1 && s.log_number == 0;
}

int64_t written_since_checkpoint(const LogSlot& s) {
    const int32_t from = s.last_checkpoint >= 0 ? s.last_checkpoint : 0;
    return int64_t{slot_end(s)} - from;
}

// A checkpoint of the service, made once its set files' syncs ended apart when they
// can run so; a failure becomes the crash's code.
bool checkpoint(int slot) {
    const ResultCode code = begin_checkpoint_apart(slot, kCheckpointBudget);
    if (code != 0 && code != kWaitAndRetry) tm_global_error = code;
    return code == 0 || code == kWaitAndRetry;
}

// A delayed flush that is due (commits waiting longer than item 518 allows). While
// sessions wait for commits the group commit flushes every slot holding bytes and has
// the sync thread force them; flushed here they would be forced on the serving thread.
bool flush_if_due(int slot, uint32_t now, int* done) {
    const LogSlot& s = log_file[slot];
    if (s.flush_timer == 0 || elapsed_ticks(now, s.flush_timer) <= trans_settings.log_flush_delay) {
        return true;
    }
    if (commit_waiters_queued() > 0) return true;
    ++*done;
    return flush_log(slot) == 0;
}

bool serve_previous(int slot, uint32_t now, int* done) {
    if (!flush_if_due(slot, now, done)) return false;
    LogSlot& s = log_file[slot];
    const bool within = s.buffer_start <= static_cast<int64_t>(trans_settings.current_log_limit) &&
                        s.buffer_start <= kLogSwitchLimit;
    const bool held = log_slot_held(slot) != 0;
    if ((s.open_transactions > 0 && within) || held) {
        if (written_since_checkpoint(s) > trans_settings.checkpoint_threshold) {
            ++*done;
            if (!checkpoint(slot)) return false;
            start_log_flush(s.log_number);
        }
        return true;
    }
    if (is_temp(s)) return true;
    ++*done;
    if (!deactivate_log(slot)) return false;
    try_move_log_offline();
    return true;
}

bool serve_active(uint32_t now, int* done) {
    const int slot = active_log;
    if (!flush_if_due(slot, now, done)) return false;
    LogSlot& s = log_file[slot];
    const int64_t size = slot_end(s);
    const uint32_t threshold = trans_settings.log_threshold;
    const int other = slot ^ 1;
    // At the forced switch transaction holds give way: closing the log aborts them.
    if (size > kLogSwitchLimit && log_slot_held(other) != 0) release_transaction_holds(other);
    const bool held = log_slot_held(other) != 0;
    if (held && size > kLogSwitchLimit) {
        tm_global_error = kLogOverwritten;
        return false;
    }
    if (!held && (size > threshold || size > kLogSwitchLimit)) {
        ++*done;
        if (slot_in_use(other) && !deactivate_log(other)) return false;
        if (slot_in_use(other)) return true;  // held by an undo the closing began
        try_move_log_offline();
        return activate_log(s.restart_id, s.log_number + 1) != 0;
    }
    if (written_since_checkpoint(s) > trans_settings.checkpoint_threshold &&
        elapsed_ticks(now, last_checkpoint_time) > kThresholdCheckpointSpacing) {
        ++*done;
        last_checkpoint_time = now;
        if (!checkpoint(slot)) return false;
        if (size > threshold - threshold / 4) start_log_flush(s.log_number);
    }
    return true;
}

}  // namespace

void rm_note_shutdown(uint32_t now, uint32_t interval) {
    shutdown_time = now;
    shutdown_interval = interval;
}

void rm_restart_checkpoint_timer(uint32_t now) {
    checkpoint_time = now;
    last_checkpoint_time = now - kThresholdCheckpointSpacing - 1;
}

void rm_delayed_halt(uint32_t interval) {
    halt_time = get_ticks();
    halt_interval = interval;
}

int rm_service(uint32_t now) {
    int done = 0;
    if (halt_interval != 0 && elapsed_ticks(now, halt_time) > halt_interval) {
        raise_service_flags(kFlagShutdownDue);
        halt_interval = 0;
    }
    switch (rm_state) {
        case 0:
            return execute_processes();
        case 2:
            rm_internal_crash();
            return 1 + execute_processes();
        case 3:
            if (elapsed_ticks(now, shutdown_time) > shutdown_interval ||
                (tran != nullptr && tran->in_use == 0)) {
                rm_internal_shutdown();
                return execute_processes() + 1;
            }
            break;
        default:
            break;
    }
    tm_global_error = 0;
    bool ok = true;
    if (log_file != nullptr) {
        const int previous = active_log >= 0 ? active_log ^ 1 : -1;
        if (previous >= 0 && slot_in_use(previous)) ok = serve_previous(previous, now, &done);
        if (ok && slot_in_use(active_log)) ok = serve_active(now, &done);
    }
    if (ok && elapsed_ticks(now, checkpoint_time) > trans_settings.flush_frequency) {
        checkpoint_time = now;
        ++done;
        const ResultCode code = rm_checkpoint(*checkpoint_marker(), 0);
        if (code != 0 && code != kWaitAndRetry) {
            tm_global_error = code;
            ok = false;
        } else {
            try_move_log_offline();
        }
    }
    if (!ok) {
        rm_crash(tm_global_error != 0 ? tm_global_error : kLogFileIoError);
        return done + execute_processes();
    }
    return done + arc_serv() + execute_processes();
}

}  // namespace qx
