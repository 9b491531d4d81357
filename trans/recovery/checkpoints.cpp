// Synchronous checkpoints, the checkpoint process, the idle cache flush and the
// explicit and timed checkpoint requests (invariants in checkpoints.h).
#include "trans/recovery/checkpoints.h"

#include <cstring>

#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "trans/archive/log_archiver.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_holds.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/manager/number_lists.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/pending_removals.h"
#include "trans/restart/restart_file.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx {

int32_t system_chkpnt_process = 0;

namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFF;
constexpr uint32_t kAsyncCheckpointBudget = 500;
constexpr uint32_t kAsyncFlushBudget = 100;
constexpr uint32_t kIdleBudget = 100;
constexpr int kModeFlush = 0;
constexpr int kModeCheckpoint = 1;
constexpr int kEndProcess = -1;  // no such task: the process ends at its next turn

// The process's own data (8 bytes behind the process header).
struct CheckpointData {
    int32_t mode;
    int32_t log_number;
};
static_assert(sizeof(CheckpointData) == 8);

constexpr int kProcessHeader = 8;

// The checkpoint process and log whose set-file syncs were handed to the worker last.
struct Handover {
    int32_t process;
    int32_t log_number;
};
Handover handed_by{0, 0};

// A checkpoint of the log service whose set files' syncs run apart, made when a pass
// takes their end (begin_checkpoint_apart); restart id 0 when none waits.
struct WaitingCheckpoint {
    int32_t restart_id;
    int32_t log_number;
};
WaitingCheckpoint waiting[kLogSlots] = {};

int32_t process_id_of(const void* block) {
    return *static_cast<const int32_t*>(block);
}

CheckpointData* data_of(void* block) {
    return reinterpret_cast<CheckpointData*>(static_cast<char*>(block) + kProcessHeader);
}
int16_t& error_of(void* block) {
    return *reinterpret_cast<int16_t*>(static_cast<char*>(block) + 6);
}

int fail(ResultCode code) {
    tm_global_error = code;
    return 0;
}

// The budget of the cache walk: -1 none.
uint32_t budget_of(int32_t budget_ms) {
    return budget_ms < 0 ? kNoLimit : static_cast<uint32_t>(budget_ms);
}

// The flush target behind the last checkpoint (step 1), by the back-off counter.
uint32_t flush_target(const LogSlot& s) {
    int64_t target = s.last_checkpoint >= 0 ? s.last_checkpoint : 0;
    const int64_t threshold = trans_settings.checkpoint_threshold;
    for (int64_t c = s.backoff; c * threshold >= 2; --c) {
        const int64_t half = c * threshold / 2;
        if (half < target) {
            target -= half;
            break;
        }
    }
    return static_cast<uint32_t>(target);
}

// The first positions of the live transactions with records in the slot's log.
TrnList* open_transactions(int slot, int64_t* needed, bool* failed) {
    TrnList* list = nullptr;
    *failed = false;
    for (uint32_t i = 0; tran != nullptr && i < tran->slot_count; ++i) {
        const TransactionSlot& t = tran->slots[i];
        if (!t.in_use || t.number == 0 || t.log_slot != slot || t.first_position < 0) continue;
        if (!trn_list_add(&list, static_cast<uint32_t>(t.first_position), needed)) {
            *failed = true;
            trn_list_free(&list);
            return nullptr;
        }
    }
    // Held owners count as open (log_holds.h, invariant 2).
    struct Adding {
        TrnList** list;
        int64_t* needed;
    } adding{&list, needed};
    const int added = for_each_held_first(slot, [](void* data, int32_t first) {
        auto* a = static_cast<Adding*>(data);
        return trn_list_add(a->list, static_cast<uint32_t>(first), a->needed) ? 1 : 0;
    }, &adding);
    if (!added) {
        *failed = true;
        trn_list_free(&list);
        return nullptr;
    }
    return list;
}

void* process_block() {
    if (system_chkpnt_process == 0) return nullptr;
    ResultCode error = 0;
    void* block = process_context(system_chkpnt_process, &error);
    if (block == nullptr) system_chkpnt_process = 0;  // it ended without us
    return block;
}

// Turns a running process to checkpoint mode from the usual log.
void to_checkpoint_mode(void* block) {
    CheckpointData* data = data_of(block);
    if (data->mode == kModeCheckpoint) return;
    data->mode = kModeCheckpoint;
    data->log_number = start_checkpoint_log();
}

// Writes the slot's pages within the budget: 1 with *left when some remain, or 0.
int write_pages(int slot, uint32_t budget, bool* left) {
    uint32_t lowest = kNoLimit;
    if (!chkpnt_cache(slot, &lowest, kNoLimit, budget, 0)) return 0;
    *left = lowest != kNoLimit;
    return 1;
}

// Hands the set files' syncs to their worker once per process and log (invariant 6):
// true when the process sleeps until a pass takes the job's end (checkpoint_sync_
// service); the checkpoint then syncs on this thread only what was written since.
bool sets_syncing_apart(int32_t process, int32_t log_number) {
    if (set_files_sync_running()) {
        sleep_process();
        return true;
    }
    if (handed_by.process == process && handed_by.log_number == log_number) {
        handed_by = Handover{0, 0};  // taken: a later process may reuse the id
        return false;
    }
    handed_by = Handover{process, log_number};
    if (!start_set_files_sync()) return false;
    sleep_process();
    return true;
}

int async_checkpoint(int32_t process, CheckpointData* data) {
    const int slot = data->log_number & 1;
    if (log_file == nullptr) return 1;
    bool left = false;
    if (!write_pages(slot, kAsyncCheckpointBudget, &left)) return 0;
    if (left) return 1;
    if (slot_in_use(slot) && log_file[slot].log_number == data->log_number) {
        if (sets_syncing_apart(process, data->log_number)) return 1;
        QX_CRASH_POINT("ckpt.after_sets_apart");
        if (!sync_checkpoint(slot, kNoBudget, nullptr)) return 0;
    }
    ++data->log_number;
    if (slot_in_use(active_log) && log_file[active_log].log_number >= data->log_number) return 1;
    data->mode = -1;  // done
    return 1;
}

int async_flush(CheckpointData* data) {
    const int slot = data->log_number & 1;
    if (!slot_in_use(slot) || log_file[slot].log_number != data->log_number) {
        data->mode = -1;
        return 1;
    }
    bool left = false;
    if (!write_pages(slot, kAsyncFlushBudget, &left)) return 0;
    if (!left) data->mode = -1;
    return 1;
}

int do_system_checkpoint(void* block, void*) {
    if ((rm_state & 1) == 0) return kEndProcess;
    CheckpointData* data = data_of(block);
    tm_global_error = 0;
    const int done = data->mode == kModeCheckpoint ? async_checkpoint(process_id_of(block), data)
                                                   : async_flush(data);
    if (!done) {
        error_of(block) = tm_global_error != 0 ? tm_global_error : kCacheFlushFailed;
        return kEndProcess;
    }
    return data->mode < 0 ? kEndProcess : 0;
}

int setup_checkpoint(void* block, int32_t*) {
    ResultCode error = 0;
    if (add_task(0, &do_system_checkpoint, &error) == nullptr) error_of(block) = error != 0 ? error : kTransNoMemory;
    return 0;
}

int quit_checkpoint(void* block, int32_t*) {
    const ResultCode error = error_of(block);
    if (system_chkpnt_process == *static_cast<int32_t*>(block)) system_chkpnt_process = 0;
    if (error != 0) rm_crash(error);
    return 0;
}

ResultCode create_checkpoint_process(int mode, int32_t log_number) {
    void* data = nullptr;
    ResultCode error = 0;
    void* block = create_process(kCheckpointProcessKind, sizeof(CheckpointData), 0, &setup_checkpoint,
                                 &quit_checkpoint, &data, 0, &error);
    if (block == nullptr) return error != 0 ? error : kTransNoMemory;
    data_of(block)->mode = mode;
    data_of(block)->log_number = log_number;
    const int32_t id = *static_cast<int32_t*>(block);
    error = start_process(id);
    if (error != 0) {
        kill_process(id);
        return error;
    }
    system_chkpnt_process = id;
    return kOk;
}

}  // namespace

int sync_checkpoint(int slot, int32_t budget_ms, int64_t* needed) {
    if (!slot_in_use(slot)) return fail(kTmDown);
    // Invariant 5: the previous log's pages first, and its own checkpoint.
    const int other = slot ^ 1;
    const bool cut = slot == active_log && slot_in_use(other);
    if (cut) {
        if (!flush_log_cache(other)) {
            if (tm_global_error == 0) tm_global_error = kCacheFlushFailed;
            return 0;
        }
        if (!sync_checkpoint(other, kNoBudget, needed)) return 0;
    }
    LogSlot& s = log_file[slot];
    const uint32_t target = flush_target(s);
    uint32_t oldest = kNoLimit;
    if (!chkpnt_cache(slot, &oldest, target, budget_of(budget_ms), 0)) {
        if (tm_global_error == 0) tm_global_error = kCacheFlushFailed;
        return 0;
    }
    QX_CRASH_POINT("ckpt.after_pages");
    if (!slot_in_use(slot)) return fail(kTmDown);  // a failed page write crashed the manager
    if (oldest != kNoLimit && oldest < target) {
        s.backoff = static_cast<uint8_t>(s.backoff > 253 ? 255 : s.backoff + 2);
    } else if (s.backoff > 0) {
        --s.backoff;
    }
    // Invariant 1: a commit whose removals still wait keeps the start before it.
    const int32_t pending = lowest_pending_removal(slot);
    uint32_t start = oldest;
    if (pending >= 0 && static_cast<uint32_t>(pending) < start) start = static_cast<uint32_t>(pending);
    // Holds keep the start where their undo and marks are seen (log_holds.h, 3 and 4).
    const int32_t floor = log_hold_floor(slot);
    if (floor >= 0 && static_cast<uint32_t>(floor) < start) start = static_cast<uint32_t>(floor);
    bool failed = false;
    int64_t wanted = 0;
    TrnList* list = open_transactions(slot, needed != nullptr ? needed : &wanted, &failed);
    if (failed) return needed != nullptr ? 0 : fail(kTransNoMemory);
    const int count = list != nullptr ? static_cast<int>(list->count) : 0;
    const bool idle = start == kNoLimit && count == 0 && s.file != nullptr && dev_readonly(s.file);
    if (!idle) {
        // Invariant 2.
        ResultCode code = rm_sync_set_files();
        if (code != 0) {
            trn_list_free(&list);
            rm_crash(code);
            return fail(code);
        }
        QX_CRASH_POINT("ckpt.after_set_sync");
        int32_t at = -1;
        const int32_t position = log_chkpnt(slot, start == kNoLimit ? -1 : static_cast<int32_t>(start),
                                            list != nullptr ? reinterpret_cast<int32_t*>(list->values + list->first)
                                                            : nullptr,
                                            count, needed != nullptr ? &at : nullptr);
        trn_list_free(&list);
        if (position < 0) return 0;
        QX_CRASH_POINT("ckpt.after_log_record");
        code = res_db_checkpoint(s.restart_id, s.log_number, position);
        if (code != 0) {
            rm_crash(code);
            return fail(code);
        }
        QX_CRASH_POINT("ckpt.after_restart_record");
        if (cut) s.cut = position;  // log_cuts.h, invariant 2
    }
    trn_list_free(&list);
    try_move_log_offline();
    return 1;
}

ResultCode checkpoint_slot(int slot, int32_t budget_ms) {
    if (sync_checkpoint(slot, budget_ms, nullptr)) return kOk;
    return tm_global_error != 0 ? tm_global_error : kCacheFlushFailed;
}

int32_t start_checkpoint_log() {
    if (!slot_in_use(active_log)) return 1;
    const int32_t number = log_file[active_log].log_number;
    return number > 1 ? number - 1 : number;
}

ResultCode start_async_checkpoint() {
    if ((rm_state & 1) == 0) {
        stop_async_checkpoint();
        return rm_down_error();
    }
    if (void* block = process_block()) {
        to_checkpoint_mode(block);
        return kOk;
    }
    return create_checkpoint_process(kModeCheckpoint, start_checkpoint_log());
}

ResultCode start_log_flush(int32_t log_number) {
    if (void* block = process_block()) {
        const CheckpointData* data = data_of(block);
        if (data->mode == kModeFlush && data->log_number != log_number) to_checkpoint_mode(block);
        return kOk;
    }
    return create_checkpoint_process(kModeFlush, log_number);
}

int32_t checkpoint_process() {
    if ((rm_state & 1) == 0) {
        stop_async_checkpoint();
        return 0;
    }
    void* block = process_block();
    if (block == nullptr) return 0;
    to_checkpoint_mode(block);
    return system_chkpnt_process;
}

int stop_async_checkpoint() {
    for (WaitingCheckpoint& w : waiting) w = WaitingCheckpoint{};
    handed_by = Handover{0, 0};
    if (system_chkpnt_process == 0) return 0;
    const int32_t id = system_chkpnt_process;
    system_chkpnt_process = 0;
    kill_process(id);
    return 1;
}

ResultCode begin_checkpoint_apart(int slot, int32_t budget_ms) {
    if (!slot_in_use(slot) || set_files_sync_running()) return checkpoint_slot(slot, budget_ms);
    // The pages sync_checkpoint would write (its other log's too, invariant 5), then
    // their syncs handed over.
    const int other = slot ^ 1;
    if (slot == active_log && slot_in_use(other) && !flush_log_cache(other)) {
        return tm_global_error != 0 ? tm_global_error : kCacheFlushFailed;
    }
    LogSlot& s = log_file[slot];
    uint32_t oldest = kNoLimit;
    if (!chkpnt_cache(slot, &oldest, flush_target(s), budget_of(budget_ms), 0)) {
        return tm_global_error != 0 ? tm_global_error : kCacheFlushFailed;
    }
    if (!slot_in_use(slot)) return kTmDown;
    if (!start_set_files_sync()) return checkpoint_slot(slot, budget_ms);
    waiting[slot] = WaitingCheckpoint{s.restart_id, s.log_number};
    return kWaitAndRetry;
}

int checkpoint_sync_service() {
    ResultCode code = 0;
    if (!collect_set_files_sync(&code)) return 0;
    // The waiting checkpoints, their pages written already: a budget of 0 writes none
    // and measures the back-off by what the first step left.
    for (int slot = 0; slot < kLogSlots; ++slot) {
        const WaitingCheckpoint w = waiting[slot];
        waiting[slot] = WaitingCheckpoint{};
        if (code != 0 || w.restart_id == 0 || (rm_state & 1) == 0 || !slot_in_use(slot) ||
            log_file[slot].restart_id != w.restart_id || log_file[slot].log_number != w.log_number) {
            continue;
        }
        tm_global_error = 0;
        code = checkpoint_slot(slot, 0);
        if (code != 0) rm_crash(code);
    }
    // Woken on a failure too: it sees the manager down and ends.
    if (process_block() != nullptr) wake_process(system_chkpnt_process);
    return 1;
}

int flush_some_cache() {
    if (!slot_in_use(0) && !slot_in_use(1)) return 0;
    uint32_t lowest = kNoLimit;
    if (!chkpnt_cache(kNoLogSlot, &lowest, kNoLimit, kIdleBudget, 0)) {
        rm_crash(tm_global_error != 0 ? tm_global_error : kCacheFlushFailed);
        return 1;
    }
    return lowest != kNoLimit ? 1 : 0;
}

ResultCode rm_checkpoint(uint32_t handle, int synchronous) {
    if (handle_slot(handle) == kNoTransactionSlot) {
        if ((rm_state & 1) == 0) return rm_down_error();
        if (!synchronous && handle >= 256) {
            *checkpoint_marker() = kTimedCheckpointMarker;
            rm_restart_checkpoint_timer(get_ticks());
        }
        // Nothing to do only when every log in use ends with its checkpoint.
        bool all = true;
        for (int slot = 0; slot < kLogSlots; ++slot) {
            if (slot_in_use(slot) && log_file[slot].last_checkpoint != log_file[slot].last_record) all = false;
        }
        if (all) return kOk;
    } else {
        ResultCode code = 0;
        if (tm_live_slot(handle, &code) == nullptr) return code;
    }
    if (!synchronous) {
        const ResultCode code = start_async_checkpoint();
        return code == 0 ? kWaitAndRetry : code;
    }
    tm_global_error = 0;
    if (!flush_log_cache(kNoLogSlot)) return tm_global_error != 0 ? tm_global_error : kCacheFlushFailed;
    for (int slot = 0; slot < kLogSlots; ++slot) {
        if (!slot_in_use(slot)) continue;
        if (!flush_log_cache(slot) || !sync_checkpoint(slot, kNoBudget, nullptr)) {
            return tm_global_error != 0 ? tm_global_error : kCacheFlushFailed;
        }
    }
    return kOk;
}

}  // namespace qx
