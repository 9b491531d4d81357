// Out-of-band records as they arrive in the peer's buffer, over "mem".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "common/base/result_code.h"
#include "net_fixture.h"
#include "test_server_loop.h"

namespace qx {
namespace {

class NetRecords : public test::NetTest {
  protected:
    void SetUp() override {
        test::NetTest::SetUp();
        ASSERT_EQ(server_.start(1, 0), 0);
        ASSERT_EQ(NetOpenSync(&client_, "mem", "s", nullptr), 0);
        server_index_ = server_.slot(0).index;
    }
    void TearDown() override {
        if (net_connection(client_) != nullptr) NetClose(client_);
        server_.stop();
        test::NetTest::TearDown();
    }
    // The client's receive area after the server sent a record, from byte 8 on,
    // with the bytes beyond the record still holding the marker 0xEE.
    std::vector<uint8_t> received(int32_t kind, int32_t value, const char* text, size_t count) {
        uint8_t* area = net_connection(client_)->receive_area;
        std::memset(area, 0xEE, kOobRecordSize);
        EXPECT_EQ(NetInform(server_index_, kind, value, text, nullptr), 0);
        return std::vector<uint8_t>(area + 8, area + 8 + count);
    }
    test::TestServerLoop server_;
    int32_t client_ = 0;
    int32_t server_index_ = 0;
};

TEST_F(NetRecords, RecordsArriveByteForByte) {
    using Bytes = std::vector<uint8_t>;
    EXPECT_EQ(received(2, 0, "hi", 12),
              (Bytes{0, 0, 0, 2, 0, 0, 0, 0, 'h', 'i', 0, 0xEE}))
        << "19 bytes with the reserve";
    EXPECT_EQ(received(4, 0, "\x03" "abcdef", 13),
              (Bytes{0, 0, 0, 4, 0, 0, 0, 0, 3, 'a', 'b', 'c', 0xEE}))
        << "the length byte and that many bytes";
    std::vector<uint8_t> text = received(2, 0, std::string(300, 'x').c_str(), 264);
    EXPECT_EQ(Bytes(text.begin() + 8, text.end() - 1), Bytes(255, 'x'));
    EXPECT_EQ(text.back(), 0);
    EXPECT_EQ(received(1, -12992, nullptr, 9), (Bytes{0, 0, 0, 1, 0xFF, 0xFF, 0xCD, 0x40, 0xEE}));
    EXPECT_EQ(net_connection(client_)->state, kNetBroken);
    EXPECT_EQ(NetSend(client_, nullptr, 0, nullptr, 0, nullptr, nullptr, 0), -12992);
}

// The server's message is delivered in the same poll in which the client's reset
// leaves: with one shared record area the server would read its own message back
// and never see the reset.
TEST_F(NetRecords, AMessageArrivingWhileAResetWaitsLeavesTheResetIntact) {
    static int32_t client;
    client = client_;
    static Result32 reset_status;
    reset_status = -1;
    // NetInform starts its send and calls the idle function once before waiting: the
    // client's reset starts there, so both records leave in the same poll.
    IdleFunction reset_now = []() -> int {
        if (reset_status == -1) reset_status = NetReset(client, nullptr);
        return 0;
    };
    test::ServerSlot& slot = server_.slot(0);
    ASSERT_EQ(NetInform(server_index_, 2, 0, "notice", reset_now), 0);
    EXPECT_EQ(reset_status, 0);
    EXPECT_EQ(slot.cancels, 1) << "the server saw the client's reset";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(net_connection(client_)->receive_area + 16)),
              "notice");
    EXPECT_EQ(net_connection(server_index_)->state, kNetReading) << "a reset leaves the state";
}

int open_status = 1;
int opened(int32_t, void*, Result32 status, void*, uint32_t) {
    open_status = status;
    return 0;
}

TEST_F(NetRecords, ARejectBeforeTheFirstMessageEndsTheOpenWithItsCode) {
    test::ServerSlot& slot = server_.slot(0);
    NetClose(client_);
    client_ = 0;
    ASSERT_TRUE(serve_until([&] { return slot.failures > 0; }));
    slot.wait = true;
    server_.drop(slot, 0);
    int32_t index = 0;
    ASSERT_EQ(NetOpen(&index, "mem", "s", nullptr, opened, nullptr), 0);
    ASSERT_TRUE(serve_until([&] { return slot.accepted == 2; }));
    EXPECT_EQ(net_connection(slot.index)->state, kNetConnected);
    server_.drop(slot, -12990);
    EXPECT_EQ(net_connection(index)->state, kNetKilled);
    EXPECT_EQ(open_status, 1) << "reported from the work list";
    NetService();
    EXPECT_EQ(open_status, -12990);
    EXPECT_EQ(net_connection(index), nullptr) << "the failed connection was freed";
    EXPECT_EQ(net_connection(slot.index)->state, kNetListening) << "the slot listens again";
}

}  // namespace
}  // namespace qx
