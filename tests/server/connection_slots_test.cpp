// The server's connection slots over "mem": the accept plan, the INIT_CONNECTION of a
// new client, drops and cancels before and after a process exists, the end of a
// client's use of a slot, and the server-wide drops.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "server/connections/server_com.h"
#include "server/core/server_global.h"
#include "server/core/service_report.h"
#include "tests/server/connection_fixture.h"
#include "tests/server/data_server_fixture.h"

namespace qx::test {
namespace {

namespace sh = statement_header;

// A request of `length` bytes (reserve included) with the client's header corrections.
std::vector<uint8_t> request(uint8_t code, uint32_t length = 64) {
    // The vector starts zeroed, so header fields not set here go out as 0. `length` must reach
    // past the length field and the statement code, as both are written without a check.
    std::vector<uint8_t> r(length);
    store_le32(r.data() + sh::kLength, length);
    r[sh::kStatementCode] = code;
    correct_reserve_for_sending(r.data());
    return r;
}

// Completion callback for sends whose answer the tests do not look at; it reports 0 and touches
// nothing.
int answered(int32_t, void*, Result32, void*, uint32_t) {
    return 0;
}

class ConnectionSlots : public ConnectionTest {};

TEST_F(ConnectionSlots, AcceptPlanKeepsItsSparesPostedAndRefusesOnlyAtTheConnectionLimit) {
    ASSERT_EQ(InitServerCom(), 0);
    EXPECT_EQ(connection_records(), kInternalAccepts + kExternalAccepts);
    EXPECT_EQ(spare_accepts(0), kInternalAccepts);
    EXPECT_EQ(spare_accepts(1), kExternalAccepts);
    // INIT_CONNECTION as the queue holds it, before the dispatch.
    Client first;
    ASSERT_EQ(open_async(&first), 0);
    // Serving stops as soon as the entry is queued, so the fields below are read before a process
    // could take it.
    ASSERT_TRUE(serve_until([] { return server_global.input_list->count == 1; }));
    StatementEntry* entry = server_global.input_list->first;
    const uint8_t* image = entry->statement;
    const int32_t slot = static_cast<int32_t>(load_le32(image + sh::kConnection));
    EXPECT_EQ(image[sh::kStatementCode], kInitConnection);
    EXPECT_EQ(load_le32(image + sh::kLength), sh::kHeaderSize);
    EXPECT_EQ(load_le32(image + sh::kTimeLimit), kInternalTimeLimit);
    EXPECT_TRUE(entry->server_made);
    ServerConnectionInfo* info = get_conn_info(slot, nullptr);
    ASSERT_NE(info, nullptr);
    // The queued entry is the one embedded in the slot's own record, so it lives exactly as long
    // as that record.
    EXPECT_EQ(&info->internal_entry, entry);
    EXPECT_EQ(session_transaction(info->session), kNoTransactionSlot);
    EXPECT_EQ(info->logged_in, 0);
    EXPECT_EQ(NetExternal(slot), 0) << "the first client takes the internal accept";
    EXPECT_TRUE(IsLocal(slot));
    EXPECT_EQ(spare_accepts(0), kInternalAccepts) << "a spare takes its place at once";
    // One record more than the plan: the accept the client took plus the spare that replaced it.
    EXPECT_EQ(connection_records(), kInternalAccepts + kExternalAccepts + 1);
    NetClose(first.index);
    ASSERT_TRUE(serve_until([] { return attached_slots().empty(); }));
    EXPECT_EQ(connection_records(), kInternalAccepts + kExternalAccepts)
        << "the gone client's slot is freed: its kind has its spares";

    // Clients never lock the others out: each accept is replaced while the records stay
    // below the limit; at the limit the spares are used up, then a client is refused.
    constexpr int32_t kLimit = 14;
    // The limit counts records, not clients. While spares are still being replaced, clients plus
    // spares make up the count; once 14 records exist, further clients use up the spares until 14
    // clients hold 14 records.
    set_connection_limit(kLimit);
    int clients = 0;
    Result32 refused = 0;
    while (clients <= kLimit && connect(nullptr, &refused) != 0) ++clients;
    EXPECT_EQ(clients, kLimit) << "every client up to the limit is taken";
    EXPECT_NE(refused, 0);
    // The slots are listed after the refusal, so the sizes below also show that the refused client
    // left no slot behind.
    const std::vector<int32_t> slots = attached_slots();
    ASSERT_EQ(slots.size(), static_cast<size_t>(kLimit));
    EXPECT_EQ(connection_records(), kLimit);
    int external = 0;
    // NetExternal gives 0 or 1 here, so the sum is the number of external slots.
    for (int32_t s : slots) external += NetExternal(s);
    EXPECT_EQ(external, kExternalAccepts) << "the last mem clients borrow external listeners";
}

TEST_F(ConnectionSlots, AnAcceptThatCannotBeMadeFreesEverythingAndClosesTheNetworkLayer) {
    CountingHeap heap;
    // Requests as large as a connection record or larger fail, while smaller ones still succeed.
    // The start therefore gets as far as making a slot before it runs out of memory.
    heap.refuse_from(sizeof(ServerConnectionInfo));
    EXPECT_EQ(InitServerCom(), make_result(kServerNoMemory));
    // The refusal is lifted before the client tries, so its failure comes from the missing
    // listener and not from memory.
    heap.refuse_from(0);
    EXPECT_EQ(connection_records(), 0);
    EXPECT_EQ(net_connections_in_use(), 0);
    Client client;
    EXPECT_NE(open_async(&client), 0) << "nothing is published";
}

TEST_F(ConnectionSlots, AClientLostBeforeItsInitConnectionLeavesNoTraceAndASpareServesTheNextClient) {
    ASSERT_EQ(InitServerCom(), 0);
    Client client;
    ASSERT_EQ(open_async(&client), 0);
    // The client must be gone after its INIT_CONNECTION is queued but before it is taken; closing
    // earlier would test another path.
    ASSERT_TRUE(serve_until([] { return server_global.input_list->count == 1; }));
    NetClose(client.index);
    ASSERT_TRUE(serve_until([] { return attached_slots().empty(); }));
    EXPECT_TRUE(take_queue().empty()) << "the INIT_CONNECTION is removed";
    EXPECT_EQ(connection_records(), 6) << "the slot is freed, a spare took its place";
    // The users flag is raised even though this client never logged in.
    EXPECT_NE(server_global.service_flags & kServerFlagUsersChanged, 0u);
    EXPECT_NE(connect(), 0) << "the slot serves the next client";
}

TEST_F(ConnectionSlots, AQueuedStatementOfALostClientBecomesItsDropConnection) {
    ASSERT_EQ(InitServerCom(), 0);
    Area* area = nullptr;
    const int32_t client = connect(&area);
    ASSERT_NE(client, 0);
    // The length of 100 in the header matches the 100 bytes sent, which is what the entry's
    // `received` count is compared with below.
    std::vector<uint8_t> r = request(57, 100);
    std::vector<uint8_t> answer(256);
    ASSERT_EQ(NetSend(client, r.data(), 100, answer.data(), 256, answered, nullptr, 1), 0);
    // Closing before the entry is on a list would leave no queued statement to convert, so the
    // test waits for it here.
    ASSERT_TRUE(serve_until([&] { return area->entry->on_list != nullptr; }));
    EXPECT_EQ(area->entry->received, 100u);
    EXPECT_FALSE(area->entry->server_made) << "a received request";

    NetClose(client);
    ASSERT_TRUE(serve_until([&] { return get_conn_info(area->slot, nullptr)->dropped != 0; }));
    const std::vector<Taken> taken = take_queue();
    ASSERT_EQ(taken.size(), 1u) << "no second entry for the drop";
    // The same entry comes back with another kind, and server_made has gone from false to true.
    // One entry per slot is enough, because the drop reuses the one the statement occupied.
    EXPECT_EQ(taken[0].entry, area->entry);
    EXPECT_EQ(taken[0].kind, kDropConnection);
    EXPECT_TRUE(taken[0].entry->server_made) << "converted by the server";
    // The queue was emptied by hand, so the test also has to end the slot's use, as the handling
    // of the drop would.
    restart_connection(area->slot);
}

TEST_F(ConnectionSlots, ACancelWhileACancelIsQueuedIsIgnoredAndADropTakesItsPlace) {
    ASSERT_EQ(InitServerCom(), 0);
    Area* area = nullptr;
    ASSERT_NE(connect(&area), 0);
    Cancel_Connection(area->slot);
    Cancel_Connection(area->slot);
    // Taking the queue empties it, so the cancel in the second half queues a fresh entry instead
    // of being ignored.
    std::vector<Taken> taken = take_queue();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].kind, kStatCancel);

    Cancel_Connection(area->slot);
    // The drop outranks the cancel already waiting: one entry comes out, and its kind is the drop.
    Drop_Connection(area->slot);
    taken = take_queue();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].kind, kDropConnection);
    restart_connection(area->slot);
}

TEST_F(ConnectionSlots, RestartRaisesTheUsersFlagUnlessTheUserIsSystemAndACancelCodeEndsTheSlot) {
    ASSERT_EQ(InitServerCom(), 0);
    // At the limit: the second client's accept is not replaced, so the internal kind
    // lacks its spare when the first client's slot restarts.
    set_connection_limit(kInternalAccepts + kExternalAccepts + 1);
    Area* first = nullptr;
    Area* second = nullptr;
    ASSERT_NE(connect(&first), 0);
    ASSERT_NE(connect(&second), 0);
    ServerConnectionInfo* info = get_conn_info(first->slot, nullptr);
    // Seven bytes take the terminator along. The mixed case shows that the user name is compared
    // without regard to case.
    std::memcpy(info->session.bytes + session_block::kUserName, "SyStEm", 7);
    info->logged_in = 1;
    // Gives the restart something to release: the list of blobs must be empty afterwards.
    ASSERT_EQ(remember_connection_blob(info, 5, 77), 0);
    restart_connection(first->slot);
    // Checked before the second restart, which raises the flag for a user who is not SYSTEM.
    EXPECT_EQ(server_global.service_flags & kServerFlagUsersChanged, 0u);
    EXPECT_EQ(info->logged_in, 0);
    EXPECT_EQ(info->blobs, nullptr);
    EXPECT_EQ(connection_records(), 7) << "the slot listens again";
    EXPECT_EQ(spare_accepts(0), kInternalAccepts);

    // The code has to be set before the restart, which reads it to choose between listening again
    // and freeing the record: 7 records become 6.
    set_cancel_code(second->slot, make_result(kServerShutDown));
    restart_connection(second->slot);
    EXPECT_NE(server_global.service_flags & kServerFlagUsersChanged, 0u);
    EXPECT_EQ(connection_records(), 6) << "the cancelled slot's record is freed";
    EXPECT_TRUE(attached_slots().empty());
}

TEST_F(ConnectionSlots, DropRemoteConnectionsCancelsExternalSlotsDropsTheOthersAndSparesTheException) {
    ASSERT_EQ(InitServerCom(), 0);
    // One over the plan: the third client finds no internal listener and borrows an
    // external one.
    set_connection_limit(kInternalAccepts + kExternalAccepts + 1);
    Area* areas[3] = {};
    // The order matters: the first two clients take the internal listeners, so the third is the
    // external one that the test needs.
    for (Area*& a : areas) ASSERT_NE(connect(&a), 0);
    const int32_t internal_slot = areas[1]->slot;
    ASSERT_EQ(NetExternal(areas[0]->slot), 0);
    ASSERT_EQ(NetExternal(internal_slot), 0);
    ASSERT_EQ(NetExternal(areas[2]->slot), 1);
    const int32_t exception = areas[0]->slot;

    EXPECT_EQ(DropRemoteConnections(exception), 0);
    // Two of the three attached slots are queued; the exception is left out.
    std::vector<Taken> drops = take_queue();
    ASSERT_EQ(drops.size(), 2u);
    for (const Taken& d : drops) {
        EXPECT_NE(d.connection, exception);
        EXPECT_EQ(d.kind, kDropConnection);
        ServerConnectionInfo* info = get_conn_info(d.connection, nullptr);
        // Both slots get the same kind of entry, and the cancel code alone tells them apart: the
        // external one carries the shutdown result, the internal one 0.
        EXPECT_EQ(info->cancel_code, d.connection == internal_slot ? 0 : make_result(kServerShutDown));
        // Restarting is where the cancel code takes effect. The external record goes and the
        // internal one stays, so 7 records become 6.
        restart_connection(d.connection);
    }
    EXPECT_EQ(connection_records(), 6) << "the external slot is cancelled, the internal one listens";
    EXPECT_EQ(attached_slots(), std::vector<int32_t>{exception});
}

}  // namespace
}  // namespace qx::test
