// Deferred SysLogs jobs: the log and the archiver queue what changed about a log, and
// the jobs run later, in queue order, each in a short server transaction of a process
// context of their own, at the end of every archiver step.
//
// Rules:
// 1. A job that succeeded is marked done and never runs again; the queue is freed once
//    every job ran.
// 2. A row locked by someone else (-10105), a transaction refused because the manager
//    is going down (-12690) or no process context to run in stops the run without
//    failing: the queue stays for the next pass (or is dropped with the archiver at
//    shut-down). Any other failure is returned (the archiver crashes the manager with
//    it).
// 3. An activation that is the last job makes its row "Active" and the row of the log
//    before it (same restart id) "OnLine"; an earlier one is inserted "OnLine".
// 4. Nothing is queued for the temporary log "TEMP.LOG" (restart id 1, log 0): the
//    restart file's history leaves it out, and so does SysLogs.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/archive/syslogs_rows.h"

namespace qx {

inline constexpr int32_t kJobDone = 0;
inline constexpr int32_t kJobStateChanged = 1;
inline constexpr int32_t kJobEntryUpdated = 2;

// Queue a job of kind 1 or 2; kTransNoMemory when the queue cannot grow.
ResultCode log_state_changed(const LogEntry* entry);
ResultCode log_entry_updated(const LogEntry* entry);
// The log's activation: a job of kind 1 with the state, its archive mode, time and
// place (rule 3 decides "Active" or "OnLine").
ResultCode queue_log_activation(int32_t restart_id, int32_t log_number, int state, int archive,
                                const DateTime* when, int32_t device, int32_t medium);
ResultCode do_syslogs_updates();
void stop_syslogs_updates();
// Jobs not yet done (tests, reports).
int32_t syslogs_jobs_waiting();

}  // namespace qx
