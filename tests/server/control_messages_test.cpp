// Control messages: pools, order, cuts, the first call and the end of the layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/control/control_message.h"
#include "server/control/control_state.h"
#include "server/sessions/console_sessions.h"
#include "tests/server/control_fixture.h"

namespace qx::test {
namespace {

using ControlMessagesTest = ControlTest;

bool refuse_growth = false;
// Number of allocations still granted, with -1 for no limit. Given 3, three calls of test_alloc
// succeed and count it down to 0, and from the fourth on they get null until the test sets it
// anew. Reallocations are not counted.
int refuse_all_after = -1;

void* test_alloc(size_t size) {
    if (refuse_all_after == 0) return nullptr;
    if (refuse_all_after > 0) --refuse_all_after;
    return std::malloc(size);
}
// A null return leaves p valid and unchanged, as a failed std::realloc does, so the caller can go
// on with the block it already had.
void* test_realloc(void* p, size_t size) {
    return refuse_growth ? nullptr : std::realloc(p, size);
}
void test_free(void* p) {
    std::free(p);
}
const ControlAllocator kTestHeap = {test_alloc, test_realloc, test_free};

// Nothing is taken out while the 41 messages are sent, so 40 pooled ones are in use when the
// message with value 40 is made and it has to be a large one. The values read back show that both
// kinds share one queue.
TEST_F(ControlMessagesTest, SendingOrderIsKeptAndTheFortyFirstShortMessageIsLarge) {
    ASSERT_TRUE(create_message_pools());
    for (int i = 0; i < 41; ++i) send_text_message(kMsgText, 0, i, "short");
    for (int i = 0; i < 41; ++i) {
        ControlMessage* m = next_message();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->value, i);
        EXPECT_EQ(m->kind, i < 40 ? kMessagePooled : kMessageLargeA) << i;
    }
    EXPECT_EQ(next_message(), nullptr);
    free_message_pools();
}

TEST_F(ControlMessagesTest, LongTextIsCutTo512WhenTheHeapRefusesToGrow) {
    set_control_allocator(&kTestHeap);
    ASSERT_TRUE(create_message_pools());
    // Set once the pools exist and cleared before the next assertion: ASSERT_NE leaves the test at
    // once, and the flag outlives the test.
    refuse_growth = true;
    std::string text(600, 'x');
    send_string_message(kMsgText, text.c_str());
    ControlMessage* m = next_message();
    refuse_growth = false;
    ASSERT_NE(m, nullptr);
    // The length counts the terminating zero: 511 of the 600 characters are kept, and 511 + 1 =
    // 512.
    EXPECT_EQ(m->length, 512u);
    EXPECT_EQ(std::string(m->text()), std::string(511, 'x'));
    // With growth allowed the whole text arrives.
    send_string_message(kMsgText, text.c_str());
    m = next_message();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(m->text()), text);
    free_message_pools();
}

TEST_F(ControlMessagesTest, FailedFirstAllocationGivesTheOutOfMemoryMessage) {
    // The start runs out of memory at a different depth in each round, from the very first
    // allocation to the sixth, and has to give the same message each time.
    for (int allowed : {0, 1, 3, 5}) {
        set_control_allocator(&kTestHeap);
        refuse_all_after = allowed;
        const ControlMessage* m = GetControlMessage();
        refuse_all_after = -1;
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->code, kMsgStateError);
        EXPECT_EQ(m->origin, kOriginStartup);
        EXPECT_EQ(m->value, 0);
        EXPECT_EQ(std::string(m->text()), "Insufficient memory to start server.");
        EXPECT_FALSE(control_server.started);
    }
}

TEST_F(ControlMessagesTest, LoginForSessionZeroDoesNothingAndInputIsGatedOutsideStandby) {
    run_to_state(kStateOnline);
    // Drops the calls made on the way to the online state, so that the record shows just what the
    // two commands and the poll cause.
    client.calls.clear();
    control_command(kCommandLogin, 0, "'system' 'x'");
    control_command(kCommandInput, 0, "print 1;\n");
    poll();
    EXPECT_TRUE(client.calls.empty());
}

TEST_F(ControlMessagesTest, AfterExitControlNothingIsLeftAndTheNextCallStartsAgain) {
    poll();
    EXPECT_TRUE(control_server.started);
    EXPECT_EQ(control_server.internal_state, kStateStarting);
    ExitControl();
    EXPECT_FALSE(control_server.started);
    EXPECT_EQ(control_buffer(), nullptr);
    EXPECT_EQ(session_count(), 0);
    Msg first = poll();
    EXPECT_TRUE(control_server.started);
    EXPECT_EQ(control_server.start_step, 1);
    EXPECT_EQ(first.code, kMsgText);
    EXPECT_EQ(first.text, "Quarlinde Data Server 4.0.39\n");
}

}  // namespace
}  // namespace qx::test
