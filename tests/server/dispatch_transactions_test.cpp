// Transaction-taking requests, dictionary statements in and out of a user transaction,
// the codes that end a user transaction, and OPEN_DATABASE's resize answer.
#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "server/dispatch/dispatch_handlers.h"
#include "tests/server/dispatch_fixture.h"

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
    EXPECT_EQ(client.error(), 0) << "outside a user transaction it runs";
    EXPECT_EQ(client.type(), sa::kResDd);
}

TEST_F(DispatchTransactions, CommitAndRollbackWithoutAUserTransactionAnswerZero) {
    TestClient& client = logged_in_client();
    for (uint8_t code : {kStmtCommit, kStmtRollback}) {
        ASSERT_TRUE(client.request(make_request(code, 0, 48))) << int(code);
        EXPECT_EQ(client.error(), 0) << int(code);
        EXPECT_EQ(client.type(), sa::kResNoData) << int(code);
    }
}

TEST_F(DispatchTransactions, ADeadlockInAnUpdateRollsTheUserTransactionBackWithTheMark) {
    TestClient& client = logged_in_client();
    ASSERT_TRUE(client.request(make_request(kStmtBegin, 0, 48)));
    const TransactionHandle user = session_transaction(server_side()->session);
    fakes().table_result = kDeadlock;
    ASSERT_TRUE(client.request(make_request(kStmtUpdate, 0, 64)));
    EXPECT_EQ(client.error(), kDeadlock);
    EXPECT_EQ(client.rolled_back(), 1);
    EXPECT_EQ(session_transaction(server_side()->session), kNoTransactionSlot);
    EXPECT_NE(tm_check(user), 0) << "rolled back";
}

TEST_F(DispatchTransactions, AnOpenDatabaseAnswerBeyondTheClientsBufferAsksForResize) {
    TestClient& client = logged_in_client();
    fakes().open_answer_length = 1000;
    auto open = [](uint32_t offered) {
        return make_request(kStmtOpenDatabase, 0, 84, [&](uint8_t* r) { store_le32(r + 80, offered); });
    };
    ASSERT_TRUE(client.request(open(1000 - 8)));
    EXPECT_EQ(client.type(), sa::kResOpenDb) << "fits: buffer plus 8";
    EXPECT_EQ(client.answer_length, 1000u);

    ASSERT_TRUE(client.request(open(1000 - 9)));
    EXPECT_EQ(client.answer_length, sa::kCountSize);
    EXPECT_EQ(client.type(), sa::kResResize);
    EXPECT_EQ(load_le32(client.answer.data() + sa::kResizeNeeded), 1000u - 8);
    ASSERT_TRUE(client.request(
        make_request(kStmtResizeResult, 0, 84, [](uint8_t* r) { store_le32(r + 80, 992); })));
    EXPECT_EQ(client.type(), sa::kResOpenDb) << "the kept answer";
    EXPECT_EQ(client.answer_length, 1000u);

    ASSERT_TRUE(client.request(open(100)));
    ASSERT_EQ(client.type(), sa::kResResize);
    ASSERT_TRUE(client.request(make_request(kStmtResizeResult, 0, 84)));
    EXPECT_EQ(client.error(), kDictionaryBlockNoMemory);
    EXPECT_EQ(client.type(), sa::kResNoData);
    EXPECT_EQ(fakes().closed, std::vector<uint32_t>{9}) << "the database is closed again";
    ASSERT_TRUE(client.request(make_request(kStmtResizeResult, 0, 84)));
    EXPECT_EQ(client.error(), kServerNotImplemented) << "nothing kept any more";

    ASSERT_TRUE(client.request(open(100)));
    ASSERT_EQ(client.type(), sa::kResResize);
    ASSERT_TRUE(client.request(make_request(kStmtCloseTable, 0, 48)));
    ASSERT_TRUE(client.request(make_request(kStmtResizeResult, 0, 84)));
    EXPECT_EQ(client.error(), kServerNotImplemented) << "another request gave the answer up";
}

}  // namespace
}  // namespace qx::test
