// The GEN protocol: the poll (nesting, sleeping, queue read errors), lookups of
// published services, and the state of a forked child (GEN_Reset).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/gen/gen_protocol.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queue_layout.h"
#include "comms/queues/message_queues.h"
#include "comms/queues/queue_deadlines.h"
#include "comms/services/services.h"
#include "comms/space/space_layout.h"
#include "comms/wakeup/signal_pipe.h"
#include "tests/comms/gen_fixture.h"

namespace qx {
namespace {

using gen::gen_process;
using test::GenTest;
using test::Peer;

// Sends 300 bytes to the echo peer with user data 1 and receives them back with user data 2. A
// test uses it to show that a channel still works after something was done to the process or the
// queue.
class GenRoundTrip : public GenTest {
  protected:
    void round_trip(uint32_t channel, uint32_t seed) {
        std::vector<uint8_t> sent = pattern(300, seed);
        // The recorded calls pile up over a test, so the waits below look for one more than there
        // were before, not for a first one.
        size_t sends = test::calls_of(1).size();
        size_t receives = test::calls_of(2).size();
        ASSERT_EQ(GEN_SendData(channel, 1, sent.data(), 300, test::gen_completed, 0), 0);
        ASSERT_TRUE(test::gen_poll_until([&] { return test::calls_of(1).size() > sends; }));
        std::vector<uint8_t> back(300);
        ASSERT_EQ(GEN_ReceiveData(channel, 2, back.data(), 300, test::gen_completed, 0), 0);
        ASSERT_TRUE(test::gen_poll_until([&] { return test::calls_of(2).size() > receives; }));
        EXPECT_EQ(test::calls_of(2).back().status, 0);
        EXPECT_TRUE(back == sent);
    }
};

class GenPoll : public GenRoundTrip {
  protected:
    std::vector<std::pair<int16_t, std::string>> global_settings() const override {
        return {{602, "1"}};  // queues get deadlines: an unread one can be purged
    }
};

// Set by the completion below, a plain function that can capture nothing. It stays 0 until that
// has run, so the test can wait for any other value.
int32_t nested_poll = 0;

void poll_from_completion(uint32_t, CallerValue, int32_t, int32_t) {
    nested_poll = GEN_PollService(0);
}

// The completion runs inside a poll, so the poll it makes is the nested one and must return 1 at
// once. The second half measures an idle poll, which has to sleep for its timeout.
TEST_F(GenPoll, a_nested_poll_returns_1_and_an_idle_poll_sleeps_then_returns_0) {
    Peer& server = start_echo();
    uint32_t channel = connect();
    char byte = 'x';
    char back = 0;
    ASSERT_EQ(GEN_SendData(channel, 0, &byte, 1, nullptr, 0), 0);
    nested_poll = 0;
    ASSERT_EQ(GEN_ReceiveData(channel, 0, &back, 1, poll_from_completion, 0), 0);
    ASSERT_TRUE(test::gen_poll_until([] { return nested_poll != 0; }));
    EXPECT_EQ(nested_poll, 1);

    // Takes everything still waiting, so that the timed poll below finds nothing to do.
    while (GEN_PollService(0) != 0) {
    }
    // The wake-ups the echo gave are taken first: each lets one wait return at once.
    for (int i = 0; i < 3; ++i) go_to_sleep(1);
    int64_t started = test::monotonic_ms();
    EXPECT_EQ(GEN_PollService(0.2f), 0);
    // The poll was asked to wait 0.2 s, that is 200 ms. The bound of 150 allows for a sleep that
    // ends a little early.
    EXPECT_GE(test::monotonic_ms() - started, 150);
    GEN_TerminateChannel(channel);
    EXPECT_EQ(stop(server), 1);
}

// Two read errors with opposite results. A purge loses messages but leaves the queue usable, so
// the channels live on, while a queue that cannot be read at all fails each of them.
TEST_F(GenPoll, a_purged_queue_is_logged_and_keeps_the_channels_another_read_error_fails_them) {
    capture_log(1);
    Peer& server = start_echo();
    uint32_t channel = connect();
    // A message with a block waits in this process's queue until it is overdue.
    int32_t block = shm_malloc(100);
    ASSERT_EQ(send_msg(gen_process.my_msg_q, 0, gen::kKindWakeUp, block, 100), 0);
    check_queues();  // stamps the unread queue
    // The upper 16 bits of a queue id give its slot, from which the slot's place in the shared
    // space is worked out.
    uint8_t* slot = base() + space::kQueueArea +
                    queue::slot_offset(static_cast<int32_t>(
                        static_cast<uint32_t>(gen_process.my_msg_q) >> 16));
    // The stamp is moved ten steps of queue_clock into the past, so the queue is overdue at once
    // and the test need not wait.
    store_le16(slot + queue::kSlotStamp, static_cast<uint16_t>(queue_clock(::time(nullptr)) - 10));
    ASSERT_EQ(check_queues(), 1) << "purged";
    // A purge is told at the next receive that finds a message.
    ASSERT_EQ(send_msg(gen_process.my_msg_q, 0, gen::kKindWakeUp, 255, 0), 0);
    GEN_PollService(0);
    EXPECT_NE(captured_log().find("Error while reading from shared memory: The message Q of the "
                                  "process was purged. Process not responding fast enough."),
              std::string::npos)
        << captured_log();
    EXPECT_NE(gen::find_channel(channel), nullptr);
    EXPECT_NE(gen::find_channel(channel)->state, gen::kFailed);
    // Proves that the channel is usable after the purge, beyond not being marked as failed.
    round_trip(channel, 5);

    char buffer[8];
    // User data 3 keeps this receive apart from the 1 and 2 of round_trip.
    ASSERT_EQ(GEN_ReceiveData(channel, 3, buffer, 8, test::gen_completed, 0), 0);
    const int32_t queue = gen_process.my_msg_q;
    gen_process.my_msg_q = queue + 1;  // a stale id: rcv_msg refuses it
    GEN_PollService(0);
    // The second poll meets the same error again, and the receive must not be reported twice.
    GEN_PollService(0);
    // The real id goes back before the channel is ended, because ending it needs the process's
    // queue.
    gen_process.my_msg_q = queue;
    ASSERT_EQ(test::calls_of(3).size(), 1u) << "every channel failed once";
    EXPECT_EQ(test::calls_of(3)[0].status, kConnectionLost);
    GEN_TerminateChannel(channel);
    EXPECT_EQ(stop(server), 1);
}

struct Found {
    std::string name;
    std::string brand;
};
// Global, like ends, because the lookup reports through a plain function. Both are cleared before
// a lookup whose results are counted.
std::vector<Found> found;
int ends = 0;

void lookup_report(CallerValue user, const char* name, const char* brand, const char* zone) {
    EXPECT_EQ(user, 42);
    EXPECT_EQ(zone, nullptr);
    // Name and brand both null mark the end of the lookup; any other call is one service found.
    if (name == nullptr && brand == nullptr) {
        ++ends;
        return;
    }
    found.push_back({name, brand});
}

// Three services are entered straight into the service table, two for the ipc index and one for
// adm. The lookup looks at one slot per poll, so run has to keep polling until the end is
// reported.
class GenServiceLookup : public GenTest {
  protected:
    void SetUp() override {
        GenTest::SetUp();
        found.clear();
        ends = 0;
        // The brand is stored with a prefix that the lookup takes off again: this one is reported
        // as Quarlinde, while a brand without the prefix, such as Other, comes back as it is.
        add("alpha", "NBP002Quarlinde", kGenIndexIpc);
        add("beta", "Other", kGenIndexIpc);
        add("gamma", "NBP002Quarlinde", kGenIndexAdm);
    }
    void TearDown() override {
        for (int32_t id : ids_) remove_service(id);
        GenTest::TearDown();
    }
    void add(const char* name, const char* brand, int32_t type) {
        ServiceError error{};
        int32_t id = add_service(0, name, brand, type, &error);
        ASSERT_NE(id, 0);
        ASSERT_EQ(set_service_info(id, nullptr, nullptr, kNoServiceType, 0, 1), 1);
        // Remembered so that TearDown can remove the service from the table before the shared
        // environment is taken down.
        ids_.push_back(id);
    }
    // Polls until the lookup has ended; the polls it took.
    int run() {
        int polls = 0;
        // The bound keeps a lookup that does not end from hanging the test. ends is then still 0
        // and the caller's check fails.
        while (ends == 0 && polls < 10000) {
            GEN_PollService(0);
            ++polls;
        }
        return polls;
    }
    std::vector<int32_t> ids_;
};

TEST_F(GenServiceLookup, reports_every_live_service_of_the_index_that_passes_the_filters) {
    // One letter over the limit. The lookup is still accepted with 0, but matches nothing and
    // reports only its end.
    static const std::string too_long(44, 'a');  // the name filter holds 43
    struct {
        const char* name;
        const char* brand;
        const char* options;
        std::vector<std::string> expected;  // "name/brand"
    } cases[] = {
        {nullptr, nullptr, nullptr, {"alpha/Quarlinde", "beta/Other"}},
        {"ALPHA", nullptr, nullptr, {"alpha/Quarlinde"}},
        {nullptr, "quarlinde", nullptr, {"alpha/Quarlinde"}},
        {nullptr, nullptr, "\\bOTHER", {"beta/Other"}},
        {too_long.c_str(), nullptr, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : c.brand != nullptr ? c.brand : "none");
        found.clear();
        ends = 0;
        // A duration of 0 sets no time limit here, so the lookup runs through all slots. In the
        // generic layer's GenLookup a 0 cancels instead.
        ASSERT_EQ(GEN_Lookup(kGenIndexIpc, 42, c.name, c.brand, c.options, 0, lookup_report), 0);
        int polls = run();
        EXPECT_EQ(ends, 1);
        std::vector<std::string> names;
        for (const Found& f : found) names.push_back(f.name + "/" + f.brand);
        // gamma is missing from each expected list because it belongs to the adm index. Name and
        // brand filters match without regard to case, and the brand can also come through the
        // options.
        EXPECT_EQ(names, c.expected);
        EXPECT_GT(polls, 3) << "one slot per poll";
    }
    EXPECT_EQ(gen_process.init_env_cnt, 0) << "each step gives its reference back";
}

TEST_F(GenServiceLookup, a_duration_ends_the_lookup_and_a_new_one_ends_the_running_one_first) {
    test::use_stepping_ticks(5000, 0);
    ASSERT_EQ(GEN_Lookup(kGenIndexIpc, 42, nullptr, nullptr, nullptr, 100, lookup_report), 0);
    GEN_PollService(0);
    EXPECT_EQ(ends, 0);
    // 6001 is one tick past the end at 6000, so the next poll ends the lookup although slots
    // remain.
    test::set_ticks(5000 + 1001);  // 100 hundredths of a second are 1000 ticks
    GEN_PollService(0);
    EXPECT_EQ(ends, 1);

    ASSERT_EQ(GEN_Lookup(kGenIndexIpc, 42, nullptr, nullptr, nullptr, 0, lookup_report), 0);
    GEN_PollService(0);
    // Only one lookup runs at a time. The ipc one gets its end report inside this call, which
    // takes ends from 1 to 2 before any poll.
    ASSERT_EQ(GEN_Lookup(kGenIndexAdm, 42, nullptr, nullptr, nullptr, 0, lookup_report), 0);
    EXPECT_EQ(ends, 2) << "the running lookup ended with its report first";
    // run polls only while ends is 0, so without clearing it the adm lookup would not be driven at
    // all.
    found.clear();
    ends = 0;
    run();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "gamma");
}

// Has the round trip of GenPoll but not its setting 602.
class GenReset : public GenRoundTrip {};

// GEN_Reset is meant for a forked child. In the process that made the channels it must leave them
// alone, and with an engine number set it refuses to run.
TEST_F(GenReset, without_a_fork_nothing_happens_and_an_engine_is_refused) {
    Peer& server = start_echo();
    uint32_t channel = connect();
    EXPECT_EQ(GEN_Reset(kGenIndexIpc), 0);
    EXPECT_NE(gen::find_channel(channel), nullptr);
    gen_process.my_engine_no = 3;
    EXPECT_EQ(GEN_Reset(kGenIndexIpc), kInternalError);
    // Put back before the channel is ended, so the rest of the test runs as an ordinary client
    // again.
    gen_process.my_engine_no = 0;
    GEN_TerminateChannel(channel);
    EXPECT_EQ(stop(server), 0);
}

// The fork copies the parent's records, queue id and counts, none of which belong to the child.
// GEN_Reset must forget them without freeing the shared blocks or the queue behind them, which the
// parent still uses.
TEST_F(GenReset, a_clients_child_drops_what_it_inherited_and_the_parent_goes_on) {
    Peer& server = start_echo();
    uint32_t channel = connect();
    // A message waits in the parent's channel, in a block.
    std::vector<uint8_t> sent = pattern(500, 4);
    ASSERT_EQ(GEN_SendData(channel, 1, sent.data(), 500, test::gen_completed, 0), 0);
    ASSERT_TRUE(test::gen_poll_until(
        [&] { return gen::find_channel(channel)->state == gen::kWaiting; }));
    // Noted now, because the block is looked up in the pool after the child has gone.
    const int16_t waiting = gen::find_channel(channel)->waiting_block;
    const int32_t queue = gen_process.my_msg_q;

    // The child reports by its return value, as a failed expectation would be recorded only in its
    // own copy of the test. Each number names the check that went wrong.
    Peer& child = start_peer([](const Peer&) {
        if (GEN_Reset(kGenIndexIpc) != 0) return 1;
        if (gen_process.records != nullptr || gen_process.my_msg_q != -1) return 2;
        if (gen_process.init_env_cnt != 0 || gen_process.access_cnt != 0) return 3;
        return 0;
    });
    EXPECT_EQ(result_of(child), 0);
    // Waits until ping_process no longer finds the child, so whatever its end does to the pool and
    // the queue is done before they are checked.
    ASSERT_TRUE(test::wait_until([&] { return ping_process(child.pid) == 0; }));
    EXPECT_EQ(holder_of(waiting), ::getpid()) << "the waiting block was not freed";
    EXPECT_EQ(get_q_pid(queue), ::getpid());
    std::vector<uint8_t> back(500);
    // No poll is needed: the data already waits in the block, so back is filled when the call
    // returns.
    ASSERT_EQ(GEN_ReceiveData(channel, 2, back.data(), 500, test::gen_completed, 0), 0);
    EXPECT_TRUE(back == sent);
    round_trip(channel, 8);
    GEN_TerminateChannel(channel);
    // Two messages went through the echo, the one of 500 bytes and the one of the round trip.
    EXPECT_EQ(stop(server), 2);
}

// Unlike a client's child, a child that inherits a published service keeps the queue and becomes
// its owner. The client is forked before the publish and connects only after the takeover, so its
// request must reach the child.
TEST_F(GenReset, a_publishers_child_takes_the_service_over) {
    Peer& client = start_peer([](const Peer& self) {
        self.peer_hear();
        uint32_t channel = 0;
        if (GEN_AccessService(kGenIndexIpc, &channel, "srv", "") != 0) return 1;
        self.peer_tell(1);
        self.peer_hear();
        GEN_TerminateChannel(channel);
        return 0;
    });
    ASSERT_EQ(GEN_PublishService(kGenIndexIpc, 0, "srv", "Quarlinde", test::gen_accepted), 0);
    const int32_t queue = gen_process.my_msg_q;
    ServiceError error{};
    const int32_t id = get_service_id(0, "srv", "NBP002Quarlinde", kGenIndexIpc, &error);

    // The queue id is captured to show that the child keeps the same queue and that only the pid
    // recorded for it changes.
    Peer& child = start_peer([queue](const Peer& self) {
        if (GEN_Reset(kGenIndexIpc) != 0) return 1;
        if (gen_process.my_pid != ::getpid() || gen_process.my_msg_q != queue) return 2;
        if (get_q_pid(queue) != ::getpid()) return 3;
        self.peer_tell(1);
        if (!test::gen_poll_until([] { return !test::gen_record().accepted.empty(); })) return 4;
        self.peer_tell(2);
        self.peer_hear();
        GEN_TerminateService(kGenIndexIpc);
        return 0;
    });
    ASSERT_EQ(child.hear(), 1);
    EXPECT_EQ(get_service_pid(id, &error), child.pid);
    char path[1100];
    ASSERT_TRUE(pipe_path(child.pid, path, sizeof path));
    struct stat st;
    EXPECT_EQ(::stat(path, &st), 0) << "the child has a wake-up pipe of its own";
    EXPECT_EQ(::stat(own_fifo().c_str(), &st), 0) << "the parent's stays";

    // The client connects only now. The parent does not poll any more, so an answer can only come
    // from the child.
    client.tell(0);
    EXPECT_EQ(client.hear(), 1);
    EXPECT_EQ(child.hear(), 2) << "the child accepted the next connect";
    // The client ends its channel before the child is told to withdraw the service.
    client.tell(0);
    EXPECT_EQ(result_of(client), 0);
    child.tell(0);
    EXPECT_EQ(result_of(child), 0);
    // The service and its queue were the child's: the parent only lets go of its own.
    gen_process.publish_rec[kGenIndexIpc] = gen::PublishRecord{};
    gen_process.server = 0;
    gen_process.my_msg_q = -1;
    gen::de_init_environment();
}

}  // namespace
}  // namespace qx
