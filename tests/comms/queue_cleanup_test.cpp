// Clean-up of the message queues: dead owners, deadline stamps, purges by mode.
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queue_layout.h"
#include "comms/queues/message_queues.h"
#include "comms/queues/queue_deadlines.h"
#include "comms/space/space_layout.h"
#include "tests/comms/shm_peers.h"

namespace qx {
namespace {

using test::Peer;
using test::ShmTest;

// Tests how message queues whose owner died or stopped reading give back their records and blocks.
// The deadline arithmetic is checked on plain numbers first. The other tests fork a receiver that
// owns a queue, fill that queue from the test process and set off the clean-up through
// allocate_msg_q, check_queues or a send that finds no free record. Results are read from the
// slot's head and stamp in shared memory and from the counts of free blocks and records. One
// clean-up stamps a queue and a later one purges it, so the tests backdate the stamp in between
// instead of waiting.
TEST(QueueDeadlines, stamps_avoid_0_and_65535_and_fall_due_across_the_wrap) {
    // Sums are taken modulo 65536, and one that lands on 0 or 65535 becomes 1: 65530 + 5 is 65535
    // and 65531 + 5 wraps to 0, while 65520 + 30 wraps to 14 and stays. The wait of 40000 is cut
    // to 32767, the longest distance that still reads as lying ahead.
    struct Stamp {
        uint16_t now;
        int32_t wait;
        uint16_t stamp;
    } stamps[] = {{100, 5, 105},     {65530, 5, 1},      {65531, 5, 1},  {65535, 5, 4},
                  {0, 40000, 32767}, {60000, 30, 60030}, {65520, 30, 14}};
    for (const Stamp& c : stamps) {
        EXPECT_EQ(queue_deadline(c.now, c.wait), c.stamp) << c.now << " + " << c.wait;
    }
    // A stamp is overdue when now minus stamp, modulo 65536, lies between 1 and 32767. For 3 and
    // 65534 the difference is 5, overdue across the wrap; for 65534 and 3 it is 65531, so the
    // stamp is still ahead.
    struct Due {
        uint16_t now;
        uint16_t stamp;
        bool overdue;
    } dues[] = {{106, 105, true}, {105, 105, false},        {104, 105, false},
                {3, 65534, true}, {65534, 3, false},        {14, 14, false},
                {15, 14, true},   {105 + 32767, 105, true}, {105 + 32768, 105, false},
                {2, 65520, true}};
    for (const Due& c : dues) {
        EXPECT_EQ(queue_stamp_overdue(c.now, c.stamp), c.overdue) << c.now << " vs " << c.stamp;
    }
}

// A peer that owns a queue, tells its id and then receives only when told to: each
// number it hears is the count of messages to take (a negative one ends it); for each
// it reports the result of rcv_msg and the value.
int receiver_body(const Peer& self) {
    int32_t own = 0;
    if (allocate_msg_q(&own) != 0) return 1;
    self.peer_tell(own);
    for (;;) {
        int32_t count = self.peer_hear();
        if (count < 0) return 0;
        for (int32_t i = 0; i < count; ++i) {
            int32_t value = 0;
            int32_t kind = 0;
            int32_t block = 0;
            int32_t bytes = 0;
            int result = rcv_msg(own, &value, &kind, &block, &bytes);
            self.peer_tell(result);
            self.peer_tell(value);
            // The result is tested first because block starts at 0, which is a real block number;
            // 255 marks a message without blocks.
            if (result == kMessageTaken && block != 255) shm_free(block, bytes);
        }
    }
}

class QueueCleanupTest : public ShmTest {
  protected:
    // Setting 602 is the wait before an unread queue is overdue; the stamps below are expected at
    // the clock plus 5.
    std::vector<std::pair<int16_t, std::string>> global_settings() const override {
        return {{602, "5"}};
    }
    // The test process owns a queue too. It stays empty, and it counts among the queues in use.
    void SetUp() override {
        ShmTest::SetUp();
        ASSERT_EQ(attach_shmemman(), 0);
        ASSERT_EQ(allocate_msg_q(&own_), 0);
    }
    void TearDown() override {
        while (block2pointer(0) != nullptr) detach_shmemman();
        ShmTest::TearDown();
    }
    Peer& receiver() { return start_peer(receiver_body); }
    // The upper 16 bits of an id are the slot index, so a stale id and its successor in the same
    // slot lead to the same bytes.
    uint8_t* slot(int32_t id) const {
        return base() + space::kQueueArea +
               queue::slot_offset(static_cast<int32_t>(static_cast<uint32_t>(id) >> 16));
    }
    uint16_t stamp(int32_t id) const { return load_le16(slot(id) + queue::kSlotStamp); }
    uint16_t head(int32_t id) const { return load_le16(slot(id) + queue::kSlotHead); }
    // Ten behind the clock falls inside the window of 1 to 32767 that queue_stamp_overdue accepts.
    void make_overdue(int32_t id) const {
        store_le16(slot(id) + queue::kSlotStamp,
                   static_cast<uint16_t>(queue_clock(::time(nullptr)) - 10));
    }
    // One rcv_msg in the receiver: its result and value.
    std::pair<int32_t, int32_t> take_one(Peer& peer) {
        // The receiver answers with two numbers, result then value. Both must be heard, or the
        // next call would take the leftover value for its result.
        peer.tell(1);
        int32_t result = peer.hear();
        return {result, peer.hear()};
    }

    int32_t own_ = 0;
};

TEST_F(QueueCleanupTest, a_killed_owners_queue_is_freed_with_its_messages_and_blocks) {
    Peer& peer = receiver();
    int32_t q = peer.hear();
    // Three messages with two blocks of 2048 bytes leave 255 - 6 = 249 blocks; the fourth message
    // carries none, and 1024 - 4 = 1020 records stay free.
    for (int i = 0; i < 3; ++i) {
        int32_t block = shm_malloc(2 * 2048);
        ASSERT_NE(block, 255);
        ASSERT_EQ(send_msg(q, i, 4, block, 2 * 2048), 0);
    }
    ASSERT_EQ(send_msg(q, 3, 4, 255, 0), 0);
    EXPECT_EQ(free_blocks(), 249);
    EXPECT_EQ(free_message_records(), 1020);
    kill_peer(peer);
    int32_t other = 0;
    ASSERT_EQ(allocate_msg_q(&other), 0);
    EXPECT_EQ(other >> 16, q >> 16) << "the dead owner's slot was freed first";
    EXPECT_EQ(head(other), 0);
    EXPECT_EQ(get_q_pid(q), 0) << "its id is stale";
    EXPECT_EQ(free_blocks(), 255);
    EXPECT_EQ(free_message_records(), 1024);
    EXPECT_EQ(load_le16(base() + space::kQueueArea + queue::kQueuesInUse), 2) << "own two";
}

TEST_F(QueueCleanupTest, an_unread_queue_gets_a_deadline_and_is_purged_by_mode_when_overdue) {
    Peer& peer = receiver();
    int32_t q = peer.hear();
    int32_t block = shm_malloc(2048);
    ASSERT_EQ(send_msg(q, 1, 4, block, 2048), 0);
    ASSERT_EQ(send_msg(q, 2, 4, 255, 0), 0);
    // The clock is read on both sides of the call because it may advance in between; either
    // reading may be the base of the stamp.
    uint16_t before = queue_clock(::time(nullptr));
    check_queues();
    uint16_t after = queue_clock(::time(nullptr));
    EXPECT_TRUE(stamp(q) == queue_deadline(before, 5) || stamp(q) == queue_deadline(after, 5))
        << stamp(q);
    EXPECT_EQ(stamp(own_), 0) << "an empty queue is not stamped";

    make_overdue(q);
    int32_t another = 0;
    ASSERT_EQ(allocate_msg_q(&another), 0);
    EXPECT_NE(head(q), 0) << "allocating a queue (mode 0) never purges";
    EXPECT_EQ(check_queues(), 1) << "the pool runs short (mode 1): the queue holds a block";
    EXPECT_EQ(head(q), 0);
    EXPECT_EQ(stamp(q), queue::kStampPurged);
    EXPECT_EQ(holder_of(block), -1);
    EXPECT_EQ(free_message_records(), 1024);

    // The purged queue still accepts messages. The notice of the purge uses up one rcv_msg and
    // comes ahead of message 3, which is not lost.
    ASSERT_EQ(send_msg(q, 3, 4, 255, 0), 0);
    EXPECT_EQ(take_one(peer).first, kQueuePurged) << "told once";
    EXPECT_EQ(take_one(peer), std::make_pair(int32_t{kMessageTaken}, int32_t{3}));
    EXPECT_EQ(stamp(q), 0);
    peer.tell(-1);
    EXPECT_EQ(result_of(peer), 0);
}

TEST_F(QueueCleanupTest, mode_1_keeps_an_overdue_queue_without_blocks) {
    Peer& peer = receiver();
    int32_t q = peer.hear();
    ASSERT_EQ(send_msg(q, 1, 4, 255, 0), 0);
    check_queues();
    make_overdue(q);
    // The only message carries no block, so purging it would give the block pool nothing.
    EXPECT_EQ(check_queues(), 0);
    EXPECT_NE(head(q), 0);
}

TEST_F(QueueCleanupTest, records_running_out_purge_an_overdue_queue_and_else_the_send_fails) {
    // The first message carries blocks, and so does the send that purges the queue:
    // the purge frees them under semaphore 1 inside a send that holds 0 and 1 together.
    for (bool with_blocks : {false, true}) {
        SCOPED_TRACE(with_blocks ? "with blocks" : "without blocks");
        Peer& peer = receiver();
        int32_t q = peer.hear();
        // 3000 bytes take two blocks of 2048, first and first + 1; 100 bytes take one.
        const int32_t first = with_blocks ? shm_malloc(3000) : 255;
        const int32_t last = with_blocks ? shm_malloc(100) : 255;
        ASSERT_EQ(first == 255 || last == 255, !with_blocks);
        ASSERT_EQ(send_msg(q, 0, 4, first, with_blocks ? 3000 : 0), 0);
        // With the first message this makes 1024, as many as there are records, so the next send
        // finds none free.
        for (int i = 1; i < 1024; ++i) ASSERT_EQ(send_msg(q, i, 4, 255, 0), 0) << i;
        EXPECT_EQ(stamp(q), 0);
        const int32_t last_bytes = with_blocks ? 100 : 0;
        EXPECT_EQ(send_msg(q, 1024, 4, last, last_bytes), kQueueFull) << "nothing overdue";
        EXPECT_NE(stamp(q), 0) << "stamped by the clean-up of mode 2";
        make_overdue(q);
        // The block of the refused send is offered again here. The purge returns 1024 records and
        // this message takes one, which leaves 1023.
        EXPECT_EQ(send_msg(q, 2000, 4, last, last_bytes), 0)
            << "mode 2 purges an overdue queue in any case";
        EXPECT_EQ(free_message_records(), 1023);
        if (with_blocks) {
            EXPECT_EQ(holder_of(first), -1) << "the purged message's blocks are free";
            EXPECT_EQ(holder_of(first + 1), -1);
            EXPECT_EQ(holder_of(last), 0) << "carried by the queue";
        }
        EXPECT_EQ(take_one(peer).first, kQueuePurged);
        EXPECT_EQ(take_one(peer), std::make_pair(int32_t{kMessageTaken}, int32_t{2000}));
        peer.tell(-1);
        EXPECT_EQ(result_of(peer), 0);
    }
}

class QueueWithoutDeadlineTest : public QueueCleanupTest {
  protected:
    // A wait of 0 turns deadlines off: the stamp stays 0 even when check_queues meets an unread
    // queue that holds a block.
    std::vector<std::pair<int16_t, std::string>> global_settings() const override {
        return {{602, "0"}};
    }
};

TEST_F(QueueWithoutDeadlineTest, no_stamps_are_set_and_nothing_is_purged) {
    Peer& peer = receiver();
    int32_t q = peer.hear();
    int32_t block = shm_malloc(2048);
    ASSERT_EQ(send_msg(q, 1, 4, block, 2048), 0);
    check_queues();
    EXPECT_EQ(stamp(q), 0);
    int32_t another = 0;
    ASSERT_EQ(allocate_msg_q(&another), 0);
    EXPECT_EQ(stamp(q), 0);
    EXPECT_NE(head(q), 0);
}

}  // namespace
}  // namespace qx
