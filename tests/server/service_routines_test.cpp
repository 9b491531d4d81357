// The periodic service routines and the idle functions of the main loop, on a server
// heap of their own and a manual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/memory/server_memory.h"
#include "common/memory/system_heap.h"
#include "common/process/ticks_and_wait.h"
#include "comms/connections/connection_table.h"
#include "comms/generic/gen_channel.h"
#include "server/core/idle_functions.h"
#include "server/core/server_life.h"
#include "server/core/service_routines.h"
#include "tests/server/data_server_fixture.h"
#include "tests/trans/manual_clock.h"

namespace qx::test {
namespace {

// Routines r0 .. r4: each records (its number, the budget it got) and then takes its
// cost in ticks.
struct Call {
    int routine;
    uint32_t budget;
    // Lets EXPECT_EQ compare whole vectors of calls, order included.
    bool operator==(const Call&) const = default;
};
// Global because a routine is a plain function that receives nothing but its budget.
std::vector<Call> calls;
uint32_t costs[5] = {};
// Set by SetUp to the fixture's clock; a routine must not run before that.
ManualClock* clock_ = nullptr;

// Each N makes a separate function, needed because registration tells routines apart by their
// address. The result N + 1 is never 0, so the sum returned by a run also counts routine 0.
template <int N>
int routine(uint32_t budget) {
    calls.push_back({N, budget});
    clock_->advance(costs[N]);
    return N + 1;
}
const ServiceRoutine kRoutines[5] = {routine<0>, routine<1>, routine<2>, routine<3>, routine<4>};

class ServiceRoutines : public ::testing::Test {
  protected:
    // The call list and the costs outlive a test, so they are reset here. The server heap is built
    // on a block of its own, as no server is opened.
    void SetUp() override {
        calls.clear();
        for (uint32_t& cost : costs) cost = 0;
        clock_ = &clock;
        block_ = system_malloc(kBytes);
        ASSERT_EQ(ServerMemInit(kBytes, block_), kOk);
    }
    // The order matters: the routine records lie in the server heap, so they go before the heap is
    // closed, and the block beneath it is freed last.
    void TearDown() override {
        drop_service_routines();
        drop_idle_functions();
        ServerMemDeInit();
        system_free(block_);
    }
    static void add(int n, int list, uint32_t interval) {
        ASSERT_EQ(add_service_routine(kRoutines[n], list, interval), kOk);
    }
    static constexpr int64_t kBytes = 1 << 20;
    // Starting well above 0 makes a new routine, whose last run is 0, due at once for the
    // intervals used here.
    ManualClock clock{1000};
    void* block_ = nullptr;
};

// One table: routines with their lists and intervals, one run with a large budget at
// a first tick (every routine is due before its first run), then a call at a later
// tick with a budget; the calls of the second run.
TEST_F(ServiceRoutines, DueRoutinesRunWithinTheBudgetAcrossTheTickWrap) {
    struct Entry {
        int routine;
        int list;
        uint32_t interval;
    };
    // A routine runs when its due tick falls within now plus budget. Last run at 1000 with
    // interval 100, it is due at 1100: at 1050 a budget of 10 reaches 1060 and skips it, while 60
    // reaches 1110 and runs it. From 0xFFFFFFF0 to 0x30 is 0x40 ticks across the wrap, so interval
    // 0x30 has passed and 0x100 has not. List 0 ignores both interval and budget.
    const struct {
        const char* name;
        std::vector<Entry> entries;
        uint32_t first_tick;
        uint32_t second_tick;
        uint32_t budget;
        std::vector<Call> expected;
    } cases[] = {
        {"list 0 runs every call, a budget of 0 runs nothing else",
         {{0, 0, 1000}, {1, 1, 0}, {2, 2, 0}}, 1000, 1000, 0, {{0, 0}}},
        {"not yet due", {{1, 1, 100}}, 1000, 1050, 10, {}},
        {"due before the deadline, with the budget left", {{1, 1, 100}}, 1000, 1050, 60,
         {{1, 60}}},
        {"due across the wrap", {{1, 2, 0x30}}, 0xFFFFFFF0u, 0x30, 1, {{1, 1}}},
        {"not due across the wrap", {{1, 2, 0x100}}, 0xFFFFFFF0u, 0x30, 1, {}},
        {"lists in order, 0 unbounded", {{2, 2, 0}, {1, 1, 0}, {0, 0, 0}}, 5000, 5000, 50,
         {{0, 50}, {1, 50}, {2, 50}}},
    };
    for (const auto& c : cases) {
        drop_service_routines();
        calls.clear();
        for (const Entry& e : c.entries) add(e.routine, e.list, e.interval);
        // Moves to the first tick from wherever the last case stopped, even backwards, as from
        // 1050 to 1000.
        clock.advance(c.first_tick - clock.now());
        // The large budget lets every entry run, which sets its last run to the first tick; these
        // calls are then discarded.
        call_service_routines(100000);
        calls.clear();
        clock.advance(c.second_tick - c.first_tick);
        call_service_routines(c.budget);
        EXPECT_EQ(calls, c.expected) << c.name;
    }
}

TEST_F(ServiceRoutines, AWalkStopsAtTheDeadlineAndGoesOnWhereItStopped) {
    add(0, 1, 0);
    add(1, 1, 0);
    add(2, 1, 0);
    // Routine 0 takes 30 ticks of a budget of 20, so the walk ends after it and the next call
    // starts with routine 1.
    costs[0] = 30;
    EXPECT_EQ(call_service_routines(20), 1);
    EXPECT_EQ(calls, (std::vector<Call>{{0, 20}}));
    calls.clear();
    costs[0] = 0;
    costs[1] = 5;
    EXPECT_EQ(call_service_routines(100), 2 + 3 + 1);
    // Routine 1 uses 5 of the 100 ticks, leaving 95 for the others; routine 0 comes last because
    // the walk goes round the list once from where it stopped.
    EXPECT_EQ(calls, (std::vector<Call>{{1, 100}, {2, 95}, {0, 95}}));
}

TEST_F(ServiceRoutines, RegisteringAgainMovesTheRoutineAndRemovingFreesIt) {
    const int64_t empty = sql_size_map.bytes_in_use;
    add(3, 1, 10);
    const int64_t one = sql_size_map.bytes_in_use;
    call_service_routines(100);
    ASSERT_EQ(calls.size(), 1u);
    calls.clear();
    // Due at 1010, while a budget of 5 reaches only 1005.
    call_service_routines(5);
    EXPECT_TRUE(calls.empty()) << "ran just now, due in 10";
    // Adding a known routine moves its record to the other list and resets its last run; no second
    // record is allocated.
    add(3, 2, 50);
    EXPECT_EQ(sql_size_map.bytes_in_use, one) << "the same record";
    EXPECT_EQ(service_lists[1], nullptr);
    ASSERT_NE(service_lists[2], nullptr);
    EXPECT_EQ(service_lists[2]->interval, 50u);
    EXPECT_EQ(service_lists[2]->last_run, 0u);
    call_service_routines(100);
    EXPECT_EQ(calls, (std::vector<Call>{{3, 100}})) << "last run 0: due again";
    remove_service_routine(kRoutines[3]);
    EXPECT_EQ(service_lists[2], nullptr);
    EXPECT_EQ(sql_size_map.bytes_in_use, empty);
    // The lists are numbered 0 to 2.
    EXPECT_EQ(add_service_routine(kRoutines[0], 3, 0), kParameterOutOfRange);
}

int removes_itself_and_the_next(uint32_t) {
    // From here on its own record is gone, so the walk must not need it to find the next routine.
    remove_service_routine(removes_itself_and_the_next);
    remove_service_routine(kRoutines[1]);
    return 0;
}

TEST_F(ServiceRoutines, ARoutineMayRemoveItselfAndTheNextOneWhileItRuns) {
    add(0, 1, 0);
    ASSERT_EQ(add_service_routine(removes_itself_and_the_next, 1, 0), kOk);
    add(1, 1, 0);
    add(2, 1, 0);
    call_service_routines(100);
    // Routine 1 was next in line and is removed before its turn; the walk still has to reach
    // routine 2.
    EXPECT_EQ(calls, (std::vector<Call>{{0, 100}, {2, 100}}));
    calls.clear();
    call_service_routines(100);
    EXPECT_EQ(calls, (std::vector<Call>{{0, 100}, {2, 100}}));
}

// Sixteen different functions are needed, since adding the same one again would reuse its record.
template <int N>
int one_of_many(uint32_t) {
    return N;
}
template <int... N>
int add_many(std::integer_sequence<int, N...>) {
    // A braced list is evaluated in order and completely, so the later additions are still tried
    // after a refusal; the first failure is what gets returned.
    const int codes[] = {add_service_routine(one_of_many<N>, 0, 0)...};
    for (int code : codes) {
        if (code != kOk) return code;
    }
    return kOk;
}

TEST_F(ServiceRoutines, WithoutServerMemoryARoutineIsRefused) {
    ServerMemDeInit();
    CountingHeap heap;
    // Too small for sixteen records, so one of the additions has to ask for more memory.
    alignas(16) static char small[800 + 1024];
    ASSERT_EQ(ServerMemInit(sizeof small, small), kOk);
    heap.refuse_from(1);  // the heap cannot grow
    EXPECT_EQ(add_many(std::make_integer_sequence<int, 16>{}), kOutOfMemory);
    // The records that did fit lie in the small heap and must go before it is closed.
    drop_service_routines();
    ServerMemDeInit();
    // Lifts the refusal; the usual heap is then set up again because TearDown closes it.
    heap.refuse_from(0);
    ASSERT_EQ(ServerMemInit(kBytes, block_), kOk);
}

int idle_results[12] = {};
std::vector<int> idle_calls;
template <int N>
int idle() {
    idle_calls.push_back(N);
    return idle_results[N];
}
// One function more than there are slots, to provoke the refusal.
const IdleFunction kIdle[11] = {idle<0>, idle<1>, idle<2>, idle<3>, idle<4>, idle<5>,
                                idle<6>, idle<7>, idle<8>, idle<9>, idle<10>};

TEST_F(ServiceRoutines, IdleFunctionsTakeTenSlotsAndAreServedInTurn) {
    idle_calls.clear();
    for (int& result : idle_results) result = 0;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(add_idle_function(kIdle[i]), i);
    EXPECT_EQ(add_idle_function(kIdle[4]), 4) << "already present";
    EXPECT_EQ(add_idle_function(kIdle[10]), kNoIdleSlot) << "an eleventh";
    // The functions behind the removed one move up a slot, so the new one gets slot 9, not 2.
    remove_idle_function(kIdle[2]);
    EXPECT_EQ(add_idle_function(kIdle[10]), 9) << "the gap was closed";

    // 0 1 3 4 5 6 7 8 9 10: 4 works, then 7.
    idle_results[4] = 44;
    idle_results[7] = 77;
    // The round ends at the first function that returns non-zero, and the next round begins with
    // the one after it.
    EXPECT_EQ(ServiceDoIdle(), 44);
    EXPECT_EQ(idle_calls, (std::vector<int>{0, 1, 3, 4}));
    idle_calls.clear();
    EXPECT_EQ(ServiceDoIdle(), 77);
    EXPECT_EQ(idle_calls, (std::vector<int>{5, 6, 7}));
    idle_calls.clear();
    idle_results[4] = idle_results[7] = 0;
    EXPECT_EQ(ServiceDoIdle(), 0);
    // With nothing to do each of the ten is asked once, starting after 7, and the turn is back at
    // 8.
    EXPECT_EQ(idle_calls, (std::vector<int>{8, 9, 10, 0, 1, 3, 4, 5, 6, 7}));
    idle_calls.clear();
    remove_idle_function(kIdle[8]);  // the one due next: its successor moves up
    idle_results[9] = 9;
    EXPECT_EQ(ServiceDoIdle(), 9);
    EXPECT_EQ(idle_calls, (std::vector<int>{9}));
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Global because the sleep hook is a function without captures.
int sleeps = 0;

// The idle routine polls the process's wait without waiting, and only for protocols
// whose completions come from outside the process.
TEST(IdleRoutines, OnlyProtocolsServedFromOutsideGetTheIdleTimePoll) {
    // A wake-up left pending by an earlier test would end the first wait without a poll.
    go_to_sleep(1);
    register_sleep_hooks({[] { ++sleeps; }, nullptr});
    for (int32_t number = 0; number <= 12; ++number) {
        sleeps = 0;
        yield_processor(number);
        const bool outside = number == 2 || number == 3 || number == 4 || number == 10;
        EXPECT_EQ(sleeps, outside ? 1 : 0) << number;
    }
    // Only the name is filled in, as the choice of the idle function depends on it.
    ProtocolModule module{};
    const int32_t index = net_alloc_connection(nullptr);
    ASSERT_NE(index, 0);
    const struct {
        const char* name;
        bool idle;
    } cases[] = {{"tcp", true}, {"ppc", true}, {"ipc", true},
                 {"adm", true}, {"mem", false}, {"adsp", false}};
    for (const auto& c : cases) {
        std::snprintf(module.name, sizeof module.name, "%s", c.name);
        gen_channel(index)->module = &module;
        const IdleFunction f = prepare_idle_func(index);
        // Together the two checks leave just two outcomes, idle_time or null.
        EXPECT_EQ(f == idle_time, c.idle) << c.name;
        EXPECT_EQ(f == nullptr, !c.idle) << c.name;
    }
    // The module is a local variable, so the channel must let go of it before the connection is
    // freed.
    gen_channel(index)->module = nullptr;
    EXPECT_EQ(prepare_idle_func(index), nullptr) << "no protocol";
    net_free_connection(index);
    sleeps = 0;
    EXPECT_EQ(idle_time(), 0);
    EXPECT_EQ(sleeps, 1);
    // The hooks are kept outside this test and would go on counting in later ones.
    unregister_sleep_hooks();
}

}  // namespace
}  // namespace qx::test
