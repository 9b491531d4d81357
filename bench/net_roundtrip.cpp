// Round trips through the Net* API: over "mem" in one process (a client and the
// server side of the same process; each transfer is one copy into the receiver's
// posted buffer), and over "tcp" on 127.0.0.1 and "ipc" (the GEN protocol over shared
// memory) with the client here and the server loop in a forked child, against a plain
// TCP echo written here (blocking sockets, TCP_NODELAY, a 4-byte length prefix, one
// write per message); "ipc" is compared with "tcp" of the same run. 64-byte requests
// answered with 64 bytes and with 8 KB.
//
// Runs in a temporary installation of its own (and a private IPC namespace where the
// host allows one), as the ticker kind (no "adm"), so it never meets a real space.
#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "comms/connections/net_api.h"
#include "comms/space/resource_space.h"
#include "common/base/app_type.h"
#include "common/process/ticks_and_wait.h"

namespace {

constexpr uint32_t kArea = 66436;  // the server's statement area, reserve included
constexpr int kRounds = 200000;
constexpr int kTcpRounds = 4000;  // per batch
constexpr int kTcpBatches = 9;
// Our TCP round trip may take at most this many times the plain echo's.
constexpr double kTcpTarget = 1.2;
// "ipc" ahead of "tcp" in the same run (the goal once statements run: twice the rate).
constexpr double kIpcTarget = 1.0;
// The project's goal for a whole select round trip over TCP, statement included.
constexpr double kSelectGoalPerSecond = 33500;

struct Server {
    int32_t index = 0;
    std::vector<uint8_t> area = std::vector<uint8_t>(kArea);
    std::vector<uint8_t> answer = std::vector<uint8_t>(kArea, 0x5A);
};

int replied(int32_t index, void* user, qx::Result32, void*, uint32_t);

int requested(int32_t index, void* user, qx::Result32 status, void*, uint32_t) {
    auto& server = *static_cast<Server*>(user);
    if (status != 0) return 0;
    // The request names the answer's length (reserve included) in its first body bytes.
    uint32_t wanted = 0;
    std::memcpy(&wanted, server.area.data() + 8, sizeof wanted);
    if (wanted < 8 || wanted > kArea) wanted = 8;
    qx::NetReply(index, server.answer.data(), wanted, replied, user, 1);
    return 0;
}

int replied(int32_t index, void* user, qx::Result32 status, void*, uint32_t) {
    auto& server = *static_cast<Server*>(user);
    if (status == 0) qx::NetReceive(index, server.area.data(), kArea, requested, user, 1);
    return 0;
}

int accepted(int32_t index, void* user, qx::Result32 status, void*, uint32_t) {
    auto& server = *static_cast<Server*>(user);
    server.index = index;
    if (status == 0) qx::NetReceive(index, server.area.data(), kArea, requested, user, 1);
    return 0;
}

int answers = 0;
int answered(int32_t, void*, qx::Result32 status, void*, uint32_t) {
    if (status == 0) ++answers;
    return 0;
}

// `rounds` round trips of 64-byte requests and answers of the given length.
void run(int32_t client, uint32_t answer_length, int rounds, bool wait_when_idle) {
    std::vector<uint8_t> request(64, 0x11);
    std::memcpy(request.data() + 8, &answer_length, sizeof answer_length);
    std::vector<uint8_t> answer(kArea);
    answers = 0;
    for (int i = 0; i < rounds; ++i) {
        qx::NetSend(client, request.data(), 64, answer.data(), kArea, answered, nullptr, 1);
        if (!wait_when_idle) {
            while (answers == i) qx::NetService();
            continue;
        }
        // A client waiting for its answer sleeps in the process's wait until its
        // socket is readable, then runs a service pass.
        do {
            qx::go_to_sleep(0);
            qx::NetService();
        } while (answers == i);
    }
}

void mem_rows(qx::bench::Report& report) {
    Server server;
    int32_t client = 0;
    if (qx::NetInit("bench", "Quarlinde") != 0 || qx::NetAccept(0, accepted, &server) != 0 ||
        qx::NetOpenSync(&client, "mem", "bench", nullptr) != 0) {
        qx::bench::Report::note("net_roundtrip: could not connect over mem");
        return;
    }
    for (uint32_t length : {64u, 8192u}) {
        double ns = qx::bench::time_interleaved(
            {{"mem", [&] { run(client, length, kRounds, false); }}}, kRounds, 3)[0];
        report.add({"Net* over mem", "64-byte request, " + std::to_string(length) +
                                         "-byte answer, per round trip",
                    ns, "", 0, 0});
    }
    qx::NetClose(client);
    qx::NetExit();
}

int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    ::bind(s, reinterpret_cast<struct sockaddr*>(&where), sizeof where);
    ::getsockname(s, reinterpret_cast<struct sockaddr*>(&where), &length);
    ::close(s);
    return ntohs(where.sin_port);
}

// The Net* server over "tcp" in a child, which serves until it is killed: a service
// pass, then the process's wait (which returns at once when a socket is ready), as the
// data server's main loop does.
pid_t start_net_server(int port) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child != 0) {
        ::close(ready[1]);
        char byte = 0;
        bool up = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        return up ? child : -1;
    }
    ::close(ready[0]);
    // One listener for the tcp client, one for the ipc client: both modules publish.
    static Server servers[2];
    std::string name = std::to_string(port);
    if (qx::NetInit(name.c_str(), "Quarlinde") != 0 ||
        qx::NetAccept(1, accepted, &servers[0]) != 0 ||
        qx::NetAccept(1, accepted, &servers[1]) != 0) {
        ::_exit(1);
    }
    (void)!::write(ready[1], "R", 1);
    for (;;) {
        qx::NetService();
        qx::go_to_sleep(1000);
    }
}

bool read_all(int s, uint8_t* data, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(s, data + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The plain echo server: length-prefixed requests, each answered with one write.
pid_t start_echo_server(int port) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listener, reinterpret_cast<struct sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(listener, 4) != 0) {
        return -1;
    }
    pid_t child = ::fork();
    if (child != 0) {
        ::close(listener);
        return child;
    }
    int s = ::accept(listener, nullptr, nullptr);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<uint8_t> request(kArea);
    std::vector<uint8_t> answer(4 + kArea, 0x5A);
    for (;;) {
        uint8_t prefix[4];
        if (!read_all(s, prefix, 4)) break;
        uint32_t length = (uint32_t{prefix[0]} << 24) | (uint32_t{prefix[1]} << 16) |
                          (uint32_t{prefix[2]} << 8) | prefix[3];
        if (length > kArea || !read_all(s, request.data(), length)) break;
        uint32_t wanted = 0;
        std::memcpy(&wanted, request.data(), sizeof wanted);
        if (wanted > kArea) break;
        answer[0] = static_cast<uint8_t>(wanted >> 24);
        answer[1] = static_cast<uint8_t>(wanted >> 16);
        answer[2] = static_cast<uint8_t>(wanted >> 8);
        answer[3] = static_cast<uint8_t>(wanted);
        if (::write(s, answer.data(), 4 + wanted) != static_cast<ssize_t>(4 + wanted)) break;
    }
    ::_exit(0);
}

// The echo's round trips: the same bytes on the wire as a Net* request of 64 bytes
// with the reserve (4 + 56) and an answer of `body` bytes after the reserve.
bool echo_rounds(int s, uint32_t body, int rounds) {
    std::vector<uint8_t> request(4 + 56, 0x11);
    request[0] = request[1] = request[2] = 0;
    request[3] = 56;
    std::memcpy(request.data() + 4, &body, sizeof body);
    std::vector<uint8_t> answer(kArea);
    for (int i = 0; i < rounds; ++i) {
        if (::write(s, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            return false;
        }
        uint8_t prefix[4];
        if (!read_all(s, prefix, 4) || !read_all(s, answer.data(), body)) return false;
    }
    return true;
}

int echo_client(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    struct sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s, reinterpret_cast<struct sockaddr*>(&where), sizeof where) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Round trips wait on the other process: batches over tcp, of the echo and over ipc in
// turn, timed on the wall clock; each figure is the median of its batches.
void tcp_and_ipc_rows(qx::bench::Report& report) {
    // Both servers are forked before this process sets up any communications.
    int net_port = free_port();
    int echo_port = free_port();
    pid_t net_server = start_net_server(net_port);
    pid_t echo_server = start_echo_server(echo_port);
    int echo = echo_port > 0 ? echo_client(echo_port) : -1;
    int32_t client = 0;
    int32_t ipc_client = 0;
    std::string options = "\\n" + std::to_string(net_port) + "\\z127.0.0.1";
    std::string name = std::to_string(net_port);
    if (net_server < 0 || echo_server < 0 || echo < 0 ||
        qx::NetOpenSync(&client, "tcp", "bench", options.c_str()) != 0 ||
        qx::NetOpenSync(&ipc_client, "ipc", name.c_str(), "") != 0) {
        qx::bench::Report::note("net_roundtrip: could not start the servers");
    } else {
        for (uint32_t length : {64u, 8192u}) {
            std::vector<double> ours;
            std::vector<double> plain;
            std::vector<double> ipc;
            run(client, length, kTcpRounds, true);  // warm-up
            echo_rounds(echo, length - 8, kTcpRounds);
            run(ipc_client, length, kTcpRounds, true);
            auto time_ours = [&] {
                int64_t start = qx::bench::wall_ns();
                run(client, length, kTcpRounds, true);
                ours.push_back(static_cast<double>(qx::bench::wall_ns() - start) / kTcpRounds);
            };
            auto time_plain = [&] {
                int64_t start = qx::bench::wall_ns();
                echo_rounds(echo, length - 8, kTcpRounds);
                plain.push_back(static_cast<double>(qx::bench::wall_ns() - start) / kTcpRounds);
            };
            auto time_ipc = [&] {
                int64_t start = qx::bench::wall_ns();
                run(ipc_client, length, kTcpRounds, true);
                ipc.push_back(static_cast<double>(qx::bench::wall_ns() - start) / kTcpRounds);
            };
            // Who goes first rotates from batch to batch.
            for (int batch = 0; batch < kTcpBatches; ++batch) {
                switch (batch % 3) {
                    case 0: time_ours(); time_plain(); time_ipc(); break;
                    case 1: time_plain(); time_ipc(); time_ours(); break;
                    default: time_ipc(); time_ours(); time_plain(); break;
                }
            }
            double ours_ns = median(ours);
            double plain_ns = median(plain);
            double ipc_ns = median(ipc);
            report.add({"Net* over ipc", "64-byte request, " + std::to_string(length) +
                                             "-byte answer, per round trip (wall clock)",
                        ipc_ns, "Net* over tcp, same run", ours_ns, kIpcTarget});
            report.add({"Net* over tcp", "64-byte request, " + std::to_string(length) +
                                             "-byte answer, per round trip (wall clock)",
                        ours_ns, "plain TCP echo", plain_ns, kTcpTarget});
            char line[256];
            std::snprintf(line, sizeof line,
                          "net_roundtrip: tcp, %u-byte answers: %.0f round trips/s, plain echo "
                          "%.0f/s, time ratio %.2f (goal for a whole select round trip: "
                          "%.0f/s)",
                          length, 1e9 / ours_ns, 1e9 / plain_ns, ours_ns / plain_ns,
                          kSelectGoalPerSecond);
            qx::bench::Report::note(line);
            std::snprintf(line, sizeof line,
                          "net_roundtrip: ipc, %u-byte answers: %.0f round trips/s, %.2f times "
                          "the tcp rate (goal once statements run: 2)",
                          length, 1e9 / ipc_ns, ours_ns / ipc_ns);
            qx::bench::Report::note(line);
        }
    }
    if (client > 0) qx::NetClose(client);
    if (ipc_client > 0) qx::NetClose(ipc_client);
    if (echo >= 0) ::close(echo);
    if (net_server > 0) {
        ::kill(net_server, SIGKILL);
        ::waitpid(net_server, nullptr, 0);
    }
    if (echo_server > 0) ::waitpid(echo_server, nullptr, 0);
}

}  // namespace

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

int main() {
    bool private_ipc = ::unshare(CLONE_NEWIPC) == 0;
    char root[] = "/tmp/qxbench.XXXXXX";
    if (::mkdtemp(root) == nullptr) return 1;
    std::string home = std::string(root) + "/home";
    ::mkdir(home.c_str(), 0700);
    ::setenv("QUARLINDEHOME", home.c_str(), 1);
    qx::sql_what_am_i = qx::kAppSharedMemoryManager;
    if (qx::init_shared_resources(nullptr, nullptr, 1) != 0) {
        std::fprintf(stderr, "cannot make the resource space\n");
        return 1;
    }
    qx::bench::Report::note(std::string("net_roundtrip: ") + (private_ipc ? "private" : "host's") +
                            " IPC namespace");
    qx::bench::Report report;
    tcp_and_ipc_rows(report);
    mem_rows(report);
    qx::deinit_shared_resources();
    ::nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return report.finish();
}
