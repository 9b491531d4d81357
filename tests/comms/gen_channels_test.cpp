// Accepting, connecting and moving data through the generic layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "comms/connections/connection_table.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/module_list.h"
#include "comms/mem/mem_state.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "comms/generic/wait_clock.h"
#include "fake_module.h"
#include "net_fixture.h"

namespace qx {
namespace {

using test::define_fake;
using test::fakes;

// Drives the generic channel layer inside one process, either over the mem transport, where the
// test plays both ends, or over fake transports whose operations finish when the test says so.
// Listen, read and write completions go to one recorder, and the tests compare its entries in
// order of arrival. A connect returns its outcome directly and leaves no entry of its own. The
// fixture empties the recorder before each test and afterwards closes every channel that the test
// took through channel().
struct Completion {
    int32_t index;
    int32_t status;
    int32_t length;
};
// Kept at file level because the completion is a plain function without a user argument. Tests
// with several phases clear it between them.
std::vector<Completion> completions;

void record(int32_t index, int32_t status, int32_t length) {
    completions.push_back({index, status, length});
}

class GenChannels : public test::NetTest {
  protected:
    void SetUp() override {
        test::NetTest::SetUp();
        completions.clear();
    }
    void TearDown() override {
        // Channels a test has already killed still have their connection and go through this
        // again; only freed ones are skipped. Cancel and kill need the index, so freeing comes
        // last, and GenExit runs once no channel is left.
        for (int32_t index : indexes_) {
            if (net_connection(index) == nullptr) continue;
            GenCancel(index);
            GenKill(index);
            net_free_connection(index);
        }
        GenExit();
        test::NetTest::TearDown();
    }
    // Takes a connection and remembers its index for TearDown, so a test that stops at a failed
    // assertion leaks no channel.
    int32_t channel() {
        int32_t index = net_alloc_connection(nullptr);
        indexes_.push_back(index);
        return index;
    }

  private:
    std::vector<int32_t> indexes_;
};

TEST_F(GenChannels, InternalChannelsBorrowExternalListenersAndTheRestAreRefused) {
    ASSERT_EQ(GenPublish("server", "Quarlinde"), 0);
    int32_t internal = channel();
    int32_t external1 = channel();
    int32_t external2 = channel();
    // The second argument makes the listener internal (0) or external (1). The mem clients below
    // use up the internal one first and then the external ones in the order they began to listen.
    ASSERT_EQ(GenListen(internal, 0, record), 0);
    ASSERT_EQ(GenListen(external1, 1, record), 0);
    ASSERT_EQ(GenListen(external2, 1, record), 0);

    int32_t client1 = channel();
    ASSERT_EQ(GenConnect("mem", client1, "any", nullptr), 0);
    int32_t client2 = channel();
    ASSERT_EQ(GenConnect("mem", client2, "any", nullptr), 0);
    // No polling is needed in between: over mem, the acceptance has completed by the time the
    // connect returns.
    ASSERT_EQ(completions.size(), 2u) << "each acceptance ends the listen completion";
    EXPECT_EQ(completions[0].index, internal);
    EXPECT_EQ(completions[1].index, external1);
    EXPECT_EQ(GenExternal(internal), 0);
    EXPECT_EQ(GenExternal(external1), 1) << "borrowed";
    EXPECT_EQ(gen_channel(external1)->borrowed, 1);
    EXPECT_EQ(gen_channel(external2)->state, kChannelListening);

    int32_t client3 = channel();
    // The third client takes external2, the last listener, so the fourth finds none.
    ASSERT_EQ(GenConnect("mem", client3, "any", nullptr), 0);
    // Read after the third connect, so an equal count later shows that the refused attempt left no
    // record behind.
    int32_t records = mem_state.usage_count;
    int32_t client4 = channel();
    EXPECT_EQ(static_cast<uint32_t>(GenConnect("mem", client4, "any", nullptr)), 0xCD6BCD3Du);
    const uint8_t* word = find_protocol("mem")->reject_word;
    // The refusal travels as a word with its high byte first, so these bytes spell the same value
    // that the connect returned.
    EXPECT_EQ(std::vector<uint8_t>(word, word + 4), (std::vector<uint8_t>{0xCD, 0x6B, 0xCD, 0x3D}));
    EXPECT_EQ(mem_state.usage_count, records) << "both sides of the refused channel are closed";
    EXPECT_EQ(gen_channel(client4)->state, kChannelIdle);
    for (int32_t client : {client1, client2, client3}) GenKill(client);
}

TEST_F(GenChannels, AFailedAcceptanceSendReturnsTheChannelToListening) {
    // The fake is described before use_fake_external creates its module, as the fake's interface
    // requires.
    define_fake(0, "tcp", 2);
    test::use_fake_external({0});
    ASSERT_EQ(GenPublish("server", "Quarlinde"), 0);
    int32_t listener = channel();
    ASSERT_EQ(GenListen(listener, 1, record), 0);

    // First failure: the send of the acceptance is refused as it starts, so there is no completion
    // to wait for and channel 77 must be closed at once.
    fakes[0].send_result = kOperationInProgress;
    test::fake_incoming(0, 77);
    EXPECT_EQ(fakes[0].closed, std::vector<uint32_t>{77});
    GenChannel* gen = gen_channel(listener);
    EXPECT_EQ(gen->state, kChannelListening);
    EXPECT_EQ(gen->module, nullptr);

    // Second failure: the send starts and stays pending, which holds the listener in the accepting
    // state until the test completes it with an error.
    fakes[0].send_result = 0;
    test::fake_incoming(0, 78);
    ASSERT_EQ(gen->state, kChannelAccepting);
    test::fake_complete(0, test::fake_find(0, true, false), 0, kConnectionLost);
    EXPECT_EQ(fakes[0].closed, (std::vector<uint32_t>{77, 78}));
    EXPECT_EQ(gen->state, kChannelListening);
    // Neither failure may reach the listen completion; it is still owed to the connection that
    // succeeds.
    EXPECT_TRUE(completions.empty());

    // The same listener now accepts a third channel, which shows that the two failures left it
    // usable. The completion arrives only after the 4 bytes are sent.
    test::fake_incoming(0, 79);
    test::fake_complete(0, test::fake_find(0, true, false), 4, 0);
    EXPECT_EQ(gen->state, kChannelConnected);
    EXPECT_EQ(gen->channel, 79u);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].index, listener);
}

TEST_F(GenChannels, ConnectsFailForUnknownProtocolsAndChannelsInUse) {
    int32_t client = channel();
    Result32 status = GenConnect("nope", client, "server", nullptr);
    EXPECT_EQ(status, make_result(kProtocolNotAvailable));
    EXPECT_EQ(protocol_count(), 0);

    // The connect answer keeps its initial zero bytes, which the connect takes as success.
    define_fake(0, "tcp", 2).answer_connects = true;
    test::use_fake_external({0});
    ASSERT_EQ(GenConnect("tcp", client, "server", nullptr), 0);
    EXPECT_EQ(GenConnect("tcp", client, "server", nullptr), make_result(kBadProtocolState, kTcpError));
    // One connection counts once as an internal and once as an external link; the refused second
    // connect must add to neither.
    EXPECT_EQ(internal_link_count(), 1);
    EXPECT_EQ(external_link_count(), 1);
    EXPECT_TRUE(fakes[0].closed.empty()) << "the channel in use stays open";
    EXPECT_EQ(GenProtocol(client), std::string("tcp"));
    GenKill(client);
    EXPECT_EQ(protocol_count(), 0);
}

TEST_F(GenChannels, AnswerWordsInHostOrderAreKeptOthersAreReadBigEndian) {
    define_fake(0, "tcp", 2).answer_connects = true;
    test::use_fake_external({0});
    // Worked example: 3D CD 6E CD read in little-endian order is 0xCD6ECD3D, whose upper half is
    // -12946, a known family, so the value is kept. 3D CD 50 CD gives the upper half -12976, which
    // is none, so the bytes are read high byte first as 0x3DCD50CD.
    struct {
        uint8_t bytes[4];
        int32_t status;
        uint32_t result;
    } cases[] = {
        {{0xCD, 0x6B, 0xCD, 0x3D}, 0, 0xCD6BCD3Du},
        {{0x3D, 0xCD, 0x6E, 0xCD}, 0, 0xCD6ECD3Du},  // family -12946 in host order
        {{0x3D, 0xCD, 0x6A, 0xCD}, 0, 0xCD6ACD3Du},  // -12950, the lowest family
        {{0x3D, 0xCD, 0x50, 0xCD}, 0, 0x3DCD50CDu},  // -12976: not a family
        {{0x00, 0x00, 0x00, 0x6E}, 0, 110u},
        {{0, 0, 0, 0}, kConnectionLost, 0xCD6CCD3Au},  // a failed receive: tcp's family
    };
    for (const auto& c : cases) {
        std::memcpy(fakes[0].connect_answer, c.bytes, 4);
        // A nonzero status fails the receive, and the answer bytes then play no part in the
        // result.
        fakes[0].connect_status = c.status;
        int32_t client = channel();
        EXPECT_EQ(static_cast<uint32_t>(GenConnect("tcp", client, "s", nullptr)), c.result)
            << std::hex << c.result;
        EXPECT_EQ(gen_channel(client)->state, kChannelIdle);
        EXPECT_EQ(protocol_count(), 0) << "both links given back";
    }
}

TEST_F(GenChannels, AConnectWithoutAnswerEndsAtItsDeadlineWithTheChannelClosed) {
    // Without answer_connects the polls leave the connect's receive pending, so only the deadline
    // can end the wait.
    define_fake(0, "tcp", 2);
    test::use_fake_external({0});
    int32_t client = channel();
    uint32_t start = wait_clock_ms();
    Result32 status = GenConnect("tcp", client, "s", "\\dc5");
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x28 it is 56.
    EXPECT_GE(wait_clock_ms() - start, 50u);
    EXPECT_EQ(status, make_result(code_from_errno(ETIMEDOUT), kTcpError));
    EXPECT_EQ(fakes[0].closed.size(), 1u);
    EXPECT_TRUE(fakes[0].pending.empty()) << "nothing stays posted into the caller's frame";
    EXPECT_GT(fakes[0].polls, 0) << "the wait served the modules";
    EXPECT_EQ(protocol_count(), 0);
}

TEST_F(GenChannels, OneInBandOperationAtATimeAndCancelledCompletionsAreDropped) {
    ASSERT_EQ(GenPublish("server", "Quarlinde"), 0);
    int32_t listener = channel();
    ASSERT_EQ(GenListen(listener, 0, record), 0);
    int32_t client = channel();
    ASSERT_EQ(GenConnect("mem", client, "any", nullptr), 0);
    uint8_t buffer[16];
    ASSERT_EQ(GenRead(client, 0, buffer, sizeof buffer, record), 0);
    // The read above is still pending and occupies the client's single in-band slot, so a write in
    // the other direction is refused too.
    EXPECT_EQ(static_cast<uint32_t>(GenWrite(client, 0, buffer, 4, record)), 0xCD6BCD54u);
    EXPECT_EQ(GenWrite(listener, 1, buffer, 4, record), 0) << "out-of-band is not in-band";
    // Ends the mem connection so that the same index can be connected again, this time over the
    // fake.
    GenKill(client);

    define_fake(0, "tcp", 2).answer_connects = true;
    test::use_fake_external({0});
    ASSERT_EQ(GenConnect("tcp", client, "s", nullptr), 0);
    completions.clear();
    ASSERT_EQ(GenRead(client, 0, buffer, sizeof buffer, record), 0);
    // The cancelled completion is swallowed and does not free the slot, which is why the write
    // below still finds an operation in progress.
    test::fake_complete(0, test::fake_find(0, false, false), 0, kOperationCanceled);
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(GenWrite(client, 0, buffer, 4, record), make_result(kOperationInProgress, kTcpError))
        << "the in-band completion stays installed";

    ASSERT_EQ(GenRead(client, kFlagOutOfBand, buffer, sizeof buffer, record), 0);
    int oob = test::fake_find(0, false, true);
    test::fake_complete(0, oob, 8, 0);
    // The same index works twice because the fake keeps an out-of-band receive pending after
    // completing it.
    test::fake_complete(0, oob, 9, kConnectionLost);
    ASSERT_EQ(completions.size(), 2u) << "the out-of-band completion stays for every arrival";
    EXPECT_EQ(completions[1].status, make_result(kConnectionLost, kTcpError));
    EXPECT_EQ(completions[1].length, 9);
    GenKill(client);
}

TEST_F(GenChannels, IdentifyNamesThePeerOrAnUnknownServer) {
    define_fake(0, "tcp", 2).answer_connects = true;
    // The second fake leaves identify unset, so its peer has no name and the generic text is used.
    define_fake(1, "ipc", 4).answer_connects = true;
    fakes[0].identify = true;
    fakes[0].identity = "host.example:7000";
    test::use_fake_external({0, 1});
    int32_t client = channel();
    char text[32];
    EXPECT_EQ(GenIdentify(client, text, sizeof text), make_result(kBadProtocolState));
    ASSERT_EQ(GenConnect("tcp", client, "s", nullptr), 0);
    ASSERT_EQ(GenIdentify(client, text, sizeof text), 0);
    EXPECT_STREQ(text, "host.example:7000");
    int32_t other = channel();
    ASSERT_EQ(GenConnect("ipc", other, "s", nullptr), 0);
    // A size of 8 leaves room for 7 characters and the terminator, so the text is cut and still
    // ends properly.
    ASSERT_EQ(GenIdentify(other, text, 8), 0);
    EXPECT_STREQ(text, "<Unknow");
    // The transport's own test (tcp_net_test) decides for real tcp channels.
    EXPECT_EQ(GenIsLocalTcp(client), 0) << "not a channel of the tcp transport";
    EXPECT_EQ(GenIsLocalTcp(other), 0) << "only tcp channels";
    GenKill(client);
    GenKill(other);
}

}  // namespace
}  // namespace qx
