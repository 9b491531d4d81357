// Transaction-taking requests, dictionary statements in and out of a user transaction,
// the codes that end a user transaction, and OPEN_DATABASE while it is not served.
#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/connections/net_api.h"
#include "datadic/catalogue/catalogue.h"
#include "query/tree/node_constructors.h"
#include "server/core/server_global.h"
#include "server/core/service_pass.h"
#include "server/dispatch/dispatch_handlers.h"
#include "tests/server/dispatch_fixture.h"
#include "trans/files/file_descriptor.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

class DispatchTransactions : public DispatchTest {};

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
    ASSERT_TRUE(client.request(make_request(kStmtBegin, 0, 48)));
    const TransactionHandle user = session_transaction(server_side()->session);
    FileDescriptorBlock fdb{};
    set_fdb(&fdb, "scratch", kModelDatabaseId, 0, kCurrentStorage, kFileData);
    uint32_t set = 0;
    ASSERT_EQ(rm_open(&fdb, &set), 0);
    ASSERT_EQ(rm_create(user, set), 0);
    ASSERT_EQ(rm_delete(user, set), 0);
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

}  // namespace
}  // namespace qx::test
