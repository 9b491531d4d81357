// The service pass over the real components and the real later parts of the data
// server: requests of "mem" clients in this process, processes on the run queue, and
// a manual clock that moves while a client's answer arrives inside the pass.
#include <gtest/gtest.h>

#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "common/memory/server_memory.h"
#include "comms/connections/net_api.h"
#include "query/process/server_process.h"
#include "server/core/server_settings.h"
#include "server/core/service_pass.h"
#include "server/processes/process_table.h"
#include "server/statements/statement_queue.h"
#include "tests/server/data_server_fixture.h"
#include "tests/trans/manual_clock.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

// One "mem" client; `on_answer` runs inside the pass that delivers its answer.
struct Client {
    int32_t index = 0;
    int answered = 0;
    std::vector<uint8_t> request;
    std::vector<uint8_t> answer = std::vector<uint8_t>(4096);
    void (*on_answer)() = nullptr;

    // A request refused before any login: the dispatch answers it without a process
    // step.
    Result32 send() {
        request.assign(48, 0);
        store_le32(request.data() + sh::kLength, 48);
        request[sh::kStatementCode] = 1;
        correct_reserve_for_sending(request.data());
        answered = 0;
        return NetSend(index, request.data(), static_cast<uint32_t>(request.size()), answer.data(),
                       static_cast<uint32_t>(answer.size()), arrived, this, 1);
    }
    static int arrived(int32_t, void* user, Result32, void*, uint32_t) {
        auto* c = static_cast<Client*>(user);
        c->answered = 1;
        if (c->on_answer != nullptr) c->on_answer();
        return 0;
    }
};

ManualClock* clock_ = nullptr;

class ServicePass : public DataServerTest {
  protected:
    void SetUp() override {
        DataServerTest::SetUp();
        clock_ = &clock;
        ASSERT_EQ(open(), 0);
        settle();
    }
    void TearDown() override {
        for (Client& c : clients_) {
            if (c.index != 0) NetClose(c.index);
        }
        settle();
        Close_Server();
        clock_ = nullptr;
        DataServerTest::TearDown();
    }
    // Passes until the server has nothing left to do.
    static void settle() {
        for (int i = 0; i < 20; ++i) Service_Server(nullptr);
    }
    Client& connect() {
        Client& c = clients_.emplace_back();
        c.index = open_client();
        EXPECT_NE(c.index, 0);
        settle();  // its INIT_CONNECTION gives it a process
        return c;
    }
    // A process of no connection on the run queue that ends at its step.
    static ServerProcess* queued_kill() {
        ServerProcess* p = nullptr;
        EXPECT_EQ(create_server_process(&p, nullptr, 0), 0);
        p->state = kStateKillProcess;
        load_queue_entry(p);
        return p;
    }

    ManualClock clock;
    std::vector<Client> clients_ = std::vector<Client>();
};

TEST_F(ServicePass, APassDispatchesEveryQueuedStatementAndOneProcessStep) {
    clients_.reserve(3);
    for (int i = 0; i < 3; ++i) ASSERT_NE(connect().index, 0);
    const int32_t processes = server_global.processes_in_use;
    queued_kill();
    queued_kill();
    for (Client& c : clients_) ASSERT_EQ(c.send(), 0);
    server_global.current_process = reinterpret_cast<ServerProcess*>(&clock);
    const int32_t work = Service_Server(nullptr);
    EXPECT_GE(work, 3 + 1) << "three requests and one step";
    EXPECT_EQ(get_statement_queue_entry(), nullptr) << "every request was dispatched";
    EXPECT_EQ(server_global.processes_in_use, processes + 1) << "one process step per pass";
    EXPECT_EQ(server_global.current_process, nullptr) << "cleared after the pass";
    settle();
    EXPECT_EQ(server_global.processes_in_use, processes);
    for (const Client& c : clients_) {
        ASSERT_TRUE(c.answered);
        EXPECT_EQ(result_primary(static_cast<Result32>(load_le32(c.answer.data() + sa::kError))),
                  kUnknownLogin);
    }
}

TEST_F(ServicePass, BusyTicksGrowOnlyInPassesWithWork) {
    Client& c = connect();
    const uint64_t before = server_global.busy_ticks;
    EXPECT_EQ(Service_Server(nullptr), 0);
    EXPECT_EQ(server_global.busy_ticks, before) << "an idle pass";
    c.on_answer = [] { clock_->advance(12); };
    ASSERT_EQ(c.send(), 0);
    for (int i = 0; i < 5 && !c.answered; ++i) EXPECT_GE(Service_Server(nullptr), 1);
    ASSERT_TRUE(c.answered);
    EXPECT_EQ(server_global.busy_ticks, before + 12) << "the 12 ticks the answer took";
}

TEST_F(ServicePass, AReportCarriesFlagsHeapAndBusyTicksAndClearsTheFlags) {
    Client& c = connect();
    set_server_flags(kServerFlagRenamed | kServerFlagErrorRegistered);
    c.on_answer = [] { clock_->advance(12); };
    ASSERT_EQ(c.send(), 0);
    ServiceReport report{};
    uint32_t busy = 0;
    uint32_t flags = 0;
    for (int i = 0; i < 5 && !c.answered; ++i) {
        Service_Server(&report);
        busy += report.busy_ticks;
        flags |= report.flags;
        if (i == 0) {
            EXPECT_EQ(report.flags, kServerFlagRenamed | kServerFlagErrorRegistered);
            EXPECT_EQ(report.heap_held, static_cast<uint32_t>(sql_size_map.bytes_managed));
            EXPECT_EQ(report.heap_used, static_cast<uint32_t>(sql_size_map.bytes_in_use));
        }
    }
    EXPECT_EQ(busy, 12u);
    Service_Server(&report);
    EXPECT_EQ(report.flags, 0u);
    EXPECT_EQ(report.busy_ticks, 0u);
}

// The server heap's bytes in use move with what the passes serve too: blocks much
// larger than that traffic make the deferred ones stand out.
constexpr int64_t kDeferred = 256 << 10;
constexpr int64_t kTraffic = 16 << 10;

TEST_F(ServicePass, DeferredBlocksAreFreedAtTheNextOutermostPassOnly) {
    static int64_t at_answer = 0;
    static int64_t after_nested = 0;
    Client& c = connect();
    const int64_t before = sql_size_map.bytes_in_use;
    ServerMemFreeLater(sql_malloc(kDeferred));
    ASSERT_GE(sql_size_map.bytes_in_use, before + kDeferred) << "deferred, not yet freed";
    // The answer arrives inside a pass: the client puts a block on the list and waits
    // in a nested pass, as a client of this process does; the nested pass leaves it.
    c.on_answer = [] {
        at_answer = sql_size_map.bytes_in_use;
        ServerMemFreeLater(sql_malloc(kDeferred));
        yield_to_server();
        after_nested = sql_size_map.bytes_in_use;
    };
    ASSERT_EQ(c.send(), 0);
    for (int i = 0; i < 5 && !c.answered; ++i) Service_Server(nullptr);
    ASSERT_TRUE(c.answered);
    EXPECT_LT(at_answer, before + kTraffic) << "the outer pass's start freed the first block";
    EXPECT_GE(after_nested, at_answer + kDeferred - kTraffic) << "the nested pass kept the second";
    EXPECT_LT(sql_size_map.bytes_in_use, after_nested - kDeferred + kTraffic)
        << "the outer pass freed it once the nested one had returned";
}

TEST_F(ServicePass, YieldToServerRunsAPassOnlyWhileTheServerIsOpen) {
    const int64_t used = sql_size_map.bytes_in_use;
    ServerMemFreeLater(sql_malloc(kDeferred));
    yield_to_server();
    EXPECT_LT(sql_size_map.bytes_in_use, used + kTraffic) << "a pass freed the deferred block";
    Close_Server();
    yield_to_server();  // the heap is gone: a pass would touch it
    EXPECT_FALSE(Check_Server());
}

}  // namespace
}  // namespace qx::test
