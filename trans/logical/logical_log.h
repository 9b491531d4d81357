// The logical undo log: rows of ISAM tables are inserted and deleted in short system
// transactions that commit at once; what the user's transaction still owes (delete
// the rows it inserted, put back the index entries of the rows it deleted, free the
// records it deleted when it commits) is kept per user transaction as a list of
// entries, each also written to the log as a user record so that recovery can do the
// undo again.
//
// Invariants:
// 1. An entry is durable before the change it undoes can be: LogicalLogAdd runs before
//    the system transaction commits; in the owner's log slot the entry precedes that
//    commit record, and in the other slot it is flushed before LogicalLogAdd returns.
//    A failed log write takes the entry off its page again.
// 2. Entries leave their pages only when the undo transaction that performed them
//    commits. The walk advances a cursor (page, count); a rollback of the undo
//    transaction (row error, deadlock victim, -12686, crash) resets it, so every entry
//    is performed again.
// 3. The undo of a rolled-back owner ends with a done-mark (kind 0, 20 bytes) in the
//    undo transaction, just before its commit: the owner's identity (restart id, log
//    number, first position) and the range (low, high] of the entry positions undone.
//    Recovery drops exactly those entries; nothing matches an owner of another log.
// 4. From the owner's rollback until its undo commits, the owner's log is held
//    (log/log_holds.h): it stays open and listed in checkpoints, so a crash in between
//    finds every entry again. The undo transaction is a marking transaction.
// 5. The undo transaction is a deputy of its owner: at the owner's rollback it takes
//    over the owner's S, SIX or X set locks and row locks before they drop; a statement
//    rollback's requests take over what the live owner holds and give it back at
//    the undo's commit.
// 6. Row object ids are (row - 1) x granule + 512 in 64 bits; above 0xFFFFFFFF the entry
//    is refused with -11705. Table numbers are the table word >> 12, unsigned.
//
// 7. The finish of a committed owner (freeing its deleted rows' records) is redone by
//    logical_recover_dbs after the losers' undo, for the owners whose entries the
//    recovery replays; a record that holds no deleted item at its own offset is passed
//    over, so a finish that ran before the crash is not repeated. From the owner's
//    LogicalLogEndTrans(1) until its root is freed a start hold (log_holds.h) keeps its
//    log's checkpoints at or before the owner's first record, so recovery replays them.
//
// A root's life:
//   free --first entry--> owned (undo mode) --LogicalLogEndTrans(1)--> finish mode
//     owned --LogicalLogEndTrans(0) / LLogRollbackSubTrans--> walked (cursor, undo txn)
//     walked --undo commits, pages gone--> free; --rollback of the undo--> cursor reset
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

struct ServerProcess;

inline constexpr int kLogicalRoots = 255;
inline constexpr int32_t kLogicalPageSize = 2048;
inline constexpr int32_t kEntriesPerPage = 170;
inline constexpr int32_t kLogicalEntrySize = 12;
inline constexpr int32_t kDoneMarkSize = 20;
inline constexpr int32_t kOldDoneMarkSize = 4;
inline constexpr uint8_t kUndoPriority = 3;
inline constexpr int32_t kUndoAbortSeconds = 3600;

// Flag bits of the process (kSpFlags): the current / the other transaction was begun
// by system_trans.
inline constexpr int64_t kCurrentBySystemTrans = 0x08;
inline constexpr int64_t kOtherBySystemTrans = 0x10;

ResultCode LogicalLogInit();
void LogicalLogDeInit();
// Appends an entry for the owner (the row negated when deleted and positive) and logs
// it; 0, the log's error, or the page store's.
ResultCode LogicalLogAdd(TransactionHandle owner, int32_t database, uint32_t table_word, int32_t row,
                         int deleted);

void user_trans(ServerProcess* process);
ResultCode system_trans(ServerProcess* process, int* begun);
ResultCode LLogStartSubTrans(ServerProcess* process);
ResultCode LLogRollbackSubTrans(ServerProcess* process);
ResultCode LogicalLogEndTrans(ServerProcess* process, int mode);
// The data of the owner's RollbackSignal: the process that performs the undo (its
// cursor handle) and the owner.
void* rollback_signal_data(const ServerProcess* process, TransactionHandle owner);
// The owner's RollbackSignal: hands the owner's locks and log to its undo transaction
// on the process, with the owner made current for it whatever the process runs now;
// a process between statements is woken to perform the undo (undo_pending).
void rollback_user_trn_signal(void* data, ResultCode code);
// 0 done; kSliceUsedUp or kWaitAndRetry: call again; other codes are errors (the
// entries stay).
ResultCode LogicalLogExecute(ServerProcess* process);

// Recovery: the user-log handler, and the undo of what it collected.
ResultCode logical_transaction_info(const LogIdentity* owner, int32_t position, int direction,
                                    int32_t length, const void* data);
// Performs every collected owner; a failure crashes the manager with its code (the
// next restart collects and performs them again). On success the databases whose
// kind-7 records waited get them. 0 or the first error.
ResultCode logical_recover_dbs();
// Drops what recovery collected (a crash of the manager: the next start collects it
// again).
void logical_recovery_reset();

// For tests and reports.
int logical_root_count();
int logical_recovery_slots();
// Entries of the owner's root (0 without one).
int32_t logical_entry_count(TransactionHandle owner);

}  // namespace qx
