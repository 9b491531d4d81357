// The GEN protocol: opening channels (connect requests, replies, refusals, engines, the
// waits of a connect) and accepting them.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/engines/engines.h"
#include "comms/gen/connect_request_layout.h"
#include "comms/gen/gen_protocol.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queues.h"
#include "comms/services/services.h"
#include "comms/space/space_settings.h"
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"
#include "tests/comms/gen_fixture.h"

namespace qx {
namespace {

using gen::gen_process;
using test::GenTest;
using test::Peer;

// Opens channels from the test process to peer processes and checks what both ends see. A peer
// sets itself up, reports with peer_tell and then serves or waits for a word, so the test must
// hear it before connecting. Most peers publish through the GEN calls; one answers requests by
// hand from its own queue, and another takes the shared blocks away. After refusals and timeouts
// the counters and the channel list in gen_process show whether the attempt left something open.
class GenConnect : public GenTest {};

// The form in which calls made straight to the services layer name the brand; GEN_PublishService
// is given plain "Quarlinde" for the same services.
constexpr const char* kBrand = "NBP002Quarlinde";

// A server that is no GEN process: its own queue, a ServiceRecord of type 4 named
// "raw", and rcv_msg. It checks the connect request it gets and replies with 4242.
int raw_server(const Peer& self) {
    // Each failure has its own number, which reaches the test as the result of the peer. Where
    // several request checks fail, the last one shows.
    if (attach_shmemman() != 0 || publish_process() != 0) return 10;
    int32_t queue = -1;
    if (allocate_msg_q(&queue) != 0) return 11;
    ServiceError error{};
    int32_t id = add_service(0, "raw", kBrand, kGenIndexIpc, &error);
    // Ties the record to the queue, which is how a connect finds where to send its request.
    if (id == 0 || !set_service_info(id, nullptr, nullptr, kNoServiceType, 0, queue)) return 12;
    // Told only after the record is complete, because the test connects as soon as it hears this.
    self.peer_tell(1);
    int32_t value = 0, kind = 0, block = 0, size = 0;
    int result = 0;
    // Turn 0 expects the connect request and turn 1 the end message; a failed check ends the loop
    // early, so no second message is awaited.
    for (int turn = 0; turn < 2 && result == 0; ++turn) {
        while (rcv_msg(queue, &value, &kind, &block, &size) != kMessageTaken) go_to_sleep(50);
        if (turn == 1) {
            // The end message must carry the reference given in the reply, which proves that the
            // client addresses the server's channel by it.
            result = kind == gen::kKindEnd && value == 4242 ? 0 : 20;
            break;
        }
        const uint8_t* request = block2pointer(block);
        // Kind, size and block are checked before any field is read; a message failing here gets
        // no reply.
        if (kind != gen::kKindConnect || size != gen::kRequestSize || request == nullptr) {
            result = 13;
            break;
        }
        auto requester = static_cast<int32_t>(load_le32(request + gen::kRequestQueue));
        std::string name(reinterpret_cast<const char*>(request + gen::kRequestName));
        std::string options(reinterpret_cast<const char*>(request + gen::kRequestOptions));
        // The requester's queue must belong to the test process, which is this peer's parent.
        if (get_q_pid(requester) != ::getppid()) result = 14;
        if (request[gen::kRequestIndex] != kGenIndexIpc) result = 15;
        if (name != "raw") result = 16;
        // The options are 18 characters followed by 190 times y, 208 in all. The request holds the
        // first 160, so 142 of the y arrive.
        std::string sent = "\\nraw\\bQuarlinde\\x" + std::string(190, 'y');
        if (options != sent.substr(0, 160)) result = 17;
        // The receiver gives the request's block back. Name and options were copied into strings
        // before this, so they remain usable.
        shm_free(static_cast<int16_t>(block), size);
        // Block 255 with size 0 means that no block comes with the reply; shm_malloc returns the
        // same number when it has none to give.
        send_msg(requester, 4242, gen::kKindReply, 255, 0);
        int connection = 0;
        // The message is already queued when the wakeup goes out, so a requester that was asleep
        // finds it on waking.
        if (connect_process(get_q_pid(requester), &connection) == 1) {
            wakeup_connection(connection);
            disconnect_process(connection);
        }
    }
    // The record goes before the queue, so that no connect can still look up a queue that has been
    // freed.
    remove_service(id);
    free_msg_q(queue);
    unpublish_process();
    detach_shmemman();
    return result;
}

TEST_F(GenConnect, the_request_carries_queue_index_name_and_cut_options_and_the_reply_its_reference) {
    Peer& server = start_peer(raw_server);
    ASSERT_EQ(server.hear(), 1);
    uint32_t channel = 0;
    std::string options = "\\nraw\\bQuarlinde\\x" + std::string(190, 'y');
    // The server sees the name "raw", which comes from the \n option; the name argument plays no
    // part when the options carry one.
    ASSERT_EQ(GEN_AccessService(kGenIndexIpc, &channel, "ignored", options.c_str()), 0);
    gen::IpcChannel* record = gen::find_channel(channel);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->peer_ref, 4242u) << "the reply's value names the server's channel";
    EXPECT_EQ(gen_process.access_cnt, 1);
    // Sends the end message that the server's second turn waits for; without it result_of would
    // not return.
    EXPECT_EQ(GEN_TerminateChannel(channel), 0);
    EXPECT_EQ(result_of(server), 0) << "its checks of the request, then the end message";
    EXPECT_EQ(gen_process.init_env_cnt, 0) << "the last opened channel gave the environment up";
    gen::drop_channel(channel, false);
}

TEST_F(GenConnect, the_accept_callback_gets_the_new_channel_and_the_user_data) {
    Peer& server = start_peer([](const Peer& self) {
        if (GEN_PublishService(kGenIndexIpc, 77, "srv", "Quarlinde", test::gen_accepted) != 0) {
            return 1;
        }
        self.peer_tell(1);
        // The callback runs inside the server's own polling, so the server has to keep polling
        // until the acceptance is recorded.
        if (!test::gen_poll_until([] { return !test::gen_record().accepted.empty(); })) return 2;
        // The channel goes first and the user data second; the test hears them in this order.
        self.peer_tell(static_cast<int32_t>(test::gen_record().accepted[0]));
        self.peer_tell(static_cast<int32_t>(test::gen_record().accept_users[0]));
        // Keeps the service and its channel alive until the test has compared both ends.
        self.peer_hear();
        GEN_TerminateService(kGenIndexIpc);
        return 0;
    });
    ASSERT_EQ(server.hear(), 1);
    uint32_t channel = connect();
    auto accepted = static_cast<uint32_t>(server.hear());
    EXPECT_EQ(server.hear(), 77);
    ASSERT_NE(gen::find_channel(channel), nullptr);
    EXPECT_EQ(gen::find_channel(channel)->peer_ref, accepted);
    server.tell(0);
    EXPECT_EQ(result_of(server), 0);
    GEN_TerminateChannel(channel);
}

TEST_F(GenConnect, an_unknown_service_or_no_space_is_not_published) {
    uint32_t channel = 0;
    EXPECT_EQ(GEN_AccessService(kGenIndexIpc, &channel, "nobody", ""), kNotPublishedOnProtocol);
    EXPECT_EQ(gen_process.init_env_cnt, 0) << "given up again";
    // Runs in a child because the memory key is process-wide state that the later tests must not
    // inherit.
    EXPECT_EQ(in_child([] {
                  set_memory_key("NO_SUCH_SPACE");
                  uint32_t none = 0;
                  return GEN_AccessService(kGenIndexIpc, &none, "srv", "") ==
                                 kNotPublishedOnProtocol
                             ? 0
                             : 1;
              }),
              0);
}

TEST_F(GenConnect, an_index_the_server_does_not_publish_is_refused) {
    // Capturing has to begin before the attempt, since the refusal is reported by this process,
    // the connecting one.
    capture_log(2);
    Peer& server = start_peer([](const Peer& self) {
        if (GEN_PublishService(kGenIndexIpc, 0, "srv", "Quarlinde", test::gen_accepted) != 0) {
            return 1;
        }
        // A record of type 5 that leads to this process, which publishes no index 5.
        ServiceError error{};
        int32_t other = add_service(0, "srv", kBrand, 5, &error);
        // The hand-made record leads to the same queue as the published service, so the request
        // does arrive and is turned down by the server itself instead of failing at the lookup.
        set_service_info(other, nullptr, nullptr, kNoServiceType, 0, gen_process.my_msg_q);
        self.peer_tell(1);
        // Lets a word from the test end the wait inside GEN_PollService; the loop stops at -1.
        set_wakeup(self.to_peer[0], 1, 0);
        while (test::peer_word(self) != -1) GEN_PollService(0.05f);
        // Added by hand, so it is also removed by hand.
        remove_service(other);
        GEN_TerminateService(kGenIndexIpc);
        return 0;
    });
    ASSERT_EQ(server.hear(), 1);
    uint32_t channel = 0;
    EXPECT_EQ(GEN_AccessService(5, &channel, "srv", ""), kAcceptFailed);
    EXPECT_NE(captured_log().find("Connection attempt refused by server."), std::string::npos);
    // A refused attempt must leave neither a channel record nor a count of opened channels.
    EXPECT_EQ(gen_process.records, nullptr);
    EXPECT_EQ(gen_process.access_cnt, 0);
    EXPECT_EQ(stop(server), 0);
}

// An engine of the service "eng": adds itself, publishes, tells its number. A silent
// one then never reads its queue (a stopped process would be woken by SIGCONT).
int engine_body(const Peer& self, int32_t activity, bool silent) {
    ServiceError error{};
    // Looks up a service that must already exist, which is why the test starts the echo peer
    // first.
    int32_t service = get_service_id(0, "eng", kBrand, kGenIndexIpc, &error);
    int32_t number = 0;
    if (service == 0 || add_engine(service, ::getpid(), 0, &number) != 0) return 1;
    set_my_engine_no(number);
    // Sets a signal on purpose, so that the check after publishing can see it cleared.
    set_engine_signal(number, 4, 1);
    if (GEN_PublishService(kGenIndexIpc, 0, "eng", "Quarlinde", test::gen_accepted) != 0) return 2;
    if (get_engine_signal(number) != 0) return 3;  // publishing clears the bit of value 4
    // In the test below the engine with activity 0 is tried before the one with 5, which makes the
    // silent engine the first choice.
    set_my_engine_activity(activity);
    self.peer_tell(number);
    // Blocks on the test's word instead of polling: the process stays alive and registered, and
    // requests to it go unanswered.
    if (silent) {
        self.peer_hear();
        return 0;
    }
    set_wakeup(self.to_peer[0], 1, 0);
    for (;;) {
        // Word 2 withdraws the service while the process keeps polling, and -1 ends it. Other
        // values change nothing.
        int32_t word = test::peer_word(self);
        if (word == -1) break;
        if (word == 2) GEN_TerminateService(kGenIndexIpc);  // withdraws: signal 2
        GEN_PollService(0.05f);
    }
    return 0;
}

TEST_F(GenConnect, a_silent_engine_gets_signal_14_and_the_next_engine_is_tried) {
    Peer& service = start_echo(kGenIndexIpc, "eng");
    Peer& silent = start_peer([](const Peer& self) { return engine_body(self, 0, true); });
    // Hearing each number before going on makes sure that both engines are published when the
    // connect chooses between them.
    int32_t silent_number = silent.hear();
    Peer& good = start_peer([](const Peer& self) { return engine_body(self, 5, false); });
    int32_t good_number = good.hear();
    ASSERT_GT(silent_number, 0);
    ASSERT_GT(good_number, 0);

    capture_log(2);
    // Stepped ticks let the reply timeout pass without the test waiting that long in real time.
    test::use_stepping_ticks(1000, 20000);
    uint32_t channel = 0;
    ASSERT_EQ(GEN_AccessService(kGenIndexIpc, &channel, "eng", ""), 0);
    // The connecting side marks the engine that did not reply, and the mark stays, which the named
    // connect below relies on.
    EXPECT_EQ(get_engine_signal(silent_number), 14);
    EXPECT_NE(captured_log().find("Connection attempt timed out waiting for reply."),
              std::string::npos);
    ASSERT_NE(gen::find_channel(channel), nullptr);
    EXPECT_EQ(gen::find_channel(channel)->peer_engine, good_number);

    // The option names one engine by number. Although the good engine is free, the connect fails,
    // so a named engine is not replaced by another.
    std::string named = "\\eg" + std::to_string(silent_number);
    uint32_t other = 0;
    EXPECT_EQ(GEN_AccessService(kGenIndexIpc, &other, "eng", named.c_str()), kConnectFailed)
        << "the named engine carries a signal";

    good.tell(2);
    // The signal is set by the other process, so its arrival has to be awaited before the send can
    // be expected to fail.
    ASSERT_TRUE(test::wait_until([&] { return (get_engine_signal(good_number) & 2) != 0; }));
    EXPECT_EQ(GEN_SendData(channel, 0, const_cast<char*>("x"), 1, nullptr, 0), kConnectionLost);
    EXPECT_EQ(GEN_TerminateChannel(channel), 0);
    gen::drop_channel(channel, false);
    EXPECT_EQ(stop(good), 0);
    EXPECT_EQ(stop(silent), 0);
    // Its queue and the request in it go with the silent engine.
    ASSERT_TRUE(test::wait_until([&] { return ping_process(silent.pid) == 0; }));
    EXPECT_EQ(stop(service), 0);
}

// Holds every free block until told; word 1: frees them after 300 ms on its own.
int block_holder(const Peer& self) {
    if (attach_shmemman() != 0) return 1;
    std::vector<int32_t> held;
    // Allocates until shm_malloc returns 255, its answer when no block is left; that value is not
    // stored.
    for (int32_t block; (block = shm_malloc(2048)) != 255;) held.push_back(block);
    self.peer_tell(static_cast<int32_t>(held.size()));
    // The delay gives the test time to enter its connect while no block is free. With any other
    // word the blocks are released at once.
    if (self.peer_hear() == 1) ::usleep(300 * 1000);
    for (int32_t block : held) shm_free(static_cast<int16_t>(block), 2048);
    // Sent after the last block is back, so the test can rely on free blocks once it hears 2.
    self.peer_tell(2);
    detach_shmemman();
    return 0;
}

TEST_F(GenConnect, with_every_block_held_a_connect_waits_and_succeeds_or_times_out) {
    // Started before the holder, so the server is already set up when the free blocks disappear.
    Peer& server = start_echo();
    {
        Peer& holder = start_peer(block_holder);
        ASSERT_GT(holder.hear(), 0);
        capture_log(2);
        // With the large second value the ticks run past the connect's limit while the blocks are
        // still held; the second half uses 1, and the same wait outlasts the holder's 300 ms.
        test::use_stepping_ticks(1000, 50000);
        uint32_t channel = 0;
        EXPECT_EQ(GEN_AccessService(kGenIndexIpc, &channel, "srv", ""), kConnectFailed);
        EXPECT_NE(captured_log().find("Connection attempt timed out waiting for resources."),
                  std::string::npos);
        EXPECT_EQ(gen_process.records, nullptr);
        // The environment taken for the attempt is given back even though no request was ever
        // sent.
        EXPECT_EQ(gen_process.init_env_cnt, 0);
        holder.tell(0);
        EXPECT_EQ(holder.hear(), 2);
        EXPECT_EQ(result_of(holder), 0);
    }
    {
        Peer& holder = start_peer(block_holder);
        ASSERT_GT(holder.hear(), 0);
        test::use_stepping_ticks(1000, 1);
        holder.tell(1);
        int64_t started = test::monotonic_ms();
        uint32_t channel = connect();
        // The holder may begin its 300 ms shortly before the time is taken, so the bound is 250.
        EXPECT_GE(test::monotonic_ms() - started, 250) << "it waited for the blocks";
        EXPECT_EQ(holder.hear(), 2);
        EXPECT_EQ(result_of(holder), 0);
        GEN_TerminateChannel(channel);
        gen::drop_channel(channel, false);
    }
    EXPECT_EQ(stop(server), 0);
}

// The test sets this to 1 to mean that the completion has not run yet; the connect's result then
// replaces it.
int32_t nested_result = 0;

// Runs as a receive completion, therefore inside GEN's own processing, where a connect cannot wait
// for its reply.
void connect_from_completion(uint32_t, CallerValue, int32_t, int32_t) {
    uint32_t channel = 0;
    nested_result = GEN_AccessService(kGenIndexIpc, &channel, "srv", "");
}

TEST_F(GenConnect, a_connect_started_inside_a_completion_fails_at_once) {
    Peer& server = start_echo();
    uint32_t channel = connect();
    char byte = 'x';
    char back = 0;
    nested_result = 1;
    ASSERT_EQ(GEN_SendData(channel, 0, &byte, 1, nullptr, 0), 0);
    // The echoed byte completes this receive, and that completion starts the nested connect.
    ASSERT_EQ(GEN_ReceiveData(channel, 0, &back, 1, connect_from_completion, 0), 0);
    ASSERT_TRUE(test::gen_poll_until([] { return nested_result != 1; }));
    EXPECT_EQ(nested_result, kConnectFailed);
    // The list still holds only the channel opened at the start.
    EXPECT_EQ(gen_process.records->next, nullptr) << "nothing was opened";
    GEN_TerminateChannel(channel);
    gen::drop_channel(channel, false);
    // The echo peer ends with 1 here, where a byte was sent to it, and with 0 in the tests that
    // send it none.
    EXPECT_EQ(stop(server), 1);
}

}  // namespace
}  // namespace qx
