// Sync workers: threads that force files to disk off the serving thread, so the server
// keeps serving while the disk syncs. The log's sync (log/log_sync.h) and the set files'
// syncs of a checkpoint (sets/data_set.h) each have a worker of their own, so a long
// sync of written pages never holds a commit. A job is a list of descriptors made by
// dev_sync_descriptor or dev_set_sync_descriptor; when it ends the worker wakes the
// server's wait, and a later pass takes the result.
//
// Invariants:
//  1. A worker runs at most one job; it forces only the job's descriptors
//     (dev_forced_sync), touching nothing of the device manager, and stops at the
//     first failure. The descriptors are closed when the result is taken.
//  2. Only the serving thread starts a job or takes its result; a result is taken once.
//  3. After a fork the child has no worker threads: a job the parent ran counts for
//     nothing there (its descriptors are closed, no result is given).
#pragma once

namespace qx {

enum SyncWorkerId { kLogSyncWorker = 0, kSetSyncWorker = 1, kSyncWorkers = 2 };

struct SyncResult {
    int error;   // 0, or the host's error of the first failed descriptor
    int failed;  // that descriptor's index in the job, -1 when none failed
};

// Hands the descriptors to the worker, which then owns them: true when the job
// started; false when one runs or no memory was left (the caller keeps them).
bool sync_job_start(int worker, const int* descriptors, int count);
// A job was handed over and its result not taken.
bool sync_job_running(int worker);
// Takes an ended job's result: 1 when one was taken, 0 when none ended.
int sync_job_collect(int worker, SyncResult* result);
// Waits until a running job ends (its result is then taken by sync_job_collect).
void sync_job_wait(int worker);
// Waits for a running job and ends the thread; the result stays to be taken.
void sync_job_stop(int worker);

}  // namespace qx
