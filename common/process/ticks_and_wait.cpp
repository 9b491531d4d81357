// Invariants:
// 1. wakeup is only ever set by wakeup_call and cleared by go_to_sleep after its
//    wait, so a wake-up that arrives between a caller's check and its wait is not
//    lost: the flag makes the next wait return at once, and the byte in the
//    wake-up pipe ends a wait that has already begun.
// 2. The wake-up pipe is created before the flag is tested, so a handler that runs
//    after the test always finds a pipe to write to.
// 3. The wait sets are plain bit arrays without an upper bound; the wait is a poll
//    built from them, never an fd_set (which cannot hold descriptors above 1023).
#include "common/process/ticks_and_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <vector>

namespace qx {
namespace {

// ---- Wait sets and wake-up state ----

std::vector<uint64_t> read_set;
std::vector<uint64_t> write_set;
int max_fh = -1;

volatile sig_atomic_t wakeup = 0;

// The private wake-up pipe (non-blocking, close-on-exec) and the process that made
// it: a child after fork makes its own, so it never wakes its parent.
volatile sig_atomic_t wake_read_fd = -1;
volatile sig_atomic_t wake_write_fd = -1;
volatile sig_atomic_t wake_owner = 0;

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

void reset_max_fh() {
    while (max_fh >= 0 && !in_set(read_set, max_fh) && !in_set(write_set, max_fh)) --max_fh;
}

void ensure_wake_pipe() {
    pid_t me = ::getpid();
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

TickSource tick_source = nullptr;
TickerInfo ticker_info = nullptr;
pid_t my_pid = 0;
bool tick_base_set = false;
int64_t tick_base_second = 0;

// ---- Console channels ----

ConsoleChannels console_channels{nullptr, nullptr};

}  // namespace

void register_tick_source(TickSource source) {
    tick_source = source;
}

void register_ticker_info(TickerInfo info) {
    ticker_info = info;
}

uint32_t get_tick_count() {
    // The monotonic clock: setting the wall clock must not make every age jump.
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (!tick_base_set) {
        tick_base_set = true;
        tick_base_second = now.tv_sec;
        return 0;
    }
    uint64_t ms = static_cast<uint64_t>(now.tv_sec - tick_base_second) * 1000u +
                  static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t get_ticks() {
    return tick_source != nullptr ? tick_source() : get_tick_count();
}

int32_t init_ticker() {
    my_pid = get_my_pid();
    return my_pid;
}

int is_ticker_alive() {
    if (ticker_info == nullptr) return 0;
    int32_t pid = ticker_info();
    return pid != 0 && ping_process(pid) ? 1 : 0;
}

int ping_process(pid_t pid) {
    // kill with a negative pid would test a process group.
    if (pid <= 0) return 0;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return 0;
    return 1;
}

pid_t get_my_pid() {
    return ::getpid();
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
    if (read) remove_from_set(read_set, descriptor);
    if (write) remove_from_set(write_set, descriptor);
    if (descriptor == max_fh) reset_max_fh();
}

int get_max_fh() {
    return max_fh;
}

void go_to_sleep(uint32_t milliseconds) {
    ensure_wake_pipe();  // invariant 2

    // Built afresh from the sets each time; kept to reuse its memory.
    static std::vector<struct pollfd> fds;
    fds.clear();
    for (int fd = 0; fd <= max_fh; ++fd) {
        short events = 0;
        if (in_set(read_set, fd)) events |= POLLIN;
        if (in_set(write_set, fd)) events |= POLLOUT;
        if (events != 0) fds.push_back({fd, events, 0});
    }
    if (wake_read_fd >= 0) fds.push_back({wake_read_fd, POLLIN, 0});

    bool failed = false;
    if (!wakeup) {
        int limit = milliseconds == 0        ? 1
                    : milliseconds > INT_MAX ? INT_MAX
                                             : static_cast<int>(milliseconds);
        if (::poll(fds.data(), fds.size(), limit) < 0 && errno != EINTR) failed = true;
    }
    if (!failed) {
        wakeup = 0;
        drain_wake_pipe();
    }
    wakeup = 0;  // invariant 1
}

void wakeup_call(int) {
    int saved_errno = errno;
    wakeup = 1;
    int fd = wake_write_fd;
    if (fd >= 0 && wake_owner == ::getpid()) {
        char byte = 'x';
        (void)!::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

void register_console_channels(ConsoleChannels channels) {
    console_channels = channels;
}

int32_t write_console(int32_t channel, const void* data, int32_t length) {
    if (console_channels.write == nullptr) return -1;
    return console_channels.write(channel, data, length);
}

int32_t read_console(int32_t channel, void* buffer, int32_t length) {
    if (console_channels.read == nullptr) return -1;
    return console_channels.read(channel, buffer, length);
}

}  // namespace qx
