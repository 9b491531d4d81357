// Waits of the Net* API end at their deadline when the peer never takes a record.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/generic/gen_api.h"
#include "common/base/result_code.h"
#include "comms/generic/wait_clock.h"
#include "net_fixture.h"
#include "test_server_loop.h"

namespace qx {
namespace {

// Checks that a wait on a peer that never takes a record ends with this timeout result and no
// earlier than its limit. The peers that do not receive are made below the Net layer with Gen
// calls and tagged through the info pointer, so that TearDown can tell them from Net clients.
// Servers and clients talk over mem, and the first test also shows that a waiting call keeps
// serving another connection.
const Result32 kMemTimeout = make_result(code_from_errno(ETIMEDOUT), kInternalCommsError);

int answers = 0;
int answered(int32_t, void*, Result32 status, void*, uint32_t) {
    // Failures are not counted, so an answer that ends in an error cannot pass for a served
    // request.
    if (status == 0) ++answers;
    return 0;
}

class NetWaits : public test::NetTest {
  protected:
    void SetUp() override {
        test::NetTest::SetUp();
        answers = 0;
        // The tests that wait on the server side compare the elapsed time with these same 60 ms.
        set_server_wait_limit_ms(60);
    }
    void TearDown() override {
        for (int32_t i = 1; i <= net_table_capacity(); ++i) {
            ConnectionControl* c = net_connection(i);
            if (c == nullptr) continue;
            // The comparison relies on the order of the state values: from kNetOpening on,
            // NetClose ends the connection. Raw ones never get such a state and need the three
            // Gen-level steps below. The remaining entries are left to server_.stop().
            if (c->state >= kNetOpening) {
                NetClose(i);
            } else if (c->info == &raw_mark) {
                GenCancel(i);
                GenKill(i);
                net_free_connection(i);
            }
        }
        server_.stop();
        GenExit();
        test::NetTest::TearDown();
    }
    // A client below the Net layer that connects and never posts a receive.
    int32_t raw_client() {
        int32_t index = net_alloc_connection(nullptr);
        // The address is the tag, and the value of raw_mark is never read. Without the tag
        // TearDown would skip this connection.
        net_connection(index)->info = &raw_mark;
        EXPECT_EQ(GenConnect("mem", index, "s", nullptr), 0);
        return index;
    }
    test::TestServerLoop server_;
    int raw_mark = 0;
    uint8_t request_[64] = {};
    uint8_t answer_[64] = {};
};

TEST_F(NetWaits, AnInformNobodyReceivesEndsAtTheServerLimitWhileOthersAreServed) {
    ASSERT_EQ(server_.start(2, 0), 0);
    test::ServerSlot& stuck = server_.slot(0);
    stuck.wait = true;
    raw_client();
    ASSERT_EQ(stuck.accepted, 1);
    int32_t client = 0;
    ASSERT_EQ(NetOpenSync(&client, "mem", "s", nullptr), 0);
    test::build_request(request_, sizeof request_, sizeof answer_, 1);
    ASSERT_EQ(NetSend(client, request_, sizeof request_, answer_, sizeof answer_, answered,
                      nullptr, 1),
              0);

    uint32_t start = wait_clock_ms();
    EXPECT_EQ(NetInform(stuck.index, 2, 0, "hello", nullptr), kMemTimeout);
    // Only the lower bound is checked, so a slow run still passes.
    EXPECT_GE(wait_clock_ms() - start, 60u);
    EXPECT_EQ(answers, 1) << "the other connection was served during the wait";
    EXPECT_EQ(net_connection(stuck.index)->state, kNetFailed);
    EXPECT_EQ(GenProtocol(stuck.index), nullptr) << "the channel is closed";
    // The failed connection waits on the work list, and its failure reaches the slot through this
    // pass, so the counts are read afterwards.
    NetService();
    EXPECT_EQ(stuck.failures, 1);
    EXPECT_EQ(stuck.last_failure, kMemTimeout);
}

TEST_F(NetWaits, ARejectNobodyReceivesEndsAtTheLimitAndTheSlotListensAgain) {
    ASSERT_EQ(server_.start(1, 0), 0);
    test::ServerSlot& slot = server_.slot(0);
    slot.wait = true;
    raw_client();
    uint32_t start = wait_clock_ms();
    server_.drop(slot, kServerShutDown);
    EXPECT_GE(wait_clock_ms() - start, 60u);
    EXPECT_EQ(net_connection(slot.index)->state, kNetListening);
    // The listen succeeded during the drop itself, so no relisten is left for NetService.
    EXPECT_EQ(net_work_count(), 0);
}

TEST_F(NetWaits, ASynchronousOpenWithoutFirstMessageEndsAtTheConnectLimit) {
    ASSERT_EQ(server_.start(1, 0), 0);
    server_.slot(0).wait = true;
    // Starts at -1, so that the 0 found after the failure shows that NetOpenSync wrote the index.
    int32_t index = -1;
    uint32_t start = wait_clock_ms();
    EXPECT_EQ(NetOpenSync(&index, "mem", "s", "\\dc5"), kMemTimeout);
    EXPECT_GE(wait_clock_ms() - start, 50u);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(net_connections_in_use(), 1) << "only the server's slot is left";
}

int idles = 0;

TEST_F(NetWaits, AResetNobodyReceivesBreaksTheClientAtTheConnectLimit) {
    ASSERT_EQ(GenPublish("raw", "Quarlinde"), 0);
    int32_t server = net_alloc_connection(nullptr);
    net_connection(server)->info = &raw_mark;
    ASSERT_EQ(GenListen(server, 0, [](int32_t, int32_t, int32_t) {}), 0);
    int32_t client = 0;
    ASSERT_EQ(NetOpen(&client, "mem", "raw", "\\dc5", answered, nullptr), 0);
    // Static, so the buffer outlives the test body whenever the write completes.
    static uint8_t ready[16] = {};
    ASSERT_EQ(GenWrite(server, kFlagReserve, ready, 16, [](int32_t, int32_t, int32_t) {}), 0);
    ASSERT_TRUE(serve_until([&] { return net_connection(client)->state == kNetIdle; }));

    idles = 0;
    uint32_t start = wait_clock_ms();
    // The idle function returns 0 on every call, and the wait then runs on to its limit.
    EXPECT_EQ(NetReset(client, []() -> int { return ++idles, 0; }), kMemTimeout);
    EXPECT_GE(wait_clock_ms() - start, 50u);
    EXPECT_GT(idles, 0);
    EXPECT_EQ(net_connection(client)->state, kNetBroken);
    EXPECT_EQ(GenProtocol(client), nullptr);
    // A broken connection refuses new requests with the result that broke it.
    EXPECT_EQ(NetSend(client, request_, 16, answer_, 16, answered, nullptr, 0), kMemTimeout);
}

}  // namespace
}  // namespace qx
