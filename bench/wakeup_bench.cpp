// Wake-ups between two processes through the resource space, against one byte over
// two pipes; and the cost of get_ticks and of a semaphore lock/unlock pair.
//
// Runs in a temporary installation of its own (and a private IPC namespace where the
// host allows one), as the ticker kind, so it never meets a real space.
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

namespace {

constexpr int kRounds = 20000;

int64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void print_round_trips(const char* what, std::vector<int64_t>& ns) {
    std::sort(ns.begin(), ns.end());
    std::printf("%-28s median %7.1f us   p99 %7.1f us   (%zu round trips)\n", what,
                ns[ns.size() / 2] / 1000.0, ns[ns.size() * 99 / 100] / 1000.0, ns.size());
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

void wakeup_ping_pong() {
    std::atomic<int32_t>* round = shared_round();
    pid_t parent = getpid();
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_t child = fork();
    if (child == 0) {
        qx::publish_process();
        int back = 0;
        qx::connect_process(parent, &back);
        (void)!write(ready[1], "r", 1);
        for (int i = 0; i < kRounds; ++i) {
            while (round->load(std::memory_order_acquire) != 2 * i + 1) qx::go_to_sleep(30000);
            round->store(2 * i + 2, std::memory_order_release);
            qx::wakeup_connection(back);
        }
        _exit(0);
    }
    qx::publish_process();
    char byte;
    while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    int to_child = 0;
    qx::connect_process(child, &to_child);
    std::vector<int64_t> ns;
    ns.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        int64_t start = now_ns();
        round->store(2 * i + 1, std::memory_order_release);
        qx::wakeup_connection(to_child);
        while (round->load(std::memory_order_acquire) != 2 * i + 2) qx::go_to_sleep(30000);
        ns.push_back(now_ns() - start);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    qx::disconnect_process(to_child);
    qx::unpublish_process();
    print_round_trips("wake-up (FIFO + SIGCONT)", ns);
}

void pipe_ping_pong() {
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) return;
    pid_t child = fork();
    if (child == 0) {
        char byte;
        for (int i = 0; i < kRounds; ++i) {
            if (read(there[0], &byte, 1) != 1 || write(back[1], &byte, 1) != 1) _exit(1);
        }
        _exit(0);
    }
    std::vector<int64_t> ns;
    ns.reserve(kRounds);
    char byte = 'x';
    for (int i = 0; i < kRounds; ++i) {
        int64_t start = now_ns();
        if (write(there[1], &byte, 1) != 1 || read(back[0], &byte, 1) != 1) break;
        ns.push_back(now_ns() - start);
    }
    waitpid(child, nullptr, 0);
    print_round_trips("one byte over two pipes", ns);
}

template <typename F>
double ns_per_call(int count, F f) {
    int64_t start = now_ns();
    for (int i = 0; i < count; ++i) f();
    return static_cast<double>(now_ns() - start) / count;
}

void tick_and_lock_costs() {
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
    double shared = ns_per_call(10000000, [&] { sink = sink + qx::get_ticks(); });
    double lock = ns_per_call(200000, [] {
        qx::lock_resource(3);
        qx::unlock_resource(3);
    });
    kill(ticker, SIGKILL);
    waitpid(ticker, nullptr, 0);
    std::printf("%-28s %7.1f ns per call (shared counter, live ticker)\n", "get_ticks", shared);
    std::printf("%-28s %7.1f ns per pair\n", "lock_resource/unlock_resource", lock);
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
    std::printf("wakeup_bench (%s IPC namespace)\n", private_ipc ? "private" : "host's");
    wakeup_ping_pong();
    pipe_ping_pong();
    tick_and_lock_costs();
    std::printf("%-28s %7.1f ns per call (local count, not attached)\n", "get_ticks", local);
    qx::deinit_shared_resources();
    nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
