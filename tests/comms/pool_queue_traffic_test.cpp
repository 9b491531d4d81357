// Pool and queues across processes: two peers exchange messages both ways, some with
// data in runs of blocks, while a third allocates and frees runs; nothing leaks.
#include <poll.h>

#include <gtest/gtest.h>

#include <cstring>

#include "common/process/ticks_and_wait.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queues.h"
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"
#include "tests/comms/shm_peers.h"

namespace qx {
namespace {

using test::Peer;
using test::ShmTest;

// Two peer processes swap numbered messages through shared-memory queues while a third keeps
// allocating and freeing block runs from the same pool. The parent passes each peer the other's
// queue number and pid, waits for both to report that they are done, and then releases them. A run
// belongs to the sender until send_msg succeeds, and from then on to the receiver, which frees it
// after checking. Block number 255 means "no block" throughout.
constexpr int32_t kMessages = 10000;

// FNV-1a over the data after its first 4 bytes, which hold the sum.
uint32_t checksum(const uint8_t* data, int32_t bytes) {
    uint32_t sum = 2166136261u;
    // The sum skips the bytes it will be stored in, so sender and receiver compute the same value
    // whatever those 4 bytes hold. Unsigned multiplication wraps, as the hash needs.
    for (int32_t i = 4; i < bytes; ++i) sum = (sum ^ data[i]) * 16777619u;
    return sum;
}

// Every seventh message carries 1 to 40 blocks, filled from its number.
int32_t blocks_of(int32_t n) {
    // Message 7 gets 1 + 91 % 40 = 12 blocks, message 0 gets 1, and message 8 gets none. Both
    // sides call this, so the receiver knows what to expect from the number alone.
    return n % 7 == 0 ? 1 + (n * 13) % 40 : 0;
}

// Sends kMessages to the peer's queue and receives as many, in order; 0 when all came
// intact.
int exchange(const Peer& self) {
    int32_t own = 0;
    // Publishing comes before the queue number is told: the parent hands out pids after hearing
    // from both peers, so both are published by the time either connects.
    if (allocate_msg_q(&own) != 0 || publish_process() != 0) return 1;
    self.peer_tell(own);
    int32_t peer_queue = self.peer_hear();
    pid_t peer_pid = self.peer_hear();
    int connection = 0;
    // Here 0 means failure, the opposite of the two calls above.
    if (connect_process(peer_pid, &connection) == 0) return 2;
    int32_t sent = 0;
    int32_t received = 0;
    // A peer that has sent everything must go on receiving, or the other side would stay stuck on
    // a full queue or an empty pool.
    while (sent < kMessages || received < kMessages) {
        bool worked = false;
        if (sent < kMessages) {
            int32_t blocks = blocks_of(sent);
            int32_t block = 255;
            int32_t bytes = 0;
            if (blocks > 0) {
                // The odd size exercises lengths that are not whole blocks: message 7 has 12 *
                // 2048 - 7 = 24569 bytes, which still take 12 blocks.
                bytes = blocks * 2048 - sent % 100;
                block = shm_malloc(bytes);
                if (block != 255) {
                    uint8_t* data = block2pointer(block);
                    for (int32_t i = 4; i < bytes; ++i)
                        data[i] = static_cast<uint8_t>(sent * 31 + i);
                    uint32_t sum = checksum(data, bytes);
                    std::memcpy(data, &sum, 4);
                }
            }
            // When the pool has no run to give, the send is skipped and the same number is tried
            // again on the next pass, after the receive loop below has had a chance to free
            // blocks.
            if (blocks == 0 || block != 255) {
                int16_t result = send_msg(peer_queue, sent, 4, block, bytes);
                if (result == 0) {
                    ++sent;
                    worked = true;
                    wakeup_connection(connection);
                } else if (result == kQueueFull) {
                    // The message was not taken, so the run is still ours. It is given back and
                    // built anew on the next pass; keeping it would leak a run on every retry.
                    if (block != 255) shm_free(static_cast<int16_t>(block), bytes);
                } else {
                    return 3;
                }
            }
        }
        for (;;) {
            int32_t value = 0;
            int32_t kind = 0;
            int32_t block = 0;
            int32_t bytes = 0;
            int16_t result = rcv_msg(own, &value, &kind, &block, &bytes);
            if (result == 0) break;
            // Values must arrive as 0, 1, 2 and so on, so a lost, doubled or reordered message
            // shows up at once.
            if (result != kMessageTaken || value != received || kind != 4) return 4;
            if ((blocks_of(value) != 0) != (block != 255)) return 5;
            if (block != 255) {
                const uint8_t* data = block2pointer(block);
                uint32_t sum = 0;
                std::memcpy(&sum, data, 4);
                // The size is compared first, so a wrong length ends the test before checksum
                // could read by it.
                if (bytes != blocks_of(value) * 2048 - value % 100 ||
                    sum != checksum(data, bytes)) {
                    return 6;
                }
                shm_free(static_cast<int16_t>(block), bytes);
            }
            ++received;
            worked = true;
        }
        // Reached without progress when nothing could be sent and nothing was waiting; sleeping
        // lets the other processes run instead of spinning.
        if (!worked) go_to_sleep(20);
    }
    self.peer_tell(0);  // done: the queue stays until the peer is done too
    self.peer_hear();
    free_msg_q(own);
    return 0;
}

class PoolQueueTrafficTest : public ShmTest {
  protected:
    std::vector<std::pair<int16_t, std::string>> global_settings() const override {
        return {{602, "600"}};
    }
    // Detaches until block 0 no longer has an address, however many attaches are open, and does so
    // before the base fixture takes its own things down.
    void TearDown() override {
        while (block2pointer(0) != nullptr) detach_shmemman();
        ShmTest::TearDown();
    }
};

TEST_F(PoolQueueTrafficTest, ten_thousand_messages_each_way_leave_every_block_and_record_free) {
    ASSERT_EQ(attach_shmemman(), 0);
    Peer& churner = start_peer([](const Peer& self) {
        int32_t rounds = 0;
        for (;;) {
            // A poll with no wait looks for the parent's stop word between rounds, so the loop
            // never blocks and holds no run when it ends.
            struct pollfd stop = {self.to_peer[0], POLLIN, 0};
            if (::poll(&stop, 1, 0) > 0) break;
            int32_t bytes = (1 + rounds % 20) * 2048;
            int32_t block = shm_malloc(bytes);
            if (block != 255) shm_free(static_cast<int16_t>(block), bytes);
            ++rounds;
        }
        return rounds > 0 ? 0 : 1;
    });
    Peer& a = start_peer(exchange);
    Peer& b = start_peer(exchange);
    int32_t queue_a = a.hear();
    int32_t queue_b = b.hear();
    a.tell(queue_b);
    a.tell(b.pid);
    b.tell(queue_a);
    b.tell(a.pid);
    // Both reports are awaited before either peer is released, so neither frees its queue while
    // the other is still exchanging.
    EXPECT_EQ(a.hear(120000), 0);
    EXPECT_EQ(b.hear(120000), 0);
    a.tell(0);
    b.tell(0);
    EXPECT_EQ(result_of(a), 0);
    EXPECT_EQ(result_of(b), 0);
    churner.tell(0);
    EXPECT_EQ(result_of(churner), 0);
    // Counted after all three processes have ended, when no run or record can still be in use.
    EXPECT_EQ(free_blocks(), 255);
    EXPECT_EQ(free_message_records(), 1024);
}

}  // namespace
}  // namespace qx
