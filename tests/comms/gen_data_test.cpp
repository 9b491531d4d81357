// The GEN protocol: in-band and out-of-band data between two processes, pieces, waiting
// messages, the failures of a channel, block runs sent without a copy and the transfer
// mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/gen/gen_protocol.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"
#include "tests/comms/gen_fixture.h"

namespace qx {
namespace {

using gen::gen_process;
using test::GenCall;
using test::GenTest;
using test::Peer;

// Test sends use user value 1 and test receives user value 2, so calls_of() can tell the two
// sides' completions apart in the single record of the process.
class GenData : public GenTest {
  protected:
    // Sends and waits for the send's completion (user 1).
    void send_all(uint32_t channel, std::vector<uint8_t>& bytes) {
        // The record grows for the whole test, so completions are counted before the send. One
        // that arrives inside GEN_SendData itself is still seen as new.
        size_t before = test::calls_of(1).size();
        ASSERT_EQ(GEN_SendData(channel, 1, bytes.data(), static_cast<int32_t>(bytes.size()),
                               test::gen_completed, 0),
                  0);
        // A failed ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(test::gen_poll_until([&] { return test::calls_of(1).size() > before; }));
        EXPECT_EQ(test::calls_of(1).back().length, static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(test::calls_of(1).back().status, 0);
    }
    // Posts a receive (user 2) and waits for it.
    GenCall receive(uint32_t channel, std::vector<uint8_t>& buffer) {
        // Counted before posting, because a message already waiting completes the receive inside
        // the call.
        size_t before = test::calls_of(2).size();
        EXPECT_EQ(GEN_ReceiveData(channel, 2, buffer.data(), static_cast<int32_t>(buffer.size()),
                                  test::gen_completed, 0),
                  0);
        EXPECT_TRUE(test::gen_poll_until([&] { return test::calls_of(2).size() > before; }));
        // When no completion ever came, a zeroed GenCall is returned instead of calling back() on
        // an empty vector. The EXPECT above has already recorded the failure.
        return test::calls_of(2).empty() ? GenCall{} : test::calls_of(2).back();
    }
    // Drops the channel's record as well as ending the channel, since TearDown expects the list of
    // records to be empty.
    void close(uint32_t channel) {
        GEN_TerminateChannel(channel);
        gen::drop_channel(channel, false);
    }
    // A peer that holds every free block but `leave`; word 0 gives them back.
    Peer& hold_blocks(int leave) {
        // The blocks are held by another process, so sends of the test process really do find the
        // shared pool short.
        Peer& holder = start_peer([leave](const Peer& self) {
            if (attach_shmemman() != 0) return 1;
            std::vector<int32_t> held;
            // 255 is the value that shm_malloc returns when it has no block to give, so the loop
            // drains the pool one block at a time.
            int32_t block;
            while ((block = shm_malloc(2048)) != 255) held.push_back(block);
            // If fewer than `leave` blocks could be taken, all of them go back and the loop stops
            // at the empty list.
            for (int i = 0; i < leave && !held.empty(); ++i) {
                shm_free(static_cast<int16_t>(held.back()), 2048);
                held.pop_back();
            }
            self.peer_tell(1);
            // Any word releases the blocks, as its value is not looked at.
            self.peer_hear();
            for (int32_t b : held) shm_free(static_cast<int16_t>(b), 2048);
            detach_shmemman();
            return 0;
        });
        // Waits until the pool is drained. A send started earlier could still get blocks and would
        // not stay pending.
        EXPECT_EQ(holder.hear(), 1);
        return holder;
    }
};

TEST_F(GenData, messages_of_one_byte_to_one_megabyte_travel_byte_for_byte_both_ways) {
    Peer& server = start_echo();
    uint32_t channel = connect();
    // 2047, 2048 and 2049 lie around the size that hold_blocks() asks for per block, and the
    // larger sizes need many blocks.
    const size_t sizes[] = {1, 100, 2047, 2048, 2049, 65536, 300000, 600000, 1024 * 1024};
    uint32_t seed = 1;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        // Each size gets its own seed, so bytes left over from the previous message cannot pass
        // for the new echo.
        std::vector<uint8_t> sent = pattern(size, seed++);
        send_all(channel, sent);
        std::vector<uint8_t> back(size);
        // The echo is taken before the next send, so the channel never has data arriving while a
        // send is pending, which would fail it.
        GenCall call = receive(channel, back);
        EXPECT_EQ(call.status, 0);
        EXPECT_EQ(call.length, static_cast<int32_t>(size));
        EXPECT_TRUE(back == sent) << "the echo differs";
    }
    close(channel);
    EXPECT_EQ(stop(server), static_cast<int>(std::size(sizes)));
}

TEST_F(GenData, with_two_blocks_free_ten_thousand_bytes_go_in_pieces_over_several_polls) {
    Peer& server = start_echo();
    uint32_t channel = connect();
    // 10000 bytes fill four blocks of 2048 (8192) and 1808 bytes of a fifth. With two blocks free
    // the message cannot go in one step.
    Peer& holder = hold_blocks(2);
    std::vector<uint8_t> sent = pattern(10000, 7);
    ASSERT_EQ(GEN_SendData(channel, 1, sent.data(), 10000, test::gen_completed, 0), 0);
    EXPECT_TRUE(test::calls_of(1).empty()) << "only the first piece went";
    EXPECT_NE(gen_process.rec_queue, nullptr) << "the rest waits for blocks";
    ASSERT_TRUE(test::gen_poll_until([] { return !test::calls_of(1).empty(); }));
    ASSERT_EQ(test::calls_of(1).size(), 1u);
    EXPECT_EQ(test::calls_of(1)[0].length, 10000) << "the sender's completion counts the whole";
    std::vector<uint8_t> back(10000);
    // The holder still has its blocks here, so the echo must also come back through the two free
    // ones.
    GenCall call = receive(channel, back);
    EXPECT_EQ(call.length, 10000);
    EXPECT_EQ(test::calls_of(2).size(), 1u) << "reported once";
    EXPECT_TRUE(back == sent);
    holder.tell(0);
    EXPECT_EQ(result_of(holder), 0);
    close(channel);
    EXPECT_EQ(stop(server), 1) << "the echo server received it as one message";
}

TEST_F(GenData, a_message_without_a_receive_waits_and_the_next_receive_completes_inside_the_call) {
    Peer& server = start_echo();
    uint32_t channel = connect();
    std::vector<uint8_t> sent = pattern(100, 3);
    send_all(channel, sent);
    // No receive is posted, so polling can only park the arrived echo on the channel. The state
    // shows that it is there before the receive is tried.
    ASSERT_TRUE(test::gen_poll_until([&] { return gen::find_channel(channel)->state == gen::kWaiting; }));
    std::vector<uint8_t> back(100);
    ASSERT_EQ(GEN_ReceiveData(channel, 2, back.data(), 100, test::gen_completed, 0), 0);
    ASSERT_EQ(test::calls_of(2).size(), 1u) << "completed before the call returned";
    EXPECT_EQ(test::calls_of(2)[0].length, 100);
    EXPECT_TRUE(back == sent);
    // Handing over the message also clears the channel's reference to the waiting block.
    EXPECT_EQ(gen::find_channel(channel)->waiting_block, gen::kNoBlock);
    close(channel);
    EXPECT_EQ(stop(server), 1);
}

TEST_F(GenData, a_receive_buffer_too_small_fails_the_channel) {
    Peer& server = start_echo();
    std::vector<uint8_t> sent = pattern(100, 9);
    std::vector<uint8_t> back(50);
    {
        uint32_t channel = connect();
        send_all(channel, sent);
        // First case: the message is already waiting when the short buffer is offered, so the
        // error is the return value of GEN_ReceiveData itself.
        ASSERT_TRUE(test::gen_poll_until(
            [&] { return gen::find_channel(channel)->state == gen::kWaiting; }));
        EXPECT_EQ(GEN_ReceiveData(channel, 2, back.data(), 50, test::gen_completed, 0),
                  kReceiveBufferTooSmall);
        EXPECT_EQ(gen::find_channel(channel)->state, gen::kFailed);
        EXPECT_EQ(GEN_SendData(channel, 1, sent.data(), 1, nullptr, 0), kConnectionLost);
        close(channel);
    }
    {
        uint32_t channel = connect();
        send_all(channel, sent);
        // Second case: receive() expects the posting call to return 0, so the error comes later
        // through the completion, with length 0 and not the 50 bytes that would fit.
        GenCall call = receive(channel, back);
        EXPECT_EQ(call.status, kReceiveBufferTooSmall);
        EXPECT_EQ(call.length, 0);
        EXPECT_EQ(GEN_SendData(channel, 1, sent.data(), 1, nullptr, 0), kConnectionLost)
            << "failed for good";
        close(channel);
    }
    // The echo server counts a message when it receives it, so both count although neither echo
    // was accepted here.
    EXPECT_EQ(stop(server), 2);
}

TEST_F(GenData, a_second_in_band_send_fails_the_channel) {
    Peer& server = start_echo();
    uint32_t channel = connect();
    // With no block free the first send stays pending, which is what makes the second one illegal.
    Peer& holder = hold_blocks(0);
    std::vector<uint8_t> sent = pattern(100, 1);
    ASSERT_EQ(GEN_SendData(channel, 1, sent.data(), 100, test::gen_completed, 0), 0);
    EXPECT_EQ(GEN_SendData(channel, 1, sent.data(), 100, test::gen_completed, 0),
              kBadProtocolState);
    EXPECT_EQ(gen::find_channel(channel)->state, gen::kFailed);
    // The misuse is reported once as kBadProtocolState. After that the failed channel answers
    // kConnectionLost.
    EXPECT_EQ(GEN_SendData(channel, 1, sent.data(), 100, test::gen_completed, 0), kConnectionLost);
    close(channel);
    holder.tell(0);
    EXPECT_EQ(result_of(holder), 0);
    // No byte of the pending send ever left, so the server echoed nothing.
    EXPECT_EQ(stop(server), 0);
}

// A server whose accept callback sends ten bytes at once and then tells the test.
int talker(const Peer& self) {
    // Static, so that the accept callback can use it without a capture and the bytes outlive the
    // callback while the send may still be pending.
    static std::vector<uint8_t> ten(10, 0x5A);
    auto accept = [](uint32_t channel, CallerValue, void*, int32_t) {
        GEN_SendData(channel, 0, ten.data(), 10, test::gen_completed, 0);
    };
    if (GEN_PublishService(kGenIndexIpc, 0, "talk", "Quarlinde", accept) != 0) return 1;
    self.peer_tell(1);
    // This waits for the peer's own send to complete. The record belongs to the process, so its
    // first call is that send.
    if (!test::gen_poll_until([] { return !test::gen_record().calls.empty(); })) return 2;
    self.peer_tell(test::gen_record().calls[0].status == 0 ? 2 : 3);
    // Keeps the service published until the test has finished with the channel.
    self.peer_hear();
    GEN_TerminateService(kGenIndexIpc);
    return 0;
}

TEST_F(GenData, data_arriving_while_a_send_is_pending_fails_the_send_with_12982) {
    Peer& server = start_peer(talker);
    ASSERT_EQ(server.hear(), 1);
    uint32_t channel = connect("talk");
    // Nothing polls GEN between here and the send below, so the ten bytes stay unread until the
    // send is pending.
    ASSERT_EQ(server.hear(), 2) << "its data is in this process's queue, unread";
    Peer& holder = hold_blocks(0);
    std::vector<uint8_t> sent = pattern(100, 1);
    ASSERT_EQ(GEN_SendData(channel, 1, sent.data(), 100, test::gen_completed, 0), 0);
    // This polling reads the ten bytes. With no blocks free the send is still pending, and the
    // collision ends it through its completion.
    ASSERT_TRUE(test::gen_poll_until([] { return !test::calls_of(1).empty(); }));
    EXPECT_EQ(test::calls_of(1)[0].status, kBadProtocolState);
    EXPECT_EQ(gen::find_channel(channel)->state, gen::kFailed);
    close(channel);
    holder.tell(0);
    EXPECT_EQ(result_of(holder), 0);
    server.tell(0);
    EXPECT_EQ(result_of(server), 0);
}

// A client of "srv" that posts out-of-band receives on command and reports each
// completion (user data, length, status). Word 1: post a receive (user 1), 2: post
// another (user 2), 7: take what waits in the queue, -1: end.
int out_of_band_client(const Peer& self) {
    self.peer_hear();  // forked before the test publishes: no GEN state of its own
    uint32_t channel = 0;
    if (GEN_AccessService(kGenIndexIpc, &channel, "srv", "") != 0) return 1;
    self.peer_tell(1);
    // Both receives share this buffer, which is enough because only lengths and statuses are
    // reported, not contents.
    static std::vector<uint8_t> buffer(8000);
    set_wakeup(self.to_peer[0], 1, 0);
    // Index of the first completion not yet reported to the test.
    size_t told = 0;
    for (;;) {
        // Does not block. With no command, kNothingHeard matches none of the cases and the loop
        // goes on to poll.
        int32_t word = test::peer_word(self);
        if (word == -1) break;
        if (word == 1 || word == 2) {
            // The command word doubles as the user value, and the last argument 1 selects
            // out-of-band data.
            GEN_ReceiveData(channel, word, buffer.data(), 8000, test::gen_completed, 1);
            // Sent before the reporting loop below runs, so the test hears this 0 first even if
            // posting the receive completed an older one.
            self.peer_tell(0);
        }
        if (word == 7) {
            // A result of 0 means there was nothing left to handle, so the answer 7 guarantees an
            // emptied queue.
            while (GEN_PollService(0) != 0) {
            }
            self.peer_tell(7);
        }
        GEN_PollService(0.02f);
        // Each completion becomes three words in a fixed order: user, length, status. The test
        // must read them in groups of three.
        for (; told < test::gen_record().calls.size(); ++told) {
            const test::GenCall& call = test::gen_record().calls[told];
            self.peer_tell(static_cast<int32_t>(call.user));
            self.peer_tell(call.length);
            self.peer_tell(call.status);
        }
    }
    GEN_TerminateChannel(channel);
    return 0;
}

TEST_F(GenData, out_of_band_records_go_whole_to_the_posted_receive_or_are_dropped) {
    Peer& client = start_peer(out_of_band_client);
    ASSERT_EQ(GEN_PublishService(kGenIndexIpc, 0, "srv", "Quarlinde", test::gen_accepted), 0);
    client.tell(0);
    ASSERT_TRUE(test::gen_poll_until([] { return !test::gen_record().accepted.empty(); }));
    ASSERT_EQ(client.hear(), 1);
    uint32_t channel = test::gen_record().accepted[0];

    std::vector<uint8_t> dropped = pattern(10, 1);
    ASSERT_EQ(GEN_SendData(channel, 5, dropped.data(), 10, test::gen_completed, 1), 0);
    ASSERT_EQ(test::calls_of(5).size(), 1u) << "sent at once";
    EXPECT_EQ(test::calls_of(5)[0].length, 10);
    // Makes the client consume the record before it posts a receive. Otherwise the ten bytes could
    // land in the receive posted next.
    client.tell(7);
    ASSERT_EQ(client.hear(), 7) << "the client took it with no receive posted";

    client.tell(1);
    ASSERT_EQ(client.hear(), 0);
    Peer& holder = hold_blocks(2);
    // 5000 bytes need two full blocks of 2048 and 904 bytes of a third. In-band data would go in
    // pieces here, but an out-of-band record waits until it fits whole.
    std::vector<uint8_t> big = pattern(5000, 2);
    ASSERT_EQ(GEN_SendData(channel, 6, big.data(), 5000, test::gen_completed, 1), 0);
    for (int i = 0; i < 20; ++i) GEN_PollService(0.01f);
    EXPECT_TRUE(test::calls_of(6).empty()) << "three blocks are needed, two are free";
    holder.tell(0);
    EXPECT_EQ(result_of(holder), 0);
    ASSERT_TRUE(test::gen_poll_until([] { return !test::calls_of(6).empty(); }));
    EXPECT_EQ(test::calls_of(6)[0].length, 5000);
    EXPECT_EQ(test::calls_of(6)[0].status, 0);
    EXPECT_EQ(client.hear(), 1) << "the posted receive";
    EXPECT_EQ(client.hear(), 5000) << "the first record was dropped, the second arrived whole";
    EXPECT_EQ(client.hear(), 0);

    client.tell(1);
    ASSERT_EQ(client.hear(), 0);
    // Posted while receive 1 is still open. The client then reports user 1, length 0 and the
    // cancellation.
    client.tell(2);
    ASSERT_EQ(client.hear(), 0);
    EXPECT_EQ(client.hear(), 1);
    EXPECT_EQ(client.hear(), 0);
    EXPECT_EQ(client.hear(), kOperationCanceled) << "the second receive cancels the first";
    client.tell(-1);
    EXPECT_EQ(result_of(client), 0);
    GEN_TerminateService(kGenIndexIpc);
}

// A server in transfer mode: the first message's block is taken over, the second is
// copied into a buffer of its own, the third is refused.
int transfer_turn = 0;
// These globals are used in the forked server, which has its own copy of them, so the test process
// cannot read the results directly and is told them in words.
std::vector<uint8_t> transfer_buffer(8192);
void* taken_over = nullptr;

// The returned pointer decides what happens: `source` itself takes the memory over, another buffer
// receives a copy, and null refuses the message.
void* transfer_allocate(CallerValue, void* source, int32_t length, int32_t) {
    ++transfer_turn;
    if (transfer_turn == 1) return taken_over = source;
    // The length check keeps the copy within the 8192 bytes of transfer_buffer.
    if (transfer_turn == 2 && length <= 8192) return transfer_buffer.data();
    return nullptr;
}

int transfer_server(const Peer& self) {
    std::vector<uint8_t>& own = transfer_buffer;
    auto accept = [](uint32_t channel, CallerValue, void*, int32_t) {
        // Set once per channel, transfer mode stays on: this single call serves all three
        // messages.
        GEN_TransferData(channel, 0, transfer_allocate, test::gen_completed);
    };
    if (GEN_PublishService(kGenIndexIpc, 0, "srv", "Quarlinde", accept) != 0) return 1;
    self.peer_tell(1);
    if (!test::gen_poll_until([] { return test::gen_record().calls.size() >= 3; })) return 2;
    const auto& calls = test::gen_record().calls;
    self.peer_tell(calls[0].length);
    self.peer_tell(calls[1].length);
    self.peer_tell(calls[2].status);
    // Checks the first and last byte of pattern(3000, 0x21). For index 2999 the term i >> 8 is 11,
    // so the sum is 33 + 92969 + 11 = 93013, which is 0x55 as a byte.
    self.peer_tell(own[0] == 0x21 && own[2999] == static_cast<uint8_t>(0x21 + 2999 * 31 + 11) ? 1
                                                                                             : 0);
    // The run must stay allocated until the test has looked up its holder.
    self.peer_hear();
    shm_free(static_cast<int16_t>(pointer2block(taken_over)), 5000);  // it is this process's
    GEN_TerminateService(kGenIndexIpc);
    return 0;
}

TEST_F(GenData, a_block_run_travels_without_a_copy_and_transfer_mode_takes_copies_or_refuses) {
    Peer& server = start_peer(transfer_server);
    ASSERT_EQ(server.hear(), 1);
    uint32_t channel = connect();
    int32_t block = shm_malloc(5000);
    ASSERT_NE(block, 255);
    std::memset(block2pointer(block), 0x42, 5000);
    // The pointer lies in the pool, so the run itself is handed over. The test must not free it
    // afterwards.
    ASSERT_EQ(GEN_SendData(channel, 1, block2pointer(block), 5000, test::gen_completed, 0), 0);
    std::vector<uint8_t> copied = pattern(3000, 0x21);
    std::vector<uint8_t> refused = pattern(10, 3);
    // Each send waits for the previous completion, because a second in-band send while one is
    // pending fails the channel.
    ASSERT_TRUE(test::gen_poll_until([] { return test::calls_of(1).size() == 1; }));
    ASSERT_EQ(GEN_SendData(channel, 1, copied.data(), 3000, test::gen_completed, 0), 0);
    ASSERT_TRUE(test::gen_poll_until([] { return test::calls_of(1).size() == 2; }));
    ASSERT_EQ(GEN_SendData(channel, 1, refused.data(), 10, test::gen_completed, 0), 0);
    EXPECT_EQ(server.hear(), 5000);
    EXPECT_EQ(server.hear(), 3000);
    EXPECT_EQ(server.hear(), kNoResources) << "a null buffer refuses the message";
    EXPECT_EQ(server.hear(), 1) << "the copy holds the bytes";
    // Checked before the server is released, since the server then frees the run. The same block
    // number under a new owner shows that nothing was copied.
    EXPECT_EQ(holder_of(block), server.pid) << "the block run became the receiver's";
    server.tell(0);
    EXPECT_EQ(result_of(server), 0);
    close(channel);
}

// A server that lets a large message wait (it arrives in pieces and is gathered) and
// only then switches to transfer mode, taking the gathered buffer over.
void* gathered_buffer = nullptr;

// Returning `source` takes the gathered buffer over. Its address is kept for the comparison and
// for freeing it.
void* take_gathered(CallerValue, void* source, int32_t, int32_t) {
    gathered_buffer = source;
    return source;
}

// Each failing step returns its own number from 1 to 5, so the peer's result tells where it
// stopped.
int gathering_server(const Peer& self) {
    if (GEN_PublishService(kGenIndexIpc, 0, "srv", "Quarlinde", test::gen_accepted) != 0) return 1;
    self.peer_tell(1);
    if (!test::gen_poll_until([] {
            // The emptiness test comes first, because accepted[0] does not exist before the
            // channel is accepted.
            return !test::gen_record().accepted.empty() &&
                   gen::find_channel(test::gen_record().accepted[0])->state == gen::kWaiting;
        })) {
        return 2;
    }
    uint32_t channel = test::gen_record().accepted[0];
    if (gen::find_channel(channel)->waiting_block != gen::kNoBlock) return 3;  // gathered
    // The message is already waiting, so it is offered and completed inside this call. The check
    // below therefore needs no polling.
    if (GEN_TransferData(channel, 0, take_gathered, test::gen_completed) != 0) return 4;
    if (test::gen_record().calls.size() != 1 || test::gen_record().calls[0].length != 600000) {
        return 5;
    }
    std::vector<uint8_t> expected = GenTest::pattern(600000, 77);
    bool same = std::memcmp(gathered_buffer, expected.data(), expected.size()) == 0;
    // This buffer is not a pool block, so it goes back through my_free and not through shm_free as
    // in transfer_server().
    gen::my_free(gathered_buffer);  // taken over: the caller's now
    self.peer_tell(same ? 1 : 0);
    self.peer_hear();
    GEN_TerminateService(kGenIndexIpc);
    return 0;
}

TEST_F(GenData, transfer_mode_offers_a_gathered_message_like_a_block) {
    Peer& server = start_peer(gathering_server);
    ASSERT_EQ(server.hear(), 1);
    uint32_t channel = connect();
    std::vector<uint8_t> sent = pattern(600000, 77);
    // The send completes although the server has posted no receive, because the server gathers the
    // pieces by itself.
    send_all(channel, sent);
    EXPECT_EQ(server.hear(), 1) << "the buffer taken over holds the message";
    server.tell(0);
    EXPECT_EQ(result_of(server), 0);
    close(channel);
}

}  // namespace
}  // namespace qx
