// GEN round trips between two processes (GEN_SendData, the peer's receive and its
// answer of the same size) against the same bytes over two pipes: 64 bytes, 8 KB and
// 64 KB copied through blocks, 64 KB as a block run that travels without a copy (both
// sides in transfer mode, handing the run back and forth), and 1 MB, which goes in
// pieces (the pool holds 510 KB). Median and 99th percentile on the wall clock, and the
// data rate of each.
//
// Runs in a temporary installation of its own (and a private IPC namespace where the
// host allows one), as the ticker kind, so it never meets a real space.
#include <ftw.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/app_type.h"
#include "common/process/ticks_and_wait.h"
#include "comms/gen/gen_protocol.h"
#include "comms/pool/block_pool.h"
#include "comms/space/resource_space.h"

namespace {

// Forks an echo server, opens a copying channel and a block-run channel to it, and times a message
// and its answer for each size, then does the same over two pipes with another child. Channel
// operations finish in callbacks: the client's add to completions, and wait_for polls until the
// wanted total is reached. After the fork each process has its own copy of the globals, so the
// server's callbacks never touch the client's counters. The server gives out modes by order of
// connection, so the copying channel must be opened first.
constexpr double kSmallTarget = 1.5;  // the wake-up is a FIFO write: the pipe is the floor

struct Size {
    int32_t bytes;
    int rounds;
    // True sends over the block-run channel, false over the copying one.
    bool block_run;
    const char* label;
};

const Size kSizes[] = {
    {64, 20000, false, "64 bytes"},
    {8192, 10000, false, "8 KB"},
    {65536, 3000, false, "64 KB copied"},
    {65536, 3000, true, "64 KB as a block run, no copy"},
    {1024 * 1024, 100, false, "1 MB in pieces"},
};

struct Figures {
    double median = 0;
    double p99 = 0;
};

// Sorts the caller's vector in place and picks by index: 20000 rounds use elements 10000 and
// 19800, while 100 rounds use 50 and 99, which is the slowest round. No samples give zeros.
Figures figures(std::vector<int64_t>& ns) {
    if (ns.empty()) return {};
    std::sort(ns.begin(), ns.end());
    return {static_cast<double>(ns[ns.size() / 2]), static_cast<double>(ns[ns.size() * 99 / 100])};
}

// Returning 0 keeps the tree walk going even when an entry cannot be removed.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

// A pipe may deliver a message in pieces, so this reads until size bytes are in. An interrupted
// call is repeated; end of file or an error gives false.
bool read_full(int fd, void* buffer, size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_full(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// ---- The GEN side ----------------------------------------------------------------

int completions = 0;
// Sends, receives and arriving runs on the client share this one counter, so a caller works from
// the total it read before starting.
void completed(uint32_t, qx::CallerValue, int32_t, int32_t status) {
    if (status == 0) ++completions;
}

// Transfer mode: the block run of each message is taken over; the next send hands it on.
void* arrived_run = nullptr;
int32_t arrived_length = 0;
// Returning the source itself as the destination leaves the bytes where they are; the address is
// remembered so that the run can be sent on.
void* take_over(qx::CallerValue, void* source, int32_t length, int32_t) {
    arrived_run = source;
    arrived_length = length;
    return source;
}

// wanted is a running total, not a number of further completions. The process sleeps only when a
// poll reports nothing done.
void wait_for(int wanted) {
    while (completions < wanted) {
        if (qx::GEN_PollService(0) == 0) qx::go_to_sleep(1000);
    }
}

// The server: every channel's first message says its mode (0 copies, 1 block runs);
// each message is answered with the same bytes.
std::vector<uint8_t> server_buffer(1024 * 1024);
// Declared ahead because the two echo callbacks start each other: a finished receive sends, and a
// finished send posts the next receive.
void echo_received(uint32_t channel, qx::CallerValue, int32_t length, int32_t status);
void echo_sent(uint32_t channel, qx::CallerValue mode, int32_t, int32_t status) {
    // The run channel stops here, since its GEN_TransferData was called once at acceptance and no
    // receive is posted per message.
    if (status != 0 || mode != 0) return;
    qx::GEN_ReceiveData(channel, 0, server_buffer.data(),
                        static_cast<int32_t>(server_buffer.size()), echo_received, 0);
}
void echo_received(uint32_t channel, qx::CallerValue, int32_t length, int32_t status) {
    // Sends back the length that arrived, not the size of the buffer.
    if (status == 0) qx::GEN_SendData(channel, 0, server_buffer.data(), length, echo_sent, 0);
}
void run_returned(uint32_t channel, qx::CallerValue, int32_t length, int32_t status) {
    // arrived_run is the address take_over recorded for this message, so the same run goes back.
    if (status == 0) qx::GEN_SendData(channel, 1, arrived_run, length, echo_sent, 0);
}
qx::CallerValue next_mode = 0;
// The first channel accepted finds next_mode 0 and gets a posted receive; later ones find 1 and
// are put in transfer mode.
void accepted(uint32_t channel, qx::CallerValue, void*, int32_t status) {
    if (status != 0) return;
    if (next_mode == 0) {
        qx::GEN_ReceiveData(channel, 0, server_buffer.data(),
                            static_cast<int32_t>(server_buffer.size()), echo_received, 0);
    } else {
        qx::GEN_TransferData(channel, 0, take_over, run_returned);
    }
    next_mode = 1;  // the client opens the copying channel first
}

// The parent returns at once with the result of fork. The child never returns: it publishes the
// service, writes the ready byte and then polls until main kills it.
pid_t start_server(int ready_fd) {
    pid_t child = ::fork();
    if (child != 0) return child;
    if (qx::GEN_PublishService(qx::kGenIndexIpc, 0, "bench", "Quarlinde", accepted) != 0) {
        ::_exit(1);
    }
    (void)!::write(ready_fd, "R", 1);
    for (;;) {
        if (qx::GEN_PollService(0) == 0) qx::go_to_sleep(1000);
    }
}

Figures gen_rounds(uint32_t copying, uint32_t runs, const Size& size, std::vector<uint8_t>& data,
                   std::vector<uint8_t>& back) {
    std::vector<int64_t> ns;
    ns.reserve(static_cast<size_t>(size.rounds));
    void* run = nullptr;
    if (size.block_run) {
        // One run is allocated for all the rounds and travels back and forth; in copying mode run
        // stays null.
        int32_t block = qx::shm_malloc(size.bytes);
        run = qx::block2pointer(block);
    }
    for (int i = 0; i < size.rounds; ++i) {
        int64_t start = qx::bench::wall_ns();
        int before = completions;
        if (size.block_run) {
            qx::GEN_SendData(runs, 0, run, size.bytes, completed, 0);
            wait_for(before + 2);  // the send, then the run coming back
            // After the send the run is in the server's hands. The next round must send the
            // address at which it came back.
            run = arrived_run;
        } else {
            qx::GEN_SendData(copying, 0, data.data(), size.bytes, completed, 0);
            // The receive is posted only after the send has completed: with completions at 40,
            // this waits for 41 and the next wait for 42.
            wait_for(before + 1);
            qx::GEN_ReceiveData(copying, 0, back.data(), size.bytes, completed, 0);
            wait_for(before + 2);
        }
        ns.push_back(qx::bench::wall_ns() - start);
    }
    // The last round ended with the run back on this side, so the client is the one to free it.
    if (run != nullptr) qx::shm_free(static_cast<int16_t>(qx::pointer2block(run)), size.bytes);
    return figures(ns);
}

// ---- The pipes -------------------------------------------------------------------

Figures pipe_rounds(const Size& size) {
    int there[2];
    int back[2];
    // Both pipes must exist before the fork, so that parent and child share their ends.
    if (::pipe(there) != 0 || ::pipe(back) != 0) return {};
    std::vector<uint8_t> buffer(static_cast<size_t>(size.bytes), 'p');
    pid_t child = ::fork();
    if (child == 0) {
        // The child counts the same rounds as the parent and so ends by itself, which lets the
        // waitpid below return.
        for (int i = 0; i < size.rounds; ++i) {
            if (!read_full(there[0], buffer.data(), buffer.size()) ||
                !write_full(back[1], buffer.data(), buffer.size())) {
                break;
            }
        }
        ::_exit(0);
    }
    std::vector<int64_t> ns;
    ns.reserve(static_cast<size_t>(size.rounds));
    for (int i = 0; i < size.rounds; ++i) {
        int64_t start = qx::bench::wall_ns();
        // The child reads a whole message before it answers, so even 1 MB, more than a pipe
        // normally holds, cannot leave both sides blocked in a write.
        write_full(there[1], buffer.data(), buffer.size());
        read_full(back[0], buffer.data(), buffer.size());
        ns.push_back(qx::bench::wall_ns() - start);
    }
    ::waitpid(child, nullptr, 0);
    for (int fd : {there[0], there[1], back[0], back[1]}) ::close(fd);
    return figures(ns);
}

std::string rate(int32_t bytes, double ns) {
    char text[48];
    // Doubled because the bytes travel both ways: 65536 bytes in 50000 ns print as 2621 MB/s.
    std::snprintf(text, sizeof text, "%.0f MB/s", 2.0 * bytes / ns * 1e3);
    return text;
}

}  // namespace

int main() {
    // Has to come before the resource space is made, so that the space lands in the new namespace.
    // A refusal is not fatal; the result is only reported.
    bool private_ipc = ::unshare(CLONE_NEWIPC) == 0;
    // A writable array, because mkdtemp replaces the X characters in place.
    char root[] = "/tmp/qxbench.XXXXXX";
    if (::mkdtemp(root) == nullptr) return 1;
    std::string home = std::string(root) + "/home";
    ::mkdir(home.c_str(), 0700);
    ::setenv("QUARLINDEHOME", home.c_str(), 1);
    // The process kind and the home directory are both set before init_shared_resources runs.
    qx::sql_what_am_i = qx::kAppSharedMemoryManager;
    if (qx::init_shared_resources(nullptr, nullptr, 1) != 0) {
        std::fprintf(stderr, "cannot make the resource space\n");
        return 1;
    }
    using qx::bench::Report;
    Report report;
    int ready[2];
    if (::pipe(ready) != 0) return 1;
    // Forked after the space is made, so the server inherits it.
    pid_t server = start_server(ready[1]);
    char byte = 0;
    uint32_t copying = 0;
    uint32_t runs = 0;
    // The checks run in order and stop at the first failure: wait for the server's ready byte,
    // open the copying channel, open the run channel, then put that one in transfer mode.
    if (!read_full(ready[0], &byte, 1) ||
        qx::GEN_AccessService(qx::kGenIndexIpc, &copying, "bench", "") != 0 ||
        qx::GEN_AccessService(qx::kGenIndexIpc, &runs, "bench", "") != 0 ||
        qx::GEN_TransferData(runs, 0, take_over, completed) != 0) {
        Report::note("gen_roundtrip: could not connect");
    } else {
        Report::note(std::string("gen_roundtrip: ") + (private_ipc ? "private" : "host's") +
                     " IPC namespace");
        std::vector<uint8_t> data(1024 * 1024, 'g');
        std::vector<uint8_t> back(1024 * 1024);
        for (const Size& size : kSizes) {
            Size warm = size;
            // A tenth of the rounds runs first and its figures are dropped; 1 MB gets 10 such
            // rounds.
            warm.rounds = std::max(1, size.rounds / 10);
            gen_rounds(copying, runs, warm, data, back);
            Figures ours = gen_rounds(copying, runs, size, data, back);
            Figures pipes = pipe_rounds(size);
            // Only the 64-byte median carries a target; the other sizes pass 0.
            double target = size.bytes == 64 ? kSmallTarget : 0;
            report.add({"GEN round trip", std::string(size.label) + ", median (wall clock)",
                        ours.median, "the same over two pipes", pipes.median, target});
            report.add({"GEN round trip", std::string(size.label) + ", 99th percentile",
                        ours.p99, "the same over two pipes", pipes.p99, 0});
            char line[200];
            std::snprintf(line, sizeof line,
                          "gen_roundtrip: %s: median %.1f us (%s), pipes %.1f us (%s), "
                          "ratio %.2f; 99th percentile %.1f us, pipes %.1f us",
                          size.label, ours.median / 1e3, rate(size.bytes, ours.median).c_str(),
                          pipes.median / 1e3, rate(size.bytes, pipes.median).c_str(),
                          ours.median / pipes.median, ours.p99 / 1e3, pipes.p99 / 1e3);
            Report::note(line);
        }
        qx::GEN_TerminateChannel(copying);
        qx::GEN_TerminateChannel(runs);
    }
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    // The space is given up only after the server has been killed and waited for, and before the
    // temporary tree is removed.
    qx::deinit_shared_resources();
    ::nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return report.finish();
}
