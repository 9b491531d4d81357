/*
 * Drives the background process scheduler turn by turn and compares a log of events with the
 * expected order. A process is created, then started; its first turn runs the start function,
 * which queues a task, and later turns run that task's step. Steps and end functions write to the
 * shared events list, which the fixture empties before each test. Calls such as add_task,
 * sleep_process and wait_process take no id for the caller: they act on the process whose turn it
 * is, so they work only inside a turn. The tests therefore count turns exactly, and one turn more
 * or less changes what they see.
 */
#include "server/background/background_processes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/result_code.h"

namespace qx {
namespace {

using background::process_state;
using background::processes_in_use;
using background::ready_to_run;

std::vector<std::string> events;

// The low 16 bits of an id are the process's slot, the high 16 its sequence number. Logging the
// slot alone keeps the expected strings the same however many processes were made before.
void note(const void* block, const char* what) {
    events.push_back(std::to_string(process_id_of(block) & 0xFFFF) + what);
}

// Logs only the call with task word 0xFFFF, the one for the process as a whole; calls for single
// tasks pass silently. One process therefore leaves one " end" in the log.
int ends(void* block, int32_t* task_word) {
    if (*task_word == 0xFFFF) note(block, " end");
    return 0;
}

class BackgroundProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        events.clear();
        install_background_processes();
    }
    // Each kill must take its process out of the table, or the loop would find the same one again.
    // The functions are uninstalled last, since the checks still need them.
    void TearDown() override {
        // Nothing may stay behind: the table itself is freed with its last process.
        while (void* block = background::next_process(0)) background::kill_process(process_id_of(block));
        EXPECT_EQ(processes_in_use(), 0);
        EXPECT_EQ(ready_to_run(), 0);
        uninstall_background_processes();
    }
    // Returns the id and not the block, because the block goes away with the process while an old
    // id can still be asked about. The error starts at -1 to prove that create_process writes 0 on
    // success, and the caller's data must lie directly behind the process header.
    int32_t make(ProcessStartFn start, ProcessStartFn end = ends, int32_t data_size = 8,
                 int32_t arena = 64) {
        ResultCode error = -1;
        void* data = nullptr;
        void* block = qx::create_process(0x1221, data_size, 0, start, end, &data, arena, &error);
        EXPECT_NE(block, nullptr);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(data, static_cast<char*>(block) + kProcessHeaderSize);
        return process_id_of(block);
    }
};

// Returning 0 keeps the task, so it steps again at each turn of its process.
int one_step_task(void* block, void*) {
    note(block, " step");
    return 0;
}

// Runs as the start function in the process's first turn; add_task attaches the task to that
// process.
int add_one_task(void*, int32_t*) {
    ResultCode error;
    qx::add_task(4, one_step_task, &error);
    return 0;
}

// One call is one turn for one process. Three turns for the setups bring the order back to a, so
// the next three log 0, 1, 2. After one more turn for a, killing b leaves c next: 2, 0, 2, 0.
TEST_F(BackgroundProcessTest, ready_processes_run_round_robin_and_sleepers_are_skipped) {
    const int32_t a = make(add_one_task);
    const int32_t b = make(add_one_task);
    const int32_t c = make(add_one_task);
    for (int32_t id : {a, b, c}) ASSERT_EQ(qx::start_process(id), 0);
    EXPECT_EQ(qx::execute_processes(), 3);  // setups
    qx::execute_processes();
    qx::execute_processes();
    ASSERT_EQ(background::wake_process(b), 0);  // not sleeping: nothing changes
    events.clear();
    for (int i = 0; i < 3; ++i) qx::execute_processes();
    EXPECT_EQ(events, (std::vector<std::string>{"0 step", "1 step", "2 step"}));
    // Without b, a and c alternate.
    qx::execute_processes();  // a
    events.clear();
    ASSERT_EQ(qx::kill_process(b), 0);
    // Killing b has logged its end, which is no part of the order checked next.
    events.clear();
    for (int i = 0; i < 4; ++i) qx::execute_processes();
    EXPECT_EQ(events, (std::vector<std::string>{"2 step", "0 step", "2 step", "0 step"}));
}

int sleep_task(void* block, void*) {
    note(block, " sleeps");
    // Marks the running process as sleeping; the step still goes on to its return, and only later
    // turns pass the process over.
    qx::sleep_process();
    return 0;
}
int start_sleeper(void*, int32_t*) {
    ResultCode error;
    qx::add_task(4, sleep_task, &error);
    return 0;
}

// The four turns are a's setup, s's setup, a's step and the step in which s falls asleep. After
// that a gets every turn until s is woken.
TEST_F(BackgroundProcessTest, a_sleeping_process_is_skipped_until_woken) {
    const int32_t a = make(add_one_task);
    const int32_t s = make(start_sleeper);
    qx::start_process(a);
    qx::start_process(s);
    qx::execute_processes();
    qx::execute_processes();
    qx::execute_processes();  // a steps
    qx::execute_processes();  // s sleeps
    EXPECT_EQ(process_state(s), kProcessSleeping);
    EXPECT_EQ(ready_to_run(), 1);
    events.clear();
    for (int i = 0; i < 3; ++i) qx::execute_processes();
    EXPECT_EQ(events, (std::vector<std::string>{"0 step", "0 step", "0 step"}));
    ASSERT_EQ(qx::wake_process(s), 0);
    EXPECT_EQ(ready_to_run(), 2);
}

int ends_at_once(void* block, void*) {
    note(block, " last step");
    // -1 removes the task. As the process has no other, its next turn finds nothing to run.
    return -1;
}
int start_ending(void*, int32_t*) {
    ResultCode error;
    qx::add_task(4, ends_at_once, &error);
    return 1;
}

// Ending takes a turn of its own: after the last step the process still counts as runnable, and
// only the third call ends and frees it. That call returns 0 because no process is left.
TEST_F(BackgroundProcessTest, task_returning_minus_one_ends_at_the_next_turn_with_one_end_call) {
    const int32_t id = make(start_ending);
    qx::start_process(id);
    qx::execute_processes();  // setup
    qx::execute_processes();  // the task
    EXPECT_EQ(process_state(id), kProcessRunnable);
    EXPECT_EQ(qx::execute_processes(), 0);  // no current task: ended
    EXPECT_EQ(process_state(id), kProcessFree);
    EXPECT_EQ(events, (std::vector<std::string>{"0 last step", "0 end"}));
}

// Because it was never started, its end function logs nothing. Afterwards the id is stale and each
// call refuses it, the second kill included; error starts at 0 so that the change to kBadCursorId
// shows.
TEST_F(BackgroundProcessTest, a_created_process_that_is_killed_never_ends_its_tasks) {
    const int32_t id = make(add_one_task);
    ASSERT_EQ(qx::kill_process(id), 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(qx::kill_process(id), kBadCursorId);
    EXPECT_EQ(qx::start_process(id), kBadCursorId);
    ResultCode error = 0;
    EXPECT_EQ(qx::process_context(id, &error), nullptr);
    EXPECT_EQ(error, kBadCursorId);
}

// A global, since a start function gets no argument from the test. It has to be set before the
// waiter's first step.
int32_t awaited_id;
int wait_task(void* block, void*) {
    note(block, " waits");
    EXPECT_EQ(qx::wait_process(awaited_id), 0);
    return 0;
}
int start_waiter(void*, int32_t*) {
    ResultCode error;
    qx::add_task(4, wait_task, &error);
    return 0;
}

// Four turns give both setups, the worker's step and the waiter's step, which leaves the waiter
// asleep. The worker's error then decides: with 0 the waiter becomes runnable again, with any
// other value tried here it is ended together with the worker.
TEST_F(BackgroundProcessTest, ending_an_awaited_process_passes_its_error_to_the_waiter) {
    for (int16_t error : {int16_t{0}, kSliceUsedUp}) {
        events.clear();
        const int32_t worker = make(add_one_task);
        awaited_id = worker;
        const int32_t waiter = make(start_waiter);
        qx::start_process(worker);
        qx::start_process(waiter);
        for (int i = 0; i < 4; ++i) qx::execute_processes();
        ASSERT_EQ(process_state(waiter), kProcessSleeping);
        // Must be set before the kill, which reads the error from the worker's header and passes
        // it on.
        process_error_of(qx::process_context(worker, nullptr)) = error;
        ASSERT_EQ(qx::kill_process(worker), 0);
        if (error == 0) {
            EXPECT_EQ(process_state(waiter), kProcessRunnable);
            EXPECT_EQ(process_error_of(qx::process_context(waiter, nullptr)), 0);
            qx::kill_process(waiter);
        } else {
            EXPECT_EQ(process_state(waiter), kProcessFree);  // ended as well
            EXPECT_EQ(events.back(), std::to_string(waiter & 0xFFFF) + " end");
        }
    }
}

int self_ending_task(void* block, void*) {
    note(block, " ends itself");
    // The end function runs inside this call, but the block must not be freed yet: the next note
    // still reads the id from it. Hence the logged order of "ends itself", "end", "still here".
    EXPECT_EQ(qx::kill_process(process_id_of(block)), 0);
    // The block is still ours until the step returns.
    note(block, " still here");
    return 0;
}
int start_self_ending(void*, int32_t*) {
    ResultCode error;
    qx::add_task(4, self_ending_task, &error);
    return 0;
}

TEST_F(BackgroundProcessTest, a_process_ended_inside_its_own_step_is_freed_after_the_step) {
    const int32_t id = make(start_self_ending);
    qx::start_process(id);
    qx::execute_processes();
    qx::execute_processes();
    EXPECT_EQ(events, (std::vector<std::string>{"0 ends itself", "0 end", "0 still here"}));
    EXPECT_EQ(process_state(id), kProcessFree);
    EXPECT_EQ(processes_in_use(), 0);
}

int32_t victim_id;
int wait_then_kill(void* block, void*) {
    // Waits for the victim, then ends it with an error: the end reaches this process,
    // still inside its own step.
    EXPECT_EQ(qx::wait_process(victim_id), 0);
    // The nonzero error makes the kill below end the waiter too, and the waiter is the process
    // executing this very step. Its block must outlast the call, as note reads from it afterwards.
    process_error_of(qx::process_context(victim_id, nullptr)) = -5;
    EXPECT_EQ(qx::kill_process(victim_id), 0);
    note(block, " after kill");
    return 0;
}
int start_wait_then_kill(void*, int32_t*) {
    ResultCode error;
    qx::add_task(4, wait_then_kill, &error);
    return 0;
}

// Turns: victim's setup, killer's setup, victim's step, then the killer's step that ends both.
// "after kill" is the last event because the killer's own end was logged inside its kill call.
TEST_F(BackgroundProcessTest, a_waiter_ended_by_its_own_kill_is_freed_after_its_step) {
    victim_id = make(add_one_task);
    const int32_t killer = make(start_wait_then_kill);
    qx::start_process(victim_id);
    qx::start_process(killer);
    EXPECT_EQ(qx::wait_process(killer), kBadCursorId);  // no process executing
    for (int i = 0; i < 3; ++i) qx::execute_processes();
    qx::execute_processes();
    EXPECT_EQ(process_state(killer), kProcessFree);
    EXPECT_EQ(process_state(victim_id), kProcessFree);
    EXPECT_EQ(events.back(), std::to_string(killer & 0xFFFF) + " after kill");
}

// Addresses kept as numbers, so they can be checked after the memory itself is gone.
std::vector<uintptr_t> pieces;
int memory_task(void*, void* data) {
    // Task data over 12 bytes comes from the arena; more memory spills into blocks.
    std::memset(static_cast<char*>(data) + 4, 0x5A, 36);
    ResultCode error;
    // Sizes 13 to 32 add up to 450 bytes, far beyond the 64-byte arena, so several pieces must
    // come from further blocks. Each is filled to its full length.
    for (int i = 0; i < 20; ++i) {
        void* piece = qx::process_memory(13 + i, &error);
        EXPECT_EQ(error, 0);
        std::memset(piece, 0xA5, static_cast<size_t>(13 + i));
        pieces.push_back(reinterpret_cast<uintptr_t>(piece));
    }
    void* resource = qx::create_resource(40, [](void* d) { note(d, " destroyed"); }, &error);
    EXPECT_EQ(error, 0);
    std::memset(resource, 0, 40);
    return -1;
}
int start_memory(void*, int32_t*) {
    ResultCode error;
    int32_t* data = static_cast<int32_t*>(qx::add_task(40, memory_task, &error));
    EXPECT_EQ(data[0], 1);  // the first word holds the task number
    pieces.push_back(reinterpret_cast<uintptr_t>(data));
    return 1;
}

// The 21 addresses are the task's data and the 20 pieces. All must be multiples of 8, although
// many of the sizes asked for are odd. The three turns are setup, the task's only step and the
// end.
TEST_F(BackgroundProcessTest, task_data_and_process_memory_come_from_the_arena_and_are_freed) {
    pieces.clear();
    const int32_t id = make(start_memory, ends, 8, 64);
    qx::start_process(id);
    for (int i = 0; i < 3; ++i) qx::execute_processes();
    EXPECT_EQ(process_state(id), kProcessFree);
    ASSERT_EQ(pieces.size(), 21u);
    for (uintptr_t piece : pieces) EXPECT_EQ(piece % 8, 0u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "0 destroyed");  // resources go after the end function
    ResultCode error = 0;
    EXPECT_EQ(qx::process_memory(8, &error), nullptr);  // nothing executes now
    EXPECT_EQ(error, kBadCursorId);
}

TEST_F(BackgroundProcessTest, sequence_numbers_skip_zero_and_ids_are_never_zero) {
    uint32_t previous = 0;
    bool wrapped = false;
    // 65537 processes in a row pass through all 16-bit sequence numbers, so the step from 0xFFFF
    // to 1 comes up whatever number the first one gets.
    for (int i = 0; i < 0x10001; ++i) {
        // The cast comes before the shift: from 0x8000 on the id is negative as an int32_t, and
        // shifting that would drag the sign bit along.
        const uint32_t sequence = static_cast<uint32_t>(make(nullptr, nullptr, 0, 0)) >> 16;
        ASSERT_NE(sequence, 0u);
        if (previous == 0xFFFF) {
            EXPECT_EQ(sequence, 1u);
            wrapped = true;
        }
        previous = sequence;
        // The table is empty before each creation, so the process sits in slot 0 and its sequence
        // number alone makes up the id.
        qx::kill_process(static_cast<int32_t>(sequence << 16));
    }
    EXPECT_TRUE(wrapped);
}

// A process waiting for itself could never be woken, so the call is refused and the step goes on
// to finish normally.
TEST_F(BackgroundProcessTest, wait_on_itself_is_refused) {
    struct Self {
        static int task(void* block, void*) {
            EXPECT_EQ(qx::wait_process(process_id_of(block)), kBadCursorId);
            return -1;
        }
        static int start(void*, int32_t*) {
            ResultCode error;
            qx::add_task(4, task, &error);
            return 0;
        }
    };
    const int32_t id = make(Self::start);
    qx::start_process(id);
    for (int i = 0; i < 3; ++i) qx::execute_processes();
    EXPECT_EQ(process_state(id), kProcessFree);
}

// Uses no fixture, so nothing is installed. The call to unregister makes the outcome independent
// of the tests run before, and data starts as a non-null pointer to show that the failed creation
// resets it.
TEST(BackgroundProcessDefaults, answer_as_documented_until_registered) {
    unregister_background_processes();
    ResultCode error = 0;
    void* data = reinterpret_cast<void*>(1);
    EXPECT_EQ(qx::create_process(1, 0, 0, nullptr, nullptr, &data, 0, &error), nullptr);
    EXPECT_EQ(error, kTransNoMemory);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(qx::execute_processes(), 0);
    EXPECT_EQ(qx::start_process(1), kBadCursorId);
    EXPECT_EQ(qx::sleep_process(), kBadCursorId);
    EXPECT_EQ(qx::add_task(4, nullptr, &error), nullptr);
    EXPECT_EQ(error, kBadCursorId);
}

}  // namespace
}  // namespace qx
