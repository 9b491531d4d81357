// The limits of a server: connections per peer address and the longest message.
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "comms/tcp/tcp_state.h"
#include "common/base/result_code.h"
#include "common/settings/setting_items.h"
#include "tcp_fixture.h"

namespace qx {
namespace {

using test::frame;
using test::raw_send;
using test::recorder;
using test::Recorder;

// Sets one server limit at a time, publishes the service and lets raw clients cross the limit. The
// connection test fills the quota of one address, sees the next client refused, then frees a place
// and connects again. The message test announces one byte too many to three kinds of receive, and
// then sends a message of exactly the maximum. The service is ended before the base fixture looks
// for leftovers.
class TcpLimits : public test::TcpTest {
  protected:
    void TearDown() override {
        TCP_TerminateService();
        test::TcpTest::TearDown();
    }
};

TEST_F(TcpLimits, a_peer_over_its_connection_limit_reads_the_refusal_and_end_of_file) {
    test::set_number_setting(kItemTcpPerPeer.id, 2);
    publish();
    uint32_t first = 0;
    uint32_t second = 0;
    int first_peer = accepted_client(&first);
    ASSERT_GE(first_peer, 0);
    ASSERT_GE(accepted_client(&second), 0);

    int third = test::raw_connect(port_);
    ASSERT_GE(third, 0);
    raw_.push_back(third);
    // The refusal is an ordinary data frame: a header with length 4, then a four-byte word.
    EXPECT_EQ(test::read_exact(third, 8),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x04, 0xCD, 0x6C, 0xCD, 0x3D}));
    EXPECT_TRUE(test::reads_end_of_file(third));
    EXPECT_EQ(recorder().accepted.size(), 2u) << "the accept callback never heard of it";

    // One of the first two goes: a new connection is taken.
    ::close(first_peer);
    // The first peer is already closed. Left in the list, its number would be closed again after
    // the test, perhaps when it belongs to a newer socket.
    raw_.erase(raw_.begin());
    // The place is free only after the transport has noticed the close, so the test polls until
    // the first channel has a failure status before it connects again.
    ASSERT_TRUE(poll_until([&] { return tcp_channel(first)->status != 0; }));
    uint32_t fourth = 0;
    EXPECT_GE(accepted_client(&fourth), 0);
    EXPECT_EQ(recorder().accepted.size(), 3u);
}

// Buffer callback of the transfer case. Being called at all is the failure, since the length must
// be refused from the header alone.
void* never_allocate(CallerValue, void*, int32_t, int32_t) {
    ADD_FAILURE() << "a buffer was asked for a message over the maximum";
    return nullptr;
}

TEST_F(TcpLimits, a_header_over_the_maximum_message_fails_the_channel_before_any_allocation) {
    test::set_number_setting(kItemTcpMaxMessage.id, 1000);
    publish();
    struct Case {
        const char* name;
        uint32_t word;
        bool transfer;
        int32_t status;
    };
    const Case cases[] = {
        {"in-band", 1001, false, kReceiveBufferTooSmall},
        {"out-of-band", 0x40000000u | 1001, false, kOutOfBandTooBig},
        {"transfer mode", 1001, true, kReceiveBufferTooSmall},
    };
    // Far larger than 1001 bytes, so a refusal comes from the setting and not from the space
    // offered.
    std::vector<uint8_t> area(66436);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().calls.clear();
        uint32_t channel = 0;
        int peer = accepted_client(&channel);
        ASSERT_GE(peer, 0);
        if (c.transfer) {
            ASSERT_EQ(TCP_TransferData(channel, 0, never_allocate, Recorder::complete), 0);
        } else {
            int32_t flags = (c.word & 0x40000000u) != 0 ? kFlagOutOfBand : 0;
            ASSERT_EQ(TCP_ReceiveData(channel, 0, area.data(), 66436, Recorder::complete, flags), 0);
        }
        // Only the header is sent. The completion must therefore arrive without a single body
        // byte.
        raw_send(peer, frame(c.word));
        ASSERT_TRUE(poll_until([] { return !recorder().calls.empty(); }));
        EXPECT_EQ(recorder().calls[0].status, c.status);
    }
    // Exactly the maximum is a message like any other.
    recorder().calls.clear();
    uint32_t channel = 0;
    int peer = accepted_client(&channel);
    ASSERT_EQ(TCP_ReceiveData(channel, 0, area.data(), 66436, Recorder::complete, 0), 0);
    // The reported length of 1000 counts the body without the four header bytes.
    raw_send(peer, frame(1000, std::vector<uint8_t>(1000, 9)));
    ASSERT_TRUE(poll_until([] { return !recorder().calls.empty(); }));
    EXPECT_EQ(recorder().calls[0].status, 0);
    EXPECT_EQ(recorder().calls[0].length, 1000);
}

}  // namespace
}  // namespace qx
