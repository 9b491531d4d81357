// Locks between connections over "mem", on real data sets the fake table cache hands
// out: a reader waits for a writer's user transaction across requests, and crossing
// updates give one deadlock victim.
#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "tests/server/dispatch_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

class ConnectionLocks : public DispatchTest {};

TEST_F(ConnectionLocks, AReaderWaitsForTheWritersTransactionUntilItsCommit) {
    TestClient& a = logged_in_client();
    TestClient& b = logged_in_client();
    begin_waiting(a);
    ASSERT_TRUE(a.request(table_request(kStmtUpdate, 300, kExclusiveSet)));
    ASSERT_EQ(a.error(), 0);

    fakes().rows = 3;
    fakes().query_tables = 1;
    fakes().query_modes = kSharedSet;
    std::vector<uint8_t> select = waiting_select();
    ASSERT_EQ(b.send(select), 0);
    serve_until([] { return false; }, 50);
    EXPECT_EQ(b.answered, 0) << "waits in GET_SET_LOCKS after A's request ended";
    EXPECT_EQ(fakes().fetched, 0);

    ASSERT_TRUE(a.request(make_request(kStmtCommit, 0, 48)));
    EXPECT_EQ(a.error(), 0);
    ASSERT_TRUE(serve_until([&] { return b.answered != 0; }));
    EXPECT_EQ(b.error(), 0);
    EXPECT_EQ(b.type(), sa::kResPage);
    EXPECT_EQ(load_le16(b.answer.data() + sa::kPageRowCount), 3) << "the rows after the wake-up";
}

TEST_F(ConnectionLocks, CrossingUpdatesGiveOneDeadlockVictimWithTheRolledBackMark) {
    TestClient& a = logged_in_client();
    TestClient& b = logged_in_client();
    begin_waiting(a);
    begin_waiting(b);
    ASSERT_TRUE(a.request(table_request(kStmtUpdate, 300, kExclusiveSet)));
    ASSERT_TRUE(b.request(table_request(kStmtUpdate, 301, kExclusiveSet)));
    std::vector<uint8_t> a_second = table_request(kStmtUpdate, 301, kExclusiveSet);
    std::vector<uint8_t> b_second = table_request(kStmtUpdate, 300, kExclusiveSet);
    ASSERT_EQ(a.send(a_second), 0);
    serve_until([] { return false; }, 20);
    ASSERT_EQ(a.answered, 0) << "A waits for B";
    ASSERT_EQ(b.send(b_second), 0);
    ASSERT_TRUE(serve_until([&] { return a.answered != 0 && b.answered != 0; }));

    TestClient& victim = a.error() == kDeadlock ? a : b;
    TestClient& survivor = &victim == &a ? b : a;
    EXPECT_EQ(victim.error(), kDeadlock);
    EXPECT_EQ(victim.rolled_back(), 1);
    EXPECT_EQ(survivor.error(), 0);
    EXPECT_EQ(survivor.rolled_back(), 0);
    ASSERT_TRUE(survivor.request(make_request(kStmtCommit, 0, 48)));
    EXPECT_EQ(survivor.error(), 0);
}

}  // namespace
}  // namespace qx::test
