// Callback queues: ids, the ring's capacity, growth, calls queued during a pass, a
// queue freed by its own callback, cancelling, and the invalid-id messages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/protocol_log.h"
#include "comms/protocol/message_log.h"
#include "syslib/streams/callback_queue.h"
#include "tests/support/temp_install.h"

namespace qx::syslib::test {
namespace {

// The tests use the length argument as a tag, so this list shows which calls ran and in what
// order.
struct Calls {
    std::vector<int32_t> lengths;
};

void note(StreamChannel*, void* user, int32_t length, int32_t) {
    static_cast<Calls*>(user)->lengths.push_back(length);
}

class CallbackQueueTest : public qx::test::TempInstallTest {
protected:
    void TearDown() override {
        // A test may have freed an id that is still in the list, as the first test does, so this
        // also passes stale ids to free_callback_q.
        for (CallbackQueueId id : made_) free_callback_q(id);
        // A test may have directed the log into its own temporary installation, so logging is set
        // back before the next one.
        set_logging_stat(nullptr, kLogError);
    }
    CallbackQueueId make() {
        CallbackQueueId id;
        EXPECT_EQ(new_callback_q(&id), kOk);
        made_.push_back(id);
        return id;
    }
    std::vector<CallbackQueueId> made_;
};

TEST_F(CallbackQueueTest, ids_carry_the_slot_high_and_a_new_check_number_low) {
    const CallbackQueueId first = make();
    const CallbackQueueId second = make();
    EXPECT_NE(first.slot, second.slot);
    // The comparison is made in 16 bits so that it also holds when the check number wraps, as from
    // 65535 to 0.
    EXPECT_EQ(static_cast<uint16_t>(second.check), static_cast<uint16_t>(first.check + 1));
    // For example, slot 2 with check number 5 gives 0x00020005.
    EXPECT_EQ(callback_queue_value(second),
              (static_cast<uint32_t>(second.slot) << 16) | static_cast<uint16_t>(second.check));
    // The capacity is one slot above the number of calls the queue takes. A ring that keeps one
    // slot empty can tell full from empty.
    EXPECT_EQ(callback_queue_capacity(first), kCallbackQueueEntries + 1);
    // All 20 slots taken: the id is -1/-1 and the code says the operation failed.
    while (static_cast<int>(made_.size()) < kCallbackQueueSlots) {
        CallbackQueueId id;
        if (new_callback_q(&id) != kOk) break;
        made_.push_back(id);
    }
    CallbackQueueId none;
    EXPECT_EQ(new_callback_q(&none), kOperationFailed);
    EXPECT_EQ(none.check, -1);
    EXPECT_EQ(none.slot, -1);
    // A freed queue's id is stale, also after its slot is reused.
    free_callback_q(first);
    CallbackQueueId reused;
    ASSERT_EQ(new_callback_q(&reused), kOk);
    made_.push_back(reused);
    EXPECT_EQ(reused.slot, first.slot);
    // The slot is in use again, but under another check number, so the old id must not reach the
    // new queue.
    EXPECT_EQ(callback_queue_capacity(first), 0);
}

TEST_F(CallbackQueueTest, a_queue_takes_100_calls_and_drops_the_101st_with_a_line) {
    ASSERT_EQ(reset_logging(install_.path("queue.log").c_str(), kLogError), 1);
    const CallbackQueueId id = make();
    Calls calls;
    // The lengths run from 0 to 100. The call tagged 100 is the one dropped, so the last one
    // recorded below is 99.
    for (int i = 0; i < 101; ++i) queue_callback(id, note, nullptr, &calls, i, 0);
    EXPECT_NE(install_.read_file("queue.log").find("Callback queue overflow!!!"),
              std::string::npos);
    // 100 pending leave fewer than a third free: the queue grows and runs them all.
    EXPECT_EQ(process_callbacks(id), 100);
    ASSERT_EQ(calls.lengths.size(), 100u);
    EXPECT_EQ(calls.lengths.front(), 0);
    EXPECT_EQ(calls.lengths.back(), 99);
    EXPECT_EQ(callback_queue_capacity(id), kCallbackQueueEntries * 2 + 1);
}

// What queue_again needs to act on its own queue. It is reached through the global below, which
// must point to a live script during process_callbacks.
struct Requeue {
    CallbackQueueId id;
    Calls* calls;
    bool free_it;
};
Requeue* requeue = nullptr;

// A call tagged below 1000 queues one follow-up with 1000 added, and the follow-up queues nothing.
// So 5 leads to 1005 and stops there, and a pass cannot feed itself without end.
void queue_again(StreamChannel*, void*, int32_t length, int32_t) {
    requeue->calls->lengths.push_back(length);
    if (length < 1000) {
        queue_callback(requeue->id, queue_again, nullptr, nullptr, length + 1000, 0);
    }
    // The free comes after the queueing, so the queue disappears with calls still pending in it.
    if (requeue->free_it) free_callback_q(requeue->id);
}

TEST_F(CallbackQueueTest, calls_queued_during_a_pass_run_in_it_unless_the_queue_grew) {
    Calls calls;
    Requeue script{make(), &calls, false};
    requeue = &script;
    // Two pending: plenty free, so the queued ones run in the same pass.
    queue_callback(script.id, queue_again, nullptr, nullptr, 1, 0);
    queue_callback(script.id, queue_again, nullptr, nullptr, 2, 0);
    EXPECT_EQ(process_callbacks(script.id), 4);
    EXPECT_EQ(calls.lengths, (std::vector<int32_t>{1, 2, 1001, 1002}));
    // 80 pending: fewer than a third free, the queue grows; the new calls wait.
    calls.lengths.clear();
    // 80 of 100 entries leave 20 free, under a third. The 80 follow-ups therefore run in the
    // second pass, and index 80 holds the first of them, 0 + 1000.
    for (int i = 0; i < 80; ++i) queue_callback(script.id, queue_again, nullptr, nullptr, i, 0);
    EXPECT_EQ(process_callbacks(script.id), 80);
    EXPECT_EQ(callback_queue_capacity(script.id), kCallbackQueueEntries * 2 + 1);
    EXPECT_EQ(process_callbacks(script.id), 80);
    EXPECT_EQ(calls.lengths.size(), 160u);
    EXPECT_EQ(calls.lengths[80], 1000);
    requeue = nullptr;
}

TEST_F(CallbackQueueTest, freeing_the_queue_inside_its_callback_ends_the_pass) {
    Calls calls;
    CallbackQueueId id;
    // Made without make(), because the callback frees this queue itself.
    ASSERT_EQ(new_callback_q(&id), kOk);
    Requeue script{id, &calls, true};
    requeue = &script;
    queue_callback(id, queue_again, nullptr, nullptr, 5, 0);
    queue_callback(id, queue_again, nullptr, nullptr, 6, 0);
    // The call tagged 5 runs, queues 1005 and frees the queue. Both 6 and 1005 are dropped, so the
    // count is 1.
    EXPECT_EQ(process_callbacks(id), 1);
    EXPECT_EQ(calls.lengths, (std::vector<int32_t>{5}));
    EXPECT_EQ(callback_queue_capacity(id), 0);
    requeue = nullptr;
}

TEST_F(CallbackQueueTest, deleting_by_first_argument_cancels_only_those_calls) {
    const CallbackQueueId id = make();
    Calls calls;
    // These made-up addresses serve as keys to compare. note does not touch its channel argument.
    auto* a = reinterpret_cast<StreamChannel*>(0x1000);
    auto* b = reinterpret_cast<StreamChannel*>(0x2000);
    // Wrap the ring first so that the pending entries straddle its end.
    for (int round = 0; round < 2; ++round) {
        // Two rounds of 45 move the ring's position to 90 of 101 slots without making it grow. The
        // 20 calls queued next fill slots 90 to 100 and go on in 0 to 8.
        for (int i = 0; i < 45; ++i) queue_callback(id, note, nullptr, &calls, -1, 0);
        ASSERT_EQ(process_callbacks(id), 45);
    }
    ASSERT_EQ(callback_queue_capacity(id), kCallbackQueueEntries + 1);
    calls.lengths.clear();
    for (int i = 0; i < 20; ++i) queue_callback(id, note, i % 2 == 0 ? a : b, &calls, i, 0);
    delete_queued_callbacks(id, a);
    EXPECT_EQ(process_callbacks(id), 10);
    for (int32_t length : calls.lengths) EXPECT_EQ(length % 2, 1);
}

TEST_F(CallbackQueueTest, each_invalid_id_message_is_written_once_per_run) {
    // The messages come once per run of the program, so an earlier use of a bad id would otherwise
    // keep them from appearing here.
    reset_callback_queue_messages();
    print_msg_log();
    const CallbackQueueId bad{7, 25};
    const CallbackQueueId stale{-3, 0};
    Calls calls;
    // The second round repeats each bad call and must add no further message.
    for (int i = 0; i < 2; ++i) {
        queue_callback(bad, note, nullptr, &calls, 0, 0);
        EXPECT_EQ(process_callbacks(stale), 0);
        delete_queued_callbacks(bad, nullptr);
    }
    const std::string messages = buffered_messages();
    for (const char* text : {"queue_callback called with an invalid callbackqueue id.",
                             "process_callbacks called with an invalid callbackqueue id.",
                             "delete_queued_callbacks called with an invalid callbackqueue id."}) {
        const size_t at = messages.find(text);
        EXPECT_NE(at, std::string::npos) << text;
        // If the text is missing, at + 1 wraps to 0 and this search finds nothing either, so the
        // check above is the one that fails.
        EXPECT_EQ(messages.find(text, at + 1), std::string::npos) << text;
    }
    EXPECT_TRUE(calls.lengths.empty());
}

}  // namespace
}  // namespace qx::syslib::test
