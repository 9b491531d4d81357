// Invariants:
// 1. wakeup is only ever set by wakeup_call and cleared by go_to_sleep after its
//    wait, so a wake-up that arrives between a caller's check and its wait is not
//    lost: the flag makes the next wait return at once, and the byte in the
//    wake-up pipe ends a wait that has already begun.
// 2. The wake-up pipe is created before the flag is tested, so a handler that runs
//    after the test always finds a pipe to write to.
// 3. The wait sets are plain bit arrays without an upper bound; the wait is a poll
//    built from them, never an fd_set (which cannot hold descriptors above 1023).
// 4. A bad descriptor is always in its wait set too: clear_wakeup takes it out of
//    both, and the counts equal the bits set in the bad sets.
// 5. Handlers only set flags or write to the private pipe; children are collected,
//    and the signal pipe read, by go_to_sleep after its wait.
// 6. The readiness record holds exactly the descriptors of the last completed poll
//    (asked and found events, by descriptor) under a serial that no other poll had;
//    while a wait is under way, or after one that polled nothing or failed, the
//    serial is 0 and nothing is handed out.
// 7. A descriptor of the exception set is asked for POLLPRI in every wait; it counts
//    as watched (the highest descriptor, the clean-up of closed ones) like the others.
// 8. A limit asked with limit_next_wait holds for the next go_to_sleep only (the
//    shortest one asked since the last wait), whether or not that wait polls.
// 9. A look before the poll (wait_look.point) that finds input ends the wait like a
//    pending wake-up: no poll, no sleep hooks, no readiness. The wake-up bytes of what
//    it found stay in the signal pipe (the next wait that polls returns at once and
//    drains them, and every kLooksPerDrain-th look in a row drains), so the FIFO never
//    fills while looks keep finding input.
#include "common/process/ticks_and_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <vector>

#include "common/log/protocol_log.h"
#include "common/process/wait_look.h"

namespace qx {
namespace {

// ---- Wait sets and wake-up state ----

std::vector<uint64_t> read_set;
std::vector<uint64_t> write_set;
std::vector<uint64_t> exception_set;
std::vector<uint64_t> bad_read_set;
std::vector<uint64_t> bad_write_set;
int bad_read_set_cnt = 0;
int bad_write_set_cnt = 0;
int max_fh = -1;

// Invariant 6: what the last completed poll asked and found, by descriptor.
std::vector<short> asked_by_descriptor;
std::vector<short> found_by_descriptor;
uint32_t readiness_serial = 0;  // 0: nothing to hand out
uint32_t last_serial = 0;

volatile sig_atomic_t wakeup = 0;
volatile sig_atomic_t child_ended = 0;

// Invariant 8: the cap of the next wait, UINT32_MAX when none was asked.
uint32_t next_wait_cap = UINT32_MAX;

int my_signal_pipe = -1;

// Invariant 9: looks in a row that found input without a drain of the signal pipe.
constexpr int kLooksPerDrain = 64;
int looks_without_drain = 0;

// End-of-file reads of the signal pipe after a wait: a FIFO without
// writers reads as end of file on every wait.
int empty_reads = 0;
int64_t first_empty_read_ms = 0;
bool signal_pipe_error_logged = false;
int64_t last_sleep_failure_ms = -1;

int64_t monotonic_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// The private wake-up pipe (non-blocking, close-on-exec) and the process that made
// it: a child after fork makes its own, so it never wakes its parent.
volatile sig_atomic_t wake_read_fd = -1;
volatile sig_atomic_t wake_write_fd = -1;
volatile sig_atomic_t wake_owner = 0;

// This process's pid without a system call on every wait and wake-up: kept current
// across fork by an atfork handler.
volatile sig_atomic_t current_process = 0;

void note_fork_child() {
    current_process = ::getpid();
}

pid_t this_process() {
    if (current_process == 0) {
        current_process = ::getpid();
        ::pthread_atfork(nullptr, nullptr, note_fork_child);
    }
    return current_process;
}

bool in_set(const std::vector<uint64_t>& set, int fd) {
    size_t word = static_cast<size_t>(fd) / 64;
    return word < set.size() && ((set[word] >> (fd % 64)) & 1u) != 0;
}

void add_to_set(std::vector<uint64_t>& set, int fd) {
    size_t word = static_cast<size_t>(fd) / 64;
    if (word >= set.size()) set.resize(word + 1, 0);
    set[word] |= uint64_t{1} << (fd % 64);
}

void remove_from_set(std::vector<uint64_t>& set, int fd) {
    size_t word = static_cast<size_t>(fd) / 64;
    if (word < set.size()) set[word] &= ~(uint64_t{1} << (fd % 64));
}

bool watched(int fd) {
    return in_set(read_set, fd) || in_set(write_set, fd) || in_set(exception_set, fd);
}

void reset_max_fh() {
    while (max_fh >= 0 && !watched(max_fh)) --max_fh;
}

// Forgets the descriptors of the last poll (invariant 6).
void forget_readiness(const std::vector<struct pollfd>& fds) {
    readiness_serial = 0;
    for (const struct pollfd& p : fds) {
        size_t fd = static_cast<size_t>(p.fd);
        if (fd < asked_by_descriptor.size()) {
            asked_by_descriptor[fd] = 0;
            found_by_descriptor[fd] = 0;
        }
    }
}

void record_readiness(const std::vector<struct pollfd>& fds) {
    for (const struct pollfd& p : fds) {
        size_t fd = static_cast<size_t>(p.fd);
        if (fd >= asked_by_descriptor.size()) {
            asked_by_descriptor.resize(fd + 1, 0);
            found_by_descriptor.resize(fd + 1, 0);
        }
        asked_by_descriptor[fd] = p.events;
        found_by_descriptor[fd] = p.revents;
    }
    last_serial = last_serial + 1 == 0 ? 1 : last_serial + 1;
    readiness_serial = last_serial;
}

// Takes the descriptor out of a bad set, keeping the count (invariant 4).
void leave_bad_set(std::vector<uint64_t>& set, int& count, int fd) {
    if (!in_set(set, fd)) return;
    remove_from_set(set, fd);
    --count;
}

void empty_bad_sets() {
    bad_read_set.assign(bad_read_set.size(), 0);
    bad_write_set.assign(bad_write_set.size(), 0);
    bad_read_set_cnt = 0;
    bad_write_set_cnt = 0;
}

// Before the wait: a zero-time poll of the bad descriptors. Those still ready
// are left out of this wait (skip sets); those no longer ready leave the bad sets.
void test_bad_descriptors(std::vector<uint64_t>& skip_read, std::vector<uint64_t>& skip_write) {
    static std::vector<struct pollfd> fds;
    fds.clear();
    for (int fd = 0; fd <= max_fh; ++fd) {
        short events = 0;
        if (in_set(bad_read_set, fd)) events |= POLLIN;
        if (in_set(bad_write_set, fd)) events |= POLLOUT;
        if (events != 0) fds.push_back({fd, events, 0});
    }
    int ready = ::poll(fds.data(), fds.size(), 0);
    if (ready == 0) {
        empty_bad_sets();
        return;
    }
    if (ready < 0) return;  // interrupted: the sets are tested again next time
    for (const struct pollfd& p : fds) {
        // A closed descriptor is not "ready": it leaves the bad sets and the wait
        // itself reports it as a failed wait.
        bool open = (p.revents & POLLNVAL) == 0;
        bool readable = open && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        bool writable = open && (p.revents & (POLLOUT | POLLERR)) != 0;
        if (p.events & POLLIN) {
            if (readable) {
                add_to_set(skip_read, p.fd);
            } else {
                leave_bad_set(bad_read_set, bad_read_set_cnt, p.fd);
            }
        }
        if (p.events & POLLOUT) {
            if (writable) {
                add_to_set(skip_write, p.fd);
            } else {
                leave_bad_set(bad_write_set, bad_write_set_cnt, p.fd);
            }
        }
    }
}

// After the wait the signal pipe is drained (32 bytes at a time). Its owner
// keeps a write end open, so end of file means that was lost; after more than
// 1000 such reads over more than 2 seconds it is treated as permanently ready.
void drain_signal_pipe() {
    int fd = my_signal_pipe;
    if (fd < 0) return;
    char bytes[32];
    bool got = false;
    ssize_t n;
    for (;;) {
        n = ::read(fd, bytes, sizeof bytes);
        if (n > 0) got = true;
        if (n == static_cast<ssize_t>(sizeof bytes) || (n < 0 && errno == EINTR)) continue;
        break;  // a short read found it empty
    }
    if (got) {
        empty_reads = 0;
        leave_bad_set(bad_read_set, bad_read_set_cnt, fd);
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && !signal_pipe_error_logged) {
            signal_pipe_error_logged = true;
            LogFormat(kLogWarning, " Signal pipe read failed , errno = %d\n", errno);
        }
        return;
    }
    int64_t now = monotonic_ms();
    if (empty_reads == 0) first_empty_read_ms = now;
    if (empty_reads < 1001) {
        ++empty_reads;
    } else if (now - first_empty_read_ms > 2000) {
        bad_wakeup(fd, 1, 0);
    }
}

void collect_children() {
    if (!child_ended) return;
    child_ended = 0;
    int saved_errno = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved_errno;
}

// A failed wait: logged at most once per 30 seconds of quiet; broken descriptors go.
void sleep_failed(int error) {
    int64_t now = monotonic_ms();
    if (last_sleep_failure_ms < 0 || now - last_sleep_failure_ms > 30000) {
        LogFormat(kLogError, " Sleep  failed , errno = %d\n", error);
    }
    last_sleep_failure_ms = now;
    cleanup_file_handles();
}

void ensure_wake_pipe() {
    pid_t me = this_process();
    if (wake_read_fd >= 0 && wake_owner == me) return;
    if (wake_read_fd >= 0) {
        // Inherited across fork: the descriptors are shared with the parent.
        int old_read = wake_read_fd;
        int old_write = wake_write_fd;
        wake_write_fd = -1;
        wake_read_fd = -1;
        ::close(old_read);
        ::close(old_write);
    }
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
    wake_owner = me;
    wake_read_fd = fds[0];
    wake_write_fd = fds[1];
}

void drain_wake_pipe() {
    if (wake_read_fd < 0) return;
    char bytes[64];
    while (::read(wake_read_fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
    }
}

// ---- Ticks ----

pid_t my_pid = 0;
bool tick_base_set = false;
int64_t tick_base_second = 0;
clockid_t tick_clock = CLOCK_MONOTONIC;

// The coarse monotonic clock is read from memory the kernel updates each scheduler
// tick (no clock-source read: a fifth of the cost, and the count is read many times a
// request); it serves while it moves in steps no longer than two of the ticker's.
constexpr long kCoarsestTickStepNs = 4 * 1000 * 1000;

clockid_t choose_tick_clock() {
    struct timespec step;
    if (::clock_getres(CLOCK_MONOTONIC_COARSE, &step) == 0 && step.tv_sec == 0 &&
        step.tv_nsec <= kCoarsestTickStepNs)
        return CLOCK_MONOTONIC_COARSE;
    return CLOCK_MONOTONIC;
}

}  // namespace

uint32_t get_tick_count() {
    // A monotonic clock: setting the wall clock must not make every age jump.
    struct timespec now;
    if (!tick_base_set) {
        tick_clock = choose_tick_clock();
        ::clock_gettime(tick_clock, &now);
        tick_base_set = true;
        tick_base_second = now.tv_sec;
        return 0;
    }
    ::clock_gettime(tick_clock, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec - tick_base_second) * 1000u +
                  static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

int32_t init_ticker() {
    my_pid = get_my_pid();
    return my_pid;
}

int is_ticker_alive() {
    int32_t pid = published_ticker_pid();
    return pid != 0 && ping_process(pid) ? 1 : 0;
}

int ping_process(pid_t pid) {
    // kill with a negative pid would test a process group.
    if (pid <= 0) return 0;
    if (::kill(pid, 0) != 0) {
        if (errno == ESRCH) return 0;
        // The space and its records belong to this user: with the space attached (its
        // identity check registered), a process that may not be signalled is not one
        // of ours.
        if (errno == EPERM && ProcessIdentityPoint::current().is_same_process != nullptr) return 0;
        return 1;
    }
    return same_listed_process(pid) ? 1 : 0;
}

pid_t get_my_pid() {
    return this_process();
}

int set_wakeup(int descriptor, int read, int write) {
    if (descriptor < 0) return 1;
    if (read) add_to_set(read_set, descriptor);
    if (write) add_to_set(write_set, descriptor);
    if ((read || write) && descriptor > max_fh) max_fh = descriptor;
    return 1;
}

void clear_wakeup(int descriptor, int read, int write) {
    if (descriptor < 0) return;
    if (read) {
        remove_from_set(read_set, descriptor);
        leave_bad_set(bad_read_set, bad_read_set_cnt, descriptor);
    }
    if (write) {
        remove_from_set(write_set, descriptor);
        leave_bad_set(bad_write_set, bad_write_set_cnt, descriptor);
    }
    if (descriptor == max_fh) reset_max_fh();
}

void bad_wakeup(int descriptor, int read, int write) {
    if (descriptor < 0) return;
    if (read && in_set(read_set, descriptor) && !in_set(bad_read_set, descriptor)) {
        add_to_set(bad_read_set, descriptor);
        ++bad_read_set_cnt;
    }
    if (write && in_set(write_set, descriptor) && !in_set(bad_write_set, descriptor)) {
        add_to_set(bad_write_set, descriptor);
        ++bad_write_set_cnt;
    }
}

int get_bad_read_set_cnt() {
    return bad_read_set_cnt;
}

int get_bad_write_set_cnt() {
    return bad_write_set_cnt;
}

void cleanup_file_handles() {
    for (int fd = 0; fd <= max_fh; ++fd) {
        short events = 0;
        if (in_set(read_set, fd)) events |= POLLIN;
        if (in_set(write_set, fd)) events |= POLLOUT;
        if (in_set(exception_set, fd)) events |= POLLPRI;
        if (events == 0) continue;
        struct pollfd p = {fd, events, 0};
        if (::poll(&p, 1, 0) >= 0 && (p.revents & POLLNVAL) == 0) continue;
        if (p.revents & POLLNVAL) errno = EBADF;
        if (errno == EINTR) continue;
        int error = errno;
        set_exception_wakeup(fd, 0);
        clear_wakeup(fd, 1, 1);
        LogFormat(kLogError, " File handle %d removed from sleep list! errno = %d\n", fd, error);
    }
}

void set_exception_wakeup(int descriptor, int on) {
    if (descriptor < 0) return;
    if (on) {
        add_to_set(exception_set, descriptor);
        if (descriptor > max_fh) max_fh = descriptor;
    } else {
        remove_from_set(exception_set, descriptor);
        if (descriptor == max_fh) reset_max_fh();
    }
}

uint32_t wait_readiness_serial() {
    return readiness_serial;
}

int wait_readiness(uint32_t serial, int descriptor, WaitReadiness* readiness) {
    if (serial == 0 || serial != readiness_serial || descriptor < 0) return 0;
    size_t fd = static_cast<size_t>(descriptor);
    bool known = fd < asked_by_descriptor.size();
    readiness->asked = known ? asked_by_descriptor[fd] : 0;
    readiness->found = known ? found_by_descriptor[fd] : 0;
    return 1;
}

int get_max_fh() {
    return max_fh;
}

void limit_next_wait(uint32_t milliseconds) {
    next_wait_cap = std::min(next_wait_cap, std::max<uint32_t>(milliseconds, 1));
}

uint32_t next_wait_limit() {
    return next_wait_cap;
}

void go_to_sleep(uint32_t milliseconds) {
    ensure_wake_pipe();  // invariant 2
    // Invariant 6: the last wait's readiness is no longer handed out.
    readiness_serial = 0;
    // Invariant 8.
    const uint32_t cap = next_wait_cap;
    next_wait_cap = UINT32_MAX;

    bool polled = false;
    bool looked = false;
    bool wake_pipe_ready = false;
    bool signal_pipe_ready = false;
    if (!wakeup) looked = run_wait_look();  // invariant 9
    if (!wakeup && !looked) {
        uint32_t limit = std::min(milliseconds == 0 ? 1 : milliseconds, cap);

        // Built afresh each time; kept to reuse their memory.
        static std::vector<uint64_t> skip_read;
        static std::vector<uint64_t> skip_write;
        static std::vector<struct pollfd> fds;
        forget_readiness(fds);
        skip_read.assign(skip_read.size(), 0);
        skip_write.assign(skip_write.size(), 0);
        if (bad_read_set_cnt + bad_write_set_cnt > 0) test_bad_descriptors(skip_read, skip_write);
        if (bad_read_set_cnt + bad_write_set_cnt > 0 && limit > 1000) limit = 1000;

        fds.clear();
        for (int fd = 0; fd <= max_fh; ++fd) {
            short events = 0;
            if (in_set(read_set, fd) && !in_set(skip_read, fd)) events |= POLLIN;
            if (in_set(write_set, fd) && !in_set(skip_write, fd)) events |= POLLOUT;
            if (in_set(exception_set, fd)) events |= POLLPRI;
            if (events != 0) fds.push_back({fd, events, 0});
        }
        if (wake_read_fd >= 0) fds.push_back({wake_read_fd, POLLIN, 0});

        run_before_sleep();
        int ready =
            ::poll(fds.data(), fds.size(), limit > INT_MAX ? INT_MAX : static_cast<int>(limit));
        int error = errno;
        run_after_sleep();
        polled = true;

        if (ready < 0 && error != EINTR) {
            sleep_failed(error);
            wakeup = 0;
            collect_children();
            return;
        }
        for (int i = 0; ready > 0 && i < static_cast<int>(fds.size()); ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].revents & POLLNVAL) {
                sleep_failed(EBADF);
                wakeup = 0;
                collect_children();
                return;
            }
            if (fds[i].fd == wake_read_fd) wake_pipe_ready = true;
            if (fds[i].fd == my_signal_pipe) signal_pipe_ready = true;
        }
        if (ready >= 0) record_readiness(fds);
    }
    // A handler that ran has left its byte in the private pipe. One that runs after
    // this read of the flag leaves a byte that ends the next wait (invariant 1).
    bool woken = wakeup;
    wakeup = 0;
    if (woken || wake_pipe_ready) drain_wake_pipe();
    // The signal pipe: without a poll (a wake-up was pending) readiness is unknown: read.
    // After a look that found input the peer's byte may not even be written yet: it
    // ends the next wait, or the drain of every kLooksPerDrain-th look in a row takes it.
    if (looked && !woken) {
        if (++looks_without_drain >= kLooksPerDrain) {
            looks_without_drain = 0;
            drain_signal_pipe();
        }
    } else {
        looks_without_drain = 0;
        if (!polled || signal_pipe_ready ||
            (my_signal_pipe >= 0 && in_set(bad_read_set, my_signal_pipe))) {
            drain_signal_pipe();
        }
    }
    collect_children();
}

void wakeup_call(int) {
    int saved_errno = errno;
    wakeup = 1;
    int fd = wake_write_fd;
    if (fd >= 0 && wake_owner == current_process) {
        char byte = 'x';
        (void)!::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

void child_terminated(int) {
    child_ended = 1;
}

int get_my_signal_pipe() {
    return my_signal_pipe;
}

void set_my_signal_pipe(int descriptor) {
    if (descriptor != my_signal_pipe) empty_reads = 0;
    my_signal_pipe = descriptor;
}

int spin_check(uint32_t) {
    return 0;
}

void free_cpu() {
    ::usleep(10);
}

int WaitInUse(int32_t* word) {
    std::atomic_ref<int32_t> value(*word);
    for (;;) {
        while (value.load(std::memory_order_acquire) != 0) free_cpu();
        if (value.load(std::memory_order_acquire) == 0) return 0;
    }
}

}  // namespace qx
