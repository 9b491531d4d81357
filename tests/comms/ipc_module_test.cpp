// The "ipc" ProtocolModule: its adapters over the GEN protocol (index 4), and the Net*
// API over it against the test server loop in a forked child.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/process/ticks_and_wait.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/connections/out_of_band_format.h"
#include "comms/gen/gen_protocol.h"
#include "comms/gen/ipc_channels.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/module_list.h"
#include "comms/setup/ipc_adapters.h"
#include "tests/comms/gen_fixture.h"
#include "tests/comms/test_server_loop.h"

namespace qx {
namespace {

using test::GenTest;
using test::Peer;

class IpcModule : public GenTest {};

TEST_F(IpcModule, long_names_and_options_are_refused_before_the_gen_protocol) {
    const std::string name41(41, 'n');
    const std::string options161(161, 'o');
    EXPECT_EQ(IPC_PublishService(0, name41.c_str(), "Quarlinde", test::gen_accepted),
              kPublishedNameTooLong);
    EXPECT_FALSE(ipc_service_published());
    uint32_t channel = 0;
    EXPECT_EQ(IPC_AccessService(&channel, name41.c_str(), nullptr), kPublishedNameTooLong);
    EXPECT_EQ(IPC_AccessService(&channel, "srv", options161.c_str()), kPublishedNameTooLong);
    // A count of 0 shows that the 41-character name and the 161-character options were turned down
    // before any environment was set up.
    EXPECT_EQ(gen::gen_process.init_env_cnt, 0) << "nothing was set up";

    // The missing log line is the evidence that IPC_TerminateService returns 0 on its own when
    // nothing is published.
    capture_log(4);
    EXPECT_EQ(IPC_TerminateService(), 0);
    EXPECT_EQ(captured_log().find("Service Terminated"), std::string::npos)
        << "nothing published: no GEN call";
}

TEST_F(IpcModule, the_reserve_flag_moves_the_buffer_by_eight_bytes) {
    Peer& server = start_echo();
    uint32_t channel = 0;
    ASSERT_EQ(IPC_AccessService(&channel, "srv", nullptr), 0);
    std::vector<uint8_t> sent = pattern(100, 1);
    // With the flag, 100 is the length of the whole buffer: the first 8 bytes are skipped and 92
    // travel. The 1 here and the 2 below are the numbers under which calls_of finds the
    // completions.
    ASSERT_EQ(IPC_SendData(channel, 1, sent.data(), 100, test::gen_completed, kFlagReserve), 0);
    ASSERT_TRUE(test::gen_poll_until([] { return !test::calls_of(1).empty(); }));
    EXPECT_EQ(test::calls_of(1)[0].length, 92);
    std::vector<uint8_t> back(100, 0);
    ASSERT_EQ(IPC_ReceiveData(channel, 2, back.data(), 100, test::gen_completed, kFlagReserve), 0);
    ASSERT_TRUE(test::gen_poll_until([] { return !test::calls_of(2).empty(); }));
    EXPECT_EQ(test::calls_of(2)[0].length, 92) << "92 bytes from byte 8 went and came back";
    EXPECT_TRUE(std::equal(back.begin() + 8, back.end(), sent.begin() + 8));
    EXPECT_EQ(back[0], 0) << "received from byte 8 on";
    EXPECT_EQ(IPC_TerminateChannel(channel), 0);
    EXPECT_EQ(stop(server), 1);
}

// The Net* API over "ipc" (item 231 = 0: no tcp module).
constexpr uint32_t kLargestAnswer = 1024 * 1024 + 8;

// Overrides one setting and answers every other item with the caller's default.
int32_t no_tcp(int16_t id, int32_t default_value) {
    return id == kItemUseTcp.id ? 0 : default_value;
}
int32_t no_text(int16_t, char*, uint16_t) {
    return -1;
}
int32_t no_write(int16_t, int32_t) {
    return -1;
}

// Figures of the server's first slot, filled by stop_server in the order in which the child sends
// them.
struct ServerSummary {
    int32_t requests = 0;
    int32_t failures = 0;
    int32_t last_failure = 0;
    int32_t cancels = 0;
};

class IpcNet : public GenTest {
  protected:
    void SetUp() override {
        GenTest::SetUp();
        register_settings_access({no_tcp, no_text, no_write});
        set_server_wait_limit_ms(kServerWaitLimitMs);
    }
    void TearDown() override {
        // Closes what a failed test left open, so that the counts below can reach 0 and the next
        // test starts with an empty table. Indices run from 1 to the capacity inclusive.
        for (int32_t i = 1; i <= net_table_capacity(); ++i) {
            ConnectionControl* c = net_connection(i);
            if (c != nullptr && c->state >= kNetOpening) NetClose(i);
        }
        EXPECT_EQ(protocol_count(), 0);
        EXPECT_EQ(net_connections_in_use(), 0);
        GenTest::TearDown();
        // Unregistered last, so the settings are still there during the closes and the base
        // class's cleanup.
        unregister_settings_access();
    }
    // The test server loop with `external` accepts in a forked child; `configure` runs
    // there first. With `drop_failed` a failed slot is dropped (and listens again).
    // Word 5 asks for the first slot's failures so far.
    Peer& start_server(int external,
                       const std::function<void(test::TestServerLoop&)>& configure = nullptr,
                       bool drop_failed = false, uint32_t tick_step = 0, bool hold_first = false) {
        // The lambda runs in the child. It sends 1 once the loop has started, which the parent
        // waits for below, so the caller gets a server that is already listening.
        Peer& server = start_peer([=](const Peer& self) {
            if (tick_step != 0) test::use_stepping_ticks(1000, tick_step);
            test::TestServerLoop loop;
            loop.answer_limit = kLargestAnswer;
            if (configure) configure(loop);
            if (loop.start(0, external, "srv") != 0) return 1;
            // Set before the ready word goes out, so a client that waits for the server finds the
            // hold in force.
            if (hold_first) loop.slot(0).hold = true;
            self.peer_tell(1);
            set_wakeup(self.to_peer[0], 1, 0);
            // A slot's failure count can stay above 0 after the drop; without this flag the slot
            // would then be dropped again on the next pass, even with a new client on it.
            std::vector<bool> dropped(loop.slot_count(), false);
            for (int32_t word; (word = test::peer_word(self)) != -1;) {
                if (word == 5) self.peer_tell(loop.slot(0).failures);
                if (NetService() == 0) go_to_sleep(20);
                for (size_t i = 0; drop_failed && i < loop.slot_count(); ++i) {
                    test::ServerSlot& slot = loop.slot(i);
                    if (slot.failures > 0 && !dropped[i]) {
                        dropped[i] = true;
                        loop.drop(slot, slot.last_failure);
                    }
                }
            }
            // Drains late events before the figures are sent: it takes 25 idle passes in a row,
            // about 50 ms of sleep, and any work starts the count again. A close or reset made
            // just before the -1 can still be counted this way.
            for (int idle = 0; idle < 25;) {
                if (NetService() != 0) {
                    idle = 0;
                } else {
                    ++idle;
                    go_to_sleep(2);
                }
            }
            test::ServerSlot& first = loop.slot(0);
            // Five words, in the order stop_server hears them; change both together. They go out
            // before loop.stop(), so what the stop causes is not counted.
            self.peer_tell(first.requests);
            self.peer_tell(first.failures);
            self.peer_tell(first.last_failure);
            self.peer_tell(first.cancels);
            self.peer_tell(loop.slot(0).accepted);
            loop.stop();
            return 0;
        });
        EXPECT_EQ(server.hear(), 1);
        return server;
    }
    ServerSummary stop_server(Peer& server, int32_t* accepted = nullptr) {
        server.tell(-1);
        ServerSummary s;
        s.requests = server.hear();
        s.failures = server.hear();
        s.last_failure = server.hear();
        s.cancels = server.hear();
        int32_t count = server.hear();
        if (accepted != nullptr) *accepted = count;
        EXPECT_EQ(result_of(server), 0);
        return s;
    }
};

// One request in flight at a time; each answer checked byte for byte.
struct Client {
    int32_t index = 0;
    // Number of completed answers, and also the seed from which send() derives the next lengths
    // and contents.
    int done = 0;
    int wanted = 0;
    int wrong = 0;
    Result32 failure = 0;
    uint32_t request_length = 0;
    uint32_t answer_length = 0;
    // The 8 header bytes and the largest body: n % 61437 is at most 61436, and adding 4 gives
    // 61440.
    std::vector<uint8_t> request = std::vector<uint8_t>(61440 + 8);
    std::vector<uint8_t> answer = std::vector<uint8_t>(kLargestAnswer);

    Result32 send() {
        // Sizes and contents follow from done, so a run is repeatable. For done = 0, n is 17, the
        // body 4 + 17 = 21 bytes, the request 29 and the answer 16 + 221 = 237.
        uint32_t n = static_cast<uint32_t>(done) * 7919u + 17u;
        // Bodies of 4 to 60 KB; every 100th of one byte (its answer length is stale).
        uint32_t body = done % 100 == 7 ? 1 : 4 + n % (61440 - 4 + 1);
        request_length = 8 + body;
        // Every 50th answer is close to the largest size: done = 49 gives n = 388048, and so 48
        // bytes less than kLargestAnswer.
        answer_length = done % 50 == 49 ? kLargestAnswer - (n % 1000) : 16 + (n * 13u) % 8192;
        test::build_request(request.data(), request_length, answer_length, n);
        // The call is given pointers to both buffers and to this object, so the Client must stay
        // in place until answered() has run.
        return NetSend(index, request.data(), request_length, answer.data(), kLargestAnswer,
                       answered, this, 1);
    }
    static int answered(int32_t, void* user, Result32 status, void*, uint32_t length) {
        auto& client = *static_cast<Client*>(user);
        // A failure ends the chain and leaves done unchanged, which is why the waits also test
        // failure.
        if (status != 0) {
            client.failure = status;
            return 0;
        }
        // The answer length takes 4 body bytes after the 8 header bytes. A request with one body
        // byte is 9 long and cannot carry it, so only the contents are checked.
        bool length_known = client.request_length >= 12;
        if ((length_known && length != client.answer_length) ||
            !test::answer_matches(client.request.data(), client.request_length,
                                  client.answer.data(), length)) {
            ++client.wrong;
        }
        // The next request reuses both buffers, so it is sent only after the check. With wanted =
        // 1 the chain stops after one answer.
        if (++client.done < client.wanted) client.send();
        return 0;
    }
};

bool serve_until(const std::function<bool()>& done, int limit_ms = 120000) {
    int64_t deadline = test::monotonic_ms() + limit_ms;
    // done() is tested before the deadline, so a condition met in the last pass still counts as
    // success.
    while (!done()) {
        if (test::monotonic_ms() > deadline) return false;
        if (NetService() == 0) go_to_sleep(10);
    }
    return true;
}

TEST_F(IpcNet, a_client_reaches_ready_and_a_thousand_round_trips_arrive_whole) {
    Peer& server = start_server(1);
    Client client;
    ASSERT_EQ(NetOpenSync(&client.index, "ipc", "srv", ""), 0);
    EXPECT_EQ(net_connection(client.index)->state, kNetIdle);
    EXPECT_STREQ(NetProtocol(client.index), "ipc");
    char identity[32] = {};
    EXPECT_EQ(GenIdentify(client.index, identity, sizeof identity), 0);
    EXPECT_STREQ(identity, "<Unknown Server>");
    EXPECT_EQ(GenIsLocalTcp(client.index), 0);

    client.wanted = 1000;
    ASSERT_EQ(client.send(), 0);
    ASSERT_TRUE(serve_until([&] { return client.done == client.wanted || client.failure != 0; }));
    EXPECT_EQ(client.done, 1000);
    EXPECT_EQ(client.wrong, 0);
    EXPECT_EQ(client.failure, 0);
    EXPECT_EQ(NetClose(client.index), 0);
    ServerSummary summary = stop_server(server);
    EXPECT_EQ(summary.requests, 1000);
}

struct Interrupts {
    int count = 0;
    std::string text;
};
int interrupted(int32_t, void* user, Result32, void* buffer, uint32_t length) {
    auto& seen = *static_cast<Interrupts*>(user);
    ++seen.count;
    seen.text.assign(static_cast<const char*>(buffer), length);
    return 0;
}

TEST_F(IpcNet, records_cross_in_both_directions) {
    Peer& server = start_server(1, [](test::TestServerLoop& loop) {
        // A request whose fifth body byte is 'S' is preceded by a signal record.
        loop.before_answer = [](test::ServerSlot& slot) {
            if (slot.area[12] == 'S') NetInform(slot.index, kOobSignal, 0, "\x05hello", nullptr);
        };
    });
    Client client;
    ASSERT_EQ(NetOpenSync(&client.index, "ipc", "srv", ""), 0);
    Interrupts seen;
    // Registered before the request goes out, because the signal comes ahead of its answer.
    ASSERT_EQ(NetInterrupt(client.index, interrupted, &seen), 0);
    client.wanted = 1;
    // The request is built by hand instead of through send(), so the two lengths that answered()
    // checks have to be set here.
    client.request_length = 8 + 64;
    client.answer_length = 100;
    test::build_request(client.request.data(), client.request_length, 100, 1);
    // Index 12 is the fifth body byte: 8 header bytes, then 4 of the body before it. It is changed
    // after build_request, which would otherwise write over it.
    client.request[12] = 'S';
    ASSERT_EQ(NetSend(client.index, client.request.data(), client.request_length,
                      client.answer.data(), kLargestAnswer, Client::answered, &client, 1),
              0);
    ASSERT_TRUE(serve_until([&] { return client.done == 1 || client.failure != 0; }));
    EXPECT_EQ(client.wrong, 0);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text, "\x05hello");

    EXPECT_EQ(NetReset(client.index, nullptr), 0);
    EXPECT_EQ(NetClose(client.index), 0);
    ServerSummary summary = stop_server(server);
    // The reset cancels the server's current operation: its posted receive, or its
    // answer when that answer's completion has not come yet (a loaded machine).
    const int cancelled =
        summary.cancels +
        (result_primary(static_cast<Result32>(summary.last_failure)) == kCancelledByUser ? summary.failures : 0);
    EXPECT_EQ(cancelled, 1) << "the reset reached the server";
}

TEST_F(IpcNet, a_client_beyond_the_listeners_is_refused_with_12995_of_the_shared_memory_family) {
    Peer& server = start_server(1);
    int32_t first = 0;
    ASSERT_EQ(NetOpenSync(&first, "ipc", "srv", ""), 0);
    int32_t second = -1;
    // The low half 0xCD3D is -12995 as a signed 16-bit number (0x10000 - 0x32C3). The first client
    // stays connected meanwhile and occupies the only listener.
    EXPECT_EQ(static_cast<uint32_t>(NetOpenSync(&second, "ipc", "srv", "")), 0xCD6ECD3Du);
    EXPECT_EQ(NetClose(first), 0);
    stop_server(server);
}

TEST_F(IpcNet, a_client_killed_during_a_request_fails_the_slot_once_and_it_listens_again) {
    // The victim waits to be told that the server is up, sends one request and then services the
    // network until it is killed. The server is started with its first slot on hold, so the kill
    // arrives while the request is open.
    Peer& victim = start_peer([](const Peer& self) {
        self.peer_hear();
        Client client;
        if (NetOpenSync(&client.index, "ipc", "srv", "") != 0) return 1;
        client.wanted = 1;
        client.send();
        self.peer_tell(1);
        for (;;) NetService();
    });
    // Ticks that step make the server's liveness checks come every few polls.
    Peer& server = start_server(1, nullptr, true, 2000, true);
    victim.tell(0);
    ASSERT_EQ(victim.hear(), 1);
    kill_peer(victim);
    int32_t failures = 0;
    ASSERT_TRUE(test::wait_until([&] {
        server.tell(5);
        failures = server.hear();
        return failures > 0;
    }));
    // The condition is never true, so this is a plain wait of 200 ms; a second report in that time
    // would raise the count above 1.
    test::wait_until([] { return false; }, 200);  // more liveness checks of the server
    server.tell(5);
    EXPECT_EQ(server.hear(), 1) << "reported once";

    Client next;
    ASSERT_EQ(NetOpenSync(&next.index, "ipc", "srv", ""), 0) << "the slot listens again";
    next.wanted = 1;
    ASSERT_EQ(next.send(), 0);
    ASSERT_TRUE(serve_until([&] { return next.done == 1 || next.failure != 0; }));
    EXPECT_EQ(NetClose(next.index), 0);
    int32_t accepted = 0;
    ServerSummary summary = stop_server(server, &accepted);
    EXPECT_EQ(summary.failures, 1 + 1) << "then the close of the next client";
    EXPECT_EQ(summary.last_failure, make_result(kConnectionLost, kSharedMemoryCommsError));
    EXPECT_EQ(accepted, 2);
}

}  // namespace
}  // namespace qx
