// How the data server ends and signals its clients' connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/connections/server_signalling.h"
#include "comms/hooks/data_server_net.h"
#include "common/memory/server_memory.h"
#include "net_fixture.h"
#include "test_server_loop.h"

namespace qx {
namespace {

// The callbacks below are given no context of their own, so they record in these three vectors.
// SetUp empties them, or one test's entries would show up in the next.
std::vector<int32_t> dropped;
std::vector<std::pair<int32_t, int32_t>> cancel_codes;
std::vector<int32_t> signalled;

int interrupted(int32_t index, void*, Result32, void* buffer, uint32_t length) {
    // The escape ends at 'h', which is no hex digit, so the literal is the byte 5 and five
    // letters, six bytes in all. Other deliveries are ignored.
    if (length == 6 && std::string(static_cast<char*>(buffer), 6) == "\x05hello") {
        signalled.push_back(index);
    }
    return 0;
}

class ServerSignalling : public test::NetTest {
  protected:
    void SetUp() override {
        test::NetTest::SetUp();
        dropped.clear();
        cancel_codes.clear();
        signalled.clear();
        ASSERT_EQ(server_.start(1, 3), 0);
        for (int32_t& client : clients_) {
            ASSERT_EQ(NetOpenSync(&client, "mem", "s", nullptr), 0);
            // Clients 1 and 3 get the handler too, so a signal that wrongly reached them would be
            // recorded and fail the test.
            NetInterrupt(client, interrupted, nullptr);
        }
        // Slots 0 to 3 serve clients 0 to 3; slots 1 and 3 have no server record.
        NetPutInfo(server_.slot(0).index, &info_);
        // Only the address of info_ matters: it makes the slot count as one with a server record.
        // Both slots can share it because the tests read nothing through it.
        NetPutInfo(server_.slot(2).index, &info_);
    }
    void TearDown() override {
        for (int32_t client : clients_) {
            // A test may leave a client's connection already freed, so each is looked up before it
            // is closed.
            if (net_connection(client) != nullptr) NetClose(client);
        }
        server_.stop();
        test::NetTest::TearDown();
    }
    // The data server's side, recording drops and cancel codes.
    static DataServerNetServices server_side() {
        DataServerNetServices services{};
        services.Drop_Connection = [](int32_t index) { dropped.push_back(index); };
        services.set_cancel_code = [](int32_t index, int32_t code) {
            cancel_codes.push_back({index, code});
        };
        return services;
    }
    int32_t slot(int i) { return server_.slot(static_cast<size_t>(i)).index; }
    int32_t client_state(int i) { return net_connection(clients_[i])->state; }

    test::TestServerLoop server_;
    int32_t clients_[4] = {};
    int info_ = 0;
};

TEST_F(ServerSignalling, DropsReachOnlyConnectionsWithAServerRecord) {
    ScopedDataServerNet server(server_side());
    // Slot 1 has no record, so the call does nothing at all: no drop is recorded and the client
    // stays idle, although a code was given.
    drop_connection(slot(1), -12990);
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(client_state(1), kNetIdle);
    drop_connection(slot(0), -12990);
    EXPECT_EQ(dropped, std::vector<int32_t>{slot(0)});
    EXPECT_EQ(client_state(0), kNetBroken) << "the reject reached the client";
    // Code 0 still drops the connection on the server's side but sends no reject, so this client
    // notices nothing.
    drop_connection(slot(2), 0);
    EXPECT_EQ(dropped, (std::vector<int32_t>{slot(0), slot(2)}));
    EXPECT_EQ(client_state(2), kNetIdle) << "no reject for code 0";
}

TEST_F(ServerSignalling, WithoutTheServerDropOnlyTheRejectIsSent) {
    drop_connection(slot(0), -12990);
    EXPECT_EQ(client_state(0), kNetBroken);
    // With no server services installed nothing ends the server's own end, which goes on reading;
    // only the client sees the break.
    EXPECT_EQ(net_connection(slot(0))->state, kNetReading);
}

TEST_F(ServerSignalling, CancelsStoreTheCodeOrFreeTheRecordAndCancel) {
    {
        // The inner block ends the life of the services, so the second cancel below takes the path
        // without a server.
        ScopedDataServerNet server(server_side());
        cancel_connection(slot(0), &info_, -12992);
        EXPECT_EQ(cancel_codes, (std::vector<std::pair<int32_t, int32_t>>{{slot(0), -12992}}));
        EXPECT_EQ(dropped, std::vector<int32_t>{slot(0)});
    }
    // Without the server, cancel_connection frees the record it is given, so this one has to come
    // from sql_malloc; the member info_ would not do here.
    void* record = sql_malloc(64);
    int32_t index = slot(0);
    cancel_connection(index, record, -12992);
    EXPECT_EQ(net_connection(index), nullptr) << "cancelled and freed";
    serve(5);
    EXPECT_EQ(client_state(0), kNetBroken);
    EXPECT_EQ(net_connection(clients_[0])->status, -12992);
}

TEST_F(ServerSignalling, MessagesAndSignalsGoToEveryRecordHolderButTheExcepted) {
    ScopedDataServerNet server(server_side());
    inform_all_connections(slot(2), "to all");
    // The text lies 16 bytes into the client's receive area. Of the two record holders, 0 and 2,
    // slot 2 is the excepted one, which leaves client 0 as the only receiver.
    std::string seen = reinterpret_cast<char*>(net_connection(clients_[0])->receive_area + 16);
    EXPECT_EQ(seen, "to all");
    for (int i : {1, 2, 3}) {
        EXPECT_NE(std::string(reinterpret_cast<char*>(net_connection(clients_[i])->receive_area + 16)),
                  "to all")
            << i;
    }
    signal_all_connections(slot(0), "\x05hello");
    // With slot 0 excepted, only slot 2 has a record, so its client alone is signalled.
    EXPECT_EQ(signalled, std::vector<int32_t>{clients_[2]});
    signal_connection(slot(0), "\x05hello");
    signal_connection(slot(3), "\x05hello");
    // Slot 0 has a record and adds its client to the list; slot 3 has none, and signalling it does
    // nothing.
    EXPECT_EQ(signalled, (std::vector<int32_t>{clients_[2], clients_[0]}));
    inform_connection(slot(1), "nobody");
    EXPECT_NE(std::string(reinterpret_cast<char*>(net_connection(clients_[1])->receive_area + 16)),
              "nobody");
    // Informing and signalling must leave the connections standing, so no drop may have been
    // recorded in the whole test.
    EXPECT_TRUE(dropped.empty());
}

}  // namespace
}  // namespace qx
