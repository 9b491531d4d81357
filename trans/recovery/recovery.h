// Crash recovery and warm start: after a restart every database is recovered before
// it is used. From the restart file's recovery points the logs are read: the changes
// of transactions that had not committed are undone, those of committed ones redone.
//
// Invariants:
// 1. Classification (one rule with checkpoints and rollback): every transaction with a
//    change record (low type byte not 0) at or after the start is a loser unless its
//    commit record is seen; a commit record makes its transaction a winner whatever
//    came before; the checkpoint's list seeds the losers; an abort record changes
//    nothing (the aborted transaction is undone again, idempotently). Lists belong to
//    one log file and are keyed by the transaction's first position (+12).
// 2. Only framing ends the forward scan: invalid framing or a torn record (a whole
//    sector of zeros inside it, log/log_reader.h) after the log's furthest record known
//    to the restart file (its last checkpoint, its backups' first records) ends the log
//    (end mark written there, zeros behind it, synced, one level-1 line); at or before
//    it the log lost records it once held and recovery refuses with -12677; a read or
//    memory failure fails the recovery.
// 3. Undo and redo are idempotent and leave pages dirty without a log slot; before the
//    restart file records a database as recovered, its set files are written and
//    synced (flush_db_set_files), so a crash at any point recovers the same again.
// 4. A database recovered in this run is not touched again; crashing the manager
//    forgets the list.
// 5. User records reach the registered handler with their transaction's identity
//    (restart id, log number, first position) and their own position; a handler's
//    failure fails the recovery.
// 6. A database whose losers left logical undo work (rm_hold_recovered) is recovered
//    in memory but gets its kind-7 record only when that work is done
//    (rm_release_recovered): until then its recovery points stay, and a crash repeats
//    both recoveries.
// 7. The logs of a recovery (the one before the database's, the database's, any
//    after it) are redone together in the order their changes happened: the cuts the
//    restart file shows between neighbouring logs (log/log_cuts.h) split each log into
//    stretches, and stretch k of the older log comes before stretch k of the newer
//    one, which comes before stretch k + 1 of the older one; a log comes after every
//    log two or more before it. The replay is all of that order from its earliest
//    start on: a log's start is lowered to the first record of the order after the
//    earliest start of any log, so no older change is redone over a newer one that a
//    later start counts as written. Each log is scanned and undone first, then the
//    winners of all logs are redone in that order.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct DbList;

// Flags of the recovery kinds asked for (0, 1, 2) and reported back.
inline constexpr uint16_t kRecoverNormal = 1;
inline constexpr uint16_t kRecoverTolerant = 2;
inline constexpr uint16_t kRecoverCold = 4;

ResultCode rm_recover(int32_t database, int kind);
// Takes the list over (sql_malloc'ed: a count, then the database ids) and frees it.
ResultCode rm_recover_list(int32_t* list, int kind);
// 1 when recovered or being recovered, with the kind (0, 1, 2); else 0.
int rm_recovered(int32_t database, int* kind);
ResultCode rm_discard(int32_t database);
// Invariant 6: the database's kind-7 record waits; release writes the waiting ones.
// 0 or kTransNoMemory; release 0 or the restart file's failure.
ResultCode rm_hold_recovered(int32_t database);
ResultCode rm_release_recovered();
// Whether the database's kind-7 record waits.
int rm_recovered_held(int32_t database);

int was_db_recovered(int32_t database, uint16_t* flags);
int db_recovered(int32_t database, uint16_t flags);
void db_not_recovered(int32_t database);
void no_db_recovered();
int should_recover(int32_t database);
int starting_db(int32_t database);
int check_restart(int32_t database);
// Data sets open the files of a database only once it is recovered, or while its
// recovery runs (which reads and writes them): 1 then, else 0.
int recovered_or_recovering(int32_t database);
// For tests of the parts recovery drives: the database counts as being recovered
// with the kinds' flags asked (starting_db and check_restart answer for it as during
// its recovery); asked 0 ends that.
void recovering_for_test(int32_t database, uint16_t asked);
// The online file of a log opened in a reader (shared); coding 0 for the older
// magic (ImageDelta), 1 for the current one (NodeImage). A file whose header names
// another log counts as missing (kFileNotFound). 0, or the failure with the reader
// released.
ResultCode open_existing_log(int* reader, int* coding, int32_t restart_id, int32_t log_number);

}  // namespace qx
