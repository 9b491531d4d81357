// Publishing a TCP service and opening channels to it.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "comms/tcp/tcp_state.h"
#include "common/base/result_code.h"
#include "common/settings/setting_items.h"
#include "tcp_fixture.h"

namespace qx {
namespace {

using test::raw_connect;
using test::read_exact;
using test::recorder;
using test::Recorder;

// Checks the life of a published TCP service and its channels by calling the transport directly
// and using plain sockets as the other side. The recorder gathers accepted channels and
// completions, and poll_until waits for them to show up. A process is either publishing or opening
// channels here: the tests that open one do so against a listener, and the attempt is refused
// while a service is published. The global tcp_state shows whether a refused or failed call left
// anything behind.
class TcpPublish : public test::TcpTest {};

TEST_F(TcpPublish, the_default_listen_address_is_loopback_only_and_0000_listens_everywhere) {
    int port = publish();
    int local = raw_connect(port, "127.0.0.1");
    EXPECT_GE(local, 0);
    raw_.push_back(local);
    EXPECT_EQ(raw_connect(port, "127.0.0.2"), -1) << "127.0.0.1 is not 127.0.0.2";
    EXPECT_TRUE(poll_until([] { return recorder().accepted.size() == 1; }));
    EXPECT_EQ(TCP_TerminateService(), 0);

    // Changed between the two publications, since a listener's address is fixed when it is bound.
    test::set_text_setting(kItemTcpListenAddress.id, "0.0.0.0");
    port = publish();
    int other = raw_connect(port, "127.0.0.2");
    EXPECT_GE(other, 0) << "listening on every interface";
    raw_.push_back(other);
    // The count includes the connection accepted under the first publication, hence 2.
    EXPECT_TRUE(poll_until([] { return recorder().accepted.size() == 2; }));
    EXPECT_EQ(TCP_TerminateService(), 0);
}

TEST_F(TcpPublish, a_port_in_use_gives_16050_and_publishing_again_replaces_the_listener) {
    int taken = test::free_port();
    std::string taken_text = std::to_string(taken);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(taken));
    ::inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<struct sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    raw_.push_back(listener);
    EXPECT_EQ(TCP_PublishService(0, taken_text.c_str(), "", Recorder::accept), kTcpPortInUse);
    EXPECT_FALSE(tcp_state.server);

    int first = publish();
    int second = test::free_port();
    std::string second_text = std::to_string(second);
    ASSERT_EQ(TCP_PublishService(0, second_text.c_str(), "", Recorder::accept), 0);
    EXPECT_EQ(raw_connect(first, "127.0.0.1"), -1) << "the first listener is closed";
    // The kernel completes this connect as soon as the port listens, without waiting for the
    // transport to accept it.
    int client = raw_connect(second, "127.0.0.1");
    EXPECT_GE(client, 0);
    raw_.push_back(client);
    // The same service again takes over its own port.
    ASSERT_EQ(TCP_PublishService(0, second_text.c_str(), "", Recorder::accept), 0);
    int again = raw_connect(second, "127.0.0.1");
    EXPECT_GE(again, 0);
    raw_.push_back(again);
    EXPECT_TRUE(poll_until([] { return recorder().accepted.size() == 1; }));
    EXPECT_EQ(TCP_TerminateService(), 0);
}

TEST_F(TcpPublish, terminating_without_publication_and_opening_in_a_server_are_refused) {
    EXPECT_EQ(TCP_TerminateService(), kNotPublishedOnProtocol);
    int port = publish();
    uint32_t channel = 0;
    std::string options = "\\n" + std::to_string(port) + "\\z127.0.0.1";
    // Refused because this process has a service published; the channel count below shows that no
    // channel was taken for it.
    EXPECT_EQ(TCP_AccessService(&channel, "srv", options.c_str()), kBadProtocolState);
    EXPECT_EQ(tcp_state.num_channels, 0);
    EXPECT_EQ(TCP_TerminateService(), 0);
    EXPECT_EQ(TCP_TerminateService(), kNotPublishedOnProtocol);
}

TEST_F(TcpPublish, a_connect_that_times_out_is_reported_as_not_published) {
    // A listener whose backlog is full never completes another handshake.
    int port = test::free_port();
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<struct sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    raw_.push_back(listener);
    // Fills the accept queue, whose exact size is up to the kernel. A connect that succeeds means
    // there was still room; one that is not writable after 200 ms has a handshake left hanging, so
    // the queue is full and the loop stops.
    for (int i = 0; i < 64; ++i) {
        int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        raw_.push_back(socket);
        if (::connect(socket, reinterpret_cast<struct sockaddr*>(&where), sizeof where) == 0) continue;
        struct pollfd wait = {socket, POLLOUT, 0};
        if (::poll(&wait, 1, 200) == 0) break;
    }
    uint32_t channel = 0;
    std::string options = "\\n" + std::to_string(port) + "\\z127.0.0.1\\dc150";
    EXPECT_EQ(TCP_AccessService(&channel, "srv", options.c_str()), kNotPublishedOnProtocol);
    // Both counters are back at 0, so the failed open leaves neither a channel nor an access
    // behind.
    EXPECT_EQ(tcp_state.num_channels, 0);
    EXPECT_EQ(tcp_state.access_cnt, 0);
}

TEST_F(TcpPublish, terminate_headers_end_the_channel_on_both_sides) {
    publish();
    uint32_t channel = 0;
    int peer = accepted_client(&channel);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(TCP_TerminateChannel(channel), 0);
    EXPECT_EQ(TCP_TerminateChannel(channel), kBadProtocolId) << "the handle is gone";
    // The word is 0xC0000000 in network byte order: the two top bits set and a length of 0. It
    // arrives before the end of file, so the peer can tell an orderly end from a broken
    // connection.
    EXPECT_EQ(read_exact(peer, 4), (std::vector<uint8_t>{0xC0, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(test::reads_end_of_file(peer));

    // The same word from the peer ends a channel here with -12998.
    int other = accepted_client(&channel);
    ASSERT_GE(other, 0);
    uint8_t area[16];
    // A posted receive gives the failure an operation to be reported to; user value 7 identifies
    // it below.
    ASSERT_EQ(TCP_ReceiveData(channel, 7, area, sizeof area, Recorder::complete, 0), 0);
    test::raw_send(other, test::frame(0xC0000000u));
    ASSERT_TRUE(poll_until([] { return !recorder().calls.empty(); }));
    EXPECT_EQ(recorder().calls[0].status, kConnectionLost);
    EXPECT_EQ(recorder().calls[0].user, 7);
    // Unlike a channel ended by TCP_TerminateChannel, a failed one keeps its handle, so the answer
    // is its status and not kBadProtocolId.
    EXPECT_EQ(TCP_SendData(channel, 0, area, 4, Recorder::complete, 0), kConnectionLost)
        << "a failed channel answers with its status";
    EXPECT_EQ(TCP_TerminateService(), 0);
}

}  // namespace
}  // namespace qx
