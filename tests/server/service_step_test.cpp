// The service step on a manual clock: load figures, idle sleeps and standby waits,
// over the data server with routines and an idle function of the test's own.
#include <gtest/gtest.h>

#include <vector>

#include "common/memory/server_memory.h"
#include "server/control/control_state.h"
#include "server/core/idle_functions.h"
#include "server/core/server_global.h"
#include "server/core/server_probe.h"
#include "server/core/service_routines.h"
#include "server/startup/control_machine.h"
#include "tests/server/control_fixture.h"

namespace qx::test {
namespace {

// What the test's periodic routines and idle function do and saw.
int32_t pass_work = 0;          // list 0: the work of every call
int32_t routines_result = 0;    // list 1: its work when a budget lets it run
std::vector<uint32_t> budgets;  // budgets list 1 ran with
int idle_result = 0;

int every_call(uint32_t) {
    return pass_work;
}
int within_budget(uint32_t budget) {
    budgets.push_back(budget);
    return routines_result;
}
int idle_function() {
    return idle_result;
}

class ServiceStepTest : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        run_to_state(kStateOnline);
        ASSERT_EQ(control_server.internal_state, kStateOnline);
        while (next_message() != nullptr) {
        }
        pass_work = 0;
        routines_result = 0;
        budgets.clear();
        idle_result = 0;
        ASSERT_EQ(add_service_routine(every_call, 0, 0), 0);
        ASSERT_EQ(add_service_routine(within_budget, 1, 1000), 0);
        ASSERT_GE(add_idle_function(idle_function), 0);
        sleeps.clear();
    }
    void TearDown() override {
        remove_idle_function(idle_function);
        remove_service_routine(within_budget);
        remove_service_routine(every_call);
        ControlTest::TearDown();
    }
    // Cache counts from now on (the probe's previous counts are another test's).
    static void start_cache_counts() {
        int32_t words[kProbeWords];
        Probe_Server(kProbeCacheCounts, words);
    }
};

TEST_F(ServiceStepTest, OnlineSleepsEightSecondsAfterWorkThenThirtyWithTheIdleFunctions) {
    pass_work = 1;
    service_server();
    EXPECT_EQ(control_server.input_activity, 10);
    pass_work = 0;
    for (int i = 0; i < 10; ++i) service_server();
    EXPECT_TRUE(sleeps.empty());
    service_server();
    ASSERT_EQ(sleeps, (std::vector<uint32_t>{8000}));
    service_server();
    EXPECT_EQ(sleeps.back(), 30000u);
    EXPECT_EQ(budgets, (std::vector<uint32_t>{8000, 30000}));
    // An idle function that worked: no sleep.
    idle_result = 1;
    service_server();
    EXPECT_EQ(sleeps.size(), 2u);
    // Periodic routines that worked take the time instead of the sleep.
    idle_result = 0;
    routines_result = 1;
    service_server();
    EXPECT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(budgets.back(), 30000u);
}

TEST_F(ServiceStepTest, StandbyWaitsTenMillisecondsInsteadOfSpinning) {
    set_internal_state(kStateStandby);
    control_server.start_step = kResumeStep;
    control_server.undo_level = 9;
    for (int i = 0; i < 3; ++i) service_server();
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{10, 10, 10}));
    pass_work = 1;
    service_server();
    EXPECT_EQ(sleeps.size(), 3u);
    set_internal_state(kStateOnline);
    control_server.start_step = kOnlineStep;
    control_server.undo_level = kOnlineUndoLevel;
}

TEST_F(ServiceStepTest, LoadFiguresWithTheirFilterBits) {
    MessageFilter(kFilterActivity | kFilterMemory | kFilterCache);
    start_cache_counts();
    pass_work = 1;
    std::vector<Msg> seen;
    // Each second the server was busy for 250 ticks; before the probes of seconds 4, 8
    // and 12 the cache counted 30 hits and 10 misses, nothing, 10 and 50.
    auto second = [&](int i) {
        if (i == 3) ServerFigures::count_cache(30, 10);
        if (i == 11) ServerFigures::count_cache(10, 50);
        server_global.busy_ticks += 250;
        manual_ticks += 1000;
        service_server();
        while (ControlMessage* m = next_message())
            seen.push_back({m->code, m->origin, m->value, ""});
    };
    for (int i = 0; i < 12; ++i) second(i);
    std::vector<int32_t> activity;
    std::vector<int32_t> memory;
    std::vector<int32_t> cache;
    for (const Msg& m : seen) {
        if (m.code == kMsgActivity) activity.push_back(m.value);
        if (m.code == kMsgMemory) memory.push_back(m.value);
        if (m.code == kMsgCacheRatio) cache.push_back(m.value);
    }
    EXPECT_EQ(activity.size(), 12u);
    EXPECT_EQ(activity.back(), 25);
    EXPECT_EQ(memory.size(), 6u);
    EXPECT_EQ(memory.front(), static_cast<int32_t>(sql_size_map.bytes_in_use))
        << "the server heap's bytes in use";
    EXPECT_GT(memory.front(), 0);
    // Seconds 4, 8, 12: 30/40, then an empty sample leaves the ring, then 40/100.
    EXPECT_EQ(cache, (std::vector<int32_t>{75, 75, 40}));
}

TEST_F(ServiceStepTest, CacheRatioIsZeroWhenBothSumsAreZero) {
    MessageFilter(kFilterCache);
    start_cache_counts();
    for (int i = 0; i < 4; ++i) {
        manual_ticks += 1000;
        service_server();
    }
    int32_t ratio = -1;
    while (ControlMessage* m = next_message()) {
        if (m->code == kMsgCacheRatio) ratio = m->value;
    }
    EXPECT_EQ(ratio, 0);
}

}  // namespace
}  // namespace qx::test
