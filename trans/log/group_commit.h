// Group commit: answering a commit only once its record is on disk, and gathering the
// commits queued while the server is busy into one write and one fsync per slot. The
// server runs one process step a pass; a busy pass leaves the waiters, so that the
// steps of the other sessions run and may queue their commits too, and the next idle
// pass flushes them all (or the flush delay ends the gathering). An idle pass still
// gathers, at most 4 ticks from the first waiter, while a transaction that logged
// changes and began within those 4 ticks runs (a session between its change and its
// COMMIT). The flush writes the records here and forces them on the log's sync thread
// (log_sync.h) when only one log holds bytes and its file allows it; the waiters are
// answered by a later pass, and those queued meanwhile gather into the next sync.
//
// Invariants:
// 1. A waiter is answered once, with 0 only when its record lies before its slot's
//    durable end (forced to disk), or its log was closed after its last flush.
// 2. Waiters are answered only by log_commit_service, flush_log_buffers and the crash
//    (after dump_log); never from a flush inside a cache write.
// 3. Before answering, every slot holding bytes is flushed, so no commit overtakes
//    one in the other slot it may depend on.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

// 0 when the record at (slot, position) is on disk, else kWaitAndRetry with the
// waiter queued; fn(data, code) follows once. When the queue cannot grow, the slots
// are flushed at once and 0 (or the flush failure) returned.
ResultCode log_wait_commit(uint8_t slot, int32_t position, void* data, CommitWaitFn fn);
// The group flush: with waiters queued, flushes every slot holding bytes when idle (and
// no short transaction running, or 4 ticks passed), or when the flush delay (item 518
// x 10 ms; 4 ticks when it is 0) passed since the first queued waiter; then answers
// the due waiters. Work done; an idle pass that gathers counts none and limits the
// process's next wait to the rest of the gathering (limit_next_wait), so the server
// sleeps until a request comes or the gathering ends. An idle pass waits for a running
// sync unless `wait_follows` (the caller waits in the process's wait when the pass
// reports no work: the sync's end wakes that wait, and requests are served meanwhile).
int log_commit_service(uint32_t now, int idle, bool wait_follows = false);
// Answers the waiters whose records are on disk; with a crash code every other waiter
// too, with that code (kLogFileIoError when the code is 0). The count answered.
int answer_commit_waiters(ResultCode crash_code);
// The slot's log was flushed whole and is being closed: its waiters are on disk.
void note_log_closed(int slot);
// Forgets every waiter without answering (manager exit) and frees the queue.
void drop_commit_waiters();
int commit_waiters_queued();
// Commits wait for a sync that runs apart and whose result is not taken yet: a pass
// that found this after leaving the sync to its caller (log_commit_service's
// `wait_follows`) is followed by the process's wait, which the sync's end wakes.
bool commits_wait_for_sync();

}  // namespace qx
