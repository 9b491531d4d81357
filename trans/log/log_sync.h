// The log's sync thread: forcing written log bytes to disk off the serving thread. The
// group commit writes the gathered commits (write_log) and hands the fsync of the file
// to this thread, so the server keeps serving while the disk syncs; the commits that
// arrive meanwhile are written and gathered into the next sync. When the sync ends the
// thread wakes the server's wait, and the next pass takes the result (log_synced) and
// answers the commits now on disk. A pass with nothing else to do waits for the sync
// itself when no wait of the process follows it; when one follows, that wait ends with
// the wake-up or with a request, so the statements that come while the disk syncs run
// meanwhile.
//
// The thread is the log's sync worker (devices/sync_worker.h).
//
// Invariants:
//  1. At most one sync runs; it forces a descriptor of its own on the file
//     (dev_sync_descriptor), so nothing of the device manager is touched off the
//     serving thread, and it counts only the bytes written before it began.
//  2. Only the serving thread starts a sync or takes its result; a result is taken once.
//  3. After a fork the child has no sync thread: a sync the parent ran counts for
//     nothing there, the bytes stay pending and are synced again.
#pragma once

#include <cstdint>

namespace qx {

// Starts forcing the slot's written bytes (up to its buffer start) when no sync runs;
// false when none could start (a sync runs, nothing is pending, or the file cannot be
// forced apart: the caller flushes it itself then).
bool log_sync_start(int slot);
// Takes the result of an ended sync (log_synced): 1 when one was taken.
int log_sync_collect();
bool log_sync_running();
// Waits until a running sync ends (its result is then taken by log_sync_collect).
void log_sync_wait();
// Waits for a running sync, takes its result and ends the thread (log exit).
void log_sync_stop();

}  // namespace qx
