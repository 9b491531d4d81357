// Locks between connections over "mem", on the model's stored tables: a reader waits
// for a writer's user transaction across requests, and crossing readers of tables the
// other holds give one deadlock victim. The writers' locks are taken in their user
// transactions as their statements would take them.
#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "isam/blocks/block_file.h"
#include "isam/table/isam_table.h"
#include "query/prepare/base_prep.h"
#include "query/tree/node_constructors.h"
#include "server/connections/connection_info.h"
#include "server/core/server_global.h"
#include "tests/server/dispatch_fixture.h"
#include "tests/server/model_indexes.h"
#include "trans/locks/lock_manager.h"
#include "trans/locks/lock_modes.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

class ConnectionLocks : public DispatchTest {
  protected:
    void SetUp() override {
        DispatchTest::SetUp();
        make_first_databases();
    }
    // BEGIN of a user transaction that waits for locks without limit; its handle.
    TransactionHandle begin_waiting(TestClient& client) {
        EXPECT_TRUE(client.request(make_request(kStmtBegin, 0, 48, [](uint8_t* r) {
            store_le32(r + sh::kLockWaitLimit, 0xFFFFFFFFu);
        })));
        EXPECT_EQ(client.error(), 0);
        const ServerConnectionInfo* info = get_conn_info(client.server_slot, nullptr);
        return info != nullptr ? session_transaction(info->session) : kNoTransaction;
    }
    // SELECT * FROM the table, in one page.
    static std::vector<uint8_t> select_all(int table) {
        return select_request(
            [table] { return over_table(kModelDatabaseId, table, &new_base_rel(0, 0, 0)->header); },
            60000);
    }
    // SELECT DBID FROM SysTables WHERE DBID < 5 through the index `index_word` (on DBID).
    static std::vector<uint8_t> ids_below_5_through_the_index(uint32_t index_word) {
        constexpr int16_t kDbId = 2;  // SysTables.DBID
        const TypeWord integer = make_type_word(kTypeInt, 0, 4);
        return select_request(
            [index_word, integer] {
                ExpressionNode* below = &new_binary_bool_expr(make_operator(kClassCompare, 2, 2),
                                                              &new_column_var(integer, 0, kDbId)->header,
                                                              &new_literal_expr(integer, 5)->header)
                                             ->header;
                IndexNode* index = new_index_rel(0, kModelDatabaseId, index_word, below, 1, 0, 0);
                ProjectNode* p = new_project_rel(&index->header, 1);
                append_project_spec(p, {{0, kDbId}, nullptr});
                return over_table(kModelDatabaseId, kSysTables, &p->header);
            },
            60000);
    }
    static uint16_t rows_of(const TestClient& c) {
        return c.type() == sa::kResPage ? load_le16(c.answer.data() + sa::kPageRowCount) : 0;
    }
    // A holds X on SysTables' data file in its user transaction; B's request waits in
    // GET_SET_LOCKS until A commits, then is answered; B's answer page.
    void wait_for_the_writer(std::vector<uint8_t> request) {
        TestClient& a = client_with_the_model();
        TestClient& b = client_with_the_model();
        const TransactionHandle writer = begin_waiting(a);
        ASSERT_NE(writer, kNoTransaction);
        ASSERT_GE(result_primary(sql_lock_set(writer, object_set(kSysTables),
                                              SetLockMode::ExclusiveLock, nullptr, nullptr)),
                  0);
        ASSERT_EQ(b.send(request), 0);
        serve_until([] { return false; }, 50);
        EXPECT_EQ(b.answered, 0) << "waits in GET_SET_LOCKS for A's user transaction";
        ASSERT_TRUE(a.request(make_request(kStmtCommit, 0, 48)));
        EXPECT_EQ(a.error(), 0);
        ASSERT_TRUE(serve_until([&] { return b.answered != 0; }));
        EXPECT_EQ(b.error(), 0);
        EXPECT_EQ(b.type(), sa::kResPage);
        answered_rows_ = rows_of(b);
    }
    uint16_t answered_rows_ = 0;
};

TEST_F(ConnectionLocks, AReaderWaitsForTheWritersTransactionUntilItsCommit) {
    wait_for_the_writer(select_all(kSysTables));
    EXPECT_GT(answered_rows_, 0) << "the rows after the wake-up";
}

// The first lock mode of a statement is the data file's (where record locks live): a
// row-locked full scan, which takes no table lock of the index file, waits for a
// table-level writer of the data file and reads its rows after the commit.
TEST_F(ConnectionLocks, ARowLockedFullScanWaitsForATableLevelWriterOfTheDataFile) {
    const uint8_t flags = server_global.flags;
    server_global.flags |= kServerRowLocking;
    wait_for_the_writer(select_all(kSysTables));
    EXPECT_GT(answered_rows_, 0);
    server_global.flags = flags;
}

// COUNT(*) reads the table's header counters: it takes a full scan's locks and waits
// for a table-level writer's commit rather than count its uncommitted rows.
TEST_F(ConnectionLocks, ACountWaitsForATableLevelWriterUntilItsCommit) {
    wait_for_the_writer(select_request(
        [] { return over_table(kModelDatabaseId, kSysTables, &new_base_rel(0, 0, kAccessCount)->header); },
        60000));
    EXPECT_EQ(answered_rows_, 1) << "one row: the count";
}

// SELECT DBID FROM SysTables WHERE DBID < 5 through the table's index on DBID, sent by a
// client over "mem": the Index Selection's rows in one page.
TEST_F(ConnectionLocks, ASelectThroughAnIndexOverMemGivesTheRowsOfTheRestriction) {
    TestClient& a = client_with_the_model();
    uint32_t index_word = 0;
    ASSERT_EQ(as_server_statement([&]() -> Result32 {
                  index_word = model_index_word(kSysTables);
                  return 0;
              }),
              0);
    ASSERT_EQ(dic::word_kind(index_word), dic::kKindIndex);
    std::vector<uint8_t> select = ids_below_5_through_the_index(index_word);
    ASSERT_TRUE(a.request(select));
    EXPECT_EQ(a.error(), 0);
    EXPECT_EQ(rows_of(a), 4) << "DBID 1 to 4";
}

// Two processes under row locks: A's user transaction holds every SysTables record
// exclusively (as its UPDATE would); B's SELECT ... FOR UPDATE through the index on DBID
// waits at the first record it would deliver and gets the rows after A commits.
TEST_F(ConnectionLocks, ASelectForUpdateThroughAnIndexWaitsForTheRowsAnotherTransactionHolds) {
    const uint8_t flags = server_global.flags;
    server_global.flags |= kServerRowLocking;
    TestClient& a = client_with_the_model();
    TestClient& b = client_with_the_model();
    uint32_t index_word = 0;
    std::vector<uint32_t> objects;
    uint32_t set = 0;
    ASSERT_EQ(as_server_statement([&]() -> Result32 {
                  index_word = model_index_word(kSysTables);
                  IsamTable* t = nullptr;
                  const Result32 opened = dd::open_table(&t, kModelDatabaseId, kSysTables, 0);
                  if (opened != 0) return opened;
                  set = t->data_file->set_id;
                  for (uint32_t record = 1; record <= 64; ++record)
                      objects.push_back(static_cast<uint32_t>(item_offset(t->data_file, record)));
                  dd::close_table(kModelDatabaseId, kSysTables);
                  return 0;
              }),
              0);
    const TransactionHandle writer = begin_waiting(a);
    ASSERT_NE(writer, kNoTransaction);
    for (uint32_t object : objects)
        ASSERT_GE(result_primary(sql_lock_obj(writer, set, object, static_cast<ObjectLockMode>(kObjX), nullptr,
                                              nullptr)),
                  0);
    std::vector<uint8_t> select = ids_below_5_through_the_index(index_word);
    store_le32(select.data() + request_fields::kFirstWord, 1);  // FOR UPDATE
    select[sh::kRowLocking] = 1;
    ASSERT_EQ(b.send(select), 0);
    serve_until([] { return false; }, 50);
    EXPECT_EQ(b.answered, 0) << "waits for A's record lock";
    ASSERT_TRUE(a.request(make_request(kStmtCommit, 0, 48)));
    EXPECT_EQ(a.error(), 0);
    ASSERT_TRUE(serve_until([&] { return b.answered != 0; }));
    EXPECT_EQ(b.error(), 0);
    EXPECT_EQ(rows_of(b), 4) << "DBID 1 to 4, each once";
    ASSERT_TRUE(b.request(make_request(kStmtCommit, 0, 48)));
    server_global.flags = flags;
}

TEST_F(ConnectionLocks, CrossingReadersOfHeldTablesGiveOneDeadlockVictimWithTheRolledBackMark) {
    TestClient& a = client_with_the_model();
    TestClient& b = client_with_the_model();
    const TransactionHandle ta = begin_waiting(a);
    const TransactionHandle tb = begin_waiting(b);
    ASSERT_GE(result_primary(sql_lock_set(ta, object_set(kSysTables), SetLockMode::ExclusiveLock,
                                          nullptr, nullptr)),
              0);
    ASSERT_GE(result_primary(sql_lock_set(tb, object_set(kSysColumns), SetLockMode::ExclusiveLock,
                                          nullptr, nullptr)),
              0);
    std::vector<uint8_t> a_second = select_all(kSysColumns);
    std::vector<uint8_t> b_second = select_all(kSysTables);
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
    EXPECT_EQ(survivor.type(), sa::kResPage);
    EXPECT_GT(rows_of(survivor), 0);
    ASSERT_TRUE(survivor.request(make_request(kStmtCommit, 0, 48)));
    EXPECT_EQ(survivor.error(), 0);
}

}  // namespace
}  // namespace qx::test
