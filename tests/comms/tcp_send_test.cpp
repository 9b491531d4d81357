// Sending frames: one write for header and body, partial writes, full buffers, and
// the order of in-band and out-of-band sends.
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "comms/tcp/tcp_state.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "tcp_fixture.h"

namespace qx {
namespace {

using test::host_call_script;
using test::read_exact;
using test::recorder;
using test::Recorder;

// A buffer of `body` bytes of a pattern, after the reserve when asked for.
std::vector<uint8_t> message(size_t body, bool reserve, uint8_t seed) {
    // The reserve bytes stay zero. Body byte i is seed + i modulo 256, so message(20, true, 1) is
    // 28 bytes long with 1 at index 8 and 20 at index 27.
    std::vector<uint8_t> bytes((reserve ? 8 : 0) + body);
    for (size_t i = 0; i < body; ++i) bytes[(reserve ? 8 : 0) + i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

// The frame the peer must read for that message.
std::vector<uint8_t> expected_frame(const std::vector<uint8_t>& bytes, bool reserve, bool oob) {
    // None of the 8 reserve bytes belongs to the body; the peer sees a header word and then the
    // body alone.
    std::vector<uint8_t> body(bytes.begin() + (reserve ? 8 : 0), bytes.end());
    // The low bits of the word hold the body length and 0x40000000 marks an out-of-band frame: 100
    // out-of-band bytes give 0x40000064.
    uint32_t word = static_cast<uint32_t>(body.size()) | (oob ? 0x40000000u : 0u);
    return test::frame(word, body);
}

// One published listener with one accepted channel; peer_ is the raw client end, from which the
// tests read the bytes that really went over the connection.
class TcpSend : public test::TcpTest {
  protected:
    void SetUp() override {
        test::TcpTest::SetUp();
        publish();
        peer_ = accepted_client(&channel_);
        ASSERT_GE(peer_, 0);
        // The script is installed after the accept, because the socket it is limited to exists
        // only from then on.
        host_call_script().install();
        host_call_script().only_socket = tcp_channel(channel_)->socket;
    }
    void TearDown() override {
        TCP_TerminateService();
        test::TcpTest::TearDown();
    }
    uint32_t channel_ = 0;
    int peer_ = -1;
};

// The reserve gives the header room right in front of the body, so a single contiguous write is
// enough and nothing has to be copied or gathered.
TEST_F(TcpSend, with_the_reserve_one_send_carries_the_header_from_bytes_4_to_7) {
    std::vector<uint8_t> bytes = message(20, true, 1);
    // The length of 28 counts the reserve, while the write starts at byte 4 and carries 4 + 20 =
    // 24 bytes.
    ASSERT_EQ(TCP_SendData(channel_, 5, bytes.data(), 28, Recorder::complete, kFlagReserve), 0);
    auto writes = host_call_script().writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].kind, 's');
    EXPECT_EQ(writes[0].requested, 24u);
    // The send stores the header in the caller's own buffer, so the buffer must be writable;
    // expected_frame below skips these bytes and builds its own word.
    EXPECT_EQ(load_be32(bytes.data() + 4), 20u);
    // No poll has run yet: a send that is written whole completes inside TCP_SendData.
    ASSERT_EQ(recorder().calls.size(), 1u);
    EXPECT_EQ(recorder().calls[0].length, 28) << "the caller's length";
    EXPECT_EQ(recorder().calls[0].user, 5);
    EXPECT_EQ(read_exact(peer_, 24), expected_frame(bytes, true, false));
}

// With no room in front of the body, the 4-byte header lies elsewhere and goes out as the first of
// two pieces. Two separate writes would show up here as two entries.
TEST_F(TcpSend, without_the_reserve_one_gathering_write_carries_header_and_body) {
    std::vector<uint8_t> bytes = message(20, false, 2);
    ASSERT_EQ(TCP_SendData(channel_, 5, bytes.data(), 20, Recorder::complete, 0), 0);
    auto writes = host_call_script().writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].kind, 'm');
    EXPECT_EQ(writes[0].pieces, 2);
    EXPECT_EQ(writes[0].requested, 24u);
    ASSERT_EQ(recorder().calls.size(), 1u);
    EXPECT_EQ(recorder().calls[0].length, 20);
    EXPECT_EQ(read_exact(peer_, 24), expected_frame(bytes, false, false));
}

// Each case sends a 1004-byte frame on the same channel and compares every byte the peer reads, so
// a header or body resumed at the wrong offset shows up. At 3 bytes a write the first write ends
// inside the 4-byte header, and the whole frame takes 335 writes.
TEST_F(TcpSend, partial_writes_and_full_buffers_go_on_at_writable_events_until_whole) {
    struct Case {
        const char* name;
        size_t cap;
        std::vector<int> errors;
        bool reserve;
        bool completes_at_once;
    };
    // A cap of 0 means no limit, and the listed errors are met by the first write attempts. EAGAIN
    // and ENOBUFS leave the send to a later poll, while EINTR is retried within the call, so only
    // that case completes at once.
    const Case cases[] = {
        {"3 bytes a write, header split", 3, {}, false, false},
        {"3 bytes a write, reserve", 3, {}, true, false},
        {"full buffer before the header", 0, {EAGAIN}, false, false},
        {"no buffers before the header", 0, {ENOBUFS}, false, false},
        {"full buffer, reserve", 0, {EAGAIN, EAGAIN}, true, false},
        {"interrupted write", 0, {EINTR, EINTR}, false, true},
    };
    uint8_t seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().calls.clear();
        host_call_script().write_cap = c.cap;
        host_call_script().write_errors = c.errors;
        // A new seed for each case keeps bytes left over from an earlier case from passing as the
        // expected ones.
        std::vector<uint8_t> bytes = message(1000, c.reserve, seed++);
        int32_t length = static_cast<int32_t>(bytes.size());
        ASSERT_EQ(TCP_SendData(channel_, 3, bytes.data(), length, Recorder::complete,
                               c.reserve ? kFlagReserve : 0),
                  0);
        // Completion must not be reported early: the caller may reuse its buffer once it is
        // called.
        EXPECT_EQ(recorder().calls.size(), c.completes_at_once ? 1u : 0u);
        ASSERT_TRUE(poll_until([] { return !recorder().calls.empty(); }));
        EXPECT_EQ(recorder().calls[0].length, length);
        EXPECT_EQ(recorder().calls[0].status, 0);
        host_call_script().write_cap = 0;
        auto expected = expected_frame(bytes, c.reserve, false);
        EXPECT_EQ(read_exact(peer_, expected.size()), expected);
        // The next case sends on the same channel, so the in-band slot has to be free again.
        EXPECT_EQ(tcp_channel(channel_)->send[kTcpInBand].state, kTcpSendIdle);
    }
}

// Both kinds share one byte stream, so a second frame may not start while the first is unfinished,
// or it would land inside the other's body. Both orders are tried.
TEST_F(TcpSend, a_send_of_the_other_kind_waits_in_state_2_until_the_one_in_progress_ends) {
    for (bool in_band_first : {true, false}) {
        SCOPED_TRACE(in_band_first ? "in-band first" : "out-of-band first");
        recorder().calls.clear();
        // One full-buffer error keeps the first send unfinished, so that the second is posted
        // while it is in progress.
        host_call_script().write_errors = {EAGAIN};
        std::vector<uint8_t> first = message(100, true, 1);
        std::vector<uint8_t> second = message(50, true, 2);
        int32_t first_flags = kFlagReserve | (in_band_first ? 0 : kFlagOutOfBand);
        int32_t second_flags = kFlagReserve | (in_band_first ? kFlagOutOfBand : 0);
        ASSERT_EQ(TCP_SendData(channel_, 1, first.data(), 108, Recorder::complete, first_flags), 0);
        ASSERT_EQ(TCP_SendData(channel_, 2, second.data(), 58, Recorder::complete, second_flags), 0);
        TcpChannel* channel = tcp_channel(channel_);
        int32_t second_kind = in_band_first ? kTcpOob : kTcpInBand;
        // The two kinds index the send array as 0 and 1, so 1 - second_kind is the kind sent
        // first.
        EXPECT_EQ(channel->send[1 - second_kind].state, kTcpSendActive);
        EXPECT_EQ(channel->send[second_kind].state, kTcpSendQueued);
        // The queued out-of-band send already occupies its slot, so another of that kind is
        // refused rather than added to a queue. No completion follows the refusal, which is why
        // two calls are awaited below.
        if (in_band_first) {
            std::vector<uint8_t> third = message(10, true, 3);
            EXPECT_EQ(TCP_SendData(channel_, 4, third.data(), 18, Recorder::complete,
                                   kFlagReserve | kFlagOutOfBand),
                      kOperationInProgress)
                << "one out-of-band send at a time";
        }
        ASSERT_TRUE(poll_until([] { return recorder().calls.size() == 2; }));
        EXPECT_EQ(recorder().calls[0].user, 1);
        EXPECT_EQ(recorder().calls[1].user, 2);
        // The peer must read 104 bytes of the first frame and then 54 of the second, with the
        // out-of-band bit on whichever was sent with that flag.
        auto expected = expected_frame(first, true, !in_band_first);
        auto then = expected_frame(second, true, in_band_first);
        expected.insert(expected.end(), then.begin(), then.end());
        EXPECT_EQ(read_exact(peer_, expected.size()), expected);
    }
}

// Both large lengths describe the same body of 0x20000000 bytes, as the second includes the
// reserve. The buffer has only 16 bytes, so the refusal must come before the body is touched. A
// length of 7 cannot even hold the reserve.
TEST_F(TcpSend, bodies_whose_header_could_not_be_read_back_are_refused) {
    uint8_t bytes[16] = {};
    EXPECT_EQ(TCP_SendData(channel_, 0, bytes, 0x20000000, Recorder::complete, 0), kBadTcpHeader);
    EXPECT_EQ(TCP_SendData(channel_, 0, bytes, 0x20000008, Recorder::complete, kFlagReserve),
              kBadTcpHeader);
    EXPECT_EQ(TCP_SendData(channel_, 0, bytes, 7, Recorder::complete, kFlagReserve),
              kBadMessageBuffer);
    EXPECT_TRUE(host_call_script().writes().empty());
    // A refused call leaves the channel itself unharmed.
    EXPECT_EQ(tcp_channel(channel_)->status, 0);
}

// The default action of SIGPIPE ends the process, so a write that raised the signal would kill the
// test run instead of failing an expectation.
TEST_F(TcpSend, a_closed_connection_fails_the_channel_with_epipe_and_raises_no_signal) {
    struct sigaction saved;
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, &saved);
    ::shutdown(tcp_channel(channel_)->socket, SHUT_WR);
    std::vector<uint8_t> bytes = message(100, false, 4);
    // The call itself returns 0; the write error reaches the caller through the completion, and
    // the channel keeps it as its status.
    ASSERT_EQ(TCP_SendData(channel_, 9, bytes.data(), 100, Recorder::complete, 0), 0);
    ::sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_EQ(recorder().calls.size(), 1u);
    EXPECT_EQ(recorder().calls[0].status, EPIPE);
    EXPECT_EQ(recorder().calls[0].user, 9);
    EXPECT_EQ(tcp_channel(channel_)->status, EPIPE);
    EXPECT_EQ(tcp_channel(channel_)->state, kTcpChannelFailed);
}

}  // namespace
}  // namespace qx
