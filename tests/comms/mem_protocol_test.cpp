// The "mem" module on its own: the record table, connecting, delivery and losses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comms/mem/mem_protocol.h"
#include "comms/mem/mem_state.h"
#include "common/base/result_code.h"
#include "net_fixture.h"

namespace qx {
namespace {

// One completion call as note() received it; the tests read the order of these entries as the
// order in which completions ran.
struct Event {
    uint32_t index;
    CallerValue user;
    int32_t length;
    int32_t status;
};
// Both lists are globals because the module takes plain function pointers, which cannot capture a
// fixture. SetUp empties them so that indexes from one test are not taken for another's.
std::vector<Event> events;
std::vector<uint32_t> accepted;

void note(uint32_t index, CallerValue user, int32_t length, int32_t status) {
    events.push_back({index, user, length, status});
}

// Keeps the server-side index only of a successful accept, so a failed one never reaches connect()
// as a server.
void on_accept(uint32_t index, CallerValue, void*, int32_t status) {
    if (status == 0) accepted.push_back(index);
}

// The record states, index 1 first ("" for no table).
std::string states() {
    // One digit for each record: 0 is free, 1 allocated, 2 listening and 3 connected. "33200" is a
    // connected pair at 1 and 2, the listener at 3 and two free records.
    std::string text;
    for (int32_t i = 1; i <= mem_state.size; ++i) text += static_cast<char>('0' + mem_record(i)->state);
    return text;
}

class MemModule : public test::NetTest {
  protected:
    void SetUp() override {
        test::NetTest::SetUp();
        events.clear();
        accepted.clear();
    }
    void TearDown() override {
        // The table and the published name are global to the process, so they go here even when a
        // test failed halfway; otherwise the next test would start with used indexes.
        mem_terminate();
        test::NetTest::TearDown();
    }
    // Publishes and connects one client; returns (client, server).
    std::pair<uint32_t, uint32_t> connect() {
        // Publishing happens once per test, however many clients connect; the published name
        // itself tells whether it was done.
        if (mem_state.published_name[0] == '\0') {
            EXPECT_EQ(mem_publish(0, "server", "Quarlinde", on_accept), 0);
        }
        uint32_t client = 0;
        EXPECT_EQ(mem_access(&client, "whatever", nullptr), 0);
        // The accept callback has already run inside mem_access, so no poll is needed before
        // reading its index. With no accept the server is 0, which is no valid index.
        return {client, accepted.empty() ? 0 : accepted.back()};
    }
};

TEST_F(MemModule, TheTableGrowsByFiveAndGoesWithItsLastRecord) {
    std::vector<int32_t> indexes;
    for (int i = 1; i <= 6; ++i) {
        indexes.push_back(mem_alloc_connection());
        EXPECT_EQ(indexes.back(), i);
        // Five records fit the first block; the sixth allocation makes the size 10.
        EXPECT_EQ(mem_state.size, i <= 5 ? 5 : 10) << i;
        EXPECT_EQ(mem_state.usage_count, i);
    }
    EXPECT_EQ(states(), "1111110000");
    mem_free_connection(3);
    // Index 3 is in use again after this, so the loop below frees six live records, each once.
    EXPECT_EQ(mem_alloc_connection(), 3) << "the lowest free index";
    for (int32_t index : indexes) mem_free_connection(index);
    EXPECT_EQ(mem_state.table, nullptr);
    EXPECT_EQ(mem_state.size, 0);
    EXPECT_EQ(mem_alloc_connection(), 1);
    EXPECT_EQ(mem_state.size, 5);
    mem_free_connection(1);
}

TEST_F(MemModule, AnyNameConnectsWhilePublishedAndOneListenerRemainsAtTheLowestFreeIndex) {
    uint32_t client = 0;
    EXPECT_EQ(mem_access(&client, "server", nullptr), kNotPublishedOnProtocol);
    ASSERT_EQ(mem_publish(0, "server", "Quarlinde", on_accept), 0);
    EXPECT_EQ(states(), "20000");
    auto [c1, s1] = connect();
    // The client took free index 2, listener 1 turned into its server, and a new listener was
    // opened at 3. Each connection therefore uses two more records.
    EXPECT_EQ(states(), "33200");
    EXPECT_EQ(c1, 2u);
    EXPECT_EQ(s1, 1u) << "the former listener serves the client";
    EXPECT_EQ(mem_record(1)->peer, 2);
    EXPECT_EQ(mem_record(2)->peer, 1);
    auto [c2, s2] = connect();
    EXPECT_EQ(states(), "33332");
    EXPECT_EQ(mem_drop(c1), 0);
    // Dropping one end frees only that record. Its peer at 1 falls back to allocated and keeps its
    // index until it is dropped too.
    EXPECT_EQ(states(), "10332");
    EXPECT_EQ(mem_drop(s1), 0);
    auto [c3, s3] = connect();
    // With 1 and 2 free, the client gets 1, the listener at 5 becomes the server, and the next
    // listener goes to 2.
    EXPECT_EQ(states(), "32333") << "client at 1, listener at 2";
    EXPECT_EQ(c3, 1u);
    EXPECT_EQ(s3, 5u);
    EXPECT_EQ(mem_state.the_listener, 2);
    EXPECT_EQ(mem_drop(2), kBadConnectionId) << "a listener is not dropped";
    (void)c2;
    (void)s2;
}

TEST_F(MemModule, ASendWaitsForTheReceiveAndTheReceiverHearsFirst) {
    auto [client, server] = connect();
    uint8_t request[16] = "0123456789abcde";
    uint8_t area[32] = {};
    // With kFlagReserve the first 8 bytes of the buffer are not carried: 16 bytes sent arrive as a
    // length of 8, placed from area + 8 on.
    ASSERT_EQ(mem_send(client, 7, request, 16, note, kFlagReserve), 0);
    EXPECT_EQ(mem_send(client, 7, request, 16, note, 0), kOperationInProgress);
    // The poll answers 1 while an operation is pending, even if it could deliver nothing; it
    // answers 0 at the end, once both sides have completed.
    EXPECT_EQ(mem_poll(), 1);
    EXPECT_TRUE(events.empty()) << "nothing posted to receive it yet";
    ASSERT_EQ(mem_receive(server, 9, area, sizeof area, note, kFlagReserve), 0);
    EXPECT_EQ(mem_receive(server, 9, area, sizeof area, note, 0), kOperationInProgress);
    EXPECT_EQ(mem_poll(), 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].index, server);
    EXPECT_EQ(events[0].user, 9);
    EXPECT_EQ(events[0].length, 8);
    EXPECT_EQ(events[1].index, client);
    EXPECT_EQ(events[1].user, 7);
    EXPECT_EQ(std::memcmp(area + 8, request + 8, 8), 0) << "the bytes after the reserve";
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(mem_poll(), 0);
}

TEST_F(MemModule, ASendTooBigFailsForTheSenderAndTheReceiveStaysPosted) {
    auto [client, server] = connect();
    uint8_t big[100] = {};
    uint8_t small[40] = {1};
    uint8_t area[50] = {};
    // This one receive serves both sends: 100 bytes do not fit its 50 and fail for the sender
    // alone, then 40 bytes fit and complete it.
    ASSERT_EQ(mem_receive(server, 0, area, sizeof area, note, 0), 0);
    ASSERT_EQ(mem_send(client, 0, big, sizeof big, note, 0), 0);
    mem_poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].index, client);
    EXPECT_EQ(events[0].length, 0);
    EXPECT_EQ(events[0].status, kReceiveBufferTooSmall);
    ASSERT_EQ(mem_send(client, 0, small, sizeof small, note, 0), 0);
    mem_poll();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].index, server);
    EXPECT_EQ(events[1].length, 40);
    EXPECT_EQ(area[0], 1);
}

TEST_F(MemModule, OutOfBandSendsOverwriteOnePostedBuffer) {
    auto [client, server] = connect();
    uint8_t area[8] = {};
    uint8_t first[4] = {'a', 'a', 'a', 'a'};
    uint8_t second[2] = {'b', 'b'};
    ASSERT_EQ(mem_receive(client, 0, area, sizeof area, note, kFlagOutOfBand), 0);
    ASSERT_EQ(mem_send(server, 0, first, 4, note, kFlagOutOfBand), 0);
    mem_poll();
    ASSERT_EQ(mem_send(server, 0, second, 2, note, kFlagOutOfBand), 0);
    mem_poll();
    // Each send gives two completions, the receiver's before the sender's, so the second message's
    // receive is events[2]. The receive was posted once and stays posted.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].index, client);
    EXPECT_EQ(events[2].length, 2);
    // The second message overwrites only its own 2 bytes; the last two are left from the first.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 4), "bbaa");
}

TEST_F(MemModule, APeersDropReachesTheInBandReceiveFirstAndTheOutOfBandOneNext) {
    auto [client, server] = connect();
    uint8_t area[8];
    ASSERT_EQ(mem_receive(client, 1, area, sizeof area, note, 0), 0);
    ASSERT_EQ(mem_receive(client, 2, area, sizeof area, note, kFlagOutOfBand), 0);
    ASSERT_EQ(mem_drop(server), 0);
    // The client's record outlives the connection so that its posted receives can still be told of
    // the loss, one in each poll.
    EXPECT_EQ(mem_record(static_cast<int32_t>(client))->state, kMemAllocated);
    mem_poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].user, 1);
    EXPECT_EQ(events[0].status, kConnectionLost);
    mem_poll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].user, 2);
    EXPECT_EQ(events[1].status, kConnectionLost);
    mem_poll();
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(mem_send(client, 0, area, 1, note, 0), kConnectionLost);
    // The null completion does not matter here: the lost connection is what gets reported.
    EXPECT_EQ(mem_receive(client, 0, area, 1, nullptr, 0), kConnectionLost);
    // The surviving end must still drop its own record; the peer's drop did not free it.
    EXPECT_EQ(mem_drop(client), 0);
}

TEST_F(MemModule, TransfersCheckIndexStateAndCompletion) {
    auto [client, server] = connect();
    uint8_t area[8];
    EXPECT_EQ(mem_send(0, 0, area, 1, note, 0), kBadConnectionId);
    // The table has five records at this point, so 99 lies past its end, as 0 lies before its
    // start.
    EXPECT_EQ(mem_send(99, 0, area, 1, note, 0), kBadConnectionId);
    EXPECT_EQ(mem_receive(static_cast<uint32_t>(mem_state.the_listener), 0, area, 1, note, 0),
              kBadConnectionId);
    EXPECT_EQ(mem_send(client, 0, area, 1, nullptr, 0), kBadCompletionFunction);
    // Four bytes are fewer than the 8 of the reserve, so there is no room for it, let alone data.
    EXPECT_EQ(mem_send(client, 0, area, 4, note, kFlagReserve), kBadMessageBuffer);
    (void)server;
}

TEST_F(MemModule, TerminatingEndsPendingInBandOperationsAndFreesEverything) {
    auto [client, server] = connect();
    uint8_t area[8] = {};
    ASSERT_EQ(mem_receive(server, 1, area, sizeof area, note, 0), 0);
    ASSERT_EQ(mem_receive(server, 2, area, sizeof area, note, kFlagOutOfBand), 0);
    ASSERT_EQ(mem_send(client, 3, area, 8, note, 0), 0);
    // The send and the receive match, but no poll has run, so ending reports both as failed
    // instead of delivering. The out-of-band receive (user 2) gets no completion.
    EXPECT_EQ(mem_terminate(), 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].user, 1);
    EXPECT_EQ(events[0].status, kCommsServiceEnded);
    EXPECT_EQ(events[1].user, 3);
    EXPECT_EQ(events[1].status, kCommsServiceEnded);
    EXPECT_EQ(mem_state.table, nullptr);
    EXPECT_STREQ(mem_state.published_name, "");
    uint32_t index = 0;
    EXPECT_EQ(mem_access(&index, "server", nullptr), kNotPublishedOnProtocol);
}

// Completions that change the table under the running poll.
uint32_t opened_by_completion = 0;
// Connects from inside a completion, so the table grows while mem_poll is still working through
// it.
void open_ten(uint32_t, CallerValue, int32_t, int32_t) {
    for (int i = 0; i < 10; ++i) {
        uint32_t index = 0;
        if (mem_access(&index, "x", nullptr) == 0) ++opened_by_completion;
    }
}
// Frees the very record whose completion is running.
void drop_own(uint32_t index, CallerValue, int32_t, int32_t) {
    mem_drop(index);
}

TEST_F(MemModule, CompletionsThatMoveTheTableOrDropTheirOwnRecordAreSafe) {
    auto [client, server] = connect();
    uint8_t area[8] = {};
    uint8_t data[8] = {1, 2, 3};
    ASSERT_EQ(mem_receive(server, 0, area, sizeof area, open_ten, 0), 0);
    ASSERT_EQ(mem_send(client, 0, data, 8, note, 0), 0);
    mem_poll();
    EXPECT_EQ(opened_by_completion, 10u);
    // The first connection left 3 records in use and ten more add 2 each: 23, which takes a size
    // of 25. A record pointer kept by the poll across the completion could be stale by now, so the
    // sender must be found again by index.
    EXPECT_EQ(mem_state.size, 25) << "the table moved inside the poll";
    ASSERT_EQ(events.size(), 1u) << "the sender still hears of its send";
    EXPECT_EQ(events[0].index, client);
    EXPECT_EQ(area[2], 3);

    // A receiver whose completion drops its own record.
    ASSERT_EQ(mem_receive(server, 0, area, sizeof area, drop_own, 0), 0);
    ASSERT_EQ(mem_send(client, 0, data, 8, note, 0), 0);
    mem_poll();
    EXPECT_EQ(mem_record(static_cast<int32_t>(server))->state, kMemFree);
    // The sender's own record is still there, only without a peer, so its completion runs as
    // usual.
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(mem_record(static_cast<int32_t>(client))->state, kMemAllocated);

    // A receiver whose completion drops the sender's record: the sender's completion
    // must not run for a record that is gone.
    auto [c2, s2] = connect();
    ASSERT_EQ(mem_receive(s2, 0, area, sizeof area,
                          [](uint32_t, CallerValue user, int32_t, int32_t) {
                              // The callback cannot capture c2, so the index to drop travels in
                              // the user value.
                              mem_drop(static_cast<uint32_t>(user));
                          },
                          0),
              0);
    // Puts the client's index into the receive already posted, replacing the 0 given above.
    // Indexes start at 1 and the table at 0, hence the minus one.
    mem_state.table[s2 - 1].receive.user = static_cast<CallerValue>(c2);
    ASSERT_EQ(mem_send(c2, 0, data, 8, note, 0), 0);
    // Taken before the poll, since events still holds the two entries of the earlier steps.
    size_t before = events.size();
    mem_poll();
    EXPECT_EQ(events.size(), before) << "no completion for the dropped sender";
}

}  // namespace
}  // namespace qx
