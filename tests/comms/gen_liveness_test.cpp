// The GEN protocol: ending channels, dead peers and the liveness check (manual ticks,
// a check every 30000, or the shorter interval a test build is given).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <string>

#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/gen/gen_protocol.h"
#include "comms/gen/ipc_channels.h"
#include "comms/queues/message_queues.h"
#include "tests/comms/gen_fixture.h"

namespace qx {
namespace {

using gen::gen_process;
using test::GenTest;
using test::Peer;

// The hand-moved ticks begin here. next_check works from gen_process.check_time, so no test
// depends on this figure.
constexpr uint32_t kStart = 1000000;

// A client forked before the test publishes: connects on the first word, ends its
// channel on word 3, and ends itself on -1 (ending the channel if it still has it).
int client_body(const Peer& self) {
    // The fork happens before the test publishes, so this wait holds the client back until there
    // is a service to connect to.
    self.peer_hear();
    uint32_t channel = 0;
    if (GEN_AccessService(kGenIndexIpc, &channel, "srv", "") != 0) return 1;
    self.peer_tell(1);
    bool open = true;
    // Words other than 3 and -1 are ignored. A second 3 is ignored too, because open is already
    // false and the channel must be ended only once.
    for (int32_t word; (word = self.peer_hear()) != -1;) {
        if (word == 3 && open) {
            GEN_TerminateChannel(channel);
            open = false;
            self.peer_tell(3);
        }
    }
    if (open) GEN_TerminateChannel(channel);
    return 0;
}

// The helpers build on one another: connected_client forks the peer, publishes and polls until the
// connect is accepted, and receiving_client adds the captured log, the hand-moved ticks and a
// posted receive. From there next_check advances the protocol by one liveness check at a time, so
// a test can count checks without waiting in real time.
class GenLiveness : public GenTest {
  protected:
    // A client connected to the test's service "srv": its peer and the accepted channel.
    Peer& connected_client(uint32_t* channel) {
        // Forked before the publish, so the client does not inherit a published service.
        Peer& client = start_peer(client_body);
        EXPECT_EQ(GEN_PublishService(kGenIndexIpc, 0, "srv", "Quarlinde", test::gen_accepted), 0);
        client.tell(0);
        // The connect request is taken up in this process's poll, so the polling comes before the
        // wait for the client's 1, which it sends only once GEN_AccessService has returned 0.
        EXPECT_TRUE(test::gen_poll_until([] { return !test::gen_record().accepted.empty(); }));
        EXPECT_EQ(client.hear(), 1);
        *channel = test::gen_record().accepted.empty() ? 0 : test::gen_record().accepted[0];
        return client;
    }
    // A connected client, a receive posted on its channel, the ticks moved by hand.
    Peer& receiving_client(uint32_t* channel) {
        capture_log(4);
        test::use_stepping_ticks(kStart, 0);
        Peer& client = connected_client(channel);
        // The user data 2 is what calls_of(2) later selects, so the tests see the completions of
        // this receive only.
        EXPECT_EQ(GEN_ReceiveData(*channel, 2, buffer_, 16, test::gen_completed, 0), 0);
        return client;
    }
    // One liveness check: the ticks move past the next check time and one poll runs.
    void next_check() {
        // One tick beyond the check time is needed: a poll at exactly check_time does not run the
        // check, as the shortened interval test shows.
        test::set_ticks(gen_process.check_time + 1);
        GEN_PollService(0);
    }
    // A member, not a local of receiving_client, because the posted receive outlives that call.
    char buffer_[16] = {};
};

// The client ends its channel on word 3, and this side learns it from a message rather than from a
// liveness check. The receive must fail once, while the channel record stays, marked kPeerGone,
// until this side ends the channel as well.
TEST_F(GenLiveness, the_peers_end_message_fails_the_pending_receive_once_and_ending_deletes_it) {
    capture_log(4);
    uint32_t channel = 0;
    Peer& client = connected_client(&channel);
    ASSERT_EQ(GEN_ReceiveData(channel, 2, buffer_, 16, test::gen_completed, 0), 0);
    client.tell(3);
    EXPECT_EQ(client.hear(), 3);
    ASSERT_TRUE(test::gen_poll_until([] { return !test::calls_of(2).empty(); }));
    // Five more polls give a second completion the chance to show up before the calls are counted.
    for (int i = 0; i < 5; ++i) GEN_PollService(0.01f);
    ASSERT_EQ(test::calls_of(2).size(), 1u);
    EXPECT_EQ(test::calls_of(2)[0].status, kConnectionLost);
    EXPECT_NE(captured_log().find("Connection termination message recieved"), std::string::npos);
    EXPECT_EQ(gen::find_channel(channel)->termination, gen::kPeerGone);

    EXPECT_EQ(GEN_TerminateChannel(channel), 0);
    EXPECT_EQ(gen::find_channel(channel), nullptr) << "the peer is gone: deleted at once";
    // With the record deleted the number names no channel, so sending on it and ending it again
    // are both refused with kBadProtocolId.
    EXPECT_EQ(GEN_SendData(channel, 0, buffer_, 1, nullptr, 0), kBadProtocolId);
    EXPECT_EQ(GEN_TerminateChannel(channel), kBadProtocolId);
    client.tell(-1);
    EXPECT_EQ(result_of(client), 0);
    GEN_TerminateService(kGenIndexIpc);
}

// A killed client sends no end message, so only the liveness check can find it. The first check
// counts the channel as idle, the second one looks at the process and fails the receive.
TEST_F(GenLiveness, a_killed_peer_is_found_dead_at_the_second_check) {
    uint32_t channel = 0;
    Peer& client = receiving_client(&channel);
    // The helper returns a reference and so can only use EXPECT. The test has to stop here itself
    // if the connection was not made.
    if (HasFailure()) return;
    kill_peer(client);
    next_check();
    EXPECT_TRUE(test::calls_of(2).empty()) << "the first check only counts the idle channel";
    next_check();
    ASSERT_EQ(test::calls_of(2).size(), 1u);
    EXPECT_EQ(test::calls_of(2)[0].status, kConnectionLost);
    EXPECT_NE(captured_log().find("Dead process detected pid: " + std::to_string(client.pid)),
              std::string::npos);
    next_check();
    EXPECT_EQ(test::calls_of(2).size(), 1u) << "reported once";
    EXPECT_EQ(GEN_TerminateChannel(channel), 0);
    // The only channel was this one, so the list of records is empty although the service is still
    // published.
    EXPECT_EQ(gen_process.records, nullptr);
    GEN_TerminateService(kGenIndexIpc);
}

// A test build takes a shorter interval from the environment, never a longer one; a
// killed peer is still found at the second check, no sooner.
TEST_F(GenLiveness, a_shortened_interval_spaces_the_checks_and_keeps_the_second_check_rule) {
    uint32_t channel = 0;
    Peer& client = receiving_client(&channel);
    if (HasFailure()) return;
    // The destructor also runs when an ASSERT leaves the test early, so the variable does not
    // reach the tests that follow.
    struct UnsetAtEnd {
        ~UnsetAtEnd() { ::unsetenv(gen::kCheckIntervalVariable); }
    } unset_at_end;
    ::setenv(gen::kCheckIntervalVariable, "1000", 1);
    kill_peer(client);
    // The check time in force was set before the variable was. This check still comes at the old
    // time, and only the next one is 1000 ticks away.
    next_check();
    const uint32_t first = test::current_ticks();
    EXPECT_EQ(gen_process.check_time - first, 1000u);
    // The ticks stand at the check time exactly, which is not yet past it. If this poll ran a
    // check, it would be the second one and would report the dead peer.
    test::set_ticks(gen_process.check_time);
    GEN_PollService(0);
    EXPECT_TRUE(test::calls_of(2).empty()) << "not before the check time, and the first check only counts";
    next_check();
    ASSERT_EQ(test::calls_of(2).size(), 1u);
    EXPECT_EQ(test::calls_of(2)[0].status, kConnectionLost);
    // The second check time is first + 1000 and next_check goes one tick beyond it, hence 1001.
    EXPECT_EQ(test::current_ticks() - first, 1001u) << "one short interval later";
    EXPECT_NE(captured_log().find("Dead process detected pid: " + std::to_string(client.pid)),
              std::string::npos);
    // The interval each figure gives.
    struct Case {
        const char* given;
        uint32_t interval;
    } const cases[] = {{nullptr, 30000}, {"1000", 1000}, {"90000", 30000}, {"1000x", 30000}, {"", 30000}};
    // The interval is taken anew whenever a check sets the next time, so each round changes the
    // variable and then runs one check. 90000 is above the normal interval and 1000x is not a
    // plain number, so both leave 30000 in force.
    for (const Case& c : cases) {
        if (c.given != nullptr) {
            ::setenv(gen::kCheckIntervalVariable, c.given, 1);
        } else {
            ::unsetenv(gen::kCheckIntervalVariable);
        }
        next_check();
        EXPECT_EQ(gen_process.check_time - test::current_ticks(), c.interval) << (c.given ? c.given : "unset");
    }
    EXPECT_EQ(test::calls_of(2).size(), 1u) << "reported once";
    EXPECT_EQ(GEN_TerminateChannel(channel), 0);
    GEN_TerminateService(kGenIndexIpc);
}

// The peer is alive but sits in peer_hear and does not poll, so it cannot answer the end message.
// The record is kept through the first check and freed at the second.
TEST_F(GenLiveness, a_channel_ended_here_whose_peer_never_answers_goes_at_the_second_check) {
    capture_log(2);
    test::use_stepping_ticks(kStart, 0);
    uint32_t channel = 0;
    Peer& client = connected_client(&channel);  // it reads nothing until told
    ASSERT_EQ(GEN_TerminateChannel(channel), 0);
    ASSERT_NE(gen::find_channel(channel), nullptr) << "kept until the peer answers";
    next_check();
    EXPECT_NE(gen::find_channel(channel), nullptr);
    next_check();
    EXPECT_EQ(gen::find_channel(channel), nullptr);
    EXPECT_NE(captured_log().find("Partial disconnect detected pid: " + std::to_string(client.pid) +
                                  ", freeing resouces now."),
              std::string::npos);
    // The client still holds its own side of the channel. On -1 it ends that and must return 0
    // even though this side is long gone.
    client.tell(-1);
    EXPECT_EQ(result_of(client), 0);
    GEN_TerminateService(kGenIndexIpc);
}

TEST_F(GenLiveness, the_last_channel_of_a_process_that_publishes_nothing_gives_the_environment_up) {
    Peer& server = start_echo();
    uint32_t channel = connect();
    const int32_t queue = gen_process.my_msg_q;
    struct stat st;
    // The pipe and the queue must exist at this point, otherwise finding them gone later would
    // prove nothing.
    ASSERT_EQ(::stat(own_fifo().c_str(), &st), 0);
    ASSERT_NE(get_q_pid(queue), 0);
    // No service is published here, so this channel held the last use of the environment, and
    // ending it also gives up the queue, the records and the pipe.
    EXPECT_EQ(GEN_TerminateChannel(channel), 0);
    EXPECT_EQ(gen_process.init_env_cnt, 0);
    EXPECT_EQ(gen_process.my_msg_q, -1);
    EXPECT_EQ(gen_process.records, nullptr) << "given up with the environment";
    EXPECT_NE(::stat(own_fifo().c_str(), &st), 0) << "the wake-up pipe is removed";
    EXPECT_EQ(stop(server), 0);
}

}  // namespace
}  // namespace qx
