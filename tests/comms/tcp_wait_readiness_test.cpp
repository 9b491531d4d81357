// The transport's poll taking the readiness the process's wait found: what arrives
// after the wait is still read, stale readiness marks nothing misbehaving, a socket
// closed in between fails its channel, and urgent data ends the wait; a pass before a
// wait right after one with work leaves its poll to the wait; a listener
// without channels is polled once a tick, yet a waiting peer is always accepted.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/process/ticks_and_wait.h"
#include "comms/tcp/tcp_state.h"
#include "tcp_fixture.h"

namespace qx {
namespace {

using test::frame;
using test::raw_send;
using test::recorder;
using test::Recorder;

class TcpWaitReadiness : public test::TcpTest {
  protected:
    void SetUp() override {
        test::TcpTest::SetUp();
        publish();
        peer_ = accepted_client(&channel_);
        ASSERT_GE(peer_, 0);
        recorder().calls.clear();
        ASSERT_EQ(TCP_ReceiveData(channel_, 1, area_, sizeof area_, Recorder::complete, 0), 0);
    }
    void TearDown() override {
        TCP_TerminateService();
        test::TcpTest::TearDown();
    }
    TcpChannel* channel() { return tcp_channel(channel_); }
    // Waits (outside the process's wait) until the channel's socket holds n bytes.
    bool arrived(int n) {
        for (int i = 0; i < 5000; ++i) {
            int count = 0;
            ::ioctl(channel()->socket, FIONREAD, &count);
            if (count >= n) return true;
            ::usleep(1000);
        }
        return false;
    }
    static int64_t timed_wait(uint32_t milliseconds) {
        auto start = std::chrono::steady_clock::now();
        go_to_sleep(milliseconds);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    }
    uint32_t channel_ = 0;
    int peer_ = -1;
    uint8_t area_[64] = {};
};

TEST_F(TcpWaitReadiness,
       a_frame_that_arrives_after_the_wait_is_read_by_the_next_pass_without_a_wait) {
    // A wait that finds nothing ready; a wake-up still pending from the set-up ends
    // a wait without a poll, and then the next one polls.
    go_to_sleep(1);
    for (int i = 0; i < 10 && wait_readiness_serial() == 0; ++i) go_to_sleep(1);
    ASSERT_NE(wait_readiness_serial(), 0u);
    raw_send(peer_, frame(3, {7, 8, 9}));
    ASSERT_TRUE(arrived(7));
    for (int pass = 0; pass < 2 && recorder().calls.empty(); ++pass) TCP_PollService();
    ASSERT_EQ(recorder().calls.size(), 1u) << "the wait's readiness is taken by one pass only";
    EXPECT_EQ(recorder().calls[0].status, 0);
    EXPECT_EQ(recorder().calls[0].length, 3);
    EXPECT_EQ(std::memcmp(area_, "\x07\x08\x09", 3), 0);
}

TEST_F(TcpWaitReadiness, a_pass_before_a_wait_right_after_one_with_work_leaves_its_poll_to_the_wait) {
    raw_send(peer_, frame(3, {1, 2, 3}));
    ASSERT_TRUE(poll_until([] { return !recorder().calls.empty(); }));  // the last pass found work
    ASSERT_EQ(TCP_ReceiveData(channel_, 2, area_, sizeof area_, Recorder::complete, 0), 0);
    raw_send(peer_, frame(2, {4, 5}));
    ASSERT_TRUE(arrived(6));
    // A pass not told that a wait follows polls; one told so leaves it to the wait.
    EXPECT_EQ(TCP_PollService(), 1);
    ASSERT_EQ(recorder().calls.size(), 2u);
    ASSERT_EQ(TCP_ReceiveData(channel_, 3, area_, sizeof area_, Recorder::complete, 0), 0);
    raw_send(peer_, frame(2, {6, 7}));
    ASSERT_TRUE(arrived(6));
    TCP_WaitFollows(true);
    EXPECT_EQ(TCP_PollService(), 0) << "no poll right after a pass with work";
    EXPECT_EQ(recorder().calls.size(), 2u);
    EXPECT_LT(timed_wait(3000), 1500) << "the wait finds the frame at once";
    TCP_WaitFollows(true);
    EXPECT_EQ(TCP_PollService(), 1) << "the wait's readiness is taken";
    ASSERT_EQ(recorder().calls.size(), 3u);
    EXPECT_EQ(std::memcmp(area_, "\x06\x07", 2), 0);

    // After a pass that found nothing, a pass told that a wait follows polls.
    ASSERT_EQ(TCP_ReceiveData(channel_, 4, area_, sizeof area_, Recorder::complete, 0), 0);
    EXPECT_EQ(TCP_PollService(), 0);
    raw_send(peer_, frame(1, {8}));
    ASSERT_TRUE(arrived(5));
    TCP_WaitFollows(true);
    EXPECT_EQ(TCP_PollService(), 1);
    EXPECT_EQ(recorder().calls.size(), 4u);
}

TEST_F(TcpWaitReadiness, readiness_read_away_before_the_pass_marks_nothing_misbehaving) {
    raw_send(peer_, frame(3, {1, 2, 3}));
    ASSERT_LT(timed_wait(5000), 2500);
    WaitReadiness found{};
    ASSERT_EQ(wait_readiness(wait_readiness_serial(), channel()->socket, &found), 1);
    ASSERT_NE(found.found & POLLIN, 0);
    // Someone takes the bytes between the wait and the pass: the readiness is stale.
    uint8_t taken[7];
    ASSERT_EQ(::recv(channel()->socket, taken, sizeof taken, MSG_DONTWAIT), 7);
    TCP_PollService();
    EXPECT_EQ(get_bad_read_set_cnt(), 0);
    EXPECT_TRUE(recorder().calls.empty());

    // The socket is watched as before: the next frame ends a long wait and is read.
    raw_send(peer_, frame(2, {4, 5}));
    EXPECT_LT(timed_wait(5000), 2500);
    TCP_PollService();
    ASSERT_EQ(recorder().calls.size(), 1u);
    EXPECT_EQ(recorder().calls[0].length, 2);
}

TEST_F(TcpWaitReadiness, a_socket_closed_between_the_wait_and_the_pass_fails_its_channel_once) {
    raw_send(peer_, frame(3, {1, 2, 3}));
    ASSERT_LT(timed_wait(5000), 2500);
    ::close(channel()->socket);
    for (int i = 0; i < 5; ++i) TCP_PollService();
    ASSERT_EQ(recorder().calls.size(), 1u);
    EXPECT_EQ(recorder().calls[0].status, EBADF);
    EXPECT_FALSE(watched_read(channel()->socket));
}

TEST_F(TcpWaitReadiness, urgent_data_ends_the_wait_and_is_read_away_once) {
    uint8_t urgent = 'u';
    ASSERT_EQ(::send(peer_, &urgent, 1, MSG_OOB), 1);
    ASSERT_LT(timed_wait(5000), 2500);
    TCP_PollService();
    EXPECT_EQ(channel()->stats[kTcpStatExceptions], 1);
    EXPECT_EQ(test::read_exact(peer_, 4), std::vector<uint8_t>(4, 0xA0))
        << "an exception is answered with a keep-alive";
    EXPECT_GE(timed_wait(200), 190) << "read away: it no longer ends the wait";
    TCP_PollService();
    EXPECT_EQ(channel()->stats[kTcpStatExceptions], 1);
    EXPECT_TRUE(recorder().calls.empty());
}

TEST_F(TcpWaitReadiness, urgent_data_read_away_between_the_wait_and_the_pass_is_no_exception) {
    uint8_t urgent = 'u';
    ASSERT_EQ(::send(peer_, &urgent, 1, MSG_OOB), 1);
    ASSERT_LT(timed_wait(5000), 2500);
    ASSERT_EQ(::recv(channel()->socket, &urgent, 1, MSG_OOB), 1);
    TCP_PollService();
    EXPECT_EQ(channel()->stats[kTcpStatExceptions], 0);
    EXPECT_TRUE(test::read_for(peer_, 100).empty()) << "no keep-alive answers it";
}

class TcpListenerPasses : public test::TcpTest {};

TEST_F(TcpListenerPasses, a_listener_without_channels_is_polled_once_a_tick_and_a_peer_is_accepted_anyway) {
    enum class Then { kNextTick, kClockStands, kWaitFindsIt };
    const struct {
        Then then;
        int passes;  // passes after the one left out that accept the peer at the latest
    } cases[] = {{Then::kNextTick, 1}, {Then::kClockStands, 63}, {Then::kWaitFindsIt, 1}};
    test::use_manual_ticks();
    uint32_t tick = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.then));
        tick += 10;
        test::set_manual_ticks(tick);
        publish();
        TCP_PollService();  // polls the listener in this tick
        const size_t before = recorder().accepted.size();
        const int peer = test::raw_connect(port_);
        ASSERT_GE(peer, 0);
        raw_.push_back(peer);
        struct pollfd listener = {tcp_state.listen_fd, POLLIN, 0};
        ASSERT_EQ(::poll(&listener, 1, 5000), 1);
        TCP_PollService();
        EXPECT_EQ(recorder().accepted.size(), before) << "left out in the same tick";
        if (c.then == Then::kNextTick) test::set_manual_ticks(tick + 1);
        if (c.then == Then::kWaitFindsIt) go_to_sleep(1000);
        int passes = 0;
        while (recorder().accepted.size() == before && passes < c.passes) {
            TCP_PollService();
            ++passes;
        }
        EXPECT_EQ(recorder().accepted.size(), before + 1) << "after " << passes << " passes";
        EXPECT_EQ(TCP_TerminateService(), 0);
    }
}

}  // namespace
}  // namespace qx
