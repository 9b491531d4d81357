/*
 * Puts the process in the data server's role and plays both ends of a connection from the test's
 * own calls. connect starts an open with open_async, lets serve_until run the network layer until
 * an entry is queued, drains it with take_queue, then gives the slot a buffer and a first receive
 * so that the open can complete. SetUp and TearDown change and restore process-wide state, so a
 * derived fixture that overrides them must call them too.
 */
#include "tests/server/connection_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/module_list.h"
#include "server/core/server_global.h"
#include "tests/server/mem_only.h"

namespace qx::test {
namespace {


}  // namespace

void ConnectionTest::SetUp() {
    use_mem_only();
    DataServerNetServices net{};
    net.Drop_Connection = Drop_Connection;
    net.set_cancel_code = set_cancel_code;
    register_data_server_net(net);
    saved_app_type_ = sql_what_am_i;
    sql_what_am_i = kAppDataServer;
    std::strcpy(server_global.server_name, "qxserver");
    server_global.service_flags = 0;
    init_statement_queue();
}

void ConnectionTest::TearDown() {
    // Connections a test left open are closed first, so the checks below count only what outlives
    // NetClose and DeinitServerCom.
    for (int32_t i = 1; i <= net_table_capacity(); ++i) {
        ConnectionControl* c = net_connection(i);
        if (c != nullptr && c->state >= kNetOpening) NetClose(i);
    }
    DeinitServerCom();
    EXPECT_EQ(connection_records(), 0) << "a connection record is left";
    EXPECT_EQ(net_connections_in_use(), 0) << "a connection is left";
    EXPECT_EQ(protocol_count(), 0) << "a protocol module is left";
    EXPECT_EQ(server_global.input_list->count + server_global.working_list->count, 0)
        << "an entry is left queued";
    init_statement_queue();
    server_global.server_name[0] = 0;
    server_global.service_flags = 0;
    sql_what_am_i = saved_app_type_;
}

bool ConnectionTest::serve_until(const std::function<bool()>& done, int passes) {
    // The condition is tested before each pass and once after the last: with passes = 20 and a
    // condition that stays false, NetService runs exactly 20 times.
    for (int i = 0; i < passes; ++i) {
        if (done()) return true;
        NetService();
    }
    return done();
}

Result32 ConnectionTest::open_async(Client* client) {
    auto opened = [](int32_t, void* user, Result32 status, void*, uint32_t) {
        auto* c = static_cast<Client*>(user);
        c->opened = 1;
        c->status = status;
        return 0;
    };
    return NetOpen(&client->index, "mem", "qxserver", nullptr, opened, client);
}

int32_t ConnectionTest::connect(Area** area, Result32* refused) {
    // A deque keeps its elements in place as it grows at the end, so the pointer given to NetOpen
    // stays good across later connects.
    Client& client = clients_.emplace_back();
    Result32 status = open_async(&client);
    if (status == 0) {
        serve_until([] { return server_global.input_list->count + server_global.working_list->count > 0; });
        // This drains the whole queue, so an entry left from earlier makes the size 2 and fails
        // the check, as does a wait that ran out with size 0.
        const std::vector<Taken> init = take_queue();
        if (init.size() != 1 || init[0].kind != kInitConnection) {
            ADD_FAILURE() << "no INIT_CONNECTION for the client";
            return 0;
        }
        Area& a = areas_.emplace_back();
        a.slot = init[0].connection;
        Update_Connection_Query_Buffer(a.slot, a.process.get());
        a.entry = &get_conn_info(a.slot, nullptr)->statement;
        EXPECT_EQ(ready_to_receive(a.slot), 0);
        serve_until([&] { return client.opened != 0; });
        // -1 stands for an open whose callback did not run within the passes.
        status = client.opened ? client.status : -1;
        if (area != nullptr) *area = &a;
    }
    if (refused != nullptr) *refused = status;
    return status == 0 ? client.index : 0;
}

std::vector<int32_t> ConnectionTest::attached_slots() {
    std::vector<int32_t> slots;
    NetIterator iterator{};
    NetForEach(&iterator);
    int32_t index = 0;
    void* info = nullptr;
    while (NetConnection(&iterator, &index, nullptr, &info) != 0) {
        if (info != nullptr) slots.push_back(index);
    }
    return slots;
}

std::vector<ConnectionTest::Taken> ConnectionTest::take_queue() {
    std::vector<Taken> taken;
    while (StatementEntry* e = get_statement_queue_entry()) {
        // Connection and kind are copied out here, while the entry stays a pointer to the live
        // statement.
        taken.push_back({static_cast<int32_t>(load_le32(e->statement + statement_header::kConnection)),
                         e->statement[statement_header::kStatementCode], e});
    }
    return taken;
}

}  // namespace qx::test
