// Requests waiting for a transaction slot (invariants in slot_waits.h).
#include "server/dispatch/slot_waits.h"

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "comms/images/statement_layout.h"
#include "server/connections/connection_info.h"
#include "server/connections/connection_services.h"
#include "server/dispatch/dispatch_handlers.h"
#include "server/processes/process_table.h"
#include "trans/manager/transaction_manager.h"

namespace qx {
namespace {

namespace sh = statement_header;
namespace sb = statement_body;

// kNoSlot is an answer of kind_of only; such a request goes straight through and is never put in
// the queue.
enum Kind : uint8_t { kNoSlot, kStatementSlot, kBeginSlot };

// Finite limits are capped one below this value, so a very long wait is never mistaken for an
// endless one.
constexpr uint32_t kNoLimit = UINT32_MAX;

// One parked request. The entry and process pointers are borrowed, so serial and connection are
// copied at arrival and let still_valid notice that the process has since been given to other
// work.
struct SlotWaiter {
    StatementEntry* entry;
    ServerProcess* process;
    uint32_t serial;
    uint32_t connection;
    uint32_t since;     // ticks (milliseconds) at arrival
    uint32_t limit_ms;  // kNoLimit: none
    Kind kind;
};

// The first count items are in use, oldest first; the position in the array is the arrival order
// that serve_slot_waiters relies on.
struct WaiterQueue {
    SlotWaiter* items = nullptr;
    int count = 0;
    int capacity = 0;
};
WaiterQueue queue;

// The comparison before the subtraction keeps the unsigned result from wrapping; without a
// transaction manager nothing is free.
uint32_t free_slots() {
    return tran != nullptr && tran->slot_count > tran->in_use ? tran->slot_count - tran->in_use : 0;
}

// A statement may begin a short transaction of its own and a second one for a change
// under row locks.
uint32_t statement_need() {
    // A table with a single slot asks for 1, because a need of 2 could never be met there and each
    // statement would wait until its limit.
    return tran != nullptr && tran->slot_count < 2 ? tran->slot_count : 2;
}

// The slots a new user transaction leaves to the statements of the others.
uint32_t begin_reserve() {
    // With 8 slots a BEGIN needs 3 free: at 5 in use it runs, at 6 in use it waits. Smaller tables
    // hold back one slot.
    return tran != nullptr && tran->slot_count >= 8 ? 2 : 1;
}

Kind kind_of(const StatementEntry* entry) {
    if (tran == nullptr || rm_state != 1) return kNoSlot;  // answered as before
    const uint8_t* s = entry->statement;
    switch (s[sh::kStatementCode]) {
        // COMMIT and ROLLBACK must pass however full the table is: they free slots, and if they
        // queued behind the waiters a full table might not empty.
        case kStmtCommit:
        case kStmtRollback:
        case kStmtNextPage:
        case kStmtDeselect:
        case kStmtCloseTable:
        case kStmtSetVariable:
        case kStmtResizeResult:
            return kNoSlot;
        case kStmtLogin:
            return s[sh::kSubCode] == sb::kSubLogin ? kStatementSlot : kNoSlot;
        // A BEGIN on a connection whose user transaction still passes tm_check opens no further
        // one, so it needs no slot.
        case kStmtBegin: {
            const uint32_t user = connection_user_transaction(entry->process->connection);
            return user != kNoTransaction && tm_check(user) == 0 ? kNoSlot : kBeginSlot;
        }
        default:
            return kStatementSlot;
    }
}

int waiting(Kind kind) {
    int n = 0;
    for (int i = 0; i < queue.count; ++i) n += queue.items[i].kind == kind ? 1 : 0;
    return n;
}

// Statements look only at the free slots, while a BEGIN also yields to each queued statement, even
// one that arrived after it.
bool may_run(Kind kind) {
    if (kind == kStatementSlot) return free_slots() >= statement_need();
    return free_slots() > begin_reserve() && waiting(kStatementSlot) == 0;
}

bool expired(const SlotWaiter& w, uint32_t now) {
    return w.limit_ms != kNoLimit && elapsed_ticks(now, w.since) >= w.limit_ms;
}

// The order of the tests matters: the process is validated before its serial and connection are
// read, as the pointer may be stale by now.
bool still_valid(const SlotWaiter& w) {
    return w.entry->process == w.process && valid_server_process(w.process) && w.process->serial == w.serial &&
           w.process->connection == w.connection &&
           get_conn_info(static_cast<int32_t>(w.connection), nullptr) != nullptr;
}

// Shifts the later items down instead of moving the last one into the gap, which would break
// arrival order.
void remove_at(int i) {
    for (int k = i + 1; k < queue.count; ++k) queue.items[k - 1] = queue.items[k];
    --queue.count;
}

// Capacity goes 16, 32, 64 and so on. On failure the queue's fields are untouched, so the waiters
// already parked stay served.
bool grow() {
    const int capacity = queue.capacity == 0 ? 16 : queue.capacity * 2;
    void* grown = sql_realloc(queue.items, sizeof(SlotWaiter) * static_cast<size_t>(capacity));
    if (grown == nullptr) return false;
    queue.items = static_cast<SlotWaiter*>(grown);
    queue.capacity = capacity;
    return true;
}

int find_connection(int32_t connection) {
    for (int i = 0; i < queue.count; ++i) {
        if (queue.items[i].connection == static_cast<uint32_t>(connection)) return i;
    }
    return -1;
}

}  // namespace

bool wait_for_transaction_slot(StatementEntry* entry) {
    ServerProcess* process = entry->process;
    if (process == nullptr) return false;
    const Kind kind = kind_of(entry);
    if (kind == kNoSlot) return false;
    // Free slots alone are not enough: with an earlier waiter of the same kind the request must
    // queue, or it would overtake.
    if (waiting(kind) == 0 && may_run(kind)) return false;
    const int32_t limit = static_cast<int32_t>(load_le32(entry->statement + sh::kLockWaitLimit));
    // A limit of 0 and a queue that cannot grow end alike, with an immediate answer; true tells
    // the caller the request is dealt with.
    if (limit == 0 || (queue.count == queue.capacity && !grow())) {
        send_no_data_answer(process, make_result(kTooManyTransactions));
        return true;
    }
    // Hundredths become milliseconds: 500 gives 5000, and any negative limit means none. The
    // product is formed in 64 bits, so 429496730 is capped at 4294967294 instead of wrapping.
    const uint32_t limit_ms =
        limit < 0 ? kNoLimit : static_cast<uint32_t>(int64_t{limit} * 10 > UINT32_MAX - 1 ? UINT32_MAX - 1 : int64_t{limit} * 10);
    queue.items[queue.count++] =
        SlotWaiter{entry, process, process->serial, process->connection, get_ticks(), limit_ms, kind};
    return true;
}

// After each removal the scan starts again at the head, since running a request can change both
// the free slots and the queue. The passes end when a full scan finds nothing to remove.
int serve_slot_waiters(uint32_t now, Result32 (*run)(StatementEntry*)) {
    int ran = 0;
    bool again = true;
    while (again && queue.count > 0) {
        again = false;
        for (int i = 0; i < queue.count; ++i) {
            // A copy, not a reference: remove_at overwrites this position before the waiter is run
            // or answered.
            const SlotWaiter w = queue.items[i];
            if (!still_valid(w)) {
                remove_at(i);
                again = true;
                break;
            }
            // Only the first waiter of its kind may take a free slot (arrival order).
            bool first_of_kind = true;
            for (int k = 0; k < i; ++k) first_of_kind = first_of_kind && queue.items[k].kind != w.kind;
            const bool runs = first_of_kind && may_run(w.kind);
            // A waiter that may run does so even if its limit has passed; only one that still
            // cannot run is answered with the error.
            if (runs || expired(w, now)) {
                remove_at(i);
                if (runs) {
                    run(w.entry);
                } else {
                    send_no_data_answer(w.process, make_result(kTooManyTransactions));
                }
                // Requests answered because their limit passed are counted too; stale waiters
                // dropped above are not.
                ++ran;
                again = true;
                break;
            }
        }
    }
    // The waiters left decide how long the server may sleep. If none has a limit, limit_next_wait
    // is not called.
    uint32_t nearest = kNoLimit;
    for (int i = 0; i < queue.count; ++i) {
        const SlotWaiter& w = queue.items[i];
        if (w.limit_ms == kNoLimit) continue;
        const uint32_t waited = elapsed_ticks(now, w.since);
        const uint32_t left = waited >= w.limit_ms ? 0 : w.limit_ms - waited;
        if (left < nearest) nearest = left;
    }
    if (nearest != kNoLimit) limit_next_wait(nearest > 0 ? nearest : 1);
    return ran;
}

void forget_slot_waiter(int32_t connection) {
    const int i = find_connection(connection);
    if (i >= 0) remove_at(i);
}

bool cancel_slot_waiter(int32_t connection) {
    const int i = find_connection(connection);
    if (i < 0) return false;
    remove_at(i);
    return true;
}

int slot_waiters_queued() {
    return queue.count;
}

void drop_slot_waiters() {
    sql_free(queue.items);
    queue = WaiterQueue{};
}

// The block is not freed here, unlike in drop_slot_waiters, so this must not be called while the
// current heap still owns it.
void reset_slot_waiters() {
    queue = WaiterQueue{};
}

}  // namespace qx
