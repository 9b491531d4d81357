// Wake-ups between two processes through the resource space, against one byte over
// two pipes and against a futex word the two share (the least a wake-up costs); and the
// cost of get_ticks and of a semaphore lock/unlock pair. A peer that stops answering
// ends the run with an error.
//
// Runs in a temporary installation of its own (and a private IPC namespace where the
// host allows one), as the ticker kind, so it never meets a real space.
#include <ftw.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/base/app_type.h"
#include "common/process/ticks_and_wait.h"
#include "comms/space/resource_space.h"
#include "comms/ticks/shared_ticks.h"
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"

namespace {

constexpr int kRounds = 20000;
// A peer silent for this long has stopped answering.
constexpr int64_t kPeerSilenceNs = 20'000'000'000;

// Round trips wait on the other process: they are timed on the wall clock.
int64_t now_ns() {
    return qx::bench::wall_ns();
}

struct RoundTrips {
    double median = 0;
    double p99 = 0;
};

RoundTrips figures(std::vector<int64_t>& ns) {
    if (ns.empty()) return {};
    std::sort(ns.begin(), ns.end());
    return {static_cast<double>(ns[ns.size() / 2]), static_cast<double>(ns[ns.size() * 99 / 100])};
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

// The round number both processes see; each side sleeps until it moves.
std::atomic<int32_t>* shared_round() {
    void* p = mmap(nullptr, sizeof(std::atomic<int32_t>), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return new (p) std::atomic<int32_t>(0);
}

// Waits in the process's wait until the round reads `value`: false when the peer has
// gone or stayed silent for kPeerSilenceNs (looked at once a second).
bool wait_round(std::atomic<int32_t>* round, int32_t value, pid_t peer) {
    const int64_t start = now_ns();
    int64_t next_look = start + 1'000'000'000;
    while (round->load(std::memory_order_acquire) != value) {
        const int64_t now = now_ns();
        if (now > next_look) {
            if (qx::ping_process(peer) == 0 || now - start > kPeerSilenceNs) return false;
            next_look = now + 1'000'000'000;
        }
        qx::go_to_sleep(1000);
    }
    return true;
}

[[noreturn]] void peer_failed(pid_t child, const char* what) {
    std::fprintf(stderr, "wakeup_bench: %s\n", what);
    if (child > 0) kill(child, SIGKILL);
    _exit(1);
}

RoundTrips wakeup_ping_pong() {
    std::atomic<int32_t>* round = shared_round();
    pid_t parent = getpid();
    int ready[2];
    if (pipe(ready) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        qx::publish_process();
        int back = 0;
        qx::connect_process(parent, &back);
        (void)!write(ready[1], "r", 1);
        for (int i = 0; i < kRounds; ++i) {
            if (!wait_round(round, 2 * i + 1, parent)) _exit(6);
            round->store(2 * i + 2, std::memory_order_release);
            qx::wakeup_connection(back);
        }
        _exit(0);
    }
    qx::publish_process();
    close(ready[1]);
    char byte;
    ssize_t got;
    while ((got = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    if (got != 1) peer_failed(child, "the peer did not start");
    int to_child = 0;
    qx::connect_process(child, &to_child);
    std::vector<int64_t> ns;
    ns.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        int64_t start = now_ns();
        round->store(2 * i + 1, std::memory_order_release);
        qx::wakeup_connection(to_child);
        if (!wait_round(round, 2 * i + 2, child)) peer_failed(child, "the peer stopped answering");
        ns.push_back(now_ns() - start);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    qx::disconnect_process(to_child);
    qx::unpublish_process();
    return figures(ns);
}

RoundTrips pipe_ping_pong() {
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(there[1]);
        close(back[0]);
        char byte;
        for (int i = 0; i < kRounds; ++i) {
            if (read(there[0], &byte, 1) != 1 || write(back[1], &byte, 1) != 1) _exit(1);
        }
        _exit(0);
    }
    // A peer that ends leaves the pipes at end of file.
    close(there[0]);
    close(back[1]);
    std::vector<int64_t> ns;
    ns.reserve(kRounds);
    char byte = 'x';
    for (int i = 0; i < kRounds; ++i) {
        int64_t start = now_ns();
        if (write(there[1], &byte, 1) != 1 || read(back[0], &byte, 1) != 1) peer_failed(child, "the pipe peer ended");
        ns.push_back(now_ns() - start);
    }
    waitpid(child, nullptr, 0);
    close(there[1]);
    close(back[0]);
    return figures(ns);
}

long futex(std::atomic<int32_t>* word, int op, int32_t value, const struct timespec* limit) {
    return syscall(SYS_futex, reinterpret_cast<int32_t*>(word), op, value, limit, nullptr, 0);
}

// Sleeps on the futex until the round reads `value`; false when the peer has gone or
// stayed silent for kPeerSilenceNs.
bool futex_wait_round(std::atomic<int32_t>* round, int32_t value, pid_t peer) {
    const int64_t start = now_ns();
    for (int32_t seen; (seen = round->load(std::memory_order_acquire)) != value;) {
        const struct timespec second {1, 0};
        futex(round, FUTEX_WAIT, seen, &second);
        if (round->load(std::memory_order_acquire) == value) break;
        if (kill(peer, 0) != 0 || now_ns() - start > kPeerSilenceNs) return false;
    }
    return true;
}

// The same rounds as wakeup_ping_pong, each side sleeping on the shared word itself.
RoundTrips futex_ping_pong() {
    std::atomic<int32_t>* round = shared_round();
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < kRounds; ++i) {
            if (!futex_wait_round(round, 2 * i + 1, parent)) _exit(6);
            round->store(2 * i + 2, std::memory_order_release);
            futex(round, FUTEX_WAKE, 1, nullptr);
        }
        _exit(0);
    }
    std::vector<int64_t> ns;
    ns.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        int64_t start = now_ns();
        round->store(2 * i + 1, std::memory_order_release);
        futex(round, FUTEX_WAKE, 1, nullptr);
        if (!futex_wait_round(round, 2 * i + 2, child)) peer_failed(child, "the futex peer stopped answering");
        ns.push_back(now_ns() - start);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    munmap(round, sizeof(std::atomic<int32_t>));
    return figures(ns);
}

template <typename F>
double ns_per_call(int count, F f) {
    int64_t start = now_ns();
    for (int i = 0; i < count; ++i) f();
    return static_cast<double>(now_ns() - start) / count;
}

void tick_and_lock_costs(double* shared, double* lock) {
    // A forked ticker, as tikm does it: the counter moves every 2 ms.
    pid_t ticker = fork();
    if (ticker == 0) {
        qx::init_ticker_proc();
        for (;;) {
            struct timespec interval {
                0, 2000000
            };
            nanosleep(&interval, nullptr);
            qx::inc_ticks(2);
        }
    }
    usleep(100 * 1000);
    volatile uint32_t sink = 0;
    *shared = ns_per_call(10000000, [&] { sink = sink + qx::get_ticks(); });
    *lock = ns_per_call(200000, [] {
        qx::lock_resource(3);
        qx::unlock_resource(3);
    });
    kill(ticker, SIGKILL);
    waitpid(ticker, nullptr, 0);
}

}  // namespace

int main() {
    bool private_ipc = unshare(CLONE_NEWIPC) == 0;
    char root[] = "/tmp/qxbench.XXXXXX";
    if (mkdtemp(root) == nullptr) return 1;
    std::string home = std::string(root) + "/home";
    mkdir(home.c_str(), 0700);
    setenv("QUARLINDEHOME", home.c_str(), 1);
    qx::sql_what_am_i = qx::kAppSharedMemoryManager;

    volatile uint32_t sink = 0;
    double local = ns_per_call(10000000, [&] { sink = sink + qx::get_ticks(); });
    if (qx::init_shared_resources(nullptr, nullptr, 1) != 0) {
        std::fprintf(stderr, "cannot make the resource space\n");
        return 1;
    }
    using qx::bench::Report;
    Report::note(std::string("wakeup_bench: ") + (private_ipc ? "private" : "host's") +
                 " IPC namespace, " + std::to_string(kRounds) + " round trips each");
    RoundTrips wakeup = wakeup_ping_pong();
    RoundTrips pipes = pipe_ping_pong();
    RoundTrips futexes = futex_ping_pong();
    double shared = 0, lock = 0;
    tick_and_lock_costs(&shared, &lock);
    Report report;
    report.add({"wake-up (FIFO + SIGCONT)", "round trip between two processes, median", wakeup.median,
                "one byte over two pipes", pipes.median, 0});
    report.add({"wake-up (FIFO + SIGCONT)", "round trip between two processes, 99th percentile",
                wakeup.p99, "one byte over two pipes", pipes.p99, 0});
    report.add({"wake-up (FIFO + SIGCONT)", "round trip between two processes, median", wakeup.median,
                "a shared futex word", futexes.median, 0});
    report.add({"get_ticks", "shared counter, live ticker, per call", shared,
                "local count, not attached", local, 0});
    report.add({"lock_resource/unlock_resource", "per pair", lock, "", 0, 0});
    qx::deinit_shared_resources();
    nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return report.finish();
}
