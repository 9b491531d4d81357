// The client side of the Net* API, driven event by event over a fake transport.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/connections/notices.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "fake_module.h"
#include "net_fixture.h"

namespace qx {
namespace {

using test::fakes;

// One callback as it was received. Only interrupted fills bytes; note leaves it empty and keeps
// the length alone.
struct Call {
    int32_t index;
    void* user;
    Result32 status;
    std::string bytes;
    uint32_t length;
};
// The callbacks are plain functions with no fixture object to write to, so they record into these
// globals. SetUp empties both lists before each test.
std::vector<Call> calls;
std::vector<Call> interrupts;
// Only the addresses of the two tags matter. They travel as the user pointer, and because they
// differ they tell which registration a callback belongs to.
int tag = 0;
int interrupt_tag = 0;

int note(int32_t index, void* user, Result32 status, void*, uint32_t length) {
    calls.push_back({index, user, status, "", length});
    return 0;
}

// Copies the bytes during the call, so that a later record arriving in the same area cannot change
// an entry already noted.
int interrupted(int32_t index, void* user, Result32 status, void* buffer, uint32_t length) {
    interrupts.push_back(
        {index, user, status, std::string(static_cast<const char*>(buffer), length), length});
    return 0;
}

class NetClient : public test::NetTest {
  protected:
    void SetUp() override {
        test::NetTest::SetUp();
        calls.clear();
        interrupts.clear();
        // With answer_connects the fake settles the connect step by itself, so open() can expect
        // state 11 as soon as NetOpen returns.
        test::define_fake(0, "tcp", 2).answer_connects = true;
        test::use_fake_external({0});
    }
    void TearDown() override {
        // Indexes start at 1. Whatever a test left open is closed here, because the base TearDown
        // reports any connection still in use as a failure.
        for (int32_t i = 1; i <= net_table_capacity(); ++i) {
            if (net_connection(i) != nullptr) NetClose(i);
        }
        test::NetTest::TearDown();
    }
    int32_t open() {
        int32_t index = 0;
        EXPECT_EQ(NetOpen(&index, "tcp", "server", nullptr, note, &tag), 0);
        EXPECT_EQ(state(index), 11);
        return index;
    }
    // Takes a new connection to state 12 by delivering the ready record, kind 0 with value 0. The
    // callback of the open itself is cleared away, so a test counts its own callbacks from zero.
    int32_t opened() {
        int32_t index = open();
        arrive(false, record(0, 0));
        NetInterrupt(index, interrupted, &interrupt_tag);
        calls.clear();
        return index;
    }
    static void arrive(bool out_of_band, const std::vector<uint8_t>& bytes) {
        // Earlier connections may still have reads pending, and the last match belongs to the
        // newest one. The bytes are put in the buffer before the completion, because the
        // completion is what makes the client look at them. A failing ASSERT leaves only this
        // helper, not the test that called it.
        int i = test::fake_find_last(0, false, out_of_band);
        ASSERT_GE(i, 0);
        test::fake_deliver(0, i, bytes.data(), static_cast<int32_t>(bytes.size()));
        test::fake_complete(0, i, static_cast<int32_t>(bytes.size()), 0);
    }
    // Builds an 8-byte header, kind and then value, both big-endian, with the text from byte 8 on.
    // For example, record(1, -12992) gives 00 00 00 01 FF FF CD 40.
    static std::vector<uint8_t> record(int32_t kind, int32_t value, const std::string& text = "") {
        std::vector<uint8_t> bytes(8);
        store_be32(bytes.data(), static_cast<uint32_t>(kind));
        store_be32(bytes.data() + 4, static_cast<uint32_t>(value));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    }
    static int32_t state(int32_t index) {
        ConnectionControl* c = net_connection(index);
        return c != nullptr ? c->state : -1;
    }
    // Both sizes include 8 reserve bytes at the front: the 48-byte request carries 40 bytes of
    // data, and 40 bytes of answer are reported as length 48.
    uint8_t request_[48] = {};
    uint8_t answer_[100] = {};
};

TEST_F(NetClient, ARequestAndItsAnswerMoveThroughTheClientStates) {
    int32_t index = 0;
    struct Step {
        const char* event;
        std::function<void()> act;
        int32_t state;
        size_t calls;
        uint32_t length;
    };
    // The steps build on each other and must run in this order. The calls column is a running
    // total, so a step that repeats the previous number expects no callback.
    Step steps[] = {
        {"NetOpen",
         [&] {
             index = open();
             EXPECT_GE(test::fake_find(0, false, true), 0) << "out-of-band read posted";
             EXPECT_GE(test::fake_find(0, false, false), 0) << "first message read posted";
         },
         11, 0, 0},
        {"NetSend while opening",
         [&] {
             EXPECT_EQ(NetSend(index, request_, 48, answer_, 100, note, &tag, 1),
                       make_result(kBadProtocolState));
         },
         11, 0, 0},
        {"ready record", [&] { arrive(false, record(0, 0)); }, 12, 1, 0},
        {"NetSend",
         [&] {
             EXPECT_EQ(NetSend(index, request_, 48, answer_, 100, note, &tag, 1), 0);
             const test::FakeOperation& op =
                 fakes[0].pending[static_cast<size_t>(test::fake_find(0, true, false))];
             EXPECT_EQ(op.length, 48);
             EXPECT_EQ(op.flags, kFlagReserve);
         },
         13, 1, 0},
        {"request sent",
         [&] {
             // 40 is the 48-byte request without its reserve. This completion is what posts the
             // read for the answer, with the caller's own buffer and full size.
             test::fake_complete(0, test::fake_find(0, true, false), 40, 0);
             const test::FakeOperation& op =
                 fakes[0].pending[static_cast<size_t>(test::fake_find_last(0, false, false))];
             EXPECT_EQ(op.length, 100);
             EXPECT_EQ(op.buffer, answer_);
         },
         14, 1, 0},
        {"answer read", [&] { arrive(false, std::vector<uint8_t>(40, 9)); }, 12, 2, 48},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.event);
        s.act();
        EXPECT_EQ(state(index), s.state);
        ASSERT_EQ(calls.size(), s.calls);
        // The first two steps come before any callback, so there is no last entry to look at yet.
        if (!calls.empty()) {
            EXPECT_EQ(calls.back().index, index);
            EXPECT_EQ(calls.back().user, &tag);
            EXPECT_EQ(calls.back().status, 0);
            EXPECT_EQ(calls.back().length, s.length);
        }
    }
    // Byte 8 is the first one after the reserve, where the received data begins.
    EXPECT_EQ(answer_[8], 9);
}

TEST_F(NetClient, ARejectAsFirstMessageEndsTheOpenAndNetServiceFreesTheConnection) {
    struct {
        std::vector<uint8_t> first;
        Result32 status;
    } cases[] = {
        {record(1, -12992), -12992},
        {record(1, 0), make_result(kConnectionLost)},
        {std::vector<uint8_t>(5, 0), make_result(kConnectionLost)},  // shorter than a record
    };
    for (const auto& c : cases) {
        calls.clear();
        int32_t index = open();
        // Kind 1 is a reject. Its value becomes the status, as with -12992, while a value of 0 or
        // a message too short to hold a header counts as a lost connection.
        arrive(false, c.first);
        EXPECT_EQ(state(index), 16);
        EXPECT_TRUE(calls.empty());
        NetService();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].index, index);
        // Only the primary codes are compared, so a protocol family added to the status does not
        // matter here.
        EXPECT_EQ(result_primary(calls[0].status), result_primary(c.status));
        EXPECT_EQ(net_connection(index), nullptr);
        // c is a reference into the array, so the subtraction gives its position: one closed
        // channel is expected after the first case and three after the third.
        EXPECT_EQ(fakes[0].closed.size(), static_cast<size_t>(&c - cases + 1));
    }
}

TEST_F(NetClient, AnOutOfBandRejectBreaksTheConnectionForGood) {
    int32_t index = opened();
    arrive(true, record(1, -12992));
    EXPECT_EQ(state(index), 15);
    EXPECT_STREQ(notice_text(), "The server has shut down.");
    EXPECT_EQ(NetSend(index, request_, 48, answer_, 100, note, &tag, 1), -12992);
    // Repeated to show that the stored status is not used up by the first refusal. Each refusal
    // comes through the return value alone, so calls stays empty.
    EXPECT_EQ(NetSend(index, request_, 48, answer_, 100, note, &tag, 1), -12992);
    EXPECT_EQ(NetInterrupt(index, interrupted, nullptr), -12992);
    EXPECT_TRUE(calls.empty());
}

TEST_F(NetClient, FailedTransfersReturnToIdleOrBreakWhenTheServerEnded) {
    struct {
        Result32 code;
        int32_t state;
    } cases[] = {{make_result(kReceiveBufferTooSmall, kTcpError), 12},
                 {make_result(kConnectionLost, kTcpError), 15}};
    for (const auto& c : cases) {
        calls.clear();
        int32_t index = opened();
        ASSERT_EQ(NetSend(index, request_, 48, answer_, 100, note, &tag, 1), 0);
        // The request has to be sent first, because the read that fails on the next line is posted
        // only then.
        test::fake_complete(0, test::fake_find_last(0, true, false), 40, 0);
        // The fake reports the bare primary code. The callback is expected to carry kTcpError as
        // well, the family of module number 2.
        test::fake_complete(0, test::fake_find_last(0, false, false), 0, result_primary(c.code));
        EXPECT_EQ(state(index), c.state);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].status, c.code);
        NetClose(index);
    }
}

TEST_F(NetClient, SignalsReachTheInterruptCallbackOnlyOnAnOpenConnection) {
    int32_t index = open();
    // Registered while the connection is still opening, so the silence that follows comes from the
    // state and not from a missing callback.
    NetInterrupt(index, interrupted, &interrupt_tag);
    arrive(true, record(4, 0, std::string("\x05hello", 6)));
    EXPECT_TRUE(interrupts.empty()) << "ignored while opening";
    arrive(false, record(0, 0));
    arrive(true, record(4, 0, std::string("\x05hello", 6)));
    ASSERT_EQ(interrupts.size(), 1u);
    EXPECT_EQ(interrupts[0].index, index);
    EXPECT_EQ(interrupts[0].user, &interrupt_tag);
    EXPECT_EQ(interrupts[0].status, 0);
    EXPECT_EQ(interrupts[0].bytes, std::string("\x05hello", 6));
    EXPECT_EQ(interrupts[0].length, 6u);

    ASSERT_EQ(NetSend(index, request_, 48, answer_, 100, note, &tag, 1), 0);
    // The length byte claims 32 bytes but only 3 follow, so the callback is given a length byte of
    // 3. The literal is split because "\x20cut" would take the c as another hex digit.
    arrive(true, record(4, 0, std::string("\x20" "cut", 4)));
    ASSERT_EQ(interrupts.size(), 2u) << "in state 13 too";
    EXPECT_EQ(interrupts[1].bytes, std::string("\x03" "cut", 4)) << "cut to the bytes received";

    // A reject breaks the connection, yet arrive still needs a pending out-of-band read for the
    // signal after it. The signal is thus received and then ignored.
    arrive(true, record(1, 0));
    arrive(true, record(4, 0, std::string("\x01x", 2)));
    EXPECT_EQ(interrupts.size(), 2u) << "not once broken";
}

}  // namespace
}  // namespace qx
