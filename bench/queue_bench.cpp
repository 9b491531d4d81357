// Message queues and the block pool between two processes, against pipes: round trips
// of small messages (send_msg, wake-up, rcv_msg) against one byte over two pipes;
// 2 KiB and 64 KiB payloads through blocks against the same over a pipe (MB/s, a side
// woken only when it sleeps); and shm_malloc/shm_free pairs per second in one process.
//
// Runs in a temporary installation of its own (and a private IPC namespace where the
// host allows one), as the ticker kind, so it never meets a real space.
#include <ftw.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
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

#include "common/base/app_type.h"
#include "common/process/ticks_and_wait.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queues.h"
#include "comms/space/resource_space.h"
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"

namespace {

constexpr int kRounds = 20000;

int64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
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
        if (n <= 0) _exit(3);
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void write_full(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(4);
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// One side of a queue pair: its own queue, the peer's queue and a wake-up connection.
struct Side {
    int32_t own = 0;
    int32_t peer = 0;
    int connection = 0;
};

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
        Side mine;
        if (qx::allocate_msg_q(&mine.own) != 0 || qx::publish_process() != 0) _exit(5);
        write_full(back[1], &mine.own, sizeof mine.own);
        read_full(there[0], &mine.peer, sizeof mine.peer);
        qx::connect_process(parent, &mine.connection);
        body(mine);
        _exit(0);
    }
    if (qx::allocate_msg_q(&side->own) != 0) _exit(5);
    write_full(there[1], &side->own, sizeof side->own);
    read_full(back[0], &side->peer, sizeof side->peer);
    qx::connect_process(child, &side->connection);
    for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
    return child;
}

// The next message of the own queue, sleeping in the wait until one comes.
void receive(const Side& side, int32_t* value, int32_t* block, int32_t* bytes) {
    int32_t kind = 0;
    while (qx::rcv_msg(side.own, value, &kind, block, bytes) != qx::kMessageTaken) {
        qx::go_to_sleep(30000);
    }
}

void finish(pid_t child, Side& side) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    qx::disconnect_process(side.connection);
    qx::free_msg_q(side.own);
}

void print_round_trips(const char* what, std::vector<int64_t>& ns) {
    std::sort(ns.begin(), ns.end());
    double median = ns[ns.size() / 2] / 1000.0;
    std::printf("%-34s median %7.1f us   p99 %7.1f us   %8.0f round trips/s\n", what, median,
                ns[ns.size() * 99 / 100] / 1000.0, 1e6 / median);
}

void queue_round_trips() {
    Side side;
    pid_t child = pair_up(&side, [](const Side& mine) {
        for (int i = 0; i < kRounds; ++i) {
            int32_t value = 0;
            int32_t block = 0;
            int32_t bytes = 0;
            receive(mine, &value, &block, &bytes);
            qx::send_msg(mine.peer, value, 4, 255, 0);
            qx::wakeup_connection(mine.connection);
        }
    });
    std::vector<int64_t> ns;
    ns.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        int64_t start = now_ns();
        qx::send_msg(side.peer, i, 4, 255, 0);
        qx::wakeup_connection(side.connection);
        int32_t value = 0;
        int32_t block = 0;
        int32_t bytes = 0;
        receive(side, &value, &block, &bytes);
        ns.push_back(now_ns() - start);
    }
    finish(child, side);
    print_round_trips("small message (queue + wake-up)", ns);
}

void pipe_round_trips() {
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) return;
    pid_t child = fork();
    if (child == 0) {
        char byte;
        for (int i = 0; i < kRounds; ++i) {
            read_full(there[0], &byte, 1);
            write_full(back[1], &byte, 1);
        }
        _exit(0);
    }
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
    for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
    print_round_trips("one byte over two pipes", ns);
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
void sleep_unless(std::atomic<int32_t>& waits, Ready ready) {
    while (!ready()) {
        waits.store(1);
        if (ready()) break;
        qx::go_to_sleep(100);
    }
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
            sleep_unless(flags->receiver_waits, [&] {
                return qx::rcv_msg(mine.own, &value, &kind, &block, &bytes) == qx::kMessageTaken;
            });
            std::memcpy(sink.data(), qx::block2pointer(block), static_cast<size_t>(bytes));
            qx::shm_free(static_cast<int16_t>(block), bytes);
            wake_if_waiting(flags->sender_waits, mine.connection);
        }
        qx::send_msg(mine.peer, 0, 4, 255, 0);
        qx::wakeup_connection(mine.connection);
    });
    std::vector<char> data(static_cast<size_t>(payload), 'd');
    int64_t start = now_ns();
    for (int i = 0; i < messages; ++i) {
        int32_t block = 255;
        sleep_unless(flags->sender_waits, [&] { return (block = qx::shm_malloc(payload)) != 255; });
        std::memcpy(qx::block2pointer(block), data.data(), data.size());
        while (qx::send_msg(side.peer, i, 4, block, payload) == qx::kQueueFull) qx::go_to_sleep(1);
        wake_if_waiting(flags->receiver_waits, side.connection);
    }
    int32_t value = 0;
    int32_t block = 0;
    int32_t bytes = 0;
    receive(side, &value, &block, &bytes);
    int64_t elapsed = now_ns() - start;
    finish(child, side);
    munmap(flags, sizeof(SleepFlags));
    return static_cast<double>(payload) * messages / (elapsed / 1e9) / 1e6;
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
    return static_cast<double>(payload) * messages / (elapsed / 1e9) / 1e6;
}

double pipe_throughput(int32_t payload, int messages) {
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) return 0;
    pid_t child = fork();
    if (child == 0) {
        std::vector<char> sink(static_cast<size_t>(payload));
        for (int i = 0; i < messages; ++i) read_full(there[0], sink.data(), sink.size());
        write_full(back[1], "k", 1);
        _exit(0);
    }
    std::vector<char> data(static_cast<size_t>(payload), 'd');
    int64_t start = now_ns();
    for (int i = 0; i < messages; ++i) write_full(there[1], data.data(), data.size());
    char done;
    read_full(back[0], &done, 1);
    int64_t elapsed = now_ns() - start;
    waitpid(child, nullptr, 0);
    for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
    return static_cast<double>(payload) * messages / (elapsed / 1e9) / 1e6;
}

void allocation_pairs() {
    constexpr int kPairs = 200000;
    int64_t start = now_ns();
    for (int i = 0; i < kPairs; ++i) {
        int32_t bytes = (1 + i % 8) * 2048;
        int32_t block = qx::shm_malloc(bytes);
        qx::shm_free(static_cast<int16_t>(block), bytes);
    }
    double seconds = (now_ns() - start) / 1e9;
    std::printf("%-34s %10.0f pairs/s (1 to 8 blocks)\n", "shm_malloc/shm_free", kPairs / seconds);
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
    std::printf("queue_bench (%s IPC namespace)\n", private_ipc ? "private" : "host's");
    queue_round_trips();
    pipe_round_trips();
    struct {
        int32_t payload;
        int messages;
    } sizes[] = {{2048, 100000}, {65536, 8000}};
    for (const auto& s : sizes) {
        double through_queue = queue_throughput(s.payload, s.messages);
        double through_pipe = pipe_throughput(s.payload, s.messages);
        double in_process = data_path_throughput(s.payload, s.messages);
        std::printf("%2d KiB payloads   blocks %8.1f MB/s   pipe %8.1f MB/s   "
                    "(one process, no wake-up: %8.1f MB/s)\n",
                    s.payload / 1024, through_queue, through_pipe, in_process);
    }
    allocation_pairs();
    qx::unpublish_process();
    qx::detach_shmemman();
    qx::deinit_shared_resources();
    nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
