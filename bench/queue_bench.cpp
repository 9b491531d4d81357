// Message queues and the block pool between two processes, against pipes: round trips
// of small messages (send_msg, wake-up, rcv_msg) against one byte over two pipes;
// 2 KiB and 64 KiB payloads through blocks against the same over a pipe (time per
// message, MB/s in a note; a side is woken only when it sleeps), and the same data
// path in one process without wake-ups; the CPU time of a shm_malloc/shm_free pair.
//
// Runs in a temporary installation of its own (and a private IPC namespace where the
// host allows one), as the ticker kind, so it never meets a real space.
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/app_type.h"
#include "common/process/ticks_and_wait.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queues.h"
#include "comms/space/resource_space.h"
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"

namespace {

constexpr int kRounds = 20000;
// A peer that sends nothing for this long has stopped answering: the run ends with an error.
constexpr int64_t kPeerSilenceNs = 20'000'000'000;

// Everything here but the allocation pairs waits on the other process: wall clock.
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

void read_full(int fd, void* buffer, size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "queue_bench: the other process ended (pipe read)\n");
            _exit(3);
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void write_full(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "queue_bench: the other process ended (pipe write)\n");
            _exit(4);
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// One side of a queue pair: its own queue, the peer's queue, its process and a
// wake-up connection to it.
struct Side {
    int32_t own = 0;
    int32_t peer = 0;
    pid_t peer_pid = 0;
    int connection = 0;
};

// The forked peer of the pair under way (0 in the peer itself and between pairs).
pid_t running_child = 0;

// Ends the run: in the peer with a failing exit status, in the benchmark with a
// message, the peer killed.
[[noreturn]] void give_up(const char* what) {
    if (running_child == 0) _exit(6);
    std::fprintf(stderr, "queue_bench: %s\n", what);
    kill(running_child, SIGKILL);
    _exit(1);
}

void send(const Side& side, int32_t value, int32_t first_block, int32_t bytes) {
    if (qx::send_msg(side.peer, value, 4, first_block, bytes) != 0) give_up("send_msg failed");
}

// Sleeps in the process's wait until `ready` holds; gives up when the peer has gone
// or stayed silent for kPeerSilenceNs.
template <typename Ready>
void wait_for(const Side& side, Ready ready, uint32_t sleep_ms) {
    const int64_t start = now_ns();
    int64_t next_look = start + 1'000'000'000;
    while (!ready()) {
        // Once a second (a look costs system calls the round trips should not pay).
        int64_t now = now_ns();
        if (now > next_look) {
            if (qx::ping_process(side.peer_pid) == 0) give_up("the peer process has gone");
            if (now - start > kPeerSilenceNs) give_up("the peer stopped answering");
            next_look = now + 1'000'000'000;
        }
        qx::go_to_sleep(sleep_ms);
    }
}

// Forks the peer; both sides allocate a queue and publish; the ids and pids go over
// two pipes. In the child `body` runs and the child ends.
template <typename Body>
pid_t pair_up(Side* side, Body body) {
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) _exit(2);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        close(there[1]);
        close(back[0]);
        running_child = 0;
        Side mine;
        mine.peer_pid = parent;
        // Its own wake-up FIFO: publishing in a forked child makes one.
        if (qx::allocate_msg_q(&mine.own) != 0 || qx::publish_process() != 0) _exit(5);
        write_full(back[1], &mine.own, sizeof mine.own);
        read_full(there[0], &mine.peer, sizeof mine.peer);
        if (qx::connect_process(parent, &mine.connection) != 1) _exit(5);
        body(mine);
        _exit(0);
    }
    if (child < 0) give_up("cannot fork");
    running_child = child;
    side->peer_pid = child;
    if (qx::allocate_msg_q(&side->own) != 0) give_up("allocate_msg_q failed");
    write_full(there[1], &side->own, sizeof side->own);
    read_full(back[0], &side->peer, sizeof side->peer);
    if (qx::connect_process(child, &side->connection) != 1) give_up("cannot connect to the peer");
    for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
    return child;
}

// Takes the next message of the own queue: true, false when there is none.
bool take(const Side& side, int32_t* value, int32_t* block, int32_t* bytes) {
    int32_t kind = 0;
    int16_t status = qx::rcv_msg(side.own, value, &kind, block, bytes);
    if (status != qx::kMessageTaken && status != 0) give_up("rcv_msg failed");
    return status == qx::kMessageTaken;
}

// The next message of the own queue, sleeping in the wait until one comes.
void receive(const Side& side, int32_t* value, int32_t* block, int32_t* bytes) {
    wait_for(side, [&] { return take(side, value, block, bytes); }, 1000);
}

// The peer's end: its exit status must say it did all its work.
void finish(pid_t child, Side& side) {
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    // The process's wait may have collected it already (SIGCHLD): then it ended unseen.
    if (ended == child && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        give_up("the peer failed");
    }
    running_child = 0;
    qx::disconnect_process(side.connection);
    qx::free_msg_q(side.own);
}

RoundTrips queue_round_trips() {
    Side side;
    pid_t child = pair_up(&side, [](const Side& mine) {
        for (int i = 0; i < kRounds; ++i) {
            int32_t value = 0;
            int32_t block = 0;
            int32_t bytes = 0;
            receive(mine, &value, &block, &bytes);
            send(mine, value, 255, 0);
            qx::wakeup_connection(mine.connection);
        }
    });
    std::vector<int64_t> ns;
    ns.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        int64_t start = now_ns();
        send(side, i, 255, 0);
        qx::wakeup_connection(side.connection);
        int32_t value = 0;
        int32_t block = 0;
        int32_t bytes = 0;
        receive(side, &value, &block, &bytes);
        ns.push_back(now_ns() - start);
    }
    finish(child, side);
    return figures(ns);
}

RoundTrips pipe_round_trips() {
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(there[1]);
        close(back[0]);
        char byte;
        for (int i = 0; i < kRounds; ++i) {
            read_full(there[0], &byte, 1);
            write_full(back[1], &byte, 1);
        }
        _exit(0);
    }
    // A peer that ends leaves the pipes at end of file: read_full ends the run.
    close(there[0]);
    close(back[1]);
    std::vector<int64_t> ns;
    ns.reserve(kRounds);
    char byte = 'x';
    for (int i = 0; i < kRounds; ++i) {
        int64_t start = now_ns();
        write_full(there[1], &byte, 1);
        read_full(back[0], &byte, 1);
        ns.push_back(now_ns() - start);
    }
    waitpid(child, nullptr, 0);
    close(there[1]);
    close(back[0]);
    return figures(ns);
}

// Flags in memory both processes share (the bench's own, beside the space): a side
// that is about to sleep says so, and the other side wakes it only then, so that the
// throughput figures measure the data path rather than one wake-up per message.
struct SleepFlags {
    std::atomic<int32_t> sender_waits{0};
    std::atomic<int32_t> receiver_waits{0};
};

SleepFlags* shared_flags() {
    void* p = mmap(nullptr, sizeof(SleepFlags), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                   -1, 0);
    return new (p) SleepFlags();
}

// Sleeps until `ready` holds, announcing it through `waits` first (a wake-up sent after
// the flag was set ends the sleep at once).
template <typename Ready>
void sleep_unless(const Side& side, std::atomic<int32_t>& waits, Ready ready) {
    wait_for(side,
             [&] {
                 if (ready()) return true;
                 waits.store(1);
                 return ready();
             },
             100);
    waits.store(0);
}

void wake_if_waiting(std::atomic<int32_t>& waits, int connection) {
    if (waits.exchange(0) != 0) qx::wakeup_connection(connection);
}

// Payloads through blocks: the sender copies into a run, the receiver copies out and
// frees the run. The last message is answered, so the time covers delivery.
double queue_throughput(int32_t payload, int messages) {
    SleepFlags* flags = shared_flags();
    Side side;
    pid_t child = pair_up(&side, [payload, messages, flags](const Side& mine) {
        std::vector<char> sink(static_cast<size_t>(payload));
        for (int i = 0; i < messages; ++i) {
            int32_t value = 0;
            int32_t kind = 0;
            int32_t block = 0;
            int32_t bytes = 0;
            sleep_unless(mine, flags->receiver_waits, [&] {
                return qx::rcv_msg(mine.own, &value, &kind, &block, &bytes) == qx::kMessageTaken;
            });
            std::memcpy(sink.data(), qx::block2pointer(block), static_cast<size_t>(bytes));
            qx::shm_free(static_cast<int16_t>(block), bytes);
            wake_if_waiting(flags->sender_waits, mine.connection);
        }
        send(mine, 0, 255, 0);
        qx::wakeup_connection(mine.connection);
    });
    std::vector<char> data(static_cast<size_t>(payload), 'd');
    int64_t start = now_ns();
    for (int i = 0; i < messages; ++i) {
        int32_t block = 255;
        sleep_unless(side, flags->sender_waits, [&] { return (block = qx::shm_malloc(payload)) != 255; });
        std::memcpy(qx::block2pointer(block), data.data(), data.size());
        int16_t sent;
        wait_for(side, [&] { return (sent = qx::send_msg(side.peer, i, 4, block, payload)) != qx::kQueueFull; }, 1);
        if (sent != 0) give_up("send_msg failed");
        wake_if_waiting(flags->receiver_waits, side.connection);
    }
    int32_t value = 0;
    int32_t block = 0;
    int32_t bytes = 0;
    receive(side, &value, &block, &bytes);
    int64_t elapsed = now_ns() - start;
    finish(child, side);
    munmap(flags, sizeof(SleepFlags));
    return static_cast<double>(elapsed) / messages;
}

// The same data path within one process, without wake-ups: shm_malloc, copy in,
// send_msg, rcv_msg, copy out, shm_free.
double data_path_throughput(int32_t payload, int messages) {
    int32_t own = 0;
    if (qx::allocate_msg_q(&own) != 0) return 0;
    std::vector<char> data(static_cast<size_t>(payload), 'd');
    std::vector<char> sink(static_cast<size_t>(payload));
    int64_t start = now_ns();
    for (int i = 0; i < messages; ++i) {
        int32_t block = qx::shm_malloc(payload);
        std::memcpy(qx::block2pointer(block), data.data(), data.size());
        qx::send_msg(own, i, 4, block, payload);
        int32_t value = 0;
        int32_t kind = 0;
        int32_t bytes = 0;
        qx::rcv_msg(own, &value, &kind, &block, &bytes);
        std::memcpy(sink.data(), qx::block2pointer(block), static_cast<size_t>(bytes));
        qx::shm_free(static_cast<int16_t>(block), bytes);
    }
    int64_t elapsed = now_ns() - start;
    qx::free_msg_q(own);
    return static_cast<double>(elapsed) / messages;
}

double pipe_throughput(int32_t payload, int messages) {
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) return 0;
    pid_t child = fork();
    if (child == 0) {
        close(there[1]);
        close(back[0]);
        std::vector<char> sink(static_cast<size_t>(payload));
        for (int i = 0; i < messages; ++i) read_full(there[0], sink.data(), sink.size());
        write_full(back[1], "k", 1);
        _exit(0);
    }
    close(there[0]);
    close(back[1]);
    std::vector<char> data(static_cast<size_t>(payload), 'd');
    int64_t start = now_ns();
    for (int i = 0; i < messages; ++i) write_full(there[1], data.data(), data.size());
    char done;
    read_full(back[0], &done, 1);
    int64_t elapsed = now_ns() - start;
    waitpid(child, nullptr, 0);
    close(there[1]);
    close(back[0]);
    return static_cast<double>(elapsed) / messages;
}

// CPU time per shm_malloc/shm_free pair of 1 to 8 blocks, in this process alone.
double allocation_pair_ns() {
    constexpr int kPairs = 20000;
    int round = 0;
    return qx::bench::time_interleaved({{"shm_malloc/shm_free",
                                         [&round] {
                                             for (int i = 0; i < kPairs; ++i) {
                                                 int32_t bytes = (1 + (i + round) % 8) * 2048;
                                                 int32_t block = qx::shm_malloc(bytes);
                                                 qx::shm_free(static_cast<int16_t>(block), bytes);
                                             }
                                             ++round;
                                         }}},
                                       kPairs)[0];
}

std::string megabytes_per_second(int32_t payload, double ns_per_message) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB/s", payload / ns_per_message * 1e3);
    return text;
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
    if (qx::init_shared_resources(nullptr, nullptr, 1) != 0 || qx::attach_shmemman() != 0 ||
        qx::publish_process() != 0) {
        std::fprintf(stderr, "cannot make the resource space\n");
        return 1;
    }
    using qx::bench::Report;
    Report::note(std::string("queue_bench: ") + (private_ipc ? "private" : "host's") +
                 " IPC namespace, " + std::to_string(kRounds) + " round trips each");
    Report report;
    RoundTrips queue = queue_round_trips();
    RoundTrips pipes = pipe_round_trips();
    report.add({"send_msg, wake-up, rcv_msg", "small-message round trip, median", queue.median,
                "one byte over two pipes", pipes.median, 3.0});
    report.add({"send_msg, wake-up, rcv_msg", "small-message round trip, 99th percentile",
                queue.p99, "one byte over two pipes", pipes.p99, 0});
    struct {
        int32_t payload;
        int messages;
        double target;
    } sizes[] = {{2048, 50000, 0}, {65536, 8000, 2.0}};
    for (const auto& size : sizes) {
        double through_queue = queue_throughput(size.payload, size.messages);
        double through_pipe = pipe_throughput(size.payload, size.messages);
        double in_process = data_path_throughput(size.payload, size.messages);
        std::string kib = std::to_string(size.payload / 1024) + " KiB";
        report.add({"blocks through a queue", kib + " per message, two processes", through_queue,
                    "the same over a pipe", through_pipe, size.target});
        report.add({"blocks through a queue", kib + " per message, one process, no wake-up",
                    in_process, "", 0, 0});
        Report::note(kib + ": blocks " + megabytes_per_second(size.payload, through_queue) +
                     ", pipe " + megabytes_per_second(size.payload, through_pipe) +
                     ", one process " + megabytes_per_second(size.payload, in_process));
    }
    report.add({"shm_malloc/shm_free", "pair of 1 to 8 blocks, one process", allocation_pair_ns(),
                "", 0, 0});
    qx::unpublish_process();
    qx::detach_shmemman();
    qx::deinit_shared_resources();
    nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return report.finish();
}
