/*
 * Gives each protocol-layer test a data server application type and empty fakes, and checks and
 * empties the shared layers afterwards. TearDown looks for leftovers first and only then calls
 * force_clean, so a leak fails the test that caused it and does not reach the next one. The forced
 * clean-up goes from connections through links and modules to the mem table, and resets the state
 * structures last. Tests advance queued work themselves through serve and serve_until, which call
 * NetService a bounded number of times.
 */
#include "net_fixture.h"

#include "common/base/app_type.h"
#include "common/process/ticks_and_wait.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/connections/notices.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/gen_state.h"
#include "comms/generic/module_list.h"
#include "comms/mem/mem_protocol.h"
#include "comms/mem/mem_state.h"
#include "fake_module.h"

namespace qx::test {

namespace {

uint32_t manual_ticks = 0;

uint32_t read_manual_ticks() {
    return manual_ticks;
}

// Clears whatever a failed test left behind.
void force_clean() {
    NetExit();
    for (int32_t index = 1; index <= net_table_capacity(); ++index) {
        if (net_connection(index) == nullptr) continue;
        GenKill(index);
        net_free_connection(index);
    }
    while (gen_state.lookup_running) end_lookup();
    while (internal_link_count() > 0) unlink_internal_protocols();
    while (external_link_count() > 0) unlink_external_protocols();
    while (first_protocol() != nullptr) remove_protocol(first_protocol());
    if (mem_state.table != nullptr) mem_terminate();
    while (mem_state.usage_count > 0) {
        for (int32_t index = 1; index <= mem_state.size; ++index) mem_free_connection(index);
    }
    gen_state = GenLayerState{};
    mem_state = MemModuleState{};
}

}  // namespace

void set_manual_ticks(uint32_t ticks) {
    manual_ticks = ticks;
}

void use_manual_ticks() {
    register_tick_source({read_manual_ticks});
}

void NetTest::SetUp() {
    saved_app_type_ = sql_what_am_i;
    sql_what_am_i = kAppDataServer;
    reset_fakes();
    clear_notice();
}

void NetTest::TearDown() {
    // These checks are EXPECT and not ASSERT, so the clean-up below runs even when one of them
    // fails.
    EXPECT_EQ(protocol_count(), 0) << "a protocol module is left";
    EXPECT_EQ(net_connections_in_use(), 0) << "a connection is left";
    EXPECT_EQ(net_work_count(), 0) << "work is left queued";
    EXPECT_EQ(mem_state.usage_count, 0) << "a mem record is left";
    EXPECT_EQ(mem_state.table, nullptr) << "the mem table is left";
    EXPECT_EQ(internal_link_count(), 0);
    EXPECT_EQ(external_link_count(), 0);
    EXPECT_EQ(gen_listener_count(0), 0);
    EXPECT_EQ(gen_listener_count(1), 0);
    force_clean();
    reset_fakes();
    unregister_tick_source();
    set_server_wait_limit_ms(kServerWaitLimitMs);
    sql_what_am_i = saved_app_type_;
}

bool NetTest::serve_until(const std::function<bool()>& done, int passes) {
    for (int i = 0; i < passes; ++i) {
        // Tested before each pass, so a condition that already holds runs no NetService.
        if (done()) return true;
        NetService();
    }
    // Looks once more, because the last pass may have made the condition true.
    return done();
}

void NetTest::serve(int passes) {
    for (int i = 0; i < passes; ++i) NetService();
}

}  // namespace qx::test
