// The GEN protocol against messages a peer crafts: every message is checked before a
// block is read. The crafted messages go into this process's own queue with send_msg,
// exactly as a raw peer would put them there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "comms/gen/connect_request_layout.h"
#include "comms/gen/gen_protocol.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queues.h"
#include "tests/comms/gen_fixture.h"

namespace qx {
namespace {

using gen::gen_process;
using test::GenTest;
using test::Peer;

// Opens `count` channels to "srv" once told, then waits for -1.
int opener(const Peer& self, int count) {
    self.peer_hear();
    // Room for eight channels, so count must not go above 8.
    uint32_t channels[8];
    for (int i = 0; i < count; ++i) {
        // The 1 becomes the result of the peer, which finish compares with 0.
        if (GEN_AccessService(kGenIndexIpc, &channels[i], "srv", "") != 0) return 1;
    }
    self.peer_tell(1);
    while (self.peer_hear() != -1) {
    }
    for (int i = 0; i < count; ++i) GEN_TerminateChannel(channels[i]);
    return 0;
}

// A peer opens real channels, then put writes forged messages about them into this process's own
// queue and one poll handles them. finish lets the peer end its channels and withdraws the
// service, so each test has to call it after accept_channels.
class GenPeerMessages : public GenTest {
  protected:
    // Publishes "srv" and accepts `count` channels of a peer, each with a receive
    // posted (user data = its position).
    Peer& accept_channels(int count) {
        // count is captured by value, as the peer runs the function in a process of its own.
        Peer& peer = start_peer([count](const Peer& self) { return opener(self, count); });
        EXPECT_EQ(GEN_PublishService(kGenIndexIpc, 0, "srv", "Quarlinde", test::gen_accepted), 0);
        peer.tell(0);
        EXPECT_TRUE(test::gen_poll_until(
            [count] { return static_cast<int>(test::gen_record().accepted.size()) == count; }));
        EXPECT_EQ(peer.hear(), 1);
        // The position serves as user data, so calls_of(i) gives the completions of the i-th
        // accepted channel.
        for (int i = 0; i < count; ++i) {
            GEN_ReceiveData(test::gen_record().accepted[static_cast<size_t>(i)], i, buffer_, 100,
                            test::gen_completed, 0);
        }
        return peer;
    }
    void finish(Peer& peer) {
        peer.tell(-1);
        EXPECT_EQ(result_of(peer), 0);
        GEN_TerminateService(kGenIndexIpc);
    }
    void put(int32_t value, int32_t kind, int32_t block, int32_t size) {
        ASSERT_EQ(send_msg(gen_process.my_msg_q, value, kind, block, size), 0);
    }
    // One buffer serves the receives of every channel. The tests send no valid data, so nothing is
    // expected to arrive in it.
    uint8_t buffer_[100] = {};
};

// A bad block fails the channel it was sent to, so each case uses a channel of its own: three
// cases, three accepted channels.
TEST_F(GenPeerMessages, blocks_outside_the_pool_take_the_bad_block_path_and_nothing_is_read) {
    Peer& peer = accept_channels(3);
    int32_t held = shm_malloc(100);  // a real block a negative size names
    struct {
        int32_t block;
        int32_t size;
        const char* what;
    } cases[] = {
        {255, 100, "block 255 with data"},
        {held, -5, "a negative size"},
        {250, 20000, "a run past block 254"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        uint32_t channel = test::gen_record().accepted[i];
        put(static_cast<int32_t>(channel), gen::kKindData, cases[i].block, cases[i].size);
        GEN_PollService(0);
        std::vector<test::GenCall> calls = test::calls_of(static_cast<CallerValue>(i));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].status, kBadSharedMemoryBlock);
        EXPECT_EQ(gen::find_channel(channel)->state, gen::kFailed);
    }
    EXPECT_EQ(holder_of(250), -1) << "a run shm_free refuses is left as it was";
    // The block is real and held by this process, but its size was forged, so the protocol must
    // not free it on the strength of that message.
    EXPECT_EQ(holder_of(held), ::getpid()) << "a negative size frees nothing";
    // Freed here with the size it was allocated with, since the failed message left it alone.
    shm_free(static_cast<int16_t>(held), 100);
    finish(peer);
}

// Two messages that belong to no channel here: one of a kind the protocol does not know, one of a
// known kind for a number that was not accepted. Nobody will take their blocks, so the poll has to
// free them or the pool would lose them.
TEST_F(GenPeerMessages, unknown_kinds_and_unknown_channels_free_their_blocks) {
    Peer& peer = accept_channels(1);
    int32_t unknown_kind = shm_malloc(3000);
    int32_t unknown_channel = shm_malloc(100);
    put(0, 9, unknown_kind, 3000);
    put(0x7FFF0001, gen::kKindData, unknown_channel, 100);

    std::string captured = install_.path("stderr.txt");
    // Keeps the real stderr, which is put back after the poll. The swap is made on the descriptor,
    // so it catches the text whichever way it is written.
    int saved = ::dup(2);
    int file = ::open(captured.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, 2);
    GEN_PollService(0);
    // Flushed while descriptor 2 is still the file. Text left in the buffer would otherwise go to
    // the real stderr and be missing from the comparison.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(install_.read_file("stderr.txt"), "\n!!!!!!!!!!Unknown callback type 9\n\n");
    EXPECT_EQ(holder_of(unknown_kind), -1);
    EXPECT_EQ(holder_of(unknown_channel), -1);
    EXPECT_TRUE(test::calls_of(0).empty()) << "the channel heard nothing";
    finish(peer);
}

TEST_F(GenPeerMessages, connect_requests_are_read_within_their_fields_and_bad_indexes_refused) {
    ASSERT_EQ(GEN_PublishService(kGenIndexIpc, 0, "srv", "Quarlinde", test::gen_accepted), 0);
    // A second queue plays the requester's part: its id goes into the request, and the reply is
    // read from it.
    int32_t replies = -1;
    ASSERT_EQ(allocate_msg_q(&replies), 0);
    struct {
        uint8_t index;
        int32_t reply_size;
    } cases[] = {{kGenIndexIpc, 0}, {11, kAcceptFailed}, {kGenIndexAdm, kAcceptFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        int32_t block = shm_malloc(gen::kRequestSize);
        uint8_t* request = block2pointer(block);
        // The fill comes first, then the queue id and the index are written over it. The text
        // fields stay full of letters, so reading them must stop at the end of each field.
        std::memset(request, 'A', gen::kRequestSize);  // no NUL anywhere
        store_le32(request + gen::kRequestQueue, static_cast<uint32_t>(replies));
        request[gen::kRequestIndex] = c.index;
        // 55 stands for the requester's own channel. It is kept as peer_ref in the accepted
        // record, which is checked at the end.
        put(55, gen::kKindConnect, block, gen::kRequestSize);
        GEN_PollService(0);
        // The request's block is freed whether the request was accepted or refused.
        EXPECT_EQ(holder_of(block), -1);
        int32_t value = 0, kind = 0, first = 0, size = 0;
        ASSERT_EQ(rcv_msg(replies, &value, &kind, &first, &size), kMessageTaken);
        EXPECT_EQ(kind, gen::kKindReply);
        EXPECT_EQ(size, c.reply_size);
        EXPECT_EQ(value != 0, c.reply_size == 0) << "an accepted request gets the channel";
    }
    ASSERT_EQ(test::gen_record().accepted.size(), 1u);
    EXPECT_EQ(gen::find_channel(test::gen_record().accepted[0])->peer_ref, 55u);
    free_msg_q(replies);
    GEN_TerminateService(kGenIndexIpc);
}

TEST_F(GenPeerMessages, alive_and_wake_up_messages_are_not_work_and_alive_zeroes_the_idle_count) {
    Peer& peer = accept_channels(1);
    uint32_t channel = test::gen_record().accepted[0];
    // Set by hand, so that the zero afterwards can only come from the alive message.
    gen::find_channel(channel)->idle_count = 3;
    put(static_cast<int32_t>(channel), gen::kKindAlive, 255, 0);
    put(0, gen::kKindWakeUp, 255, 0);
    // Two messages were taken, yet the poll returns 0 because neither counts as work. Both carry
    // 255 and size 0, which here means that there is no block.
    EXPECT_EQ(GEN_PollService(0), 0);
    EXPECT_EQ(gen::find_channel(channel)->idle_count, 0);
    finish(peer);
}

}  // namespace
}  // namespace qx
