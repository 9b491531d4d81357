// A client lost, or its request cancelled, in every phase of a request: queued,
// waiting for a lock (a statement's, an OPEN TABLE program's), holding a cursor, with
// its answer held or in flight. After each row nothing of the client is left: no
// ServerProcess, the server heap where it was, the slot listening again; a cancel is
// answered and the connection serves on.
#include <gtest/gtest.h>

#include <functional>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/memory/server_memory.h"
#include "comms/connections/net_api.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "isam/blocks/block_file.h"
#include "isam/table/isam_table.h"
#include "query/process/query_tables.h"
#include "query/tree/node_constructors.h"
#include "server/connections/connection_info.h"
#include "server/connections/server_com.h"
#include "server/core/service_pass.h"
#include "server/transactions/table_opening.h"
#include "tests/server/dispatch_fixture.h"
#include "trans/files/file_descriptor.h"
#include "trans/locks/lock_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

// Brings the client's request into a phase; the request image must outlive it.
struct Phase {
    const char* name;
    std::function<void(TestClient&, std::vector<uint8_t>&)> enter;
    bool waits;  // the client waits for an answer the cancel gives (-12892)
    std::function<void()> leave = {};  // ends what the phase needed besides the client
};

class DropAndCancel : public DispatchTest {
  protected:
    // Phases entered through the network only (no dispatch yet) or with the passes.
    static void net_passes(int n) {
        for (int i = 0; i < n; ++i) NetService();
    }
    void SetUp() override {
        DispatchTest::SetUp();
        make_first_databases();
    }
    // SELECT * FROM SysTables of the model, in pages of `page_size` bytes.
    static std::vector<uint8_t> select_tables(uint32_t page_size) {
        return select_request(
            [] { return over_table(kModelDatabaseId, kSysTables, &new_base_rel(0, 0, 0)->header); },
            page_size);
    }
    std::vector<uint8_t> begin_waiting() {
        return make_request(kStmtBegin, 0, 48, [](uint8_t* r) {
            store_le32(r + statement_header::kLockWaitLimit, 0xFFFFFFFFu);
        });
    }
    static TransactionHandle user_transaction(const TestClient& c) {
        const ServerConnectionInfo* info = get_conn_info(c.server_slot, nullptr);
        return info != nullptr ? session_transaction(info->session) : kNoTransaction;
    }
    // Another client's transaction holds the model's SysTables exclusively.
    void hold_systables() {
        TestClient& holder = client_with_the_model();
        holder_ = &holder;
        ASSERT_TRUE(holder.request(begin_waiting()));
        ASSERT_GE(result_primary(sql_lock_set(user_transaction(holder), object_set(kSysTables),
                                              SetLockMode::ExclusiveLock, nullptr, nullptr)),
                  0);
    }
    void release_systables() {
        ASSERT_TRUE(holder_->request(make_request(kStmtCommit, 0, 48)));
        EXPECT_EQ(holder_->error(), 0);
        NetClose(holder_->index);
    }
    // The request sent; it waits for the lock.
    static void send_to_wait(TestClient& c, std::vector<uint8_t>& r) {
        ASSERT_EQ(c.send(r), 0);
        serve_until([] { return false; }, 20);
        ASSERT_EQ(c.answered, 0);
    }
    std::vector<Phase> phases() {
        return {
            {"waiting in GET_SET_LOCKS",
             [this](TestClient& c, std::vector<uint8_t>& r) {
                 hold_systables();
                 r = select_tables(60000);
                 send_to_wait(c, r);
             },
             true, [this] { release_systables(); }},
            {"OPEN TABLE's program waiting for its lock",
             [this](TestClient& c, std::vector<uint8_t>& r) {
                 hold_systables();
                 ASSERT_TRUE(c.request(begin_waiting()));
                 r = make_request(kStmtOpenTable, 0, 60, [](uint8_t* q) {
                     store_le32(q + open_table_body::kDatabase, kModelDatabaseId);
                     store_le32(q + open_table_body::kTable,
                                object_word(kSysTables, kObjectKindTable));
                     q[open_table_body::kSharing] = kSharingShared;
                     q[open_table_body::kAccess] = kAccessReadOnly;
                 });
                 send_to_wait(c, r);
             },
             true, [this] { release_systables(); }},
            {"statement queued",
             [](TestClient& c, std::vector<uint8_t>& r) {
                 r = make_request(kStmtCloseTable, 0, 48);
                 ASSERT_EQ(c.send(r), 0);
                 ASSERT_TRUE(serve_net_until([] { return queued() > 0; }));
             },
             false},
            {"cursor waiting for NEXT_PAGE",
             [](TestClient& c, std::vector<uint8_t>&) {
                 ASSERT_TRUE(c.request(select_ids()));
                 ASSERT_EQ(c.type(), sa::kResPage);
                 ASSERT_EQ(live_processes(), 2);
             },
             false},
            {"answer held until its commit is durable",
             [this](TestClient& c, std::vector<uint8_t>& r) {
                 // A change in the user transaction: its commit writes a log record,
                 // so the COMMIT's answer waits for the log.
                 ASSERT_TRUE(c.request(begin_waiting()));
                 const TransactionHandle user = user_transaction(c);
                 ASSERT_EQ(rm_create(user, scratch_set()), 0);
                 ASSERT_EQ(rm_delete(user, scratch_set()), 0);
                 r = make_request(kStmtCommit, 0, 48);
                 ASSERT_EQ(c.send(r), 0);
                 ASSERT_TRUE(serve_net_until([] { return queued() > 0; }));
                 Service_Server(nullptr);  // dispatched, committed, the answer held
                 ASSERT_EQ(c.answered, 0);
                 ASSERT_NE(process_of(c), nullptr);
                 ASSERT_TRUE(process_of(c)->answer_held);
             },
             false},
            {"answer in flight",
             [](TestClient& c, std::vector<uint8_t>& r) {
                 r = make_request(kStmtCloseTable, 0, 48);
                 ASSERT_EQ(c.send(r), 0);
                 ASSERT_TRUE(serve_net_until([] { return queued() > 0; }));
                 Service_Server(nullptr);  // dispatched and answered, not yet delivered
                 ASSERT_EQ(c.answered, 0);
             },
             false},
        };
    }
    // A data set "scratch" of the model that a transaction may create and delete.
    static uint32_t scratch_set() {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, "scratch", kModelDatabaseId, 0, kCurrentStorage, kFileData);
        uint32_t set = 0;
        EXPECT_EQ(rm_open(&fdb, &set), 0);
        return set;
    }
    TestClient* holder_ = nullptr;
    static int32_t queued() {
        return server_global.input_list->count + server_global.working_list->count;
    }
    static bool serve_net_until(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) NetService();
        return done();
    }
    static int attached() {
        int n = 0;
        while (server_side(static_cast<size_t>(n)) != nullptr) ++n;
        return n;
    }
};

TEST_F(DropAndCancel, ALostClientLeavesNothingInEveryPhase) {
    // The first round grows what stays (the process table, the transaction manager's
    // tables); the second must end each phase with the heap where the first ended.
    int64_t heap = -1;
    for (int round = 0; round < 2; ++round) {
        for (const Phase& phase : phases()) {
            SCOPED_TRACE(phase.name);
            TestClient& client = client_with_the_model();
            std::vector<uint8_t> request;
            phase.enter(client, request);
            NetClose(client.index);
            serve_until([] { return false; }, 20);
            if (phase.leave) phase.leave();
            EXPECT_TRUE(serve_until([] { return live_processes() == 0 && attached() == 0; }));
            Service_Server(nullptr);  // blocks freed later go at the start of a pass
            EXPECT_EQ(queued(), 0);
            EXPECT_EQ(connection_records(), kInternalAccepts + kExternalAccepts)
                << "listening again";
            if (round == 1) {
                EXPECT_EQ(sql_size_map.bytes_in_use, heap) << "the server heap";
            }
        }
        heap = sql_size_map.bytes_in_use;
    }
    TestClient& next = logged_in_client();
    EXPECT_TRUE(next.request(make_request(kStmtCloseTable, 0, 48))) << "the slots serve again";
}

TEST_F(DropAndCancel, ACancelIsAnsweredInEveryPhaseAndTheConnectionServesOn) {
    for (const Phase& phase : phases()) {
        SCOPED_TRACE(phase.name);
        TestClient& client = client_with_the_model();
        std::vector<uint8_t> request;
        phase.enter(client, request);
        const int32_t slot = client.server_slot;
        Cancel_Connection(slot);
        serve_until([&] { return client.answered != 0; });
        if (request.empty()) {
            EXPECT_EQ(client.type(), sa::kResPage) << "nothing was waiting: no new answer";
        } else {
            ASSERT_TRUE(client.answered);
            EXPECT_EQ(client.error(), phase.waits ? kSliceUsedUp : 0);
        }
        if (phase.leave) phase.leave();
        ASSERT_TRUE(client.request(make_request(kStmtCloseTable, 0, 48)));
        EXPECT_EQ(client.error(), 0) << "the connection serves on";
        NetClose(client.index);
        EXPECT_TRUE(serve_until([] { return live_processes() == 0 && attached() == 0; }));
    }
}

}  // namespace
}  // namespace qx::test
