// Restore of a database from one of its backups (trans/backup/backup.h) and the logs
// written after it: the backup's blob files are copied back, then the logs are read
// from the backup's first backup record on, one record per turn. A backup record of
// the backup replaces the set's file by a fresh one holding the backup's copy; the
// commit of a transaction that touched a restored set redoes its changes to those
// sets. The replay stops at the end of the logs that existed when it began, or earlier
// by a quit rule; then SysTables marks the tables not restored intact.
//
// Invariants:
// 1. The restoring transaction deletes each set's file and creates it anew under its
//    own log records, so a crash before it commits leaves the database as it was; the
//    restored sets' pages are written without log records (logging off) and are on
//    disk before the restore reports success.
// 2. A restored file carries the stamp its create record names (bytes 48..51), so the
//    records written after the restore apply to it in a later recovery.
// 3. Only changes of committed transactions are redone, in commit order, to sets whose
//    copy is intact (no delete that cannot be undone, no rename since).
// 4. Inputs from logs reach paths only when checked: a backup record's name holds its
//    NUL within 36 bytes and is a plain stored name, descriptors are unpacked by the
//    validating reader, and every log opened must name the log expected in its header
//    (-12677 / -12375 otherwise). Backup files are opened read-only.
// 5. Quit rule 3 drops only -12375, -12677, -12679 and -10108 met while locating,
//    opening or reading a log after the backup point; the replay then ends at the last
//    complete record. Errors of a redo or a copy are never dropped.
// 6. While the restore runs its transaction's log is held (log/log_holds.h).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

struct LogHistory;

inline constexpr int kRestoreProcessKind = 43795;
inline constexpr int kRedoProcessKind = 43794;

enum QuitKind : int32_t {
    kQuitNone = 0,
    kQuitAtLog = 1,     // up to the log (restart id, log number)
    kQuitAtTime = 2,    // up to the first checkpoint later than the time
    kQuitQuietly = 3,   // log errors after the backup point end the replay
};

struct QuitRule {
    int32_t kind;
    int32_t restart_id;
    int32_t log_number;
    DateTime time;
};

// Called as done(data, result) when the restore process ends.
using RestoreDoneFn = void (*)(void* data, ResultCode result);

// Prepares the restore of the database from the backup (0: the latest, the number
// used is returned) and starts process 43795 in the transaction; its id (the caller
// waits for it and commits or rolls back), or 0 with *code. Option 0 refuses a
// database whose tables were changed after the backup in a way that cannot be redone.
int32_t start_restore_db(TransactionHandle handle, int32_t database, int32_t* backup_number,
                         int32_t option, const QuitRule* quit, ResultCode* code);
// Restores the Master database from the backup the restart file describes, in a
// transaction of its own, running the background processes until it ends.
ResultCode restore_master_db(int32_t* backup_number, int32_t option, const QuitRule* quit);
// How far a live restore process is: the sets whose restore began and the set copies
// of its backup. 0, or -12480 (as for any process id) when no such restore runs.
ResultCode restore_progress(int32_t id, int32_t* done, int32_t* total);
// The restart file's log history from the log on, merged with the SysLogs rows from
// it on (a row replaces the history's entry unless its state is lower).
ResultCode load_log_list(LogHistory* list, int32_t restart_id, int32_t log_number);

}  // namespace qx
