// Clients of the data server over TCP that misbehave or come in numbers: silent
// clients never lock the others out, a client that does not log in is dropped after
// the login time-out, hundreds of clients connecting at once are all taken, a client
// that floods the server with keep-alives does not hold up the others, and closed
// connections leave nothing behind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "comms/connections/net_api.h"
#include "server/connections/server_com.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/core/service_pass.h"
#include "tests/server/dispatch_fixture.h"
#include "tests/server/tcp_server_fixture.h"
#include "tests/trans/manual_clock.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void raw_write(int socket, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    ASSERT_EQ(::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

class TcpClients : public TcpServerTest {
  protected:
    // Connects, reads the greeting, sends a LOGIN and reads its answer; the time it
    // took, or a negative time when the client was refused or got no answer.
    double connect_and_log_in() {
        const Clock::time_point start = Clock::now();
        const int client = connect_raw();
        if (client < 0 || read_serving(client, kAcceptedAndReady.size()) != kAcceptedAndReady) {
            return -1;
        }
        send_request(client, login_request("alice"));
        const uint32_t error = answer_error(client);
        const double took = ms_since(start);
        close_raw(client);
        return error == 0xFFFFFFFFu ? -1 : took;
    }
};

TEST_F(TcpClients, five_silent_clients_leave_room_for_a_sixth_that_logs_in) {
    ASSERT_EQ(open(), 0);
    // Nothing at all, a piece of a header, a header without its body, keep-alive bytes.
    const std::vector<std::vector<uint8_t>> silences = {
        {}, {}, {0x00, 0x00}, {0x00, 0x00, 0x00, 0x40, 1, 2, 3}, {0xA0, 0xA0}};
    std::vector<int> peers;
    for (const auto& bytes : silences) {
        const int peer = connect_raw();
        ASSERT_GE(peer, 0);
        ASSERT_EQ(read_serving(peer, kAcceptedAndReady.size()), kAcceptedAndReady);
        raw_write(peer, bytes);
        peers.push_back(peer);
    }
    ASSERT_TRUE(serve_until([&] { return client_records().size() == silences.size(); }));
    for (int round = 0; round < 2; ++round) {
        const int sixth = connect_raw();
        ASSERT_GE(sixth, 0);
        EXPECT_EQ(read_serving(sixth, kAcceptedAndReady.size()), kAcceptedAndReady)
            << "round " << round << ": taken, not refused with -12995";
        send_request(sixth, login_request("alice"));
        EXPECT_NE(answer_error(sixth), 0xFFFFFFFFu) << "round " << round << ": LOGIN answered";
        EXPECT_EQ(client_records().size(), silences.size() + 1);
        EXPECT_EQ(spare_accepts(1), kExternalAccepts) << "the spares are posted again";
        close_raw(sixth);
        ASSERT_TRUE(serve_until([&] { return client_records().size() == silences.size(); }));
    }
    EXPECT_EQ(connection_records(), static_cast<int32_t>(silences.size()) + kInternalAccepts +
                                        kExternalAccepts)
        << "a gone client's slot is freed while the spares are complete";
}

TEST_F(TcpClients, a_client_that_has_not_logged_in_is_dropped_after_the_login_time_out) {
    ManualClock clock;
    const struct {
        const char* what;
        int32_t seconds;  // -1: the item is not set
        uint32_t kept_ms;     // still there after this long
        uint32_t dropped_ms;  // gone after this much more (when dropped)
        bool dropped;
    } cases[] = {
        {"default of 30 s", -1, 29900, 1200, true},
        {"5 s", 5, 4900, 1200, true},
        {"0: no time-out", 0, 3600000, 3600000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.seconds < 0) {
            remove(kItemLoginTimeout.id);
        } else {
            put(kItemLoginTimeout, c.seconds);
        }
        ASSERT_EQ(open(), 0);
        const int silent = connect_raw();
        ASSERT_EQ(read_serving(silent, kAcceptedAndReady.size()), kAcceptedAndReady);
        std::vector<int32_t> slots;
        ASSERT_EQ(client_records(&slots).size(), 1u);
        const int32_t silent_slot = slots[0];
        const int logged = connect_raw();
        ASSERT_EQ(read_serving(logged, kAcceptedAndReady.size()), kAcceptedAndReady);
        std::vector<ServerConnectionInfo*> records = client_records(&slots);
        ASSERT_EQ(records.size(), 2u);
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i] != silent_slot) records[i]->logged_in = 1;  // as a LOGIN does
        }
        const int32_t local = open_local_client();  // "mem": no time-out
        ASSERT_NE(local, 0);
        ASSERT_EQ(client_records().size(), 3u);
        const int32_t records_before = connection_records();

        clock.advance(c.kept_ms);
        for (int i = 0; i < 50; ++i) Service_Server(nullptr);
        EXPECT_EQ(client_records().size(), 3u) << "nobody is dropped before the time-out";
        clock.advance(c.dropped_ms);
        for (int i = 0; i < 50; ++i) Service_Server(nullptr);
        if (c.dropped) {
            EXPECT_TRUE(reads_end_of_file(silent)) << "the silent client is dropped";
            ASSERT_TRUE(serve_until([] { return client_records().size() == 2; }));
            EXPECT_EQ(connection_records(), records_before - 1) << "its slot is freed";
            EXPECT_EQ(get_conn_info(silent_slot, nullptr), nullptr);
        } else {
            EXPECT_EQ(client_records().size(), 3u);
        }
        EXPECT_FALSE(reads_end_of_file(logged, 50)) << "the logged-in client stays";
        EXPECT_EQ(client_records().size(), c.dropped ? 2u : 3u);

        close_raw(silent);
        close_raw(logged);
        NetClose(local);
        ASSERT_TRUE(serve_until_no_clients());
        Close_Server();
    }
}

TEST_F(TcpClients, five_hundred_clients_connecting_together_are_all_taken_within_the_connect_limit) {
    constexpr int kClients = 500;
    constexpr int kBurst = 100;  // connects between two serving rounds
    constexpr double kConnectLimitMs = 20000;
    put(kItemTcpPerPeer, 0);  // every client comes from the loopback address
    ASSERT_EQ(open(int64_t{96} << 20), 0);
    const Clock::time_point start = Clock::now();
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        const int client = connect_raw();
        ASSERT_GE(client, 0) << i;
        clients.push_back(client);
        if (i % kBurst == kBurst - 1) {
            for (int pass = 0; pass < 20; ++pass) Service_Server(nullptr);
        }
    }
    int taken = 0;
    for (int i = 0; i < kClients; ++i) {
        const double left = kConnectLimitMs - ms_since(start);
        if (left <= 0) break;
        const std::vector<uint8_t> greeting =
            read_serving(clients[i], kAcceptedAndReady.size(), static_cast<int>(left));
        if (greeting == kAcceptedAndReady) ++taken;
    }
    // Every greeting was read by now: the first client's connect is the longest ago.
    const double all = ms_since(start);
    std::printf("[ figures  ] %d clients connecting together: all taken within %.0f ms\n",
                kClients, all);
    EXPECT_EQ(taken, kClients) << "none refused";
    EXPECT_LT(all, kConnectLimitMs);
    EXPECT_EQ(static_cast<int>(client_records().size()), kClients);
    for (int client : clients) close_raw(client);
    ASSERT_TRUE(serve_until_no_clients(20000));
}

// A client that sends keep-alive bytes and skipped headers without end; the time of a
// connect and LOGIN of another client beside it is printed.
TEST_F(TcpClients, a_client_logs_in_while_another_floods_the_server) {
    ASSERT_EQ(open(), 0);
    const double alone = connect_and_log_in();
    ASSERT_GE(alone, 0) << "alone";

    const int flooder = connect_raw();
    ASSERT_EQ(read_serving(flooder, kAcceptedAndReady.size()), kAcceptedAndReady);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> flooded{0};
    std::thread flood([&] {
        uint8_t words[4096];
        for (size_t i = 0; i < sizeof words; i += 4) {
            // Keep-alives, every fourth word a skipped header.
            store_be32(words + i, (i / 4) % 4 == 3 ? 0x80000000u : 0xA0A0A0A0u);
        }
        // Bounded: without the pass's bound on one client's reads the server would read
        // for as long as this runs.
        const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
        while (!stop.load() && Clock::now() < until) {
            ssize_t n = ::send(flooder, words, sizeof words, MSG_NOSIGNAL);
            if (n > 0) {
                flooded += static_cast<uint64_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
        }
    });
    // Let the flood fill the server's side before the other client comes.
    const Clock::time_point started = Clock::now();
    while (flooded.load() < (1u << 20) && ms_since(started) < 2000) Service_Server(nullptr);
    const double beside = connect_and_log_in();
    stop = true;
    flood.join();
    std::printf("[ figures  ] connect and LOGIN: %.1f ms alone, %.1f ms beside a flood "
                "(%llu bytes sent)\n",
                alone, beside, static_cast<unsigned long long>(flooded.load()));
    EXPECT_GE(beside, 0) << "answered beside the flood";
    close_raw(flooder);
    // The server reads what the flood left in its socket before it sees the close.
    ASSERT_TRUE(serve_until_no_clients(20000));
}

// The ways a client ends its connection: at once, after the greeting, after the answer
// to a LOGIN, inside a frame, before the answer to a LOGIN (the server's sends then
// fail with EPIPE). Each cycle ends when the server holds no client and no process.
enum class Ending { kAtOnce, kAfterGreeting, kAfterLogin, kInsideAFrame, kDuringLogin };
constexpr int kEndings = 5;

class ClosedConnections : public TcpClients {
  protected:
    bool cycle(Ending ending) {
        const int client = connect_raw();
        if (client < 0) return false;
        switch (ending) {
            case Ending::kAtOnce:
                break;
            case Ending::kAfterGreeting:
                if (read_serving(client, kAcceptedAndReady.size()) != kAcceptedAndReady) return false;
                break;
            case Ending::kAfterLogin:
                if (read_serving(client, kAcceptedAndReady.size()) != kAcceptedAndReady) return false;
                send_request(client, login_request("alice"));
                if (answer_error(client) == 0xFFFFFFFFu) return false;
                break;
            case Ending::kDuringLogin:
                send_request(client, login_request("alice"));
                break;
            case Ending::kInsideAFrame: {
                const std::vector<uint8_t> part = {0, 0, 0, 0x40, 1, 2, 3, 4, 5};
                if (::send(client, part.data(), part.size(), MSG_NOSIGNAL) != 9) return false;
                break;
            }
        }
        close_raw(client);
        // A client closed at once may not be accepted yet: it is when its greeting fails.
        serve_until([] { return !client_records().empty(); }, 20);
        return serve_until_no_clients();
    }

    // The server's own heap figure after `count` cycles of every ending, the first
    // `warm_up` not counted; false when a cycle did not end.
    bool cycles(int warm_up, int count, int64_t* before, int64_t* after) {
        for (int i = 0; i < warm_up + count; ++i) {
            if (i == warm_up) *before = sql_size_map.bytes_in_use;
            if (!cycle(static_cast<Ending>(i % kEndings))) {
                std::fprintf(stderr, "cycle %d did not end\n", i);
                return false;
            }
        }
        *after = sql_size_map.bytes_in_use;
        return true;
    }
};

TEST_F(ClosedConnections, two_thousand_connect_close_cycles_leave_the_server_heap_as_it_was) {
    ASSERT_EQ(open(), 0);
    int64_t before = 0;
    int64_t after = 0;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(cycles(40, 2000, &before, &after));
    std::printf("[ figures  ] 2000 cycles in %.0f ms; server heap in use %lld -> %lld bytes\n",
                ms_since(start), static_cast<long long>(before), static_cast<long long>(after));
    EXPECT_LE(after, before) << "bytes of the server heap lost by closed connections";
    EXPECT_EQ(connection_records(), kInternalAccepts + kExternalAccepts);
}

// The same cycles in a child that opens and closes its own server and then asks the
// leak detector, as the sanitizers do at a program's exit.
TEST_F(ClosedConnections, connect_close_cycles_leave_no_leak_at_the_servers_exit) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the leak detector of the sanitizer build";
#else
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        int64_t before = 0;
        int64_t after = 0;
        if (open() != 0 || !cycles(0, 2000, &before, &after)) status |= 1;
        exit_server();
        Close_Server();
        system_free(block_);
        block_ = nullptr;
        for (int socket : raw_) ::close(socket);
        raw_.clear();
        if (__lsan_do_recoverable_leak_check() != 0) status |= 2;
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a cycle did not end";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the leak detector found leaks (see its report)";
#endif
}

}  // namespace
}  // namespace qx::test
