// Sockets numbered above 1023: the transport polls, so they are ordinary.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/connections/net_api.h"
#include "comms/connections/connection_table.h"
#include "comms/generic/gen_channel.h"
#include "comms/setup/protocol_setup.h"
#include "comms/tcp/tcp_state.h"
#include "common/base/byte_order.h"
#include "fake_module.h"
#include "tcp_fixture.h"
#include "test_server_loop.h"

namespace qx {
namespace {

// Fills the low descriptor numbers of the process and then runs a server with three raw clients,
// so that the listening socket, the clients and the accepted sockets all get numbers above 1023.
// The test raises the soft descriptor limit first, picks its port, occupies the numbers and only
// then starts the server. Twenty rounds of requests and answers show that traffic flows on such
// sockets.
constexpr int kTaken = 1100;

class TcpHighDescriptors : public test::TcpTest {
  protected:
    // The server stops first, while the raised limit still holds. The base class comes last
    // because it checks that no socket is left.
    void TearDown() override {
        server_.stop();
        for (int fd : taken_) ::close(fd);
        if (raised_) ::setrlimit(RLIMIT_NOFILE, &saved_);
        test::TcpTest::TearDown();
    }
    test::TestServerLoop server_;
    std::vector<int> taken_;
    struct rlimit saved_ = {};
    bool raised_ = false;
};

TEST_F(TcpHighDescriptors, a_server_and_its_clients_exchange_messages_over_sockets_above_1023) {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < kTaken + 64) {
        GTEST_SKIP() << "the hard descriptor limit " << saved_.rlim_max << " is below "
                     << kTaken + 64;
    }
    struct rlimit raised = saved_;
    raised.rlim_cur = kTaken + 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    // Set only once the limit has really changed, so a skipped test leaves the limit alone in
    // TearDown.
    raised_ = true;
    // The port first: getting it may give back a low descriptor (an older port claim).
    port_ = test::free_port();
    port_text_ = std::to_string(port_);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    taken_.push_back(null);
    // Duplicating from 0 returns the lowest free number, so the loop closes every gap up to 1100.
    // The limit of 1164 then leaves the numbers up to 1163 for the sockets.
    for (;;) {
        int fd = ::fcntl(null, F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        taken_.push_back(fd);
        if (fd >= kTaken) break;
    }

    test::use_tcp_alone();
    ASSERT_EQ(server_.start(0, 3, port_text_.c_str()), 0);
    EXPECT_GT(tcp_state.listen_fd, 1023);
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        int client = test::raw_connect(port_);
        ASSERT_GT(client, 1023);
        raw_.push_back(client);
        clients.push_back(client);
    }
    ASSERT_TRUE(serve_until([&] { return server_.slot(2).accepted == 1; }));
    for (size_t i = 0; i < 3; ++i) {
        const GenChannel* channel = gen_channel(server_.slot(i).index);
        ASSERT_NE(channel, nullptr);
        EXPECT_GT(tcp_channel(channel->channel)->socket, 1023);
    }
    for (int round = 0; round < 20; ++round) {
        for (int client : clients) {
            std::vector<uint8_t> body(100, static_cast<uint8_t>(round));
            // The first word of a request asks for the answer's length, counted with 8 bytes that
            // are not sent as body: 308 gives a body of 300, or 304 bytes with its header.
            store_be32(body.data(), 8 + 300);
            test::raw_send(client, test::frame(100, body));
        }
        for (int client : clients) {
            // In round 0 the 8-byte acceptance frame and the 12-byte ready record come before the
            // answer, 324 bytes in all. Locating the answer from the end works for every round.
            std::vector<uint8_t> got = test::read_exact(client, round == 0 ? 8 + 12 + 304 : 304);
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(load_be32(got.data() + got.size() - 304), 300u) << "an answer of 300 bytes";
            EXPECT_EQ(got.back(), static_cast<uint8_t>(round ^ 0xA5));
        }
    }
}

}  // namespace
}  // namespace qx
