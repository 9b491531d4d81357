// The scheduler: time slices cut by the timer or by tick checks, run to block, stops
// for output, waits for a data server, suspensions, nested slices and the fast run.
#include <sys/time.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>

#include "dal/scheduler/process_states.h"
#include "dal/scheduler/slice_timer.h"
#include "dal/vm/call_frames.h"
#include "tests/dal/session_fixture.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so 49.9 ms counts as 49. The steady clock is unaffected when the
// system time is set, which keeps the time bounds below valid.
int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SchedulerTest : public SessionTest {
  protected:
    int32_t slot = -1;
    DalProcess* p = nullptr;
    // Static because the tick source is a lambda without captures and can reach only static data.
    static inline uint32_t ticks = 0;
    static inline uint32_t tick_step = 0;

    void SetUp() override {
        SessionTest::SetUp();
        slot = open();
        p = at(slot);
    }

    // Puts a clock under the test's control: time moves only when somebody reads it. With from
    // 1000 and step 1 the reads give 1000, 1001, 1002 and so on. The sum is unsigned, so it wraps
    // past 0xFFFFFFFF to 0.
    void manual_ticks(uint32_t from, uint32_t step) {
        ticks = from;
        tick_step = step;
        TickSourceServices source;
        source.ticks = []() {
            const uint32_t now = ticks;
            ticks += tick_step;
            return now;
        };
        register_tick_source(source);
    }

    // Runs the current process as execute_process's callers do.
    void execute(uint32_t budget, uint8_t flags) {
        // Replaces the low four bits with the wanted flags and keeps the high four, so 0x35 with
        // flags 0x02 becomes 0x32. What an earlier slice left in the high bits is thus still there
        // for the next one.
        p->run_flags = static_cast<uint8_t>((p->run_flags & 0xF0) | flags);
        current.process = p;
        vm::execute_process(budget);
        current = InterpreterContext{};
    }

    static constexpr uint8_t kToBlock = kRunStopOnOutput | kRunStopWhileWaiting | kRunToBlock;
};

// getitimer reports a remaining time of zero exactly when no alarm is pending, so both parts must
// be zero.
bool timer_disarmed() {
    itimerval value{};
    getitimer(ITIMER_REAL, &value);
    return value.it_value.tv_sec == 0 && value.it_value.tv_usec == 0;
}

// The program never ends by itself, so each return must come from the 50 ms deadline. The lower
// bound of 40 leaves room for rounding, and the high upper bound keeps a loaded machine from
// failing the test. The state stays running with an instruction saved, and that is what lets the
// second call continue the same loop.
TEST_F(SchedulerTest, the_timer_cuts_an_endless_loop_at_its_deadline_and_the_next_call_goes_on) {
    ASSERT_TRUE(start(slot, "LABEL a: GOTO a;"));
    for (int call = 0; call < 2; ++call) {
        const auto begun = Clock::now();
        execute(50, kToBlock);
        const int64_t took = ms_since(begun);
        EXPECT_GE(took, 40);
        EXPECT_LT(took, 5000);
        EXPECT_EQ(p->state, kProcessRunning);
        EXPECT_NE(p->saved_instruction, nullptr);
        EXPECT_TRUE(timer_disarmed()) << "no alarm reaches code outside the machine";
    }
}

TEST_F(SchedulerTest, start_timer_arms_a_one_shot_alarm) {
    // The argument is in milliseconds: 30 becomes 30000 microseconds. The timer is read before
    // stop_timer, which would zero it, and up to 10 ms may pass before the reading falls under the
    // 20000 bound. An interval of zero means that the alarm does not repeat.
    ASSERT_EQ(vm::start_timer(30), 1);
    itimerval value{};
    getitimer(ITIMER_REAL, &value);
    vm::stop_timer();
    EXPECT_EQ(value.it_interval.tv_sec, 0);
    EXPECT_EQ(value.it_interval.tv_usec, 0);
    EXPECT_EQ(value.it_value.tv_sec, 0);
    EXPECT_GT(value.it_value.tv_usec, 20000);
    EXPECT_LE(value.it_value.tv_usec, 30000);
    EXPECT_TRUE(timer_disarmed());
}

TEST_F(SchedulerTest, stop_on_output_returns_after_the_first_print) {
    ASSERT_TRUE(start(slot, "PRINT 1; PRINT 2;"));
    // The budget of 1000 is far more than two prints need, so it is the flag that ends the slice.
    // Only the first value is in the queue, and the process is still running with its second PRINT
    // to come.
    execute(1000, kRunStopOnOutput);
    EXPECT_EQ(p->state, kProcessRunning);
    EXPECT_EQ(read_queue(p), std::vector<OutValue>{text_value("1", 1)});
}

// The instructions are linked by hand, without the compiler, so each call's progress shows in
// saved_instruction: it goes from the first to the second, then to the third, and the halt leaves
// the process idle.
TEST_F(SchedulerTest, a_voluntary_yield_under_run_to_block_blocks_until_the_next_call) {
    std::deque<Instruction> code(3);
    code[0].op = kOpBlk;
    code[1].op = kOpBlk;
    code[2].op = kOpHalt;
    code[0].next = &code[1];
    code[1].next = &code[2];
    current.process = p;
    // start() is not used here, so the top-level frame has to be pushed by hand. The call names no
    // process, which is why current.process is set before it.
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0), 1);
    p->saved_instruction = &code[0];
    p->state = kProcessRunning;
    execute(kBlockBudget, kToBlock);
    EXPECT_TRUE(p->run_flags & kRunBlocked);
    EXPECT_EQ(p->saved_instruction, &code[1]);
    execute(kBlockBudget, kToBlock);
    EXPECT_EQ(p->saved_instruction, &code[2]) << "the next call cleared the block and went on";
    execute(kBlockBudget, kToBlock);
    EXPECT_EQ(p->state, kProcessIdle);
}

// Puts a started program into the waiting state and plays the data server through two callbacks.
// give_up_time makes the answer ready on its fifth pass, and process_result takes it and sets the
// process running again.
class WaitingTest : public SchedulerTest {
  protected:
    static inline int passes = 0;
    static inline int results = 0;
    static inline int result_flag = -1;
    static inline DalProcess* waiting = nullptr;
    void SetUp() override {
        SchedulerTest::SetUp();
        passes = 0;
        results = 0;
        result_flag = -1;
        waiting = p;
        DalClientServices client;
        client.give_up_time = []() {
            ++passes;
            ticks += 30;  // a turn of the data server takes its time
            if (passes == 5) waiting->state = kProcessAnswerReady;
            return 1;
        };
        client.process_result = [](int flag) {
            ++results;
            result_flag = flag;
            waiting->state = kProcessRunning;
            return 1;
        };
        register_dal_client_services(client);
        manual_ticks(1000, 1);
        ASSERT_TRUE(start(slot, "INTEGER x = 1;"));
        p->state = kProcessWaiting;
    }
};

// With no stop flag the run goes on through the wait. Each pass moves the clock by 30 ticks, more
// than the whole budget of 10, so an expired slice must not end the run. The fifth pass brings the
// answer, which is processed once with flag 0.
TEST_F(WaitingTest, run_to_completion_gives_the_data_server_turns_until_the_answer_comes) {
    execute(10, 0);
    EXPECT_EQ(passes, 5);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(result_flag, 0);
    EXPECT_EQ(p->state, kProcessIdle) << "the program went on to its end";
}

TEST_F(WaitingTest, stop_while_waiting_returns_at_the_first_pass) {
    execute(10, kRunStopWhileWaiting);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(p->state, kProcessWaiting);
    cl_reset(p);
}

// The states go round: PRINT pauses the process, give_up_time makes the answer ready, and
// process_result sets it running. Three prints cut the run into four slices.
TEST_F(SchedulerTest, the_slices_of_one_run_share_one_arming_of_the_timer_which_is_off_afterwards) {
    // Each PRINT makes the process wait for an answer, as a statement sent to a data
    // server does: four slices with the same deadline.
    static DalProcess* waiting = nullptr;
    static int prints = 0;
    waiting = p;
    prints = 0;
    DalClientServices client;
    client.give_up_time = []() {
        waiting->state = kProcessAnswerReady;
        return 1;
    };
    client.process_result = [](int) {
        waiting->state = kProcessRunning;
        return 1;
    };
    register_dal_client_services(client);
    ASSERT_TRUE(start(slot, "PRINT 1; PRINT 2; PRINT 3;"));
    p->output_callback = [](uint32_t, int32_t, uint32_t, int32_t, uint32_t, const uint8_t*, int32_t) {
        ++prints;
        vm::pause_process();
        return 0;
    };
    // The armings are a running total, so the test compares differences: 1 after the first run and
    // 2 after the second.
    const uint64_t before = vm::timer_armings();
    execute(kHourBudget, 0);
    EXPECT_EQ(prints, 3);
    EXPECT_EQ(p->state, kProcessIdle);
    EXPECT_EQ(vm::timer_armings() - before, 1u);
    EXPECT_TRUE(timer_disarmed()) << "no alarm reaches code outside the machine";
    // The next run arms it again.
    ASSERT_TRUE(start(slot, "PRINT 4;"));
    execute(kHourBudget, 0);
    EXPECT_EQ(prints, 4);
    EXPECT_EQ(vm::timer_armings() - before, 2u);
    EXPECT_TRUE(timer_disarmed());
    unregister_dal_client_services();
}

TEST_F(SchedulerTest, a_suspended_process_is_resumed_by_its_callback) {
    static std::vector<int> cancels;
    cancels.clear();
    ASSERT_TRUE(start(slot, "INTEGER x = 1;"));
    current.process = p;
    // The callback is asked again on each pass until it changes the state, which it does on its
    // third call. Its cancel argument stays 0, as this is an ordinary run and not a reset.
    vm::suspend_process(
        [](DalProcess* process, uintptr_t, int cancel) {
            cancels.push_back(cancel);
            if (cancels.size() == 3) process->state = kProcessRunning;
            return 0;
        },
        0);
    // The suspension was made outside a slice, so any request to yield that it left behind is
    // cleared before the run starts.
    vm::yield_execution = 0;
    execute(1000, 0);
    EXPECT_EQ(cancels, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(p->state, kProcessIdle);
}

// A result of 1 means that the process ended and its frames are gone. A result of 0 means that it
// is still alive, here because its printed value has not been read.
TEST_F(SchedulerTest, a_fast_run_reports_an_ended_process_after_aborting_it) {
    ASSERT_TRUE(start(slot, "INTEGER x = 1;"));
    EXPECT_EQ(vm::fast_run_process(p), 1);
    EXPECT_EQ(p->state, kProcessIdle);
    EXPECT_EQ(p->frame, nullptr);
    ASSERT_TRUE(start(slot, "PRINT 1;"));
    EXPECT_EQ(vm::fast_run_process(p), 0) << "its output waits";
    current = InterpreterContext{};
    cl_reset(p);
}

// The outer process prints once, and its output callback runs a 20 ms slice of another endless
// loop before the outer loop starts. If the inner slice left the timer off when it finished,
// nothing would end the outer loop at its 100 ms.
TEST_F(SchedulerTest, a_slice_run_inside_a_slice_leaves_the_outer_its_deadline) {
    static DalProcess* inner = nullptr;
    const int32_t other = open();
    inner = at(other);
    ASSERT_TRUE(start(other, "LABEL b: GOTO b;"));
    ASSERT_TRUE(start(slot, "PRINT 1; LABEL a: GOTO a;"));
    p->output_callback = [](uint32_t, int32_t, uint32_t, int32_t, uint32_t, const uint8_t*, int32_t) {
        current.process = inner;
        inner->run_flags |= kRunToBlock;
        vm::execute_process(20);
        return 0;
    };
    const auto begun = Clock::now();
    execute(100, kRunToBlock);
    EXPECT_LT(ms_since(begun), 3000) << "the outer loop ended at its own deadline";
    EXPECT_EQ(p->state, kProcessRunning);
    EXPECT_TRUE(timer_disarmed());
    cl_reset(inner);
    cl_reset(p);
}

// Does nothing: the test only needs its address, to see that the handler is still installed at the
// end.
void count_alarm(int) {}

// The body runs in a child process, because it replaces the SIGALRM handler for the whole process.
// Failed expectations there would not reach the parent, so the checks are gathered in ok and
// handed over as the exit code.
TEST_F(SchedulerTest, another_alarm_handler_stays_and_ticks_bound_the_slices) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The clock starts 16 ticks before the 32-bit wrap, so a budget of 100 ends at 0xFFFFFFF0 +
    // 0x64, which wraps to 0x54. A plain comparison of now with the deadline would go wrong there.
    // The second slice must get its own 100 ticks, counted from where the first one ended.
    EXPECT_EXIT(
        {
            struct sigaction other {};
            other.sa_handler = count_alarm;
            sigemptyset(&other.sa_mask);
            sigaction(SIGALRM, &other, nullptr);
            bool ok = start(slot, "LABEL a: GOTO a;");
            manual_ticks(0xFFFFFFF0u, 1);
            execute(100, kToBlock);
            ok = ok && ticks >= 0x54 && ticks < 0x60 && p->state == kProcessRunning;
            const uint32_t first_end = ticks;
            execute(100, kToBlock);
            ok = ok && ticks > first_end + 90 && p->state == kProcessRunning;
            struct sigaction now {};
            sigaction(SIGALRM, nullptr, &now);
            ok = ok && now.sa_handler == count_alarm;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qx::test
