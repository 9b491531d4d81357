// The service step on a manual clock: load figures, idle sleeps and standby waits.
#include <gtest/gtest.h>

#include "server/control/control_state.h"
#include "server/startup/control_machine.h"
#include "tests/server/control_fixture.h"

namespace qx::test {
namespace {

class ServiceStepTest : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        run_to_state(kStateOnline);
        ASSERT_EQ(control_server.internal_state, kStateOnline);
        while (next_message() != nullptr) {
        }
        sleeps.clear();
        server.budgets.clear();
    }
};

TEST_F(ServiceStepTest, OnlineSleepsEightSecondsAfterWorkThenThirtyWithTheIdleFunctions) {
    server.work = 1;
    service_server();
    EXPECT_EQ(control_server.input_activity, 10);
    server.work = 0;
    for (int i = 0; i < 10; ++i) service_server();
    EXPECT_TRUE(sleeps.empty());
    service_server();
    ASSERT_EQ(sleeps, (std::vector<uint32_t>{8000}));
    service_server();
    EXPECT_EQ(sleeps.back(), 30000u);
    EXPECT_EQ(server.budgets, (std::vector<uint32_t>{8000, 30000}));
    // An idle function that worked: no sleep.
    server.idle_result = 1;
    service_server();
    EXPECT_EQ(sleeps.size(), 2u);
    // Periodic routines that worked take the time instead of the sleep.
    server.idle_result = 0;
    server.routines_result = 1;
    service_server();
    EXPECT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(server.budgets.back(), 30000u);
}

TEST_F(ServiceStepTest, StandbyWaitsTenMillisecondsInsteadOfSpinning) {
    set_internal_state(kStateStandby);
    control_server.start_step = kResumeStep;
    control_server.undo_level = 9;
    for (int i = 0; i < 3; ++i) service_server();
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{10, 10, 10}));
    server.work = 1;
    service_server();
    EXPECT_EQ(sleeps.size(), 3u);
    set_internal_state(kStateOnline);
    control_server.start_step = kOnlineStep;
    control_server.undo_level = kOnlineUndoLevel;
}

TEST_F(ServiceStepTest, LoadFiguresWithTheirFilterBits) {
    MessageFilter(kFilterActivity | kFilterMemory | kFilterCache);
    server.work = 1;
    server.busy = 250;
    server.heap_used = 77777;
    server.cache = {{30, 10}, {0, 0}, {10, 50}};
    std::vector<Msg> seen;
    auto second = [&] {
        manual_ticks += 1000;
        service_server();
        while (ControlMessage* m = next_message()) seen.push_back({m->code, m->origin, m->value, ""});
    };
    for (int i = 0; i < 12; ++i) second();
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
    EXPECT_EQ(memory.front(), 77777);
    // Seconds 4, 8, 12: 30/40, then an empty sample leaves the ring, then 40/100.
    EXPECT_EQ(cache, (std::vector<int32_t>{75, 75, 40}));
}

TEST_F(ServiceStepTest, CacheRatioIsZeroWhenBothSumsAreZero) {
    MessageFilter(kFilterCache);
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
