// Transaction-taking requests, dictionary statements in and out of a user transaction,
// the codes that end a user transaction, and OPEN_DATABASE while it is not served.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/files/file_driver.h"
#include "common/files/host_file_guards.h"
#include "common/process/ticks_and_wait.h"
#include "comms/connections/net_api.h"
#include "datadic/catalogue/catalogue.h"
#include "query/tree/node_constructors.h"
#include "server/connections/connection_services.h"
#include "server/control/control_state.h"
#include "server/core/server_global.h"
#include "server/core/service_pass.h"
#include "server/dispatch/dispatch_handlers.h"
#include "server/startup/control_machine.h"
#include "tests/server/dispatch_fixture.h"
#include "tests/trans/manual_clock.h"
#include "trans/files/file_descriptor.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_sync.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/recovery/checkpoints.h"
#include "trans/sets/data_set.h"
#include "trans/sets/data_set.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

class DispatchTransactions : public DispatchTest {
  protected:
    // BEGIN, then a logged change under the client's user transaction (a set created and
    // deleted again): its COMMIT has a record to wait for.
    static TransactionHandle begin_with_a_change(TestClient& client, int n) {
        EXPECT_TRUE(client.request(make_request(kStmtBegin, 0, 48)));
        const TransactionHandle user = connection_user_transaction(static_cast<uint32_t>(client.server_slot));
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, ("scratch" + std::to_string(n)).c_str(), kModelDatabaseId, 0, kCurrentStorage, kFileData);
        uint32_t set = 0;
        EXPECT_EQ(rm_open(&fdb, &set), 0);
        EXPECT_EQ(rm_create(user, set), 0);
        EXPECT_EQ(rm_delete(user, set), 0);
        return user;
    }
};

// Counts the fsyncs of durable files (log and restart file) while it lives.
class SyncCount {
  public:
    SyncCount() {
        count() = 0;
        FileDriverServices driver;
        driver.force_flush = [](int32_t handle) {
            ++count();
            return stdfs_force_flush(handle);
        };
        register_file_driver(driver);
    }
    ~SyncCount() { unregister_file_driver(); }
    SyncCount(const SyncCount&) = delete;
    SyncCount& operator=(const SyncCount&) = delete;
    static int& count() {
        static int value = 0;
        return value;
    }
};

// Holds every forced flush (the log's sync thread runs them) until the test releases
// it. A flush held 10 s goes on by itself and says so: a serving thread that waited
// for it would otherwise never come back to release it.
class HeldSyncs {
  public:
    HeldSyncs() {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.released = false;
        s.timed_out = false;
        FileDriverServices driver;
        driver.force_flush = hold;
        register_file_driver(driver);
    }
    ~HeldSyncs() {
        release();
        log_sync_wait();
        unregister_file_driver();
    }
    HeldSyncs(const HeldSyncs&) = delete;
    HeldSyncs& operator=(const HeldSyncs&) = delete;
    static void release() {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.released = true;
        s.go.notify_all();
    }
    // A flush is being held now.
    static bool holding() {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.holding > 0;
    }
    // Waits until a flush is held (false when none came within 10 s).
    static bool wait_holding() {
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        return s.held.wait_for(lock, std::chrono::seconds(10), [&s] { return s.holding > 0; });
    }
    static bool released() {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.released;
    }
    static bool timed_out() {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.timed_out;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable go;
        std::condition_variable held;
        int holding = 0;
        bool released = false;
        bool timed_out = false;
    };
    static State& state() {
        static State value;
        return value;
    }
    static int hold(int32_t handle) {
        State& s = state();
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            ++s.holding;
            s.held.notify_all();
            if (!s.go.wait_for(lock, std::chrono::seconds(10), [&s] { return s.released; })) s.timed_out = true;
            --s.holding;
        }
        return stdfs_force_flush(handle);
    }
};

// The control layer's service step online, as qxds runs it, with its sleeps recorded
// and cut to 1 ms (a wake-up still ends one at once).
class OnlineStep {
  public:
    OnlineStep() {
        sleeps().clear();
        control_server = ControlState{};
        control_server.internal_state = kStateOnline;
        control_server.start_step = kOnlineStep;
        control_server.undo_level = kOnlineUndoLevel;
        control_server.idle_passes = 10;
        set_service_sleep([](uint32_t milliseconds) {
            sleeps().push_back(milliseconds);
            go_to_sleep(1);
        });
    }
    ~OnlineStep() {
        set_service_sleep(nullptr);
        control_server = ControlState{};
    }
    OnlineStep(const OnlineStep&) = delete;
    OnlineStep& operator=(const OnlineStep&) = delete;
    static std::vector<uint32_t>& sleeps() {
        static std::vector<uint32_t> value;
        return value;
    }
    // Runs steps until the condition holds, at most 4000.
    static bool run_until(const std::function<bool()>& done) {
        for (int i = 0; i < 4000 && !done(); ++i) service_server();
        return done();
    }
};

TEST(UserTransactionLost, CodesAtTheEndsOfEachRange) {
    const struct {
        int32_t code;
        bool lost;
    } cases[] = {{kDeadlock, true},    {kTransactionAborted, true}, {-10108, true},  {-10112, true},
                 {-11001, true},       {-11002, true},              {-11005, true},  {-11703, true},
                 {-11705, true},       {kBadCursorId, true},        {-12852, true},  {-12853, true},
                 {-12856, true},       {-12060, true},              {-12041, true},  {-12061, false},
                 {-12040, false},      {-11999, true},              {-11003, true},  {-11000, false},
                 {-12000, false},      {-12900, true},              {-12801, true},  {-12901, false},
                 {-12800, false},      {-12700, true},              {-12501, true},  {-12701, false},
                 {-12500, false},      {-803, false},               {-10105, false}, {0, false}};
    for (const auto& c : cases) EXPECT_EQ(user_transaction_lost(c.code), c.lost) << c.code;
}

TEST_F(DispatchTransactions, DataDefinitionInsideAUserTransactionIsRefusedAndTheTransactionStays) {
    TestClient& client = logged_in_client();
    ASSERT_TRUE(client.request(make_request(kStmtBegin, 0, 48)));
    ASSERT_EQ(client.error(), 0);
    const TransactionHandle user = session_transaction(server_side()->session);
    ASSERT_NE(user, kNoTransactionSlot);

    ASSERT_TRUE(client.request(make_request(kStmtCreateTable, 0, 124)));
    EXPECT_EQ(client.error(), kDdlInTransaction);
    EXPECT_EQ(client.rolled_back(), 0);
    EXPECT_EQ(session_transaction(server_side()->session), user) << "the user transaction stays";
    EXPECT_EQ(tm_check(user), 0);

    ASSERT_TRUE(client.request(make_request(kStmtCommit, 0, 48)));
    EXPECT_EQ(client.error(), 0);
    EXPECT_EQ(session_transaction(server_side()->session), kNoTransactionSlot);
    ASSERT_TRUE(client.request(make_request(kStmtCreateTable, 0, 124)));
    EXPECT_EQ(client.error(), kDatabaseNotOpen)
        << "outside a user transaction it reaches the dictionary, which finds database 0 not open";
    EXPECT_EQ(session_transaction(server_side()->session), kNoTransactionSlot);
}

TEST_F(DispatchTransactions, CommitAndRollbackWithoutAUserTransactionAnswerZero) {
    TestClient& client = logged_in_client();
    for (uint8_t code : {kStmtCommit, kStmtRollback}) {
        ASSERT_TRUE(client.request(make_request(code, 0, 48))) << int(code);
        EXPECT_EQ(client.error(), 0) << int(code);
        EXPECT_EQ(client.type(), sa::kResNoData) << int(code);
    }
}

// A refused OPEN DATABASE keeps no answer for RESIZE_RESULT.
TEST_F(DispatchTransactions, ARefusedOpenDatabaseKeepsNoAnswerForResize) {
    TestClient& client = logged_in_client();
    ASSERT_TRUE(client.request(
        make_request(kStmtOpenDatabase, 0, 84, [](uint8_t* r) { store_le32(r + 80, 100); })));
    EXPECT_NE(client.error(), 0);
    EXPECT_NE(client.error(), kServerNotImplemented);
    EXPECT_EQ(client.type(), sa::kResNoData);
    EXPECT_FALSE(server_side()->resize_pending);
    ASSERT_TRUE(client.request(make_request(kStmtResizeResult, 0, 84)));
    EXPECT_EQ(client.error(), kServerNotImplemented) << "nothing kept";
}

// BEGIN keeps a live user transaction; ROLLBACK ends it with the cursors it holds.
TEST_F(DispatchTransactions, BeginKeepsALiveUserTransactionAndRollbackEndsItsCursors) {
    make_first_databases();
    TestClient& client = logged_in_client();
    open_database(client, "model", kModelDatabaseId);
    ASSERT_TRUE(client.request(make_request(kStmtBegin, 0, 48)));
    const TransactionHandle user = session_transaction(server_side()->session);
    ASSERT_NE(user, kNoTransactionSlot);
    ASSERT_TRUE(client.request(make_request(kStmtBegin, 0, 48)));
    EXPECT_EQ(client.error(), 0);
    EXPECT_EQ(session_transaction(server_side()->session), user)
        << "a live user transaction is kept";

    ASSERT_TRUE(client.request(select_ids()));
    ASSERT_EQ(client.type(), sa::kResPage);
    const uint32_t cursor = load_le32(client.answer.data() + sa::kPageCursor);
    ASSERT_NE(cursor, 0u);
    EXPECT_EQ(live_processes(), 2) << "the cursor holds its process";

    ASSERT_TRUE(client.request(make_request(kStmtRollback, 0, 48)));
    EXPECT_EQ(client.error(), 0);
    EXPECT_EQ(session_transaction(server_side()->session), kNoTransactionSlot);
    EXPECT_NE(tm_check(user), 0) << "rolled back";
    ASSERT_TRUE(serve_until([] { return live_processes() == 1; })) << "its cursor ended";
    ASSERT_TRUE(client.request(make_request(kStmtNextPage, 0, 52, [&](uint8_t* r) {
        store_le32(r + statement_header::kBody, cursor);
    })));
    EXPECT_EQ(client.error(), kBadCursorId);
}

// The COMMIT of a user transaction that changed something is answered only once its
// commit record is on disk: the answer is held after the commit, then it leaves.
TEST_F(DispatchTransactions, ACommitIsAnsweredOnlyOnceItsRecordIsDurable) {
    make_first_databases();
    TestClient& client = logged_in_client();
    const TransactionHandle user = begin_with_a_change(client, 0);
    ASSERT_FALSE(HasFailure());
    std::vector<uint8_t> commit = make_request(kStmtCommit, 0, 48);
    ASSERT_EQ(client.send(commit), 0);
    for (int i = 0;
         i < 100 && server_global.input_list->count + server_global.working_list->count == 0; ++i) {
        NetService();
    }
    Service_Server(nullptr);  // dispatched and committed
    ServerProcess* process = process_of(client);
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(process->answer_held) << "held for the log";
    EXPECT_EQ(client.answered, 0);
    ASSERT_TRUE(serve_until([&] { return client.answered != 0; }));
    EXPECT_EQ(client.error(), 0);
    EXPECT_EQ(client.type(), sa::kResNoData);
    EXPECT_NE(tm_check(user), 0) << "committed";
}

// Commits that wait at the same time share one write and one fsync. The held answers
// of a first group go out one process step a pass; each answered session posts the
// COMMIT of a session of the second group at once. The server runs those steps and
// requests before it flushes, so the second group's eight commits share one flush
// (not one each, as when every pass that queued a commit flushed it), and no answer
// leaves before its flush. The clock stands still, past the gathering time since the
// transactions began (an idle pass does not wait for them), so only the passes decide.
TEST_F(DispatchTransactions, CommitsPostedWhileHeldAnswersGoOutShareOneFlush) {
    constexpr int kGroup = 8;
    make_first_databases();
    std::vector<TestClient*> clients;
    std::vector<TransactionHandle> users;
    for (int i = 0; i < 2 * kGroup; ++i) {
        TestClient& client = logged_in_client();
        users.push_back(begin_with_a_change(client, i));
        clients.push_back(&client);
    }
    ASSERT_FALSE(HasFailure());
    std::vector<std::vector<uint8_t>> commits(2 * kGroup, make_request(kStmtCommit, 0, 48));
    ManualClock clock(get_ticks() + 10);
    SyncCount syncs;
    std::vector<int> syncs_at_answer(2 * kGroup, -1);
    for (int i = 0; i < 2 * kGroup; ++i) {
        clients[i]->on_answer = [&, i] {
            syncs_at_answer[i] = SyncCount::count();
            if (i < kGroup) {
                EXPECT_EQ(clients[i + kGroup]->send(commits[i + kGroup]), 0);
            }
        };
    }
    for (int i = 0; i < kGroup; ++i) ASSERT_EQ(clients[i]->send(commits[i]), 0);
    ASSERT_TRUE(serve_until([&] {
        return std::all_of(clients.begin(), clients.end(), [](const TestClient* c) { return c->answered != 0; });
    }));
    EXPECT_EQ(SyncCount::count(), 2) << "one flush for each group";
    for (int i = 0; i < 2 * kGroup; ++i) {
        EXPECT_EQ(clients[i]->error(), 0) << i;
        EXPECT_NE(tm_check(users[i]), 0) << i << " committed";
        EXPECT_EQ(syncs_at_answer[i], i < kGroup ? 1 : 2) << i << " answered after its group's flush";
        clients[i]->on_answer = nullptr;
    }
}

// The service step goes on serving while the disk syncs a commit: its idle passes leave
// the running sync to the process's wait (which the sync's end wakes) instead of
// waiting for it, so another session's request is answered meanwhile; the commit is
// answered only after its sync ended.
TEST_F(DispatchTransactions, TheServiceStepServesOtherSessionsWhileACommitSyncs) {
    make_first_databases();
    TestClient& committer = logged_in_client();
    const TransactionHandle user = begin_with_a_change(committer, 0);
    TestClient& other = logged_in_client();
    ASSERT_FALSE(HasFailure());
    std::vector<uint8_t> commit = make_request(kStmtCommit, 0, 48);
    std::vector<uint8_t> begin = make_request(kStmtBegin, 0, 48);
    ManualClock clock(get_ticks() + 10);
    OnlineStep step;
    HeldSyncs held;
    bool synced_at_answer = false;
    committer.on_answer = [&] { synced_at_answer = HeldSyncs::released(); };
    ASSERT_EQ(committer.send(commit), 0);
    ASSERT_TRUE(OnlineStep::run_until(log_sync_running)) << "the commit's sync runs apart";
    ASSERT_TRUE(HeldSyncs::wait_holding());
    ASSERT_TRUE(OnlineStep::run_until([] { return !OnlineStep::sleeps().empty(); }))
        << "the step waits in the process's wait";
    EXPECT_TRUE(HeldSyncs::holding());
    EXPECT_EQ(committer.answered, 0) << "answered before its sync ended";

    ASSERT_EQ(other.send(begin), 0);
    ASSERT_TRUE(OnlineStep::run_until([&] { return other.answered != 0; }));
    EXPECT_EQ(other.error(), 0);
    EXPECT_TRUE(HeldSyncs::holding()) << "served while the sync runs";
    EXPECT_EQ(committer.answered, 0) << "answered before its sync ended";

    HeldSyncs::release();
    ASSERT_TRUE(OnlineStep::run_until([&] { return committer.answered != 0; }));
    EXPECT_TRUE(synced_at_answer);
    EXPECT_EQ(committer.error(), 0);
    EXPECT_NE(tm_check(user), 0) << "committed";
    EXPECT_FALSE(HeldSyncs::timed_out()) << "a pass of the step waited for the sync";
    committer.on_answer = nullptr;
    ASSERT_TRUE(other.request(make_request(kStmtCommit, 0, 48)));
}

// A checkpoint hands the set files' syncs to their worker and its process sleeps: while
// the disk syncs them the service step serves another session, and the checkpoint is
// recorded only after they ended.
TEST_F(DispatchTransactions, TheServiceStepServesOtherSessionsWhileACheckpointSyncsSetFiles) {
    make_first_databases();
    TestClient& writer = logged_in_client();
    TestClient& other = logged_in_client();
    ASSERT_FALSE(HasFailure());
    // A committed change of a set file: its page dirty in the cache, its records on disk.
    ASSERT_TRUE(writer.request(make_request(kStmtBegin, 0, 48)));
    const TransactionHandle user = connection_user_transaction(static_cast<uint32_t>(writer.server_slot));
    FileDescriptorBlock fdb{};
    set_fdb(&fdb, "pages", kModelDatabaseId, 0, kCurrentStorage, kFileData);
    uint32_t set = 0;
    ASSERT_EQ(rm_open(&fdb, &set), 0);
    ASSERT_EQ(rm_create(user, set), 0);
    ASSERT_EQ(rm_grow(user, set, 8192, 1), 0);
    const std::vector<uint8_t> bytes(64, 0x6B);
    ASSERT_EQ(rm_write(user, set, 4096, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    ASSERT_TRUE(writer.request(make_request(kStmtCommit, 0, 48)));
    ASSERT_EQ(writer.error(), 0);
    const int slot = active_log;
    const int32_t before = log_file[slot].last_checkpoint;

    ManualClock clock(get_ticks() + 10);
    OnlineStep step;
    HeldSyncs held;
    ASSERT_EQ(start_async_checkpoint(), 0);
    ASSERT_TRUE(OnlineStep::run_until(set_files_sync_running)) << "the set files' syncs run apart";
    ASSERT_TRUE(HeldSyncs::wait_holding());
    std::vector<uint8_t> begin = make_request(kStmtBegin, 0, 48);
    ASSERT_EQ(other.send(begin), 0);
    ASSERT_TRUE(OnlineStep::run_until([&] { return other.answered != 0; }));
    EXPECT_EQ(other.error(), 0);
    EXPECT_TRUE(HeldSyncs::holding()) << "served while the checkpoint's syncs run";
    EXPECT_EQ(log_file[slot].last_checkpoint, before) << "recorded before its data is on disk";

    HeldSyncs::release();
    ASSERT_TRUE(OnlineStep::run_until([] { return system_chkpnt_process == 0; }));
    EXPECT_NE(log_file[slot].last_checkpoint, before);
    EXPECT_FALSE(HeldSyncs::timed_out()) << "a pass of the step waited for the sync";
    ASSERT_TRUE(other.request(make_request(kStmtCommit, 0, 48)));
}

// More clients than transaction slots: BEGINs beyond the free slots (less a reserve for
// the statements of the open transactions) wait and are answered in arrival order as
// COMMITs free slots; a BEGIN with a lock wait limit is answered -12695 once the limit
// passes, and one that may not wait at once. A waiter whose client drops is forgotten.
TEST_F(DispatchTransactions, BeginsBeyondTheFreeSlotsWaitForASlotInArrivalOrder) {
    namespace sh = statement_header;
    const auto begin_waiting = [](uint32_t limit) {
        return make_request(kStmtBegin, 0, 48, [limit](uint8_t* r) { store_le32(r + sh::kLockWaitLimit, limit); });
    };
    const int slots = static_cast<int>(tran->slot_count);
    const int holders = slots - 2;  // the reserve stays free
    constexpr int kWaiters = 3;
    std::vector<TestClient*> clients;
    std::vector<std::vector<uint8_t>> begins;
    for (int i = 0; i < holders + kWaiters; ++i) {
        clients.push_back(&logged_in_client());
        begins.push_back(begin_waiting(0xFFFFFFFFu));
    }
    for (int i = 0; i < holders + kWaiters; ++i) ASSERT_EQ(clients[i]->send(begins[i]), 0);
    const auto answered = [&] {
        int n = 0;
        for (const TestClient* c : clients) n += c->answered != 0 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(serve_until([&] { return answered() == holders; }));
    for (int pass = 0; pass < 200; ++pass) Service_Server(nullptr);
    EXPECT_EQ(answered(), holders) << "the others wait";
    for (int i = 0; i < holders; ++i) EXPECT_EQ(clients[i]->error(), 0) << i;
    EXPECT_EQ(static_cast<int>(tran->in_use), holders);

    // No waiting allowed, and a limit of 50 ms: both -12695, the waiters stay.
    TestClient& at_once = logged_in_client();
    ASSERT_TRUE(at_once.request(begin_waiting(0)));
    EXPECT_EQ(at_once.error(), kTooManyTransactions);
    {
        ManualClock clock(get_ticks());
        TestClient& limited = logged_in_client();
        std::vector<uint8_t> begin = begin_waiting(5);
        ASSERT_EQ(limited.send(begin), 0);
        for (int pass = 0; pass < 100; ++pass) Service_Server(nullptr);
        EXPECT_EQ(limited.answered, 0) << "waits within its limit";
        clock.advance(60);
        ASSERT_TRUE(serve_until([&] { return limited.answered != 0; }));
        EXPECT_EQ(limited.error(), kTooManyTransactions);
    }
    EXPECT_EQ(answered(), holders);

    // The second waiter's client drops: the first and third are answered in turn as
    // slots free, the third only after the first.
    NetClose(clients[holders + 1]->index);
    for (int pass = 0; pass < 100; ++pass) Service_Server(nullptr);
    for (int w = 0; w < kWaiters; w += 2) {
        const int holder = w / 2;
        ASSERT_TRUE(clients[holder]->request(make_request(kStmtCommit, 0, 48)));
        EXPECT_EQ(clients[holder]->error(), 0);
        ASSERT_TRUE(serve_until([&] { return clients[holders + w]->answered != 0; })) << "waiter " << w;
        EXPECT_EQ(clients[holders + w]->error(), 0) << "waiter " << w;
        if (w == 0) {
            EXPECT_EQ(clients[holders + 2]->answered, 0) << "the third after the first";
        }
    }
    for (int i = 0; i < holders + kWaiters; ++i) {
        if (i == holders + 1) continue;
        ASSERT_TRUE(clients[i]->request(make_request(kStmtRollback, 0, 48)));
    }
}

}  // namespace
}  // namespace qx::test
