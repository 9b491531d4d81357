// One client's input against the others': a pass reads a bounded amount of one
// channel's input, accepts every connection waiting, and the listener's queue is as
// long as its setting says.
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "common/base/byte_order.h"
#include "common/settings/setting_items.h"
#include "comms/sockets/socket_layer.h"
#include "comms/tcp/tcp_state.h"
#include "tcp_fixture.h"

namespace qx {
namespace {

using test::frame;
using test::raw_send;
using test::recorder;
using test::Recorder;

class TcpFairness : public test::TcpTest {
  protected:
    void TearDown() override {
        TCP_TerminateService();
        test::TcpTest::TearDown();
    }
    static int held(uint32_t handle) {
        const TcpChannel* channel = tcp_channel(handle);
        return channel->ahead_end - channel->ahead_start;
    }
    static int unread(uint32_t handle) {
        int count = 0;
        ::ioctl(tcp_channel(handle)->socket, FIONREAD, &count);
        return count;
    }
    // Non-blocking connects to the service; the sockets (kept for the tear-down).
    std::vector<int> connect_many(int count) {
        std::vector<int> sockets;
        for (int i = 0; i < count; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            struct sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            where.sin_port = htons(static_cast<uint16_t>(port_));
            int result = ::connect(s, reinterpret_cast<struct sockaddr*>(&where), sizeof where);
            EXPECT_TRUE(result == 0 || errno == EINPROGRESS);
            sockets.push_back(s);
            raw_.push_back(s);
        }
        return sockets;
    }
    // Connects of the sockets that completed within `ms` (without the transport running).
    static int completed(const std::vector<int>& sockets, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::vector<bool> done(sockets.size(), false);
        int count = 0;
        while (count < static_cast<int>(sockets.size()) && std::chrono::steady_clock::now() < deadline) {
            for (size_t i = 0; i < sockets.size(); ++i) {
                if (done[i]) continue;
                struct pollfd p = {sockets[i], POLLOUT, 0};
                int error = 0;
                socklen_t length = sizeof error;
                if (::poll(&p, 1, 0) == 1 &&
                    ::getsockopt(sockets[i], SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                    error == 0) {
                    done[i] = true;
                    ++count;
                }
            }
            ::poll(nullptr, 0, 5);
        }
        return count;
    }
};

TEST_F(TcpFairness, a_pass_reads_at_most_its_bound_of_a_flooding_client_and_serves_the_others) {
    publish();
    uint32_t flooder = 0;
    uint32_t worker = 0;
    const int flood_peer = accepted_client(&flooder);
    const int work_peer = accepted_client(&worker);
    ASSERT_GE(flood_peer, 0);
    ASSERT_GE(work_peer, 0);
    std::vector<uint8_t> area(1000);
    ASSERT_EQ(TCP_ReceiveData(worker, 7, area.data(), 1000, Recorder::complete, 0), 0);

    // 2000 keep-alives and 1000 skipped headers, then a data frame on the other client.
    constexpr int kWords = 3000;
    std::vector<uint8_t> flood(kWords * 4);
    for (int i = 0; i < kWords; ++i) store_be32(flood.data() + 4 * i, i % 3 == 2 ? 0x80000000u : 0xA0A0A0A0u);
    raw_send(flood_peer, flood);
    const std::vector<uint8_t> body(100, 0x5A);
    raw_send(work_peer, frame(100, body));
    // Both have arrived (waited for without running the transport).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((unread(flooder) < kWords * 4 || unread(worker) < 104) &&
           std::chrono::steady_clock::now() < deadline) {
        ::poll(nullptr, 0, 1);
    }
    ASSERT_EQ(unread(flooder), kWords * 4);
    ASSERT_EQ(unread(worker), 104);

    TCP_PollService();
    // Bytes taken: neither in the socket nor still in the read-ahead buffer.
    const int taken_first = kWords * 4 - unread(flooder) - held(flooder);
    EXPECT_GT(taken_first, 0);
    EXPECT_LE(taken_first, kTcpPassReads * 4) << "one pass, one bounded share of the flood";
    ASSERT_EQ(recorder().calls.size(), 1u) << "the other client is served in the same pass";
    EXPECT_EQ(recorder().calls[0].length, 100);
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 100), body);

    // The rest of the flood is read by the next passes, every word of it.
    ASSERT_TRUE(poll_until([&] { return unread(flooder) == 0 && held(flooder) == 0; }));
    EXPECT_EQ(tcp_channel(flooder)->keep_alives_received, kWords - kWords / 3);
    EXPECT_EQ(tcp_channel(flooder)->status, 0);
    EXPECT_EQ(tcp_channel(flooder)->header_bytes, 0) << "the stream stays on its frame boundaries";
}

TEST_F(TcpFairness, a_body_arrives_over_passes_of_bounded_reads) {
    publish();
    uint32_t channel = 0;
    const int peer = accepted_client(&channel);
    ASSERT_GE(peer, 0);
    // More than one pass's reads of the largest piece.
    const uint32_t length = (kTcpPassReads + 8) * kTcpReadPiece;
    std::vector<uint8_t> area(length);
    ASSERT_EQ(TCP_ReceiveData(channel, 1, area.data(), static_cast<int32_t>(length),
                              Recorder::complete, 0),
              0);
    std::vector<uint8_t> body(length);
    for (uint32_t i = 0; i < length; ++i) body[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> bytes = frame(length, body);
    size_t sent = 0;
    // The peer writes while the transport reads, as far as the socket takes it.
    ASSERT_TRUE(poll_until([&] {
        if (sent < bytes.size()) {
            ssize_t n = ::send(peer, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
        }
        return !recorder().calls.empty();
    }));
    EXPECT_EQ(recorder().calls[0].length, static_cast<int32_t>(length));
    EXPECT_EQ(recorder().calls[0].status, 0);
    EXPECT_TRUE(area == body) << "the body arrives whole and in order";
}

TEST_F(TcpFairness, a_pass_accepts_every_connection_waiting) {
    publish();
    const std::vector<int> clients = connect_many(50);
    ASSERT_EQ(completed(clients, 2000), 50) << "all in the listener's queue";
    EXPECT_GT(TCP_PollService(), 0);
    EXPECT_EQ(recorder().accepted.size(), 50u) << "one pass takes every one";
}

TEST_F(TcpFairness, the_listen_backlog_comes_from_its_setting) {
    EXPECT_EQ(listen_backlog(), kDefaultListenBacklog);
    const struct {
        int32_t value;
        int backlog;
    } cases[] = {{4, 4}, {1, 1}, {0, kDefaultListenBacklog}, {-3, kDefaultListenBacklog},
                 {1000000, kMaxListenBacklog}};
    for (const auto& c : cases) {
        test::set_number_setting(kItemTcpListenBacklog.id, c.value);
        EXPECT_EQ(listen_backlog(), c.backlog) << c.value;
    }

    // A queue of 4: no more than that (and the one the kernel adds) complete while
    // nothing accepts; the default queue takes all twenty at once.
    test::set_number_setting(kItemTcpListenBacklog.id, 4);
    publish();
    std::vector<int> clients = connect_many(20);
    const int short_queue = completed(clients, 300);
    EXPECT_LE(short_queue, 4 + 1 + 1);
    EXPECT_LT(short_queue, 20);
    TCP_TerminateService();
    for (int s : clients) ::close(s);
    raw_.clear();

    test::clear_settings();
    publish();
    clients = connect_many(20);
    EXPECT_EQ(completed(clients, 2000), 20);
    TCP_PollService();
    EXPECT_EQ(recorder().accepted.size(), 20u);
}

}  // namespace
}  // namespace qx
