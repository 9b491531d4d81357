// Clients and the test server in one process over "mem", end to end.
#include <gtest/gtest.h>

#include <vector>

#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/generic/gen_api.h"
#include "common/base/result_code.h"
#include "net_fixture.h"
#include "test_server_loop.h"

namespace qx {
namespace {

using test::kStatementArea;

// A client that keeps one request in flight until it has made its round trips.
struct Client {
    // NetOpenSync fills in index. The callback counts good and bad answers alike in done and bad
    // ones also in wrong, and a nonzero failure means the client has stopped sending.
    int32_t index = 0;
    int done = 0;
    int wanted = 0;
    int wrong = 0;
    Result32 failure = 0;
    uint32_t request_length = 0;
    // 60 KB of data plus the 8 reserve bytes, 61448 in all.
    std::vector<uint8_t> request = std::vector<uint8_t>(60 * 1024 + 8);
    std::vector<uint8_t> answer = std::vector<uint8_t>(kStatementArea);

    Result32 send() {
        // Requests from 48 bytes to 60 KB and answers up to the statement area, both
        // with the reserve.
        uint32_t n = static_cast<uint32_t>(done) * 7919u + static_cast<uint32_t>(index) * 31u;
        // The remainder is at most 61399, so the longest request is 61447 bytes and fits the
        // buffer. With index 1 and done 0, n is 31 and the request has 79 bytes; with done 10, n
        // is 79221 and it has 17869.
        request_length = 48 + n % (60 * 1024 + 8 - 48);
        uint32_t answer_length = 16 + (n * 13u) % (kStatementArea - 16);
        test::build_request(request.data(), request_length, answer_length, n);
        return NetSend(index, request.data(), request_length, answer.data(), kStatementArea,
                       answered, this, 1);
    }
    // Static because NetSend takes a plain function; the client comes back through the user
    // pointer that send() passed as this, so it must not move while a request is in flight. The
    // next request starts from inside this callback, which keeps the round trips going without
    // help from the test body.
    static int answered(int32_t, void* user, Result32 status, void*, uint32_t length) {
        auto& client = *static_cast<Client*>(user);
        if (status != 0) {
            client.failure = status;
            return 0;
        }
        if (!test::answer_matches(client.request.data(), client.request_length,
                                  client.answer.data(), length) ||
            length != load_wanted(client)) {
            ++client.wrong;
        }
        if (++client.done < client.wanted) client.send();
        return 0;
    }
    // Reads the big-endian number that follows the 8 reserve bytes of the request, the length the
    // answer should have. Bytes 0, 0, 1, 0 give 256. The casts to uint32_t keep the shift by 24
    // unsigned.
    static uint32_t load_wanted(const Client& client) {
        const uint8_t* p = client.request.data() + 8;
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
};

class NetEndToEnd : public test::NetTest {
  protected:
    void TearDown() override {
        for (int32_t i = 1; i <= net_table_capacity(); ++i) {
            ConnectionControl* c = net_connection(i);
            // Only connections from kNetOpening upward are closed here; the others are left to
            // server_.stop(), which has to run before the base class checks that nothing remains.
            if (c != nullptr && c->state >= kNetOpening) NetClose(i);
        }
        server_.stop();
        test::NetTest::TearDown();
    }
    test::TestServerLoop server_;
};

TEST_F(NetEndToEnd, ThreeClientsMakeAThousandRoundTripsEachAndAFourthIsRefused) {
    ASSERT_EQ(server_.start(1, 2), 0);
    Client clients[3];
    for (Client& client : clients) {
        ASSERT_EQ(NetOpenSync(&client.index, "mem", "any name", nullptr), 0);
        client.wanted = 1000;
    }
    EXPECT_EQ(NetExternal(server_.slot(0).index), 0);
    EXPECT_EQ(NetExternal(server_.slot(1).index), 1) << "a borrowed external listener";
    EXPECT_EQ(NetExternal(server_.slot(2).index), 1);
    EXPECT_STREQ(NetProtocol(server_.slot(2).index), "mem");

    // Starts at -1 so that the 0 expected afterwards shows the failed open writing the index.
    int32_t fourth = -1;
    EXPECT_EQ(static_cast<uint32_t>(NetOpenSync(&fourth, "mem", "any", nullptr)), 0xCD6BCD3Du);
    EXPECT_EQ(fourth, 0);

    // Starts just the first request of each client; the callbacks send the other 999.
    for (Client& client : clients) ASSERT_EQ(client.send(), 0);
    ASSERT_TRUE(serve_until(
        [&] {
            for (const Client& c : clients) {
                // A client that failed counts as finished too, so an error ends the wait at once
                // and is reported by the checks below.
                if (c.done < c.wanted && c.failure == 0) return false;
            }
            return true;
        },
        100000));
    for (const Client& client : clients) {
        EXPECT_EQ(client.done, 1000);
        EXPECT_EQ(client.wrong, 0);
        EXPECT_EQ(client.failure, 0);
    }
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(server_.slot(i).requests, 1000);
        EXPECT_EQ(server_.slot(i).failures, 0);
    }
}

TEST_F(NetEndToEnd, AClientClosingDuringARequestIsReportedOnceAndItsSlotListensAgain) {
    ASSERT_EQ(server_.start(1, 0), 0);
    Client client;
    ASSERT_EQ(NetOpenSync(&client.index, "mem", "s", nullptr), 0);
    test::ServerSlot& slot = server_.slot(0);
    slot.hold = true;
    client.wanted = 1;
    ASSERT_EQ(client.send(), 0);
    // Waits until the server holds the request unanswered, so the close falls in the middle of a
    // request.
    ASSERT_TRUE(serve_until([&] { return slot.held; }));
    EXPECT_EQ(NetClose(client.index), 0);
    ASSERT_TRUE(serve_until([&] { return slot.failures > 0; }));
    // Ten more passes give a second report the chance to show up before the count is checked.
    serve(10);
    EXPECT_EQ(slot.failures, 1);
    EXPECT_EQ(result_primary(slot.last_failure), kConnectionLost);
    EXPECT_EQ(net_connection(slot.index)->state, kNetFinished);

    server_.drop(slot, 0);
    EXPECT_EQ(net_connection(slot.index)->state, kNetListening);
    Client next;
    // The server has a single slot, so this open can succeed only if the dropped slot is listening
    // again.
    ASSERT_EQ(NetOpenSync(&next.index, "mem", "s", nullptr), 0);
    next.wanted = 3;
    ASSERT_EQ(next.send(), 0);
    ASSERT_TRUE(serve_until([&] { return next.done == 3 || next.failure != 0; }));
    EXPECT_EQ(next.wrong, 0);
    EXPECT_EQ(slot.accepted, 2);
}

}  // namespace
}  // namespace qx
