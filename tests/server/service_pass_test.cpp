// The service pass over the real components, with the later parts of the data server
// scripted through the bridge table and a manual clock.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/memory/server_memory.h"
#include "server/core/server_settings.h"
#include "server/core/service_pass.h"
#include "server/statements/statement_queue.h"
#include "tests/server/data_server_fixture.h"
#include "tests/trans/manual_clock.h"

namespace qx::test {
namespace {

// What the scripted parts do and saw.
struct Script {
    int32_t com_work = 0;
    std::deque<StatementEntry*> queue;
    Result32 dispatch_result = 0;
    std::deque<ServerProcess*> run_queue;
    Result32 step_result = 0;
    uint32_t step_cost = 0;              // ticks a step takes
    int32_t dictionary_work = 0;
    uint32_t dictionary_cost = 0;        // ticks the dictionary's service takes
    std::vector<int> dictionary_idle;    // the idle argument it got
    std::vector<std::string> traces;
    std::vector<ServerProcess*> current_at_dispatch;
    int passes = 0;
    void (*during_step)() = nullptr;
};
Script* s = nullptr;
ManualClock* clock_ = nullptr;

uint8_t processes[3][8];
ServerProcess* const kProcessA = reinterpret_cast<ServerProcess*>(processes[0]);
ServerProcess* const kProcessB = reinterpret_cast<ServerProcess*>(processes[1]);
StatementEntry entries[3] = {{nullptr, nullptr, nullptr, kProcessA, 0, 0},
                             {nullptr, nullptr, nullptr, kProcessB, 0, 0},
                             {nullptr, nullptr, nullptr, reinterpret_cast<ServerProcess*>(processes[2]), 0, 0}};

class ServicePass : public DataServerTest {
  protected:
    void SetUp() override {
        DataServerTest::SetUp();
        script_ = Script{};
        s = &script_;
        clock_ = &clock;
        DataServerBridges b;
        b.ServiceCom = [] {
            ++s->passes;
            return s->com_work;
        };
        b.get_statement_queue_entry = []() -> StatementEntry* {
            if (s->queue.empty()) return nullptr;
            StatementEntry* e = s->queue.front();
            s->queue.pop_front();
            return e;
        };
        b.process_statement_queue_entry = [](StatementEntry*) {
            s->current_at_dispatch.push_back(server_global.current_process);
            server_global.current_process = kProcessB;
            return s->dispatch_result;
        };
        b.take_first_process = []() -> ServerProcess* {
            if (s->run_queue.empty()) return nullptr;
            ServerProcess* p = s->run_queue.front();
            s->run_queue.pop_front();
            return p;
        };
        b.do_process = [](ServerProcess* p) {
            server_global.current_process = p;
            clock_->advance(s->step_cost);
            if (s->during_step != nullptr) s->during_step();
            return s->step_result;
        };
        b.show_process = [](ServerProcess* p, int from_queue, Result32, const char*) {
            s->traces.push_back((p == kProcessA ? "A" : p == kProcessB ? "B" : "?") +
                                std::string(from_queue ? " statement" : " process"));
        };
        b.dd_service = [](int idle) {
            s->dictionary_idle.push_back(idle);
            clock_->advance(s->dictionary_cost);
            return s->dictionary_work;
        };
        register_data_server_bridges(b);
        ASSERT_EQ(open(), 0);
        Service_Server(nullptr);  // the first full service passes of the components
        script_ = Script{};
    }
    void TearDown() override {
        Close_Server();
        s = nullptr;
        DataServerTest::TearDown();
    }
    ManualClock clock;
    Script script_;
};

TEST_F(ServicePass, APassDispatchesEveryQueuedStatementAndOneProcessStep) {
    s->com_work = 2;
    s->queue = {&entries[0], &entries[1], &entries[2]};
    s->run_queue = {kProcessA, kProcessB};
    s->dispatch_result = 0;
    s->step_result = make_result(kBadProcessState);
    server_global.current_process = kProcessA;
    const int32_t work = Service_Server(nullptr);
    EXPECT_GE(work, 2 + 3 + 1);
    EXPECT_TRUE(s->queue.empty());
    EXPECT_EQ(s->run_queue.size(), 1u) << "one step of the first process";
    EXPECT_EQ(s->current_at_dispatch.front(), nullptr) << "cleared before the dispatch";
    EXPECT_EQ(server_global.current_process, nullptr) << "and after it";
    EXPECT_EQ(s->traces, std::vector<std::string>{"A process"});
    EXPECT_EQ(s->dictionary_idle, std::vector<int>{0}) << "work was done before its turn";

    s->dispatch_result = make_result(kBadProcessState);
    s->step_result = 0;
    s->queue = {&entries[1]};
    s->traces.clear();
    Service_Server(nullptr);
    EXPECT_EQ(s->traces, std::vector<std::string>{"B statement"});
}

TEST_F(ServicePass, BusyTicksGrowOnlyInPassesWithWork) {
    s->dictionary_cost = 5;
    const uint64_t before = server_global.busy_ticks;
    EXPECT_EQ(Service_Server(nullptr), 0);
    EXPECT_EQ(server_global.busy_ticks, before) << "5 ticks without work";
    s->dictionary_work = 1;
    EXPECT_GE(Service_Server(nullptr), 1);
    EXPECT_EQ(server_global.busy_ticks, before + 5);
    EXPECT_EQ(s->dictionary_idle, (std::vector<int>{1, 1})) << "idle: no work so far";
}

TEST_F(ServicePass, AReportCarriesFlagsHeapAndBusyTicksAndClearsTheFlags) {
    set_server_flags(kServerFlagRenamed | kServerFlagErrorRegistered);
    s->run_queue = {kProcessA};
    s->step_cost = 12;
    ServiceReport report{};
    Service_Server(&report);
    EXPECT_EQ(report.flags, kServerFlagRenamed | kServerFlagErrorRegistered);
    EXPECT_EQ(report.heap_held, static_cast<uint32_t>(sql_size_map.bytes_managed));
    EXPECT_EQ(report.heap_used, static_cast<uint32_t>(sql_size_map.bytes_in_use));
    EXPECT_EQ(report.busy_ticks, 12u);
    Service_Server(&report);
    EXPECT_EQ(report.flags, 0u);
    EXPECT_EQ(report.busy_ticks, 0u);
}

TEST_F(ServicePass, DeferredBlocksAreFreedAtTheNextOutermostPassOnly) {
    static int64_t used_after_nested = 0;
    static void* block = nullptr;
    const int64_t used = sql_size_map.bytes_in_use;
    block = sql_malloc(1000);
    const int64_t with_block = sql_size_map.bytes_in_use;
    ServerMemFreeLater(block);
    EXPECT_EQ(sql_size_map.bytes_in_use, with_block);
    // A step of the next pass puts the block back on the list and waits in a nested
    // pass, as a client of this process does: the nested pass leaves it.
    s->run_queue = {kProcessA};
    s->during_step = [] {
        block = sql_malloc(1000);
        ServerMemFreeLater(block);
        yield_to_server();
        used_after_nested = sql_size_map.bytes_in_use;
    };
    Service_Server(nullptr);
    EXPECT_EQ(s->passes, 2) << "the nested pass ran";
    EXPECT_EQ(used_after_nested, with_block) << "the outer pass's start freed the first block";
    EXPECT_EQ(sql_size_map.bytes_in_use, with_block);
    Service_Server(nullptr);
    EXPECT_EQ(sql_size_map.bytes_in_use, used);
}

TEST_F(ServicePass, YieldToServerRunsAPassOnlyWhileTheServerIsOpen) {
    yield_to_server();
    EXPECT_EQ(s->passes, 1);
    Close_Server();
    yield_to_server();
    EXPECT_EQ(s->passes, 1);
}

}  // namespace
}  // namespace qx::test
