// The transaction manager: the table of live transactions, their handles, commit and
// rollback, the record of why a transaction ended, time-outs, and the periodic service
// of the whole transaction system.
//
// Invariants:
// 1. A handle is number << 8 | slot; number 0 is never live, so a handle with number 0
//    or a ring entry holding handle 0 never matches a transaction.
// 2. A slot is free (in use 0, number 0), live (in use 1, number set) or, after a
//    crash, in use without a number until kill_all frees it.
// 3. Every ended transaction with a code leaves (handle, code) in the abort ring
//    before its slot is freed, so a stale handle answers the code that ended it.
// 4. Callbacks may end transactions: after every callback the manager re-reads the
//    slot and compares its number with the handle's before touching it again.
// 5. A slot is freed once: freeing clears in-use before any completion record runs.
// 6. new_trans replaces tran only when no slot of tran is in use.
// 7. Elapsed ticks are unsigned subtraction (elapsed_ticks) across the wrap.
//
// States (rm_state): 0 down -> 1 running (log manager start) -> 3 going down -> 0;
// 1 or 3 -> 2 crashed (rm_crash). Bit 0 set means up for every handle check.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct SetDirectory;
struct SavePoint;

using TransactionHandle = uint32_t;
inline constexpr uint8_t kNoTransactionSlot = 255;
inline constexpr TransactionHandle kNoTransaction = 255;
inline constexpr uint32_t kTransactionNumberMask = 0xFFFFFF;
inline constexpr uint32_t kUnlimited = 0xFFFFFFFF;  // wait time unlimited, abort time none
inline constexpr uint8_t kNotQueued = 255;
inline constexpr uint32_t kNoCommitLsn = 0xFFFFFFFF;
inline constexpr int kTransactionBufferSize = 8192;
// A transaction that wrote no record has no log slot.
inline constexpr uint8_t kNoLogSlot = 2;

inline constexpr TransactionHandle make_handle(uint32_t number, uint8_t slot) {
    return (number & kTransactionNumberMask) << 8 | slot;
}
inline constexpr uint32_t handle_number(TransactionHandle handle) {
    return handle >> 8;
}
inline constexpr uint8_t handle_slot(TransactionHandle handle) {
    return static_cast<uint8_t>(handle & 0xFF);
}

using TransactionSignalFn = void (*)(void* data, ResultCode code);
// The log's commit wait hands the answer over later: fn(data, code).
using CommitWaitFn = void (*)(void* data, ResultCode code);

// A transaction named across logs: its log (restart id, log number) and the position
// of its first record there. Positions repeat in every file; the triple does not.
struct LogIdentity {
    int32_t restart_id;
    int32_t log_number;
    int32_t first;
    bool operator==(const LogIdentity&) const = default;
};

// Called for each user record during recovery and restore: its transaction, the
// record's own position in that log, the direction (0 undo, newest first; 1 redo,
// oldest first) and the data. 0, or a code that stops the recovery.
using UserLogHandler = ResultCode (*)(const LogIdentity* owner, int32_t position, int direction,
                                      int32_t length, const void* data);

struct CompletionRecord;
using CompletionFn = ResultCode (*)(CompletionRecord* record, int flag);

// Owned by the caller; the manager only links and calls it.
struct CompletionRecord {
    CompletionRecord* next;
    TransactionHandle handle;
    CompletionFn callback;
    void* data;
};

struct TransactionSignal {
    void* data;
    TransactionSignalFn fn;
};

struct TransactionSlot {
    uint32_t start_tick;          // while free: links the free list (slot index, 255 end)
    uint32_t activity_tick;       // refreshed by every live-and-touch check
    uint32_t lock_wait_start;     // set by the lock manager when a request is queued
    TransactionSignal signal;     // lock results, time-outs
    TransactionSignal rollback;   // called with 0 before anything is undone
    uint32_t abort_time;          // ms of inactivity; kUnlimited none
    uint32_t wait_time;           // ms a lock request may wait; 0 none; kUnlimited
    uint32_t number;              // 0: no live transaction
    int32_t first_position;       // first record in its log, -1 none
    int32_t last_position;        // most recent record, -1 none
    int32_t last_delete_position; // head of the chain of set deletes, -1 none
    uint32_t deferred_bytes;      // before images held for deferred logging
    void* deferred_images;
    uint8_t slot_index;
    uint8_t log_slot;             // 0 or 1; 2 nothing written yet
    uint16_t sub_level;
    SavePoint* save_points;
    CompletionRecord* completions;
    uint8_t in_use;
    SetDirectory* sets;
    uint8_t restorable_delete;
    // Lock-request fields, owned by the lock manager.
    uint8_t requested_set_mode;
    uint32_t requested_set;
    void* awaited_set;
    TransactionSignal saved_signal;
    uint32_t requested_object;
    void* awaited_object;
    void* awaited_set_entry;
    uint8_t requested_object_mode;
    uint8_t priority;             // deadlock victim choice
    uint8_t queue_next;           // waiter ring of the awaited set or object; 255 not queued
    uint8_t queue_previous;
    ResultCode pending_abort;     // deadlock victim: deleted with this code at the next service
    TransactionHandle principal;  // the lock manager's deputy relation: the transaction whose
                                  // locks this one may take over; number 0 none
};

struct TransactionTable {
    uint32_t slot_count;    // 32..255, a multiple of 8 up to 255
    uint16_t in_use;
    uint16_t bitmap_bytes;  // (slot count + 7) / 8: the lock manager's holder bitmaps
    TransactionSlot* slots;
    uint8_t free_head;      // 255: none free
};

struct AbortInfo {
    TransactionHandle handle;
    int32_t code;
};

// Globals of the transaction system.
extern TransactionTable* tran;
extern TransactionTable* new_trans;
extern int rm_state;
extern ResultCode tm_global_error;
extern ResultCode tm_crash_error;
extern int trn_queue_cnt;
extern int default_granularity;
extern TransactionSignalFn tm_signal;
extern UserLogHandler user_log_signal;
extern char* global_buffer;
extern uint32_t last_tm_service_time;
// Set when a slot is marked a deadlock victim; the service walks the slots only then.
extern bool tm_victims_pending;
// slot << 31 | position of the last commit record placed; kNoCommitLsn when the
// committed transaction logged nothing.
extern uint32_t tm_last_commit_lsn;

// Abort-info ring.
extern AbortInfo* abort_info;
extern uint32_t abort_max;
extern uint32_t abort_pos;

// The one way the transaction system measures elapsed ticks (across the wrap).
inline constexpr uint32_t elapsed_ticks(uint32_t now, uint32_t then) {
    return now - then;
}

// Slot count for a requested maximum: at least 32, a multiple of 8, at most 255.
uint32_t trans_slot_count(int32_t requested);
TransactionTable* alloc_trans_table(int32_t requested);
void free_trans_table(TransactionTable* table);

ResultCode tm_init(TransactionSignalFn signal);
void tm_exit();
ResultCode tm_begin(TransactionHandle* handle, void* data, int32_t wait, int32_t abort);
ResultCode tm_commit(TransactionHandle handle);
void tm_rollback(TransactionHandle handle);
ResultCode tm_active(TransactionHandle handle);
ResultCode tm_check(TransactionHandle handle);
void tm_unsuspend(TransactionHandle handle);
void tm_set_wait_time(TransactionHandle handle, uint32_t ms);
void tm_set_abort_time(TransactionHandle handle, uint32_t ms);
void tm_set_priority(TransactionHandle handle, uint8_t priority);
void tm_set_user_signal(TransactionHandle handle, void* data, TransactionSignalFn fn);
void tm_get_user_signal(TransactionHandle handle, void** data, TransactionSignalFn* fn);
void tm_set_rollback_signal(TransactionHandle handle, void* data, TransactionSignalFn fn);
void tm_set_log_signal(UserLogHandler fn);
ResultCode tm_register_completion(CompletionRecord* record);
int tm_service(int idle);
// tm_service at the tick `now` its caller has just read; `wait_follows` as for
// log_commit_service.
int tm_service(int idle, uint32_t now, bool wait_follows = false);
void invalidate_all();
void kill_all();

// A deadlock victim: every check of the handle answers the code from now on, and the
// next tm_service (or a tm_rollback) deletes the transaction. 0 or the resolution code.
ResultCode tm_defer_abort(TransactionHandle handle, ResultCode code);
// 0 when the commit record named by the lsn is on disk or none was written; else
// kWaitAndRetry, and fn(data, code) is called once it is (through the log's wait).
ResultCode tm_wait_durable(uint32_t lsn, void* data, CommitWaitFn fn);

struct SuspendedScan {
    uint32_t next_slot;
};
void init_suspended_scan(SuspendedScan* scan);
// The TransactionSignal data of the next in-use transaction waiting in a lock queue;
// null at the end.
void* next_suspended_user(SuspendedScan* scan);

// The live slot of a handle (touching its activity tick), else null with the
// resolution code.
TransactionSlot* tm_live_slot(TransactionHandle handle, ResultCode* code);
// Deletes a transaction: rollback signal, abort info, dequeue, rm_abort, locks, slot.
void delete_trn(TransactionHandle handle, TransactionSlot* slot, int notify, ResultCode code);
void abort_trn(TransactionSlot* slot, ResultCode code);
// Takes the transaction out of its waiter queue (the lock manager's side first).
void dequeue_trn(TransactionSlot* slot);
// Records (handle, code) in the abort ring, resizing it first when the configured
// maximum has changed.
void save_abort_info(TransactionHandle handle, ResultCode code);
// The code recorded for the handle, or kTransactionAborted when the ring forgot it.
ResultCode find_abort_info(TransactionHandle handle);
void free_abort_info();

// rm_down_error: the crash code (a registered id's primary code once the registry has
// forgotten the id), else kTmDown.
ResultCode rm_down_error();
// First part of a crash: when up, state 2, the crash code, invalidate_all.
void rm_crash(ResultCode code);
// Replaces tran by new_trans when no transaction is live (invariant 6).
void tm_adopt_new_table();
// The number the next transaction gets.
uint32_t tm_next_number();

// Test seams.
void set_rm_state_for_test(int state);
void set_trn_nr_for_test(uint32_t number);
uint32_t trn_nr_for_test();

}  // namespace qx
