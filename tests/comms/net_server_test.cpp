// The server side of the Net* API, driven event by event over a fake transport.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/generic/gen_api.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "fake_module.h"
#include "net_fixture.h"

namespace qx {
namespace {

using test::fakes;

// The buffer is kept as a bare pointer, to be compared and not read through.
struct Call {
    int32_t index;
    void* user;
    Result32 status;
    void* buffer;
    uint32_t length;
};
std::vector<Call> calls;
int tag = 0;

int note(int32_t index, void* user, Result32 status, void* buffer, uint32_t length) {
    calls.push_back({index, user, status, buffer, length});
    return 0;
}

class NetServer : public test::NetTest {
  protected:
    void SetUp() override {
        test::NetTest::SetUp();
        calls.clear();
        test::define_fake(0, "tcp", 2);
        test::use_fake_external({0});
        // The server name has to be published before any NetAccept; one test takes it away with
        // GenExit to see a listen fail.
        ASSERT_EQ(NetInit("server", "Quarlinde"), 0);
    }
    void TearDown() override {
        // Tests leave their connections and the published server to NetExit, which has to come
        // before the base class checks for leftovers.
        NetExit();
        test::NetTest::TearDown();
    }
    // Posts an accept and lets a channel arrive; the connection in state 4.
    int32_t accepted() {
        // Remembers the count so that exactly one new callback, the one for the accept, can be
        // checked whatever the test did before.
        size_t before = calls.size();
        EXPECT_EQ(NetAccept(1, note, &tag), 0);
        test::fake_incoming(0, ++channel_);
        // The arriving channel causes a 4-byte send, and its completion is what brings the
        // connection to state 4 and calls back.
        test::fake_complete(0, test::fake_find_last(0, true, false), 4, 0);
        EXPECT_EQ(calls.size(), before + 1);
        // The EXPECT above does not stop the helper, so an empty list must be ruled out before
        // back().
        return calls.empty() ? 0 : calls.back().index;
    }
    // Delivers bytes into the pending receive of that kind and completes it.
    static void arrive(bool out_of_band, const std::vector<uint8_t>& bytes) {
        // The last match is the read of the newest connection; older ones may still have theirs
        // pending.
        int i = test::fake_find_last(0, false, out_of_band);
        ASSERT_GE(i, 0);
        test::fake_deliver(0, i, bytes.data(), static_cast<int32_t>(bytes.size()));
        test::fake_complete(0, i, static_cast<int32_t>(bytes.size()), 0);
    }
    // Completes the newest in-band send. The length leaves out the reserve, so a 16-byte ready
    // record completes with 8.
    static void complete_send(int32_t length, Result32 status = 0) {
        int i = test::fake_find_last(0, true, false);
        ASSERT_GE(i, 0);
        test::fake_complete(0, i, length, status);
    }
    static std::vector<uint8_t> record(int32_t kind, int32_t value) {
        std::vector<uint8_t> bytes(8);
        store_be32(bytes.data(), static_cast<uint32_t>(kind));
        store_be32(bytes.data() + 4, static_cast<uint32_t>(value));
        return bytes;
    }
    static int32_t state(int32_t index) {
        ConnectionControl* c = net_connection(index);
        return c != nullptr ? c->state : -1;
    }
    // Raised before each use, so every accept in a test gets its own channel number, starting at
    // 501.
    uint32_t channel_ = 500;
    uint8_t request_[128] = {};
    uint8_t answer_[100] = {};
};

TEST_F(NetServer, ARequestAndItsAnswerMoveThroughTheServerStates) {
    int32_t index = 0;
    struct Step {
        const char* event;
        std::function<void()> act;
        int32_t state;
        size_t calls;  // callbacks so far
        uint32_t length;
    };
    // Each step continues from the state the one before it left, and calls is a running total. The
    // first NetReceive waits in state 5 until its ready record is sent and then reads in state 7;
    // the later one goes straight to 7, because the client has already had that record.
    Step steps[] = {
        {"NetAccept", [&] { ASSERT_EQ(NetAccept(1, note, &tag), 0); index = 1; }, 3, 0, 0},
        {"channel accepted",
         [&] {
             test::fake_incoming(0, 501);
             complete_send(4);
             EXPECT_GE(test::fake_find(0, false, true), 0) << "out-of-band read posted";
         },
         4, 1, 0},
        {"NetReceive",
         [&] { EXPECT_EQ(NetReceive(index, request_, sizeof request_, note, &tag, 1), 0); }, 5,
         1, 0},
        {"ready record sent",
         [&] {
             const test::FakeOperation& ready = fakes[0].pending[static_cast<size_t>(
                 test::fake_find(0, true, false))];
             EXPECT_EQ(ready.length, 16);
             EXPECT_EQ(ready.flags, kFlagReserve);
             // Skips the 8 reserve bytes. The record itself is all zeros, kind 0 with value 0,
             // which the client takes as ready.
             EXPECT_EQ(std::vector<uint8_t>(ready.buffer + 8, ready.buffer + 16),
                       std::vector<uint8_t>(8, 0));
             complete_send(8);
             EXPECT_GE(test::fake_find(0, false, false), 0) << "request read posted";
         },
         7, 1, 0},
        {"request read", [&] { arrive(false, std::vector<uint8_t>(40, 7)); }, 8, 2, 48},
        {"NetReply",
         [&] { EXPECT_EQ(NetReply(index, answer_, sizeof answer_, note, &tag, 1), 0); }, 9, 2,
         48},
        {"answer sent", [&] { complete_send(92); }, 10, 3, 100},
        {"NetReceive again",
         [&] {
             EXPECT_EQ(NetReceive(index, request_, sizeof request_, note, &tag, 1), 0);
             EXPECT_GE(test::fake_find(0, false, false), 0);
         },
         7, 3, 100},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.event);
        s.act();
        EXPECT_EQ(state(index), s.state);
        ASSERT_EQ(calls.size(), s.calls);
        if (!calls.empty()) {
            EXPECT_EQ(calls.back().index, index);
            EXPECT_EQ(calls.back().user, &tag);
            EXPECT_EQ(calls.back().status, 0);
            EXPECT_EQ(calls.back().length, s.length);
        }
    }
    EXPECT_EQ(request_[8], 7) << "the request lands after the reserve";
}

TEST_F(NetServer, WrongStatesCallBackAtOnceAndBadIndexesAreRefused) {
    int32_t index = accepted();
    calls.clear();
    // The connection is in state 4 with no request to answer. The refusal arrives twice, as the
    // return value and through the callback, and leaves the state alone.
    EXPECT_EQ(NetReply(index, answer_, 10, note, &tag, 0), make_result(kBadProtocolState));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, make_result(kBadProtocolState));
    EXPECT_EQ(calls[0].length, 0u);
    EXPECT_EQ(state(index), 4);
    // An index without a connection is refused by the return value only, so the count of callbacks
    // stays at 1.
    EXPECT_EQ(NetReceive(999, request_, 10, note, &tag, 0), make_result(kBadConnectionId));
    EXPECT_EQ(NetReply(-1, answer_, 10, note, &tag, 0), make_result(kBadConnectionId));
    EXPECT_EQ(NetInform(0, 2, 0, "x", nullptr), make_result(kBadConnectionId));
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(NetServer, AFailureWhileReadingIsReportedOnceAndTheConnectionSitsFinished) {
    int32_t index = accepted();
    ASSERT_EQ(NetReceive(index, request_, sizeof request_, note, &tag, 1), 0);
    complete_send(8);
    calls.clear();
    int read = test::fake_find(0, false, false);
    test::fake_complete(0, read, 0, kConnectionLost);
    // The failure first puts the connection in state 0, and the NetService pass that reports it
    // moves it on to 1.
    EXPECT_EQ(state(index), 0);
    EXPECT_TRUE(calls.empty()) << "failures are reported from the work list";
    NetService();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, make_result(kConnectionLost, kTcpError));
    EXPECT_EQ(state(index), 1);
    // The out-of-band read of the same connection fails as well. This second failure must add no
    // callback and leave the state as it is.
    test::fake_complete(0, test::fake_find(0, false, true), 0, kConnectionLost);
    NetService();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(state(index), 1);
    EXPECT_EQ(NetReceive(index, request_, 10, note, &tag, 0), make_result(kConnectionLost, kTcpError))
        << "later operations report the stored status";
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(NetServer, ClientRecordsResetTheOperationOrFailTheConnection) {
    int32_t index = accepted();
    ASSERT_EQ(NetReceive(index, request_, sizeof request_, note, &tag, 1), 0);
    complete_send(8);
    calls.clear();
    // Kind 3 cancels the operation in progress. Its callback comes at once, without a NetService
    // pass, and carries neither buffer nor length.
    arrive(true, record(3, 0));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, make_result(kCancelledByUser));
    EXPECT_EQ(calls[0].buffer, nullptr);
    EXPECT_EQ(calls[0].length, 0u);
    EXPECT_EQ(state(index), 7) << "a reset leaves the state";

    // This also needs a pending out-of-band read, so it shows that one is posted again after the
    // reset.
    arrive(true, std::vector<uint8_t>(5, 0));
    EXPECT_EQ(calls.size(), 1u) << "a record shorter than kind and value is ignored";

    struct {
        int32_t value;
        Result32 status;
    } cases[] = {{-12990, -12990}, {0, kConnectionLost}};
    for (const auto& c : cases) {
        // Each reject ends its connection, so every case takes a new one while the first stays in
        // state 7.
        int32_t other = accepted();
        ASSERT_EQ(NetReceive(other, request_, sizeof request_, note, &tag, 1), 0);
        complete_send(8);
        calls.clear();
        arrive(true, record(1, c.value));
        EXPECT_EQ(state(other), 0);
        NetService();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].index, other);
        EXPECT_EQ(result_primary(calls[0].status), result_primary(c.status));
    }
}

TEST_F(NetServer, DroppingRejectsAndListensAgainOrRetriesFromTheWorkList) {
    // Lets the reject that NetDrop sends finish without being completed by hand.
    fakes[0].complete_sends = true;
    int32_t index = accepted();
    EXPECT_EQ(NetDrop(index, kServerShutDown, note, &tag), 0);
    EXPECT_EQ(state(index), 3);
    ASSERT_EQ(fakes[0].closed.size(), 1u) << "the channel was cancelled";
    // The channel below is listening again too, so the next arrival can use the same slot.
    EXPECT_EQ(gen_channel(index)->state, kChannelListening);

    // A channel arrives for the same slot; it is dropped while nothing is published.
    calls.clear();
    test::fake_incoming(0, 600);
    NetService();
    ASSERT_EQ(state(index), 4);
    // Takes back the published server, so the listen that follows the drop cannot start. NetDrop
    // still returns 0, and the connection waits in state 2 for a retry.
    GenExit();
    EXPECT_EQ(NetDrop(index, 0, note, &tag), 0);
    EXPECT_EQ(state(index), 2);
    EXPECT_EQ(NetService(), 1) << "one retry per pass, no spinning";
    EXPECT_EQ(state(index), 2);
    // Once the server is published again, the next pass retries the listen and reaches state 3.
    ASSERT_EQ(NetInit("server", "Quarlinde"), 0);
    NetService();
    EXPECT_EQ(state(index), 3);

    EXPECT_EQ(NetCancel(index, 0), 0);
    EXPECT_EQ(net_connection(index), nullptr);
}

TEST_F(NetServer, RejectsGoInBandBeforeTheFirstMessageAndOutOfBandAfterIt) {
    fakes[0].complete_sends = true;
    // A reject as it goes out: kind 1, then -12992 as a big-endian 32-bit value.
    const std::vector<uint8_t> reject{0, 0, 0, 1, 0xFF, 0xFF, 0xCD, 0x40};
    struct {
        bool received;
        int32_t flags;
    } cases[] = {{false, kFlagReserve}, {true, kFlagReserve | kFlagOutOfBand}};
    // Before its first message the client has an in-band read waiting that understands a reject.
    // Once requests are under way an in-band message would be taken for an answer, so the reject
    // has to go out of band.
    for (const auto& c : cases) {
        int32_t index = accepted();
        if (c.received) {
            ASSERT_EQ(NetReceive(index, request_, sizeof request_, note, &tag, 1), 0);
            // Lets the ready record go out, which takes the connection from state 5 to 7.
            NetService();
            ASSERT_EQ(state(index), 7);
        }
        EXPECT_EQ(NetCancel(index, kServerShutDown), 0);
        EXPECT_EQ(net_connection(index), nullptr);
        ASSERT_FALSE(fakes[0].sent_bytes.empty());
        const std::vector<uint8_t>& sent = fakes[0].sent_bytes.back();
        // 8 reserve bytes and the 8-byte record; the comparison below skips the reserve.
        ASSERT_EQ(sent.size(), 16u);
        EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 8, sent.end()), reject);
        EXPECT_EQ(fakes[0].sent_flags.back(), c.flags);
    }
}

TEST_F(NetServer, ARejectThatCannotStartIsSkippedAndTheChannelCancelledAllTheSame) {
    int32_t index = accepted();
    size_t sends = fakes[0].sent_bytes.size();
    // Set only after the accept, whose own send has to succeed. From here on the fake refuses to
    // start a send.
    fakes[0].send_result = kOperationInProgress;
    EXPECT_EQ(NetDrop(index, kServerShutDown, note, &tag), 0);
    EXPECT_EQ(state(index), 3) << "never left in state 6";
    // Nothing was sent, yet the channel is closed and the slot is listening in state 3.
    EXPECT_EQ(fakes[0].sent_bytes.size(), sends);
    EXPECT_EQ(fakes[0].closed.size(), 1u);
}

}  // namespace
}  // namespace qx
