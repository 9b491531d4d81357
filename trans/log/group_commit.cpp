// The commit waiters and the group flush (invariants in group_commit.h).
#include "trans/log/group_commit.h"

#include "common/base/result_code.h"
#include "common/base/crash_point.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "trans/devices/device_manager.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_sync.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/settings/trans_settings.h"

namespace qx {

namespace {

// How long commits are gathered at most while the server is busy without a flush
// delay, and while it is idle but short transactions are still running.
constexpr uint32_t kGatherTicks = 4;

struct CommitWaiter {
    uint8_t slot;
    int32_t restart_id;  // the log the record is in
    int32_t log_number;
    int32_t position;
    void* data;
    CommitWaitFn fn;
};

struct WaiterQueue {
    CommitWaiter* items = nullptr;
    int count = 0;
    int capacity = 0;
    uint32_t first_tick = 0;  // when the oldest waiter was queued
};
WaiterQueue queue;

bool on_disk(const CommitWaiter& w) {
    if (w.position < 0) return true;  // its log was flushed and closed
    if (log_file == nullptr) return false;
    const LogSlot& s = log_file[w.slot];
    if (s.restart_id != w.restart_id || s.log_number != w.log_number) return false;
    return durable_end(s) >= 0 && w.position < durable_end(s);
}

ResultCode flush_all() {
    for (int slot = 0; slot < kLogSlots; ++slot) {
        if (!slot_in_use(slot) || (log_file[slot].buffered == 0 && !log_file[slot].sync_pending)) continue;
        const ResultCode code = flush_log(slot);
        if (code != 0) return code;
    }
    return kOk;
}

// The slot holding the waiters' bytes when it is the only one holding any (written or
// not yet forced), else -1: with both logs open a commit may depend on one in the other
// log, so both are flushed here together (invariant 3).
int lone_slot() {
    int found = -1;
    for (int slot = 0; slot < kLogSlots; ++slot) {
        if (!slot_in_use(slot) || (log_file[slot].buffered == 0 && !log_file[slot].sync_pending)) continue;
        if (found >= 0) return -1;
        found = slot;
    }
    return found;
}

// Writes the gathered records and has the sync thread force them (log_sync.h); the
// slots are flushed here when the sync cannot run apart. 0, or the flush failure.
ResultCode write_and_sync() {
    const int slot = lone_slot();
    if (slot < 0 || !dev_can_sync_apart(log_file[slot].file)) return flush_all();
    if (log_sync_running()) return write_log(slot);  // synced by the next sync
    const ResultCode code = write_log(slot);
    if (code != 0) return code;
    return log_sync_start(slot) ? kOk : flush_log(slot);
}

// A live transaction that logged changes and began within the gathering time: a short
// one, whose commit may follow soon (a long one would only hold the flush).
bool short_transactions_running(uint32_t now) {
    if (tran == nullptr) return false;
    for (uint32_t i = 0; i < tran->slot_count; ++i) {
        const TransactionSlot& t = tran->slots[i];
        if (t.in_use && t.log_slot != kNoLogSlot && elapsed_ticks(now, t.start_tick) < kGatherTicks) return true;
    }
    return false;
}

bool grow() {
    const int capacity = queue.capacity == 0 ? 16 : queue.capacity * 2;
    void* grown = sql_realloc(queue.items, sizeof(CommitWaiter) * static_cast<size_t>(capacity));
    if (grown == nullptr) return false;
    queue.items = static_cast<CommitWaiter*>(grown);
    queue.capacity = capacity;
    return true;
}

}  // namespace

ResultCode log_wait_commit(uint8_t slot, int32_t position, void* data, CommitWaitFn fn) {
    if (slot >= kLogSlots || position < 0) return kOk;
    if ((rm_state & 1) == 0) return rm_down_error();
    if (!slot_in_use(slot)) return kOk;  // its log was flushed and closed
    const LogSlot& s = log_file[slot];
    if (durable_end(s) >= 0 && position < durable_end(s)) return kOk;
    if (queue.count == queue.capacity && !grow()) {
        const ResultCode code = flush_all();
        return code != 0 ? code : kOk;
    }
    if (queue.count == 0) queue.first_tick = get_ticks();
    queue.items[queue.count++] = CommitWaiter{slot, s.restart_id, s.log_number, position, data, fn};
    QX_CRASH_POINT("log.commit.queued");
    return kWaitAndRetry;
}

int log_commit_service(uint32_t now, int idle, bool wait_follows) {
    // An ended sync: answer the commits now on disk, and force at once what was
    // written for the others meanwhile. An idle pass waits for a running sync only when
    // its caller would pass again at once; when the process's wait follows, that wait
    // ends with the sync's wake-up or with a request, so the statements that come
    // during the sync (the next ones of the sessions answered last) run meanwhile.
    int work = 0;
    if (idle && !wait_follows && queue.count > 0 && log_sync_running()) log_sync_wait();
    if (log_sync_collect() != 0) {
        work = 1 + answer_commit_waiters(kOk);
        const int slot = lone_slot();
        if (queue.count > 0 && (rm_state & 1) != 0 && slot >= 0 && log_file[slot].sync_pending &&
            !log_sync_start(slot) && flush_log(slot) == 0) {
            work += answer_commit_waiters(kOk);
        }
    }
    if (queue.count == 0 || (rm_state & 1) == 0) return work;
    const uint32_t set = trans_settings.log_flush_delay;
    const uint32_t delay = set != 0 ? set : kGatherTicks;
    const uint32_t waited = elapsed_ticks(now, queue.first_tick);
    if (!idle && waited < delay) return work;
    // Idle, but other sessions are inside short transactions: their commits are worth a
    // short wait. The pass reports no work, so the server waits for their requests in
    // its wait (a spinning server takes the processor those sessions need), and that
    // wait ends when the gathering does.
    if (idle && waited < kGatherTicks && short_transactions_running(now)) {
        limit_next_wait(kGatherTicks - waited);
        return work;
    }
    // Every waiter's record is written already and a sync runs: it is answered when
    // that sync or the next ends.
    if (log_sync_running() && lone_slot() >= 0 && log_file[lone_slot()].buffered == 0) return work;
    if (write_and_sync() != 0) return work + 1;  // the crash answered the waiters
    return work + 1 + answer_commit_waiters(kOk);
}

int answer_commit_waiters(ResultCode crash_code) {
    int answered = 0;
    int i = 0;
    while (i < queue.count) {
        const CommitWaiter w = queue.items[i];
        ResultCode code = kOk;
        if (!on_disk(w)) {
            if (crash_code == kOk && (rm_state & 1) != 0) {
                ++i;
                continue;
            }
            code = crash_code != kOk ? crash_code : kLogFileIoError;
        }
        // Take it out before the call: the answer may queue new waiters.
        for (int k = i + 1; k < queue.count; ++k) queue.items[k - 1] = queue.items[k];
        --queue.count;
        QX_CRASH_POINT("log.commit.before_answer");
        if (w.fn != nullptr) w.fn(w.data, code);
        ++answered;
    }
    if (queue.count > 0 && answered > 0) queue.first_tick = get_ticks();
    return answered;
}

void note_log_closed(int slot) {
    if (!slot_in_use(slot)) return;
    const LogSlot& s = log_file[slot];
    for (int i = 0; i < queue.count; ++i) {
        CommitWaiter& w = queue.items[i];
        if (w.slot == slot && w.restart_id == s.restart_id && w.log_number == s.log_number) {
            w.position = -1;
        }
    }
}

void drop_commit_waiters() {
    sql_free(queue.items);
    queue = WaiterQueue{};
}

int commit_waiters_queued() {
    return queue.count;
}

bool commits_wait_for_sync() {
    return queue.count > 0 && log_sync_running();
}

}  // namespace qx
