// The log's sync thread (invariants in log_sync.h).
#include "trans/log/log_sync.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/process/ticks_and_wait.h"
#include "trans/devices/device_manager.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"

namespace qx {
namespace {

struct SyncJob {
    int slot = -1;
    int32_t restart_id = 0;
    int32_t log_number = 0;
    int32_t end = 0;
    int descriptor = -1;
    int error = 0;
};

struct SyncThread {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable ended;
    std::thread* thread = nullptr;  // never destroyed while running: joined by stop
    pid_t owner = 0;                // the process the thread runs in
    bool running = false;           // a job was handed over and its result not taken
    bool queued = false;            // the thread has not taken the job yet
    bool done = false;              // the job ended; its result waits
    bool stop = false;
    SyncJob job;
};

SyncThread& state() {
    static SyncThread* s = new SyncThread;  // lives to the process's end
    return *s;
}

void run(SyncThread* s) {
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        s->ready.wait(lock, [s] { return s->queued || s->stop; });
        if (s->stop) return;
        s->queued = false;
        const int descriptor = s->job.descriptor;
        lock.unlock();
        const int error = dev_forced_sync(descriptor);
        lock.lock();
        s->job.error = error;
        s->done = true;
        s->ended.notify_all();
        // Woken outside the lock: the serving thread takes the result under it at once.
        lock.unlock();
        wakeup_call(0);
        lock.lock();
    }
}

// After a fork the parent's thread and job are not this process's (invariant 3).
void forget_after_fork(SyncThread& s) {
    if (s.thread == nullptr || s.owner == get_my_pid()) return;
    s.thread = nullptr;  // the parent's object; this process has no such thread
    if (s.job.descriptor >= 0) ::close(s.job.descriptor);
    s.job = SyncJob{};
    s.running = s.queued = s.done = s.stop = false;
}

}  // namespace

bool log_sync_running() {
    SyncThread& s = state();
    forget_after_fork(s);
    return s.running;
}

bool log_sync_start(int slot) {
    SyncThread& s = state();
    forget_after_fork(s);
    if (s.running || !slot_in_use(slot)) return false;
    const LogSlot& l = log_file[slot];
    if (!l.sync_pending || l.buffer_start < 0) return false;
    const int descriptor = dev_sync_descriptor(l.file);
    if (descriptor < 0) return false;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.thread == nullptr) {
        s.stop = false;
        s.owner = get_my_pid();
        s.thread = new std::thread(run, &s);
    }
    s.job = SyncJob{slot, l.restart_id, l.log_number, l.buffer_start, descriptor, 0};
    s.running = true;
    s.queued = true;
    s.done = false;
    s.ready.notify_one();
    return true;
}

int log_sync_collect() {
    SyncThread& s = state();
    forget_after_fork(s);
    if (!s.running) return 0;
    SyncJob job;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.done) return 0;
        job = s.job;
        s.job = SyncJob{};
        s.running = false;
        s.done = false;
    }
    ::close(job.descriptor);
    log_synced(job.slot, job.restart_id, job.log_number, job.end, job.error);
    return 1;
}

void log_sync_wait() {
    SyncThread& s = state();
    forget_after_fork(s);
    if (!s.running) return;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.ended.wait(lock, [&s] { return s.done; });
}

void log_sync_stop() {
    SyncThread& s = state();
    forget_after_fork(s);
    if (s.thread == nullptr) return;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.ended.wait(lock, [&s] { return !s.running || s.done; });
        s.stop = true;
        s.ready.notify_one();
    }
    s.thread->join();
    delete s.thread;
    s.thread = nullptr;
    log_sync_collect();
}

}  // namespace qx
