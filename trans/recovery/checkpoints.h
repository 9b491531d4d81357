// Checkpoints: a checkpoint record tells recovery where it may start, every change of
// its log before that start being in the set files already. They are fuzzy: the cache
// writes the dirty pages older than a target within a budget, and the record names
// where the oldest change still unwritten begins.
//
// Invariants:
// 1. A checkpoint's start is never beyond the first position of a dirty page of its
//    log slot (the cache counts linear and random pages, and rollback marks restored
//    pages with the undone record's position), nor beyond a commit record whose
//    dropped files still wait for removal, nor beyond the floor of the log holds
//    (log/log_holds.h, invariants 3 and 4).
// 2. Every set file written since its last sync is on disk before the checkpoint
//    record is written (rm_sync_set_files), and the record is on disk before the
//    restart file's kind-6 record names it. A failure of either crashes the manager.
// 6. The checkpoint process hands the set files' syncs to their worker (sets/
//    data_set.h, start_set_files_sync) and sleeps while they run, the server serving
//    meanwhile; a pass takes their end (checkpoint_sync_service) and wakes it, and it
//    then checkpoints as sync_checkpoint does, syncing only what was written since.
//    It hands them once per log; a process started while a job runs sleeps until it
//    ends. The log service's threshold checkpoints do likewise (begin_checkpoint_
//    apart): their pages written, the checkpoint is made by the pass that takes the
//    syncs' end, if its log is still the slot's.
// 3. The record lists exactly the first positions of the live transactions with
//    records in its log and of the owners holding it (log/log_holds.h).
// 4. At most one checkpoint process (kind 4641) exists; a flushing one becomes a
//    checkpointing one on a checkpoint request or a flush request for another log,
//    and stays so until it ends. A process ending with an error crashes the manager.
// 5. A checkpoint of the active log first writes the previous log's pages and
//    checkpoints it: the two checkpoints are a cut (log/log_cuts.h), and the previous
//    log's recovery starts no earlier than needed.
//
// Process states: none --start_log_flush--> flush mode --checkpoint request--> checkpoint
// mode; none --start_async_checkpoint--> checkpoint mode; either --done, error, kill,
// manager down--> none.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr int kCheckpointProcessKind = 4641;
inline constexpr int32_t kNoBudget = -1;
inline constexpr uint32_t kTimedCheckpointMarker = 0x1FF;

extern int32_t system_chkpnt_process;

// A synchronous checkpoint of the log slot, writing pages within the budget (ms, -1
// none). 1, or 0 with tm_global_error; a memory failure while listing the
// transactions reports the bytes in *needed when given (else -12589).
int sync_checkpoint(int slot, int32_t budget_ms, int64_t* needed);
// sync_checkpoint as the log asks for it: 0, or the failure (tm_global_error, else
// kCacheFlushFailed).
ResultCode checkpoint_slot(int slot, int32_t budget_ms);
ResultCode start_async_checkpoint();
ResultCode start_log_flush(int32_t log_number);
int32_t checkpoint_process();
int stop_async_checkpoint();
int32_t start_checkpoint_log();
// checkpoint_slot with the set files' syncs apart (invariant 6): writes the slot's
// pages within the budget as sync_checkpoint does, hands the syncs over and returns
// kWaitAndRetry; the pass that takes their end makes the checkpoint. When nothing can
// be handed (or a sync runs apart already) the checkpoint is made at once: 0 or the
// failure.
ResultCode begin_checkpoint_apart(int slot, int32_t budget_ms);
// Takes the end of the set files' syncs a checkpoint handed over, makes the waiting
// checkpoints of begin_checkpoint_apart (a failure crashes the manager) and wakes the
// checkpoint process (invariant 6): 1 when one ended.
int checkpoint_sync_service();
// The idle function: 1 while pages are left (or after a failure, the manager
// crashed), 0 when none are.
int flush_some_cache();
// Explicit and timed checkpoints (see checkpoints.cpp).
ResultCode rm_checkpoint(uint32_t handle, int synchronous);

}  // namespace qx
