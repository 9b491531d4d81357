// The channel table: slot reuse, the highest descriptor, and the channel limit with
// its fork callback.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <algorithm>

#include "comms/sockets/socket_calls.h"
#include "comms/tcp/tcp_state.h"
#include "common/process/ticks_and_wait.h"
#include "tcp_fixture.h"

namespace qx {
namespace {

using test::recorder;

class TcpChannels : public test::TcpTest {
  protected:
    // Works out from the table what max_port should be, to compare with the value the transport
    // keeps. It starts at the listener, so with no channels the listener's descriptor is the
    // answer, and it scans only below max_channels, which must therefore be one past the highest
    // occupied slot.
    int highest_socket() {
        int highest = tcp_state.listen_fd;
        for (int32_t slot = 0; slot < tcp_state.max_channels; ++slot) {
            if (tcp_state.prot_recs[slot] != nullptr) {
                highest = std::max(highest, tcp_state.prot_recs[slot]->socket);
            }
        }
        return highest;
    }
};

TEST_F(TcpChannels, a_freed_slot_is_reused_first_and_max_port_falls_to_the_next_highest) {
    publish();
    uint32_t channels[3];
    for (uint32_t& channel : channels) ASSERT_GE(accepted_client(&channel), 0);
    EXPECT_EQ(tcp_state.max_channels, 3);
    int top = tcp_channel(channels[2])->socket;
    EXPECT_EQ(tcp_state.max_port, top);

    // Ending the middle channel empties slot 1 but leaves slot 2 occupied, so max_channels has to
    // stay at 3.
    ASSERT_EQ(TCP_TerminateChannel(channels[1]), 0);
    EXPECT_EQ(tcp_state.sock_index[1], -1);
    EXPECT_EQ(tcp_state.max_channels, 3);
    uint32_t reused = 0;
    ASSERT_GE(accepted_client(&reused), 0);
    EXPECT_EQ(tcp_channel(reused)->slot, 1) << "the freed slot comes first";
    EXPECT_NE(reused, channels[1]) << "a new handle for the slot";
    EXPECT_EQ(tcp_channel(channels[1]), nullptr);

    // Client and transport sockets share one process's descriptor numbers, so the reused channel's
    // socket may lie above or below the old top. The test ends whichever owns the larger number,
    // which forces max_port down.
    int highest = std::max(tcp_channel(reused)->socket, top);
    uint32_t owner = tcp_channel(reused)->socket == highest ? reused : channels[2];
    ASSERT_EQ(TCP_TerminateChannel(owner), 0);
    EXPECT_EQ(tcp_state.max_port, highest_socket()) << "the next highest socket";
    EXPECT_LT(tcp_state.max_port, highest);

    ASSERT_EQ(TCP_TerminateChannel(owner == reused ? channels[2] : reused), 0);
    EXPECT_EQ(tcp_state.max_channels, 1) << "one past the highest occupied slot";
    EXPECT_EQ(tcp_state.slots_in_use, 1);
    EXPECT_EQ(TCP_TerminateService(), 0);
    EXPECT_EQ(tcp_state.max_channels, 0);
}

// Fails as accept does when the process has no descriptor left. The connection is never taken, so
// it stays in the listener's queue.
int out_of_descriptors(int, struct sockaddr*, socklen_t*, int) {
    errno = EMFILE;
    return -1;
}

TEST_F(TcpChannels, a_listener_that_cannot_accept_for_want_of_descriptors_is_marked_misbehaving) {
    publish();
    ScopedSocketCalls no_descriptors({.accept = out_of_descriptors});
    // The kernel completes this connect from the listen queue, so it succeeds although accept
    // fails.
    int waiting = test::raw_connect(port_);
    ASSERT_GE(waiting, 0);
    raw_.push_back(waiting);
    int before = get_bad_read_set_cnt();
    ASSERT_TRUE(poll_until([&] { return get_bad_read_set_cnt() > before; }));
    EXPECT_TRUE(recorder().accepted.empty());
    EXPECT_EQ(TCP_TerminateService(), 0);
    EXPECT_EQ(get_bad_read_set_cnt(), before) << "unwatched with the listener";
}

// The fork callback takes no arguments, so its answer and its call count pass through these
// globals. Nothing is really forked: one process plays each outcome in turn.
int fork_answer = 0;
int fork_calls = 0;
int32_t test_fork() {
    ++fork_calls;
    return fork_answer;
}

TEST_F(TcpChannels, at_the_channel_limit_the_fork_callback_decides_who_keeps_what) {
    struct Case {
        int32_t answer;
        int listener_left;  // 1 when the listener stays here
        int32_t channels;   // channels here after the pass
    };
    // Answer -1 keeps the listener and both channels; 1 keeps both channels but gives up the
    // listener; 0 keeps the listener, drops both channels and takes the third connection, leaving
    // 1.
    const Case cases[] = {{-1, 1, 2}, {1, 0, 2}, {0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        fork_answer = c.answer;
        fork_calls = 0;
        recorder().accepted.clear();
        publish();
        // This must follow publish(), which calls TCP_Initialize itself with a null callback.
        ASSERT_EQ(TCP_Initialize(2, test_fork), 0);
        uint32_t channels[2];
        for (uint32_t& channel : channels) ASSERT_GE(accepted_client(&channel), 0);
        // accepted_client() would wait for an accept that two of the three cases never make.
        int third = test::raw_connect(port_);
        ASSERT_GE(third, 0);
        raw_.push_back(third);
        ASSERT_TRUE(poll_until([] { return fork_calls > 0; }));
        // The extra passes give an unwanted accept the time to show itself.
        for (int i = 0; i < 20; ++i) TCP_PollService();
        EXPECT_EQ(tcp_state.listen_fd >= 0 ? 1 : 0, c.listener_left);
        EXPECT_EQ(tcp_state.num_channels, c.channels);
        if (c.answer == 0) {
            // The channels went: the waiting connection is taken here.
            EXPECT_EQ(recorder().accepted.size(), 3u);
            EXPECT_EQ(tcp_channel(channels[0]), nullptr);
        } else {
            EXPECT_EQ(recorder().accepted.size(), 2u) << "nothing more accepted";
            EXPECT_NE(tcp_channel(channels[0]), nullptr);
        }
        EXPECT_EQ(TCP_TerminateService(), 0);
        // Emptying raw_ after closing keeps TearDown from closing the same numbers again.
        for (int socket : raw_) ::close(socket);
        raw_.clear();
    }
}

}  // namespace
}  // namespace qx
