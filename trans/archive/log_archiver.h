// The log archiver: moves the oldest online log offline once no database needs it for
// recovery, one log at a time, one step per service pass. In delete mode (item 510 = 1)
// the file is deleted; in archive mode (the log header's archive bit), or when a backup
// depends on the log (its backup bit), it is first copied record by record to its
// archived name ("ZA000001.LOG").
//
// Invariants:
// 1. A log leaves only after the restart file recorded it: kind 4 (archived) or kind 5
//    (deleted) is on disk before the online file is deleted, and the folder is synced
//    after the deletion.
// 2. An archive is complete before kind 4 names it: every record, then the end mark
//    0xA3A3 at the online file's end, the file synced and its folder synced.
// 3. An archive is created exclusively. A file already under its name is read first:
//    the same restart id and log number mean an interrupted copy, deleted and made
//    again; anything else is a collision, kept untouched, reported at level 1, and the
//    log stays online (later logs wait behind it) until the next start.
// 4. A copy failure (reading the online log, writing or syncing the archive) deletes
//    the partial copy, is reported at level 1 and retried after kArchiveRetryTicks;
//    failures of the restart-file record or of the deletion crash the manager.
// 5. In archive mode a missing online file (or one whose header names another log) is
//    reported and retried, never recorded as deleted; in delete mode it is dropped.
// 6. The copy runs at most 10 % ahead of the active log's way to its threshold
//    (archive_copy_pauses), in 64-bit arithmetic, and at least one record per pass.
//
//   idle --try_move_log_offline--> lock --(archive)--> copy --done--> delete --> idle
//     lock: busy file or no memory stays; copy failure, collision --> idle
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

inline constexpr uint32_t kArchiveRetryTicks = 60000;

enum ArchiverState : int {
    kArchiverIdle = 0,
    kArchiverLock = 1,
    kArchiverCopy = 2,
    kArchiverDelete = 3,
};

ResultCode arc_init();
void arc_exit();
void terminate_archive_activity();
int try_move_log_offline();
// One step, then the SysLogs jobs; 1 after a lock or delete step, else 0. A failure
// crashes the manager.
int arc_serv();
// Item 510 from "archive" or "delete" (any case), the active log's header bit and its
// SysLogs row; kBadParameterValue for another name. Item 510 goes back to its old
// value when anything fails.
ResultCode set_offline_func(TransactionHandle handle, const char* name);

// Invariant 6: whether the copy waits for the next pass after a record.
bool archive_copy_pauses(bool active_in_use, uint64_t active_bytes, uint64_t log_bytes,
                         uint64_t copied_bytes, uint64_t threshold_bytes);

// For tests: the state and the log being moved.
int archiver_state();

}  // namespace qx
