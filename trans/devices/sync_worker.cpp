// Sync worker threads (invariants in sync_worker.h).
#include "trans/devices/sync_worker.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "common/process/ticks_and_wait.h"
#include "trans/devices/device_manager.h"

namespace qx {
namespace {

struct Worker {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable ended;
    // The thread's object lives in the worker itself: a child after a fork forgets the
    // parent's without a heap block left behind.
    alignas(std::thread) unsigned char thread_space[sizeof(std::thread)];
    std::thread* thread = nullptr;  // in thread_space; never destroyed while running: joined by stop
    pid_t owner = 0;                // the process the thread runs in
    bool running = false;           // a job was handed over and its result not taken
    bool queued = false;            // the thread has not taken the job yet
    bool done = false;              // the job ended; its result waits
    bool stop = false;
    int* descriptors = nullptr;  // malloc'd: the thread reads it outside the lock
    int count = 0;
    SyncResult result{0, -1};
};

Worker& worker_of(int worker) {
    static Worker* workers = new Worker[kSyncWorkers];  // live to the process's end
    return workers[worker];
}

void close_job(Worker& w) {
    for (int i = 0; i < w.count; ++i) ::close(w.descriptors[i]);
    std::free(w.descriptors);
    w.descriptors = nullptr;
    w.count = 0;
}

void run(Worker* w) {
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        w->ready.wait(lock, [w] { return w->queued || w->stop; });
        if (w->stop) return;
        w->queued = false;
        const int* descriptors = w->descriptors;
        const int count = w->count;
        lock.unlock();
        SyncResult result{0, -1};
        for (int i = 0; i < count; ++i) {
            const int error = dev_forced_sync(descriptors[i]);
            if (error != 0) {
                result = SyncResult{error, i};
                break;
            }
        }
        lock.lock();
        w->result = result;
        w->done = true;
        // Woken outside the lock: the serving thread takes the result under it at once.
        lock.unlock();
        w->ended.notify_all();
        wakeup_call(0);
        lock.lock();
    }
}

// After a fork the parent's thread and job are not this process's (invariant 3).
void forget_after_fork(Worker& w) {
    if (w.thread == nullptr || w.owner == get_my_pid()) return;
    w.thread = nullptr;  // the parent's object; this process has no such thread
    // The parent's thread may have held the lock at the fork: this process's copy is
    // made anew.
    new (&w.mutex) std::mutex;
    new (&w.ready) std::condition_variable;
    new (&w.ended) std::condition_variable;
    close_job(w);
    w.running = w.queued = w.done = w.stop = false;
}

Worker& checked(int worker) {
    Worker& w = worker_of(worker);
    forget_after_fork(w);
    return w;
}

}  // namespace

bool sync_job_start(int worker, const int* descriptors, int count) {
    Worker& w = checked(worker);
    if (w.running || count <= 0) return false;
    auto* copy = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(count)));
    if (copy == nullptr) return false;
    std::memcpy(copy, descriptors, sizeof(int) * static_cast<size_t>(count));
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.thread == nullptr) {
            w.stop = false;
            w.owner = get_my_pid();
            w.thread = new (w.thread_space) std::thread(run, &w);
        }
        w.descriptors = copy;
        w.count = count;
        w.result = SyncResult{0, -1};
        w.running = true;
        w.queued = true;
        w.done = false;
    }
    // Woken outside the lock: a thread woken under it would block at once on the lock
    // and need a second wake-up when it is given back.
    w.ready.notify_one();
    return true;
}

bool sync_job_running(int worker) {
    return checked(worker).running;
}

int sync_job_collect(int worker, SyncResult* result) {
    Worker& w = checked(worker);
    if (!w.running) return 0;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (!w.done) return 0;
        *result = w.result;
        w.running = false;
        w.done = false;
    }
    close_job(w);
    return 1;
}

void sync_job_wait(int worker) {
    Worker& w = checked(worker);
    if (!w.running) return;
    std::unique_lock<std::mutex> lock(w.mutex);
    w.ended.wait(lock, [&w] { return w.done; });
}

void sync_job_stop(int worker) {
    Worker& w = checked(worker);
    if (w.thread == nullptr) return;
    {
        std::unique_lock<std::mutex> lock(w.mutex);
        w.ended.wait(lock, [&w] { return !w.running || w.done; });
        w.stop = true;
        w.ready.notify_one();
    }
    w.thread->join();
    w.thread->~thread();
    w.thread = nullptr;
}

}  // namespace qx
