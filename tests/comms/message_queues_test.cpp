// Message queues: layout, ids, sending and receiving, holders, ownership and freeing.
#include "comms/queues/message_queues.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/process/ticks_and_wait.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queue_layout.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_layout.h"
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"
#include "tests/comms/shm_peers.h"

namespace qx {
namespace {

using test::Peer;
using test::ShmTest;

struct Message {
    int32_t value;
    int32_t kind;
    int32_t block;
    int32_t bytes;
    bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Message& m) {
    return out << "{" << m.value << ", " << m.kind << ", " << m.block << ", " << m.bytes << "}";
}

// rcv_msg's result and message.
std::pair<int, Message> receive(int32_t queue) {
    Message m{};
    int result = rcv_msg(queue, &m.value, &m.kind, &m.block, &m.bytes);
    return {result, m};
}

class MessageQueueTest : public ShmTest {
  protected:
    void TearDown() override {
        while (block2pointer(0) != nullptr) detach_shmemman();
        ShmTest::TearDown();
    }
    uint8_t* area() const { return base() + space::kQueueArea; }
    uint8_t* slot(int32_t id) const {
        return area() + queue::slot_offset(static_cast<int32_t>(static_cast<uint32_t>(id) >> 16));
    }
};

TEST_F(MessageQueueTest, the_first_queue_lays_the_area_out_and_ids_carry_slot_and_sequence) {
    int32_t first = 0;
    ASSERT_EQ(allocate_msg_q(&first), 0);
    EXPECT_EQ(load_le32(area()), 1u);
    EXPECT_EQ(first, 1) << "slot 0, sequence 1";
    EXPECT_EQ(load_le32(slot(first) + queue::kSlotOwner), static_cast<uint32_t>(::getpid()));
    // 1024 records chained in address order, each without a block.
    uint16_t message = load_le16(area() + queue::kFreeHead);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(message, queue::message_offset(i)) << i;
        ASSERT_EQ(area()[message + queue::kMessageBlock], 255) << i;
        message = load_le16(area() + message + queue::kMessageNext);
    }
    EXPECT_EQ(message, 0);

    int32_t second = 0;
    ASSERT_EQ(allocate_msg_q(&second), 0);
    EXPECT_EQ(second, 65536 + 2);
    EXPECT_EQ(load_le16(area() + queue::kQueuesInUse), 2);
    free_msg_q(first);
    int32_t third = 0;
    ASSERT_EQ(allocate_msg_q(&third), 0);
    EXPECT_EQ(third, 3) << "the freed slot 0 again, with the next sequence number";
    EXPECT_EQ(get_q_pid(third), ::getpid());
}

TEST_F(MessageQueueTest, messages_come_out_in_sending_order_and_an_empty_queue_presets_outputs) {
    int32_t q = 0;
    ASSERT_EQ(allocate_msg_q(&q), 0);
    EXPECT_EQ(receive(q), std::make_pair(0, Message{-1, 255, -1, -1}));
    const Message sent[] = {{11, 4, 255, 0}, {-7, 8, 3, 5000}, {99, 1, 254, 2048}};
    for (const Message& m : sent) ASSERT_EQ(send_msg(q, m.value, m.kind, m.block, m.bytes), 0);
    for (const Message& m : sent) EXPECT_EQ(receive(q), std::make_pair(1, m));
    EXPECT_EQ(receive(q).first, 0);
    EXPECT_EQ(free_message_records(), 1024);
}

TEST_F(MessageQueueTest, bad_stale_and_foreign_ids_are_refused_and_logged) {
    capture_log(3);
    int32_t value = 0;
    int32_t kind = 0;
    int32_t block = 0;
    int32_t bytes = 0;
    EXPECT_EQ(send_msg(1, 0, 4, 255, 0), kQueueNotInitialised) << "no queue area yet";
    EXPECT_EQ(rcv_msg(1, &value, &kind, &block, &bytes), kQueueNotInitialised);
    EXPECT_EQ(get_q_pid(1), 0);
    EXPECT_EQ(new_q_pid(1), 0);

    int32_t q = 0;
    ASSERT_EQ(allocate_msg_q(&q), 0);
    int32_t keep = 0;
    ASSERT_EQ(allocate_msg_q(&keep), 0);
    free_msg_q(q);
    int32_t reused = 0;
    ASSERT_EQ(allocate_msg_q(&reused), 0);
    ASSERT_EQ(reused >> 16, q >> 16) << "the same slot";
    for (int32_t id : {q, 1024 << 16, q + 5}) {
        EXPECT_EQ(send_msg(id, 0, 4, 255, 0), kQueueNotConnected) << std::hex << id;
        EXPECT_EQ(rcv_msg(id, &value, &kind, &block, &bytes), kQueueNotConnected) << id;
        EXPECT_EQ(new_q_pid(id), 0) << id;
        EXPECT_EQ(get_q_pid(id), 0) << id;
    }
    free_msg_q(reused);
    EXPECT_EQ(send_msg(reused, 0, 4, 255, 0), kQueueNotConnected) << "a free slot";

    Peer& other = start_peer([](const Peer& self) {
        int32_t own = 0;
        if (allocate_msg_q(&own) != 0) return 1;
        self.peer_tell(own);
        self.peer_hear();
        return 0;
    });
    int32_t foreign = other.hear();
    EXPECT_EQ(send_msg(foreign, 5, 4, 255, 0), 0);
    EXPECT_EQ(rcv_msg(foreign, &value, &kind, &block, &bytes), kQueueNotConnected);
    EXPECT_EQ(get_q_pid(foreign), other.pid);
    free_msg_q(foreign);
    EXPECT_EQ(get_q_pid(foreign), other.pid) << "another process's queue is not freed";
    other.tell(0);
    EXPECT_EQ(result_of(other), 0);

    std::string log = captured_log();
    for (const char* line :
         {"Internal error: send_msg() called, Not initialized.\n",
          "Internal error: rcv_msg() called, Not initialized.\n",
          "Internal error: get_q_pid() called, Not initialized.\n",
          "Internal error: new_q_pid() called, Not initialized.\n",
          "send_msg() process not connected.\n", "rcv_msg() process not connected.\n",
          "Internal error: get_q_pid() called, Bad Q ID: 4000000 .\n",
          "Internal error: new_q_pid() called, Bad Q ID: 4000000 .\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
    }
    char refused[160];
    std::snprintf(refused, sizeof refused,
                  "Internal error: free_msg_q() tried to free another processes Q %d %d %x .\n",
                  static_cast<int>(other.pid), static_cast<int>(::getpid()),
                  static_cast<unsigned>(foreign));
    EXPECT_NE(log.find(refused), std::string::npos) << refused << "\nin\n" << log;
}

TEST_F(MessageQueueTest, holders_follow_the_data_from_sender_to_queue_to_receiver) {
    ASSERT_EQ(attach_shmemman(), 0);
    Peer& receiver = start_peer([](const Peer& self) {
        int32_t own = 0;
        if (allocate_msg_q(&own) != 0) return 1;
        self.peer_tell(own);
        self.peer_hear();
        int32_t value = 0;
        int32_t kind = 0;
        int32_t block = 0;
        int32_t bytes = 0;
        if (rcv_msg(own, &value, &kind, &block, &bytes) != kMessageTaken) return 2;
        self.peer_tell(block);
        self.peer_tell(bytes);
        self.peer_hear();
        return 0;
    });
    int32_t q = receiver.hear();
    int32_t own = 0;
    ASSERT_EQ(allocate_msg_q(&own), 0) << "a sender has a queue of its own";
    int32_t block = shm_malloc(5000);
    ASSERT_NE(block, 255);
    EXPECT_EQ(holder_of(block + 2), ::getpid());
    ASSERT_EQ(send_msg(q, 1, 4, block, 5000), 0);
    for (int b = block; b < block + 3; ++b) EXPECT_EQ(holder_of(b), 0) << "carried by the queue";
    receiver.tell(0);
    EXPECT_EQ(receiver.hear(), block);
    EXPECT_EQ(receiver.hear(), 5000);
    for (int b = block; b < block + 3; ++b) EXPECT_EQ(holder_of(b), receiver.pid);
    EXPECT_EQ(holder_of(block + 3), -1);
    receiver.tell(0);
    EXPECT_EQ(result_of(receiver), 0);
}

// A short message copied in under one taking of the locks arrives as one sent with its
// own run; with no whole run or no record free at once nothing is taken at all.
TEST_F(MessageQueueTest, a_copied_message_carries_a_run_of_its_own_or_takes_nothing) {
    ASSERT_EQ(attach_shmemman(), 0);
    int32_t q = 0;
    ASSERT_EQ(allocate_msg_q(&q), 0);
    std::string text(5000, 'c');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(send_msg_copy(q, 7, 4, text.data(), 5000), 0);
    EXPECT_EQ(free_blocks(), 252);
    auto [taken, m] = receive(q);
    ASSERT_EQ(taken, kMessageTaken);
    EXPECT_EQ(m.value, 7);
    EXPECT_EQ(m.kind, 4);
    EXPECT_EQ(m.bytes, 5000);
    ASSERT_NE(m.block, 255);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block2pointer(m.block)), 5000), text);
    for (int b = m.block; b < m.block + 3; ++b) EXPECT_EQ(holder_of(b), ::getpid()) << "the receiver's";
    shm_free(static_cast<int16_t>(m.block), 5000);
    EXPECT_EQ(send_msg_copy(q, 1, 4, text.data(), kCopySendLimit + 1), kQueueNoRoom) << "too long";
    EXPECT_EQ(send_msg_copy(12345 << 16, 1, 4, text.data(), 10), kQueueNotConnected);

    // No whole run of three blocks: every other block held.
    std::vector<int32_t> held;
    for (int32_t block; (block = shm_malloc(2048)) != 255;) held.push_back(block);
    for (size_t i = 0; i < held.size(); i += 2) shm_free(static_cast<int16_t>(held[i]), 2048);
    const int free_before = free_blocks();
    EXPECT_EQ(send_msg_copy(q, 2, 4, text.data(), 5000), kQueueNoRoom);
    EXPECT_EQ(free_blocks(), free_before);
    EXPECT_EQ(free_message_records(), 1024);
    EXPECT_EQ(send_msg_copy(q, 3, 4, text.data(), 2000), 0) << "one block is there";
    ASSERT_EQ(receive(q).second.value, 3);

    // No message record: 1024 messages queued.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(send_msg(q, i, 4, 255, 0), 0) << i;
    const int free_now = free_blocks();
    EXPECT_EQ(send_msg_copy(q, 4, 4, text.data(), 100), kQueueNoRoom);
    EXPECT_EQ(free_blocks(), free_now);
    free_msg_q(q);
    for (size_t i = 1; i < held.size(); i += 2) shm_free(static_cast<int16_t>(held[i]), 2048);
}

// What the receiver's copy was offered (a test has one receiver at a time).
struct Offered {
    int32_t value = 0;
    int32_t kind = 0;
    int32_t bytes = 0;
    std::string data;
    int calls = 0;
    bool take = true;
} offered;

bool copy_offered(int32_t value, int32_t kind, const uint8_t* data, int32_t bytes) {
    ++offered.calls;
    offered.value = value;
    offered.kind = kind;
    offered.bytes = bytes;
    offered.data.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(bytes));
    return offered.take;
}

// The receiver's copy under the queue's locks: a run it takes is freed at once; one it
// leaves becomes the receiver's as with rcv_msg; messages without blocks, runs past the
// pool's end and runs too long for a copy are not offered.
TEST_F(MessageQueueTest, a_run_the_receiver_copies_under_the_locks_is_freed_at_once) {
    ASSERT_EQ(attach_shmemman(), 0);
    int32_t q = 0;
    ASSERT_EQ(allocate_msg_q(&q), 0);
    const std::string text(3000, 'r');
    ASSERT_EQ(send_msg_copy(q, 9, 4, text.data(), 3000), 0);
    Message m{};
    offered = Offered{};
    EXPECT_EQ(rcv_msg_copy(q, &m.value, &m.kind, &m.block, &m.bytes, copy_offered), kMessageCopied);
    EXPECT_EQ(m, (Message{9, 4, 255, 3000}));
    EXPECT_EQ(offered.calls, 1);
    EXPECT_EQ(offered.value, 9);
    EXPECT_EQ(offered.kind, 4);
    EXPECT_EQ(offered.data, text);
    EXPECT_EQ(free_blocks(), 255);

    ASSERT_EQ(send_msg_copy(q, 10, 4, text.data(), 3000), 0);
    offered = Offered{};
    offered.take = false;
    EXPECT_EQ(rcv_msg_copy(q, &m.value, &m.kind, &m.block, &m.bytes, copy_offered), kMessageTaken);
    EXPECT_EQ(offered.calls, 1);
    ASSERT_NE(m.block, 255);
    EXPECT_EQ(holder_of(m.block), ::getpid());
    shm_free(static_cast<int16_t>(m.block), 3000);

    const int32_t long_run = shm_malloc(kCopySendLimit + 1);
    ASSERT_NE(long_run, 255);
    const Message not_offered[] = {{11, 4, 255, 0}, {12, 4, 254, 4096}, {13, 4, long_run, kCopySendLimit + 1}};
    for (const Message& sent : not_offered) ASSERT_EQ(send_msg(q, sent.value, sent.kind, sent.block, sent.bytes), 0);
    offered = Offered{};
    for (const Message& sent : not_offered) {
        EXPECT_EQ(rcv_msg_copy(q, &m.value, &m.kind, &m.block, &m.bytes, copy_offered), kMessageTaken);
        EXPECT_EQ(m, sent);
    }
    EXPECT_EQ(offered.calls, 0);
    shm_free(static_cast<int16_t>(long_run), kCopySendLimit + 1);
    free_msg_q(q);
}

// The next message of the queue, waiting in the process's wait between looks: false
// when none came for 10 seconds (a lost message or a lost wake-up; a wake-up is sent
// only after its message is queued, so no wait should ever run to its end).
// `unwaited`, when given, counts the messages taken before any wait: their wake-up
// bytes stay in the FIFO until a wait polls, since no look takes them.
bool wait_for_message(int32_t queue, Message* m, int* unwaited = nullptr) {
    const int64_t limit = test::monotonic_ms() + 10000;
    for (bool waited = false;; waited = true) {
        const int16_t taken = rcv_msg(queue, &m->value, &m->kind, &m->block, &m->bytes);
        if (taken == kMessageTaken) {
            if (unwaited != nullptr && !waited) ++*unwaited;
            return true;
        }
        if (taken != 0 || test::monotonic_ms() > limit) return false;
        go_to_sleep(10000);
    }
}

// Two processes, each published (the child after the fork, as a forked server or a
// benchmark's peer does) with a queue of its own, pass a message back and forth 2000
// times, each sent and then woken: no message and no wake-up goes missing, and every
// message arrives whole.
TEST_F(MessageQueueTest, two_processes_pass_2000_round_trips_through_queues_and_wake_ups) {
    constexpr int kRounds = 2000;
    ASSERT_EQ(attach_shmemman(), 0);
    ASSERT_EQ(publish_process(), 0);
    int32_t own = 0;
    ASSERT_EQ(allocate_msg_q(&own), 0);
    const pid_t parent = ::getpid();
    Peer& child = start_peer([own, parent](const Peer& self) {
        int32_t queue = 0;
        int back = 0;
        if (publish_process() != 0 || allocate_msg_q(&queue) != 0) return 1;
        if (connect_process(parent, &back) != 1) return 2;
        self.peer_tell(queue);
        for (int i = 0; i < kRounds; ++i) {
            Message m{};
            if (!wait_for_message(queue, &m)) return 3;
            if (m.value != i || m.block == 255) return 4;
            const std::string text(reinterpret_cast<const char*>(block2pointer(m.block)), static_cast<size_t>(m.bytes));
            shm_free(static_cast<int16_t>(m.block), m.bytes);
            if (text != std::string(static_cast<size_t>(m.bytes), static_cast<char>('a' + i % 26))) return 5;
            if (send_msg_copy(own, i, 4, text.data(), m.bytes) != 0 || wakeup_connection(back) != 1) return 6;
        }
        self.peer_hear();
        return 0;
    });
    const int32_t there = child.hear();
    ASSERT_NE(there, test::kNothingHeard);
    int to_child = 0;
    ASSERT_EQ(connect_process(child.pid, &to_child), 1);
    int lost = -1;
    for (int i = 0; i < kRounds && lost < 0; ++i) {
        const std::string text(static_cast<size_t>(1 + i % 3000), static_cast<char>('a' + i % 26));
        ASSERT_EQ(send_msg_copy(there, i, 4, text.data(), static_cast<int32_t>(text.size())), 0) << i;
        ASSERT_EQ(wakeup_connection(to_child), 1) << i;
        Message m{};
        if (!wait_for_message(own, &m)) {
            lost = i;
            break;
        }
        ASSERT_EQ(m.value, i);
        ASSERT_EQ(m.bytes, static_cast<int32_t>(text.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block2pointer(m.block)), text.size()), text) << i;
        shm_free(static_cast<int16_t>(m.block), m.bytes);
    }
    EXPECT_EQ(lost, -1) << "no answer to round trip " << lost;
    child.tell(0);
    EXPECT_EQ(result_of(child), 0);
    EXPECT_EQ(free_blocks(), 255) << "every run was freed";
    free_msg_q(own);
    while (get_publish_process_cnt() > 0) unpublish_process();
}

int bytes_waiting(int fd) {
    int n = -1;
    return fd >= 0 && ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// milliseconds of a go_to_sleep, and whether it polled (a look found the answer: no).
struct Slept {
    int64_t ms;
    bool polled;
};
Slept timed_sleep(uint32_t ms) {
    const int64_t start = test::monotonic_ms();
    go_to_sleep(ms);
    return {test::monotonic_ms() - start, wait_readiness_serial() != 0};
}

// After a send the process's wait looks at its queue first: an answer queued without a
// wake-up is taken at once, without the poll; with no send since the last look nothing
// is looked for (the wait runs its time); an answer that comes after the look ends the
// poll through its wake-up byte.
TEST_F(MessageQueueTest, after_a_send_the_wait_looks_at_the_queue_before_it_polls) {
    ASSERT_EQ(attach_shmemman(), 0);
    ASSERT_EQ(publish_process(), 0);
    int32_t own = 0;
    ASSERT_EQ(allocate_msg_q(&own), 0);
    const pid_t parent = ::getpid();
    Peer& child = start_peer([own, parent](const Peer& self) {
        int32_t queue = 0;
        int back = 0;
        if (publish_process() != 0 || allocate_msg_q(&queue) != 0) return 1;
        if (connect_process(parent, &back) != 1) return 2;
        self.peer_tell(queue);
        Message m{};
        // Answers 1 and 2 without a wake-up, each when its request came.
        for (int32_t value : {1, 2}) {
            if (!wait_for_message(queue, &m) || m.value != value) return 3;
            if (send_msg(own, value, 4, 255, 0) != 0) return 4;
            self.peer_tell(value);
        }
        // Answer 3 with its wake-up, 30 ms after the request.
        if (!wait_for_message(queue, &m) || m.value != 3) return 5;
        ::usleep(30000);
        if (send_msg(own, 3, 4, 255, 0) != 0 || wakeup_connection(back) != 1) return 6;
        return 0;
    });
    const int32_t there = child.hear();
    ASSERT_NE(there, test::kNothingHeard);
    int to_child = 0;
    ASSERT_EQ(connect_process(child.pid, &to_child), 1);
    go_to_sleep(1);  // no send before it: nothing to look for

    ASSERT_EQ(send_msg(there, 1, 4, 255, 0), 0);
    ASSERT_EQ(wakeup_connection(to_child), 1);
    ASSERT_EQ(child.hear(), 1);
    Slept slept = timed_sleep(10000);
    EXPECT_LT(slept.ms, 5000);
    EXPECT_FALSE(slept.polled) << "the look found the answer";
    EXPECT_EQ(receive(own), (std::pair<int, Message>{kMessageTaken, {1, 4, 255, 0}}));

    ASSERT_EQ(send_msg(there, 2, 4, 255, 0), 0);
    ASSERT_EQ(wakeup_connection(to_child), 1);
    ASSERT_EQ(child.hear(), 2);
    go_to_sleep(1);  // the look after the send finds the answer and leaves it queued
    slept = timed_sleep(100);
    EXPECT_GE(slept.ms, 90) << "no send since the last look: no look, and no wake-up came";
    EXPECT_TRUE(slept.polled);
    EXPECT_EQ(receive(own), (std::pair<int, Message>{kMessageTaken, {2, 4, 255, 0}}));

    ASSERT_EQ(send_msg(there, 3, 4, 255, 0), 0);
    ASSERT_EQ(wakeup_connection(to_child), 1);
    slept = timed_sleep(10000);
    EXPECT_GE(slept.ms, 20);
    EXPECT_LT(slept.ms, 5000) << "the wake-up byte ends the poll";
    EXPECT_TRUE(slept.polled);
    EXPECT_EQ(receive(own), (std::pair<int, Message>{kMessageTaken, {3, 4, 255, 0}}));
    EXPECT_EQ(result_of(child), 0);
    free_msg_q(own);
    while (get_publish_process_cnt() > 0) unpublish_process();
}

// A look that finds nothing costs its time on every send: after four misses in a row the
// next 32 waits after a send do not look (an answer queued without a wake-up waits for
// the poll's end), and the 33rd looks again. The last queue allocated is the one looked
// at; sends to the other never answer it.
TEST_F(MessageQueueTest, four_looks_that_find_nothing_rest_the_look_for_32_sends) {
    ASSERT_EQ(attach_shmemman(), 0);
    int32_t other = 0;
    int32_t own = 0;
    ASSERT_EQ(allocate_msg_q(&other), 0);
    ASSERT_EQ(allocate_msg_q(&own), 0);
    Message m{};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(send_msg(other, i, 4, 255, 0), 0);
        EXPECT_TRUE(timed_sleep(1).polled) << i;
        ASSERT_EQ(rcv_msg(other, &m.value, &m.kind, &m.block, &m.bytes), kMessageTaken);
    }
    for (int i = 0; i < 33; ++i) {
        ASSERT_EQ(send_msg(own, i, 4, 255, 0), 0);
        const Slept slept = timed_sleep(i < 32 ? 20 : 10000);
        if (i < 32) {
            EXPECT_GE(slept.ms, 15) << i << ": resting, the wait runs its time";
            EXPECT_TRUE(slept.polled) << i;
        } else {
            EXPECT_LT(slept.ms, 5000) << "looking again";
            EXPECT_FALSE(slept.polled);
        }
        EXPECT_EQ(receive(own), (std::pair<int, Message>{kMessageTaken, {i, 4, 255, 0}})) << i;
    }
    free_msg_q(own);
    free_msg_q(other);
}

// Both processes wait for each answer in the process's wait, so most answers are taken
// by its look and their wake-up bytes pile up in the FIFOs: 20000 round trips lose no
// message, and neither FIFO keeps more bytes than the looks between two drains leave,
// besides those of answers taken before any wait (a busy machine lets the peer answer
// before the receive; those bytes wait for a wait that polls).
TEST_F(MessageQueueTest, round_trips_taken_by_looks_lose_nothing_and_leave_the_fifos_drained) {
    constexpr int kRounds = 20000;
    ASSERT_EQ(attach_shmemman(), 0);
    ASSERT_EQ(publish_process(), 0);
    int32_t own = 0;
    ASSERT_EQ(allocate_msg_q(&own), 0);
    const pid_t parent = ::getpid();
    Peer& child = start_peer([own, parent](const Peer& self) {
        int32_t queue = 0;
        int back = 0;
        int unwaited = 0;
        if (publish_process() != 0 || allocate_msg_q(&queue) != 0) return 1;
        if (connect_process(parent, &back) != 1) return 2;
        self.peer_tell(queue);
        for (int i = 0; i < kRounds; ++i) {
            Message m{};
            if (!wait_for_message(queue, &m, &unwaited)) return 3;
            if (m.value != i) return 4;
            if (send_msg(own, i, 4, 255, 0) != 0 || wakeup_connection(back) != 1) return 5;
        }
        self.peer_tell(bytes_waiting(get_my_signal_pipe()));
        self.peer_tell(unwaited);
        return 0;
    });
    const int32_t there = child.hear();
    ASSERT_NE(there, test::kNothingHeard);
    int to_child = 0;
    ASSERT_EQ(connect_process(child.pid, &to_child), 1);
    int lost = -1;
    int unwaited = 0;
    for (int i = 0; i < kRounds && lost < 0; ++i) {
        ASSERT_EQ(send_msg(there, i, 4, 255, 0), 0) << i;
        ASSERT_EQ(wakeup_connection(to_child), 1) << i;
        Message m{};
        if (!wait_for_message(own, &m, &unwaited)) {
            lost = i;
            break;
        }
        ASSERT_EQ(m.value, i);
    }
    EXPECT_EQ(lost, -1) << "no answer to round trip " << lost;
    const int32_t child_bytes = child.hear();
    const int32_t child_unwaited = child.hear();
    EXPECT_GE(child_bytes, 0);
    EXPECT_LE(child_bytes, 65 + child_unwaited);
    EXPECT_GE(bytes_waiting(get_my_signal_pipe()), 0);
    EXPECT_LE(bytes_waiting(get_my_signal_pipe()), 65 + unwaited);
    EXPECT_EQ(result_of(child), 0);
    EXPECT_EQ(free_message_records(), 1024);
    free_msg_q(own);
    while (get_publish_process_cnt() > 0) unpublish_process();
}

TEST_F(MessageQueueTest, a_forked_child_takes_a_queue_over_with_new_q_pid) {
    int32_t q = 0;
    ASSERT_EQ(allocate_msg_q(&q), 0);
    ASSERT_EQ(send_msg(q, 42, 4, 255, 0), 0);
    Peer& child = start_peer([q](const Peer& self) {
        int32_t value = 0;
        int32_t kind = 0;
        int32_t block = 0;
        int32_t bytes = 0;
        if (rcv_msg(q, &value, &kind, &block, &bytes) != kQueueNotConnected) return 1;
        if (new_q_pid(q) != 1 || get_q_pid(q) != ::getpid()) return 2;
        if (rcv_msg(q, &value, &kind, &block, &bytes) != kMessageTaken || value != 42) return 3;
        self.peer_tell(0);
        self.peer_hear();
        return 0;
    });
    EXPECT_EQ(child.hear(), 0);
    EXPECT_EQ(get_q_pid(q), child.pid);
    child.tell(0);
    EXPECT_EQ(result_of(child), 0);
}

TEST_F(MessageQueueTest, freeing_purges_messages_and_blocks_and_the_last_queue_lets_the_space_go) {
    ASSERT_EQ(attach_shmemman(), 0);
    int32_t references = shared_resource_references();
    int32_t first = 0;
    int32_t second = 0;
    ASSERT_EQ(allocate_msg_q(&first), 0);
    ASSERT_EQ(allocate_msg_q(&second), 0);
    EXPECT_EQ(shared_resource_references(), references + 1) << "one reference for the area";
    int32_t block = shm_malloc(3 * 2048);
    ASSERT_EQ(send_msg(first, 1, 4, block, 3 * 2048), 0);
    ASSERT_EQ(send_msg(first, 2, 4, 255, 0), 0);
    free_msg_q(first);
    EXPECT_EQ(free_blocks(), 255);
    EXPECT_EQ(free_message_records(), 1024);
    EXPECT_EQ(shared_resource_references(), references + 1);
    free_msg_q(second);
    EXPECT_EQ(shared_resource_references(), references);
    EXPECT_EQ(load_le16(base() + space::kQueueArea + queue::kQueuesInUse), 0);
    int32_t value = 0;
    int32_t kind = 0;
    int32_t b = 0;
    int32_t bytes = 0;
    EXPECT_EQ(rcv_msg(second, &value, &kind, &b, &bytes), kQueueNotInitialised);
}

}  // namespace
}  // namespace qx
