// Peers that split, trickle, reset, announce too much, or never read. The peers are
// raw sockets of the test process on the loopback.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/connections/out_of_band_format.h"
#include "comms/generic/gen_channel.h"
#include "comms/protocol/protocol_names.h"
#include "comms/setup/protocol_setup.h"
#include "comms/tcp/tcp_state.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "fake_module.h"
#include "tcp_fixture.h"
#include "test_server_loop.h"

namespace qx {
namespace {

using test::frame;
using test::raw_send;
using test::recorder;
using test::Recorder;

// Drives the transport with raw peers that cut frames into pieces, reset or close in mid-frame,
// announce lengths it must refuse, or never read. TcpPeers works on bare channels: each table case
// posts one receive, sends its pieces with polling in between, and compares the single completion
// with the expected status and body. TcpSlowPeer puts a Net server on top, stalls the answer to
// one client with small socket buffers, and checks that a timed wait on that client still serves
// another. Both end the transport before the base fixture looks for leftovers.
std::vector<uint8_t> bytes_of(std::initializer_list<uint8_t> list) {
    return std::vector<uint8_t>(list);
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Closes with a reset instead of an orderly end.
void reset(int socket) {
    // Lingering switched on with a time of 0 makes close send a reset and drop unsent data, so the
    // other side reads ECONNRESET instead of end of file.
    struct linger hard = {1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(socket);
}

class TcpPeers : public test::TcpTest {
  protected:
    void TearDown() override {
        TCP_TerminateService();
        test::TcpTest::TearDown();
    }
    // Runs the transport for a while, so that each piece arrives on its own.
    void pause(int milliseconds) {
        // Polls instead of sleeping: the transport takes in one piece before the next is sent.
        // With a plain sleep the pieces would pile up in the kernel and be read as one.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until) TCP_PollService();
    }
};

TEST_F(TcpPeers, split_trickled_reset_and_oversized_frames) {
    enum End { kNone, kClose, kReset };
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> pieces;  // sent with a pause between them
        End end;
        int32_t status;
        std::string body;
        int32_t keep_alives;
        // Compared only in cases that expect a failure status; for the others the 0 is a filler.
        int unread;  // bytes the channel must leave untaken (read ahead or unread)
    };
    const std::vector<uint8_t> hello = frame(5, {'h', 'e', 'l', 'l', 'o'});
    // The two announced lengths fail for different reasons. 0x1FFFFFF0 has clear type bits and is
    // a valid data header, but exceeds the area; 0x3FFFFFF0 also has bit 29 set, so the header
    // itself is refused. In both cases the 100 body bytes must stay untaken. A keep-alive that
    // arrives in two halves is expected to leave the received count at 2.
    const Case cases[] = {
        {"header 1 + 3", {bytes_of({0}), {hello.begin() + 1, hello.end()}}, kNone, 0, "hello", 0, 0},
        {"header 2 + 2", {bytes_of({0, 0}), {hello.begin() + 2, hello.end()}}, kNone, 0, "hello", 0, 0},
        {"body a byte at a time",
         {frame(5), bytes_of({'h'}), bytes_of({'e'}), bytes_of({'l'}), bytes_of({'l'}), bytes_of({'o'})},
         kNone, 0, "hello", 0, 0},
        {"keep-alive A0 A0, later A0 A0",
         {bytes_of({0xA0, 0xA0}), bytes_of({0xA0, 0xA0}), hello}, kNone, 0, "hello", 2, 0},
        {"keep-alive tail joined to the frame",
         {bytes_of({0xA0, 0xA0}), join(bytes_of({0xA0, 0xA0}), hello)}, kNone, 0, "hello", 2, 0},
        {"a length of 0x1FFFFFF0", {frame(0x1FFFFFF0u, std::vector<uint8_t>(100, 1))}, kNone,
         kReceiveBufferTooSmall, "", 0, 100},
        {"a length of 0x3FFFFFF0 (type bits 001)", {frame(0x3FFFFFF0u, std::vector<uint8_t>(100, 1))},
         kNone, kBadTcpHeader, "", 0, 100},
        {"reset in mid-header", {bytes_of({0, 0})}, kReset, ECONNRESET, "", 0, 0},
        {"reset in mid-body", {join(frame(10), bytes_of({1, 2, 3, 4}))}, kReset, ECONNRESET, "", 0, 0},
        {"end of file in mid-frame", {join(frame(10), bytes_of({1, 2, 3, 4}))}, kClose,
         kConnectionLost, "", 0, 0},
    };
    publish();
    std::vector<uint8_t> area(test::kStatementArea);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().calls.clear();
        uint32_t channel = 0;
        int peer = accepted_client(&channel);
        ASSERT_GE(peer, 0);
        // The receive is posted before the peer sends anything. With kFlagReserve the body lands 8
        // bytes into the area, which is why the comparison below starts at offset 8.
        ASSERT_EQ(TCP_ReceiveData(channel, 0, area.data(), test::kStatementArea, Recorder::complete,
                                  kFlagReserve),
                  0);
        for (const auto& piece : c.pieces) {
            raw_send(peer, piece);
            pause(30);
        }
        if (c.end != kNone) {
            // The newest entry is this case's peer. It is closed here, so it leaves the list that
            // the fixture closes after the test.
            raw_.pop_back();
            if (c.end == kReset) {
                reset(peer);
            } else {
                ::close(peer);
            }
        }
        ASSERT_TRUE(poll_until([] { return !recorder().calls.empty(); }));
        // Keeps polling after the first completion, so that a wrong second report would be caught
        // by the count.
        pause(20);
        ASSERT_EQ(recorder().calls.size(), 1u) << "one report";
        EXPECT_EQ(recorder().calls[0].status, c.status);
        // For a failure the expected body is empty, so this also requires a reported length of 0,
        // even after 4 of 10 body bytes have arrived.
        EXPECT_EQ(std::string(area.begin() + 8, area.begin() + 8 + recorder().calls[0].length), c.body);
        TcpChannel* record = tcp_channel(channel);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->keep_alives_received, c.keep_alives);
        if (c.status != 0) {
            int unread = -1;
            ::ioctl(record->socket, FIONREAD, &unread);
            // Bytes may wait in the kernel or in the channel's read-ahead buffer. The sum counts
            // them wherever they are: a split of 60 and 40 would still give 100.
            EXPECT_EQ(unread + record->ahead_end - record->ahead_start, c.unread)
                << "nothing more is taken, or read, after the failure";
        }
        // A failed channel keeps its record until it is terminated, so every case ends its own,
        // whatever its status.
        EXPECT_EQ(TCP_TerminateChannel(channel), 0);
    }
}

// The Net* server over TCP in this process, with raw clients.
class TcpSlowPeer : public TcpPeers {
  protected:
    void SetUp() override {
        TcpPeers::SetUp();
        test::use_tcp_alone();
    }
    // The server goes first, because the base class ends the transport service it runs on.
    void TearDown() override {
        server_.stop();
        TcpPeers::TearDown();
    }
    // The socket of the server's channel of a Net connection.
    static int server_socket(int32_t index) {
        // Goes from the connection index to the generic channel, then from its transport handle to
        // the TCP record. Gives -1 when either step finds nothing.
        GenChannel* channel = gen_channel(index);
        TcpChannel* record = channel != nullptr ? tcp_channel(channel->channel) : nullptr;
        return record != nullptr ? record->socket : -1;
    }
    static std::vector<uint8_t> request(uint32_t answer_length) {
        std::vector<uint8_t> body(64, 0x33);
        // The length asked for includes 8 bytes that are not sent as body: 200 yields an answer
        // body of 192.
        store_be32(body.data(), answer_length);
        return frame(static_cast<uint32_t>(body.size()), body);
    }
    test::TestServerLoop server_;
};

TEST_F(TcpSlowPeer, a_peer_that_never_reads_leaves_the_server_serving_the_others) {
    set_server_wait_limit_ms(300);
    port_ = test::free_port();
    port_text_ = std::to_string(port_);
    // Must admit the large answer requested below, which is 1 MiB plus the same 8 bytes.
    server_.answer_limit = 1024 * 1024 + 8;
    ASSERT_EQ(server_.start(0, 2, port_text_.c_str()), 0);

    // Small buffers at both ends keep the kernel from absorbing the 1 MiB answer, so most of it
    // stays unsent while the peer does not read.
    int small = 4096;
    int slow = test::raw_connect(port_);
    ASSERT_GE(slow, 0);
    raw_.push_back(slow);
    ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The server's socket exists only after the accept, and its send buffer has to shrink before
    // the large answer is requested.
    ASSERT_TRUE(serve_until([&] { return server_.slot(0).accepted == 1; }));
    int socket = server_socket(server_.slot(0).index);
    ASSERT_GE(socket, 0);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    raw_send(slow, request(1024 * 1024 + 8));
    ASSERT_TRUE(serve_until([&] { return server_.slot(0).requests == 1; }));

    int other = test::raw_connect(port_);
    ASSERT_GE(other, 0);
    raw_.push_back(other);
    // Nothing serves this client between here and NetInform, so its accept and its request can
    // only be handled inside that call's wait.
    raw_send(other, request(200));

    auto start = std::chrono::steady_clock::now();
    // The record cannot go out behind the stalled answer, so the call waits for the 300 ms limit
    // set above and returns the timeout. The check on elapsed time allows 10 ms less.
    Result32 informed = NetInform(server_.slot(0).index, kOobMessage, 0, "hi", nullptr);
    EXPECT_EQ(informed, make_result(ETIMEDOUT, kTcpError)) << "the record's deadline";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_EQ(server_.slot(1).requests, 1) << "the other client was served during the wait";

    // The other client reads the acceptance word, the ready record and its answer.
    std::vector<uint8_t> got = test::read_exact(other, 8 + 12 + 4 + 192);
    ASSERT_EQ(got.size(), 8u + 12u + 4u + 192u);
    EXPECT_EQ(load_be32(got.data()), 4u);
    EXPECT_EQ(load_be32(got.data() + 8), 8u);
    // The three frames take 4 + 4, 4 + 8 and 4 + 192 bytes, so their headers lie at offsets 0, 8
    // and 20 of the 216 bytes.
    EXPECT_EQ(load_be32(got.data() + 20), 192u);
}

}  // namespace
}  // namespace qx
