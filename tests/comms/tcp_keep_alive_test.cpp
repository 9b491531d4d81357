// Keep-alives of a server's silent channels, on a manual tick source.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <vector>

#include "comms/tcp/tcp_state.h"
#include "tcp_fixture.h"

namespace qx {
namespace {

using test::frame;
using test::raw_send;
using test::recorder;
using test::Recorder;

class TcpKeepAlive : public test::TcpTest {
  protected:
    void SetUp() override {
        test::TcpTest::SetUp();
        test::use_manual_ticks();
        test::set_manual_ticks(ticks_);
        publish();
        peer_ = accepted_client(&channel_);
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override {
        TCP_TerminateService();
        test::TcpTest::TearDown();
    }
    // One more keep-alive check; the bytes the peer receives from it.
    std::vector<uint8_t> check() {
        ticks_ += 30001;
        test::set_manual_ticks(ticks_);
        TCP_PollService();
        std::vector<uint8_t> got(64);
        ssize_t n = ::recv(peer_, got.data(), got.size(), MSG_DONTWAIT);
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return got;
    }
    uint32_t ticks_ = 1000;
    uint32_t channel_ = 0;
    int peer_ = -1;
};

const std::vector<uint8_t> kKeepAlive = {0xA0, 0xA0, 0xA0, 0xA0};

TEST_F(TcpKeepAlive, a_silent_channel_hears_one_on_checks_2_to_10_then_every_10th_then_every_60th) {
    std::set<int> expected;
    for (int c = 2; c <= 10; ++c) expected.insert(c);
    for (int c = 20; c <= 120; c += 10) expected.insert(c);
    expected.insert(180);
    expected.insert(240);
    expected.insert(256);  // the count wraps to 0; check 257 counts 1 again
    std::set<int> sent;
    for (int c = 1; c <= 257; ++c) {
        std::vector<uint8_t> got = check();
        if (got.empty()) continue;
        EXPECT_EQ(got, kKeepAlive) << "check " << c;
        sent.insert(c);
    }
    EXPECT_EQ(sent, expected);
}

TEST_F(TcpKeepAlive, data_and_out_of_band_headers_reset_the_count_and_the_peers_keep_alives_do_not) {
    uint8_t area[64];
    ASSERT_EQ(TCP_ReceiveData(channel_, 0, area, sizeof area, Recorder::complete, kFlagOutOfBand), 0);
    for (int c = 1; c <= 4; ++c) check();
    // The peer's own keep-alives are no traffic: check 5 still sends.
    raw_send(peer_, kKeepAlive);
    ASSERT_TRUE(poll_until([&] { return tcp_channel(channel_)->keep_alives_received == 1; }));
    EXPECT_EQ(check(), kKeepAlive);
    EXPECT_EQ(tcp_channel(channel_)->idle_checks, 5);
    // An out-of-band record is: the count starts again, check 1 sends nothing.
    raw_send(peer_, frame(0x40000002u, {1, 2}));
    ASSERT_TRUE(poll_until([] { return recorder().calls.size() == 1; }));
    EXPECT_EQ(tcp_channel(channel_)->idle_checks, 0);
    EXPECT_TRUE(check().empty());
    EXPECT_EQ(check(), kKeepAlive);
}

TEST_F(TcpKeepAlive, a_keep_alive_cut_short_goes_on_from_its_progress_and_ahead_of_the_next_frame) {
    test::HostCallScript& script = test::host_call_script();
    script.install();
    EXPECT_TRUE(check().empty());
    // Check 2: two bytes go out, then the buffer is full.
    script.write_cap = 2;
    script.write_errors = {0, EAGAIN};
    EXPECT_EQ(check(), (std::vector<uint8_t>{0xA0, 0xA0}));
    EXPECT_EQ(tcp_channel(channel_)->keep_alive_progress, 2);
    script.write_cap = 0;
    EXPECT_EQ(check(), (std::vector<uint8_t>{0xA0, 0xA0})) << "the rest, at the next check";
    EXPECT_EQ(tcp_channel(channel_)->keep_alive_progress, 0);

    // Cut short again, then a frame: the keep-alive's rest goes first, in its write.
    script.write_cap = 2;
    script.write_errors = {0, EAGAIN};
    EXPECT_EQ(check(), (std::vector<uint8_t>{0xA0, 0xA0}));
    script.write_cap = 0;
    script.calls.clear();
    uint8_t body[3] = {'a', 'b', 'c'};
    ASSERT_EQ(TCP_SendData(channel_, 0, body, 3, Recorder::complete, 0), 0);
    ASSERT_EQ(script.writes().size(), 1u);
    EXPECT_EQ(test::read_exact(peer_, 9),
              (std::vector<uint8_t>{0xA0, 0xA0, 0, 0, 0, 3, 'a', 'b', 'c'}));
}

TEST_F(TcpKeepAlive, a_pass_handed_a_tick_checks_by_it_and_the_next_pass_reads_the_clock_again) {
    // The clock says a check is due; the tick handed to the pass says it is not.
    test::set_manual_ticks(ticks_ + 30001);
    TCP_PassTicks(true, ticks_);
    TCP_PollService();
    EXPECT_EQ(tcp_channel(channel_)->idle_checks, 0) << "no clock read: checked by the handed tick";
    TCP_PollService();
    EXPECT_EQ(tcp_channel(channel_)->idle_checks, 1) << "the handed tick serves one pass only";
    // Taken back before a pass: the pass reads the clock.
    test::set_manual_ticks(ticks_ + 60002);
    TCP_PassTicks(true, ticks_);
    TCP_PassTicks(false, 0);
    TCP_PollService();
    EXPECT_EQ(tcp_channel(channel_)->idle_checks, 2);
}

}  // namespace
}  // namespace qx
