// Receiving frames: waiting headers, pieces of a body, capacity and header checks,
// out-of-band receives, transfer mode, and the one report of a failed channel.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "comms/tcp/tcp_state.h"
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "tcp_fixture.h"

namespace qx {
namespace {

using test::frame;
using test::host_call_script;
using test::raw_send;
using test::recorder;
using test::Recorder;

// Feeds hand-made frames from a raw socket into one accepted channel and checks how the transport
// takes them apart. A frame is a 4-byte header, with type bits at the top and the body length
// below, followed by the body. Bytes pass from the socket through the channel's read-ahead buffer
// into the posted area, so many tests count what is held there and what is still unread.
// Completions land in the recorder in the order they are made, and the scripted host calls show
// how many reads were needed or make a write fail.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    // The value wraps at 256: with seed 1 the bytes run 1, 4, 7 and reach 0 at index 85.
    // Neighbours differ, so a body shifted by a byte does not compare equal.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 3);
    return bytes;
}

class TcpReceive : public test::TcpTest {
  protected:
    // channel_ is the transport's handle for the accepted connection and peer_ the raw socket at
    // its other end.
    void SetUp() override {
        test::TcpTest::SetUp();
        publish();
        peer_ = accepted_client(&channel_);
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override {
        TCP_TerminateService();
        test::TcpTest::TearDown();
    }
    // Looks the handle up anew on every call. It yields null once the channel is terminated, so
    // held and unread may be used only while the channel exists.
    TcpChannel* channel() { return tcp_channel(channel_); }
    // Bytes the channel has read ahead and not yet taken.
    int held() { return channel()->ahead_end - channel()->ahead_start; }
    // Bytes that wait unread in the channel's socket.
    int unread() {
        // Stays 0 if the ioctl fails. The kernel counts only what is queued in the socket, so
        // bytes already read ahead are missing here and must be added through held.
        int count = 0;
        ::ioctl(channel()->socket, FIONREAD, &count);
        return count;
    }
    bool wait_unread(int n) {
        return poll_until([&] { return unread() >= n; });
    }
    uint32_t channel_ = 0;
    int peer_ = -1;
};

TEST_F(TcpReceive, a_header_before_any_receive_waits_and_its_body_starts_when_one_is_posted) {
    std::vector<uint8_t> body = pattern(300, 1);
    raw_send(peer_, frame(300, body));
    ASSERT_TRUE(poll_until([&] { return channel()->receive[kTcpInBand].state == kTcpHeaderWaiting; }));
    // A socket still watched would be reported ready on every pass while its body waits with
    // nowhere to go.
    EXPECT_FALSE(watched_read(channel()->socket)) << "nothing more is read past the header";
    EXPECT_EQ(held() + unread(), 300) << "the body is read ahead or still in the socket";
    std::vector<uint8_t> area(1000);
    ASSERT_EQ(TCP_ReceiveData(channel_, 4, area.data(), 1000, Recorder::complete, 0), 0);
    ASSERT_TRUE(poll_until([] { return !recorder().calls.empty(); }));
    EXPECT_EQ(recorder().calls[0].length, 300);
    EXPECT_EQ(recorder().calls[0].status, 0);
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 300), body);
    EXPECT_EQ(channel()->receive[kTcpInBand].state, kTcpReceiveIdle);
}

TEST_F(TcpReceive, frames_that_share_a_segment_come_in_with_one_recv_and_no_wait_sleeps_on_them) {
    const std::vector<uint8_t> first = pattern(20, 9);
    const std::vector<uint8_t> second = pattern(30, 10);
    std::vector<uint8_t> both = frame(20, first);
    const std::vector<uint8_t> next = frame(30, second);
    both.insert(both.end(), next.begin(), next.end());
    raw_send(peer_, both);
    // Two headers of 4 bytes and bodies of 20 and 30 make 58. Both frames must be in the socket
    // before the read, or one recv could not take them together.
    ASSERT_TRUE(wait_unread(58));
    host_call_script().install();
    std::vector<uint8_t> area(64);
    ASSERT_EQ(TCP_ReceiveData(channel_, 1, area.data(), 64, Recorder::complete, 0), 0);
    TCP_PollService();
    ASSERT_EQ(recorder().calls.size(), 1u);
    EXPECT_EQ(recorder().calls[0].length, 20);
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 20), first);
    EXPECT_EQ(unread(), 0);
    // 58 bytes less the first frame's 24 leaves 34: the next header and its 30 body bytes.
    EXPECT_EQ(held(), 34) << "the second frame waits in the read-ahead buffer";

    // Its socket is not readable, yet the process's wait does not sleep.
    const auto start = std::chrono::steady_clock::now();
    // The limit is 3000 ms, so returning within 1500 shows that held bytes keep the process awake.
    // A wait that looked at sockets alone would leave this frame lying until the limit.
    go_to_sleep(3000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // A pass takes its header without a readable socket; the body comes with the receive.
    EXPECT_GT(TCP_PollService(), 0);
    EXPECT_EQ(channel()->receive[kTcpInBand].state, kTcpHeaderWaiting);
    ASSERT_EQ(TCP_ReceiveData(channel_, 2, area.data(), 64, Recorder::complete, 0), 0);
    // No poll lies between the receive and this check: the body was already held, so the call
    // could finish it without another recv.
    ASSERT_EQ(recorder().calls.size(), 2u) << "completed inside the call";
    EXPECT_EQ(recorder().calls[1].length, 30);
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 30), second);
    EXPECT_EQ(host_call_script().reads(channel()->socket).size(), 1u) << "one recv for both frames";
    EXPECT_EQ(held(), 0);
}

TEST_F(TcpReceive, frames_split_across_segments_arrive_whole_and_in_order) {
    // A body longer than the read-ahead buffer, and the next header cut in two.
    const std::vector<uint8_t> long_body = pattern(10000, 11);
    const std::vector<uint8_t> short_body = pattern(5, 12);
    std::vector<uint8_t> bytes = frame(10000, long_body);
    const std::vector<uint8_t> next = frame(5, short_body);
    bytes.insert(bytes.end(), next.begin(), next.end());
    // Cuts the half-open range from..to out of the 10013 bytes, made up of 10004 for the first
    // frame and 9 for the second.
    auto piece = [&](size_t from, size_t to) {
        return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
    };
    std::vector<uint8_t> area(20000);
    std::vector<uint8_t> small(16);
    ASSERT_EQ(TCP_ReceiveData(channel_, 1, area.data(), 20000, Recorder::complete, 0), 0);
    raw_send(peer_, piece(0, 3000));
    // The first 3000 bytes are the header and 2996 body bytes. They go straight on to the posted
    // area, so neither the socket nor the read-ahead buffer keeps any.
    ASSERT_TRUE(poll_until([&] { return unread() == 0 && held() == 0; }));
    EXPECT_TRUE(recorder().calls.empty());
    raw_send(peer_, piece(3000, 10006));  // the rest of the body, 2 bytes of the next header
    ASSERT_TRUE(poll_until([&] { return recorder().calls.size() == 1 && unread() == 0 && held() == 0; }));
    // The half header has to survive between polls. The last piece brings its other 2 bytes and
    // the 5 of the body.
    EXPECT_EQ(channel()->header_bytes, 2);
    ASSERT_EQ(TCP_ReceiveData(channel_, 2, small.data(), 16, Recorder::complete, 0), 0);
    raw_send(peer_, piece(10006, bytes.size()));
    ASSERT_TRUE(poll_until([] { return recorder().calls.size() == 2; }));
    EXPECT_EQ(recorder().calls[0].length, 10000);
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 10000), long_body);
    EXPECT_EQ(recorder().calls[1].length, 5);
    EXPECT_EQ(std::vector<uint8_t>(small.begin(), small.begin() + 5), short_body);
    EXPECT_EQ(channel()->status, 0);
    EXPECT_EQ(held(), 0);
}

TEST_F(TcpReceive, a_body_that_is_all_there_is_read_in_pieces_of_32000_bytes) {
    host_call_script().install();
    std::vector<uint8_t> body = pattern(40000, 2);
    raw_send(peer_, frame(40000, body));
    ASSERT_TRUE(poll_until([&] { return channel()->receive[kTcpInBand].state == kTcpHeaderWaiting; }));
    // Waits for the whole body, so that the sizes of the reads below come from the piece limit and
    // not from how the bytes happened to arrive.
    ASSERT_TRUE(poll_until([&] { return held() + unread() >= 40000; }));
    // Drops the recv that fetched the header, leaving the log to the reads made for the body.
    host_call_script().calls.clear();
    // With kFlagReserve the first 8 bytes of the area are left to the caller. They count towards
    // the capacity passed in, but not towards the length reported.
    std::vector<uint8_t> area(8 + 40000);
    ASSERT_EQ(TCP_ReceiveData(channel_, 0, area.data(), 8 + 40000, Recorder::complete,
                              kFlagReserve),
              0);
    // The header's recv read the body's first bytes ahead.
    const int ahead = kTcpReadAhead - 4;
    auto reads = host_call_script().reads(channel()->socket);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].result, 32000);
    EXPECT_EQ(reads[1].result, 40000 - ahead - 32000);
    ASSERT_EQ(recorder().calls.size(), 1u);
    EXPECT_EQ(recorder().calls[0].length, 40000) << "bytes after the reserve";
    EXPECT_EQ(std::vector<uint8_t>(area.begin() + 8, area.end()), body);
}

TEST_F(TcpReceive, a_body_longer_than_the_posted_capacity_fails_before_any_body_byte) {
    for (bool oob : {false, true}) {
        SCOPED_TRACE(oob ? "out-of-band" : "in-band");
        if (oob) {
            // The in-band round has failed the fixture's channel, so the second round needs a new
            // one.
            peer_ = accepted_client(&channel_);
            ASSERT_GE(peer_, 0);
        }
        recorder().calls.clear();
        // The fill value would show any byte written to the area before the length was refused.
        std::vector<uint8_t> area(100, 0xEE);
        ASSERT_EQ(TCP_ReceiveData(channel_, 0, area.data(), 100, Recorder::complete,
                                  oob ? kFlagOutOfBand : 0),
                  0);
        // Bit 0x40000000 marks the frame as out-of-band, so the second round sends the header
        // 0x40000100: the same length of 256 with another type.
        raw_send(peer_, frame(256u | (oob ? 0x40000000u : 0u), pattern(256, 3)));
        ASSERT_TRUE(poll_until([] { return !recorder().calls.empty(); }));
        EXPECT_EQ(recorder().calls[0].status, oob ? kOutOfBandTooBig : kReceiveBufferTooSmall);
        EXPECT_EQ(recorder().calls[0].length, 0);
        EXPECT_EQ(area, std::vector<uint8_t>(100, 0xEE)) << "no body byte was taken";
        EXPECT_EQ(held() + unread(), 256) << "none past the read-ahead";
    }
}

TEST_F(TcpReceive, a_second_out_of_band_receive_cancels_the_first_which_stays_armed_otherwise) {
    uint8_t first[32];
    uint8_t second[32];
    ASSERT_EQ(TCP_ReceiveData(channel_, 1, first, 32, Recorder::complete, kFlagOutOfBand), 0);
    ASSERT_EQ(TCP_ReceiveData(channel_, 2, second, 32, Recorder::complete, kFlagOutOfBand), 0);
    // The cancellation is delivered from inside the second TCP_ReceiveData, since nothing has been
    // polled yet.
    ASSERT_EQ(recorder().calls.size(), 1u);
    EXPECT_EQ(recorder().calls[0].user, 1);
    EXPECT_EQ(recorder().calls[0].status, kOperationCanceled);
    raw_send(peer_, frame(0x40000003u, {'a', 'b', 'c'}));
    raw_send(peer_, frame(0x40000002u, {'d', 'e'}));
    ASSERT_TRUE(poll_until([] { return recorder().calls.size() == 3; }));
    EXPECT_EQ(recorder().calls[1].user, 2);
    EXPECT_EQ(recorder().calls[1].length, 3);
    EXPECT_EQ(recorder().calls[2].length, 2);
    // "abc" comes first, then "de" overwrites its first two bytes and leaves the c. The buffer
    // must therefore be used up before the next record arrives.
    EXPECT_EQ(std::memcmp(second, "dec", 3), 0) << "each record lands in the same buffer";
    EXPECT_EQ(channel()->receive[kTcpOob].state, kTcpReceiveArmed);
}

TEST_F(TcpReceive, headers_that_end_the_channel_or_are_passed_over) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t status;
        int32_t length;
    };
    // The skipped header carries a length of 5 but no body follows it. Were 5 bytes passed over,
    // they would swallow the next header and the x, and the 3-byte message would not arrive.
    std::vector<uint8_t> skipped_then_data = frame(0x80000005u);
    auto data = frame(3, {'x', 'y', 'z'});
    skipped_then_data.insert(skipped_then_data.end(), data.begin(), data.end());
    const Case cases[] = {
        {"a skipped header reads no body", skipped_then_data, 0, 3},
        {"type bits 011", frame(0x60000000u), kBadTcpHeader, 0},
        {"type bits 001 (a length of 0x3FFFFFF0)", frame(0x3FFFFFF0u), kBadTcpHeader, 0},
        {"terminate", frame(0xC0000000u), kConnectionLost, 0},
        {"a zero-length data header", frame(0), kConnectionLost, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own channel, because most of them end it. The local name hides the
        // fixture's channel().
        uint32_t channel = 0;
        int peer = accepted_client(&channel);
        ASSERT_GE(peer, 0);
        recorder().calls.clear();
        uint8_t area[64];
        ASSERT_EQ(TCP_ReceiveData(channel, 0, area, sizeof area, Recorder::complete, 0), 0);
        raw_send(peer, c.bytes);
        ASSERT_TRUE(poll_until([] { return !recorder().calls.empty(); }));
        EXPECT_EQ(recorder().calls[0].status, c.status);
        EXPECT_EQ(recorder().calls[0].length, c.length);
        if (c.status == 0) {
            EXPECT_EQ(std::memcmp(area, "xyz", 3), 0);
        }
    }
}

// These are globals because the callback is a plain function. The vectors own the buffers the
// transport writes to, so they may not be cleared while a message is under way.
std::vector<std::vector<uint8_t>> allocations;
int32_t allocation_length = 0;
bool refuse_allocation = false;
void* allocate(CallerValue, void*, int32_t length, int32_t) {
    // Noted before the refusal, so a test can tell that the callback was asked even when it hands
    // out nothing.
    allocation_length = length;
    if (refuse_allocation) return nullptr;
    allocations.emplace_back(static_cast<size_t>(length));
    return allocations.back().data();
}

TEST_F(TcpReceive, transfer_mode_asks_the_allocation_callback_for_every_message) {
    allocations.clear();
    allocations.reserve(8);
    refuse_allocation = false;
    ASSERT_EQ(TCP_TransferData(channel_, 6, allocate, Recorder::complete), 0);
    std::vector<uint8_t> small = pattern(500, 5);
    std::vector<uint8_t> large = pattern(200000, 6);
    raw_send(peer_, frame(500, small));
    raw_send(peer_, frame(200000, large));
    ASSERT_TRUE(poll_until([] { return recorder().calls.size() == 2; }));
    ASSERT_EQ(allocations.size(), 2u);
    // The transport is given no area of its own to fill, so finding both bodies here shows that
    // they were written to the callback's buffers, one for each message.
    EXPECT_EQ(allocations[0], small);
    EXPECT_EQ(allocations[1], large) << "a gathered body is copied whole";
    EXPECT_EQ(recorder().calls[1].length, 200000);
    EXPECT_EQ(channel()->receive[kTcpInBand].state, kTcpReceiveArmed) << "it stays armed";
    EXPECT_EQ(channel()->gather, nullptr);

    // A null from the callback fails the message with kNoResources; the length of 10 shows that it
    // was asked for exactly this one.
    refuse_allocation = true;
    raw_send(peer_, frame(10, pattern(10, 7)));
    ASSERT_TRUE(poll_until([] { return recorder().calls.size() == 3; }));
    EXPECT_EQ(allocation_length, 10);
    EXPECT_EQ(recorder().calls[2].status, kNoResources);
}

TEST_F(TcpReceive, a_peer_that_announces_much_and_sends_little_holds_little_memory) {
    allocations.clear();
    // A global that may still hold a length from an earlier test, which would spoil the check for
    // 0 below.
    allocation_length = 0;
    refuse_allocation = false;
    ASSERT_EQ(TCP_TransferData(channel_, 6, allocate, Recorder::complete), 0);
    raw_send(peer_, frame(8 * 1024 * 1024, pattern(100000, 8)));
    // The header announces 8388608 bytes and 100000 come. They are collected in the gather buffer,
    // which stays within 262144 bytes, so memory follows what was received and not what was
    // promised.
    ASSERT_TRUE(poll_until([&] { return channel()->receive[kTcpInBand].received == 100000; }));
    EXPECT_EQ(allocation_length, 0) << "no buffer of the announced length yet";
    EXPECT_LE(channel()->gather_size, 256u * 1024u);
    EXPECT_TRUE(recorder().calls.empty());
}

TEST_F(TcpReceive, a_failed_channel_reports_once_to_one_posted_operation) {
    uint8_t in_band[64];
    uint8_t out_of_band[64];
    uint8_t sent[16] = {};
    ASSERT_EQ(TCP_ReceiveData(channel_, 1, in_band, 64, Recorder::complete, 0), 0);
    ASSERT_EQ(TCP_ReceiveData(channel_, 2, out_of_band, 64, Recorder::complete, kFlagOutOfBand), 0);
    // The end of file is there before the send: the same pass finds both.
    ::shutdown(peer_, SHUT_WR);
    // Polls the socket directly instead of through the transport, which would notice the end of
    // file and fail the channel before the send is posted.
    struct pollfd end = {channel()->socket, POLLIN, 0};
    ASSERT_EQ(::poll(&end, 1, 2000), 1);
    test::host_call_script().install();
    // The first write finds no room, so the send stays posted. Three operations are then pending
    // when the channel fails.
    test::host_call_script().write_errors = {EAGAIN};
    ASSERT_EQ(TCP_SendData(channel_, 3, sent, 16, Recorder::complete, 0), 0);
    ASSERT_TRUE(poll_until([] { return !recorder().calls.empty(); }));
    // Further passes give a second report the chance to appear. The in-band receive, user 1, gets
    // the one there is; the out-of-band receive and the send get none.
    for (int i = 0; i < 50; ++i) TCP_PollService();
    ASSERT_EQ(recorder().calls.size(), 1u);
    EXPECT_EQ(recorder().calls[0].user, 1);
    EXPECT_EQ(recorder().calls[0].status, kConnectionLost);
    EXPECT_FALSE(watched_read(channel()->socket));
    EXPECT_FALSE(watched_write(channel()->socket));
}

std::vector<uint32_t> to_terminate;
// Records its own completion first, then ends every listed channel, including the one it is being
// called for. The transport must not touch either channel after the callback returns.
void terminate_all(uint32_t channel, CallerValue user, int32_t length, int32_t status) {
    Recorder::complete(channel, user, length, status);
    for (uint32_t handle : to_terminate) TCP_TerminateChannel(handle);
}

TEST_F(TcpReceive, a_completion_that_ends_its_own_and_the_next_ready_channel_inside_the_poll) {
    uint32_t other = 0;
    int other_peer = accepted_client(&other);
    ASSERT_GE(other_peer, 0);
    to_terminate = {channel_, other};
    uint8_t first[16];
    uint8_t second[16];
    ASSERT_EQ(TCP_ReceiveData(channel_, 1, first, 16, terminate_all, 0), 0);
    ASSERT_EQ(TCP_ReceiveData(other, 2, second, 16, terminate_all, 0), 0);
    raw_send(peer_, frame(3, {1, 2, 3}));
    raw_send(other_peer, frame(3, {4, 5, 6}));
    int ready = 0;
    // Two frames of 4 + 3 bytes make 14. The loop sleeps rather than polls the transport, which
    // would otherwise handle the first frame before the second is there.
    for (int i = 0; i < 2000 && ready < 14; ++i) {
        ready = 0;
        for (uint32_t handle : to_terminate) {
            int count = 0;
            ::ioctl(tcp_channel(handle)->socket, FIONREAD, &count);
            ready += count;
        }
        if (ready < 14) ::usleep(1000);
    }
    ASSERT_EQ(ready, 14);
    TCP_PollService();  // both are ready in the same pass
    // Whichever channel is served first ends the other, whose receive is then dropped without a
    // completion. The result does not depend on the order.
    ASSERT_EQ(recorder().calls.size(), 1u);
    EXPECT_EQ(tcp_channel(channel_), nullptr);
    EXPECT_EQ(tcp_channel(other), nullptr);
    EXPECT_EQ(tcp_state.num_channels, 0);
}

TEST_F(TcpReceive, a_socket_closed_behind_the_transports_back_fails_its_channel_with_ebadf) {
    uint8_t area[16];
    ASSERT_EQ(TCP_ReceiveData(channel_, 0, area, sizeof area, Recorder::complete, 0), 0);
    ::close(channel()->socket);  // the poll reports it as POLLNVAL
    // Nothing may open a descriptor between the close and this poll, as it could be given the same
    // number and the poll would watch the wrong file.
    ASSERT_TRUE(poll_until([] { return !recorder().calls.empty(); }));
    // The status is the plain errno value, not one of the transport's own codes.
    EXPECT_EQ(recorder().calls[0].status, EBADF);
}

TEST_F(TcpReceive, the_transports_own_wait_lasts_its_limit_or_until_a_socket_is_readable) {
    auto start = std::chrono::steady_clock::now();
    tcp_sleep(200);
    // The 10 ms of slack allow for differences in timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    // No receive is posted, yet the wait must end: an idle channel is still watched for its next
    // header.
    raw_send(peer_, frame(3, {1, 2, 3}));
    start = std::chrono::steady_clock::now();
    tcp_sleep(10000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace qx
