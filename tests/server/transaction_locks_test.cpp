// Requests in transactions, over the real transaction system and its lock manager:
// user transactions across requests, statement rollback, the rolled-back mark, lock
// waits between connections and deadlocks.
#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "server/answers/error_answers.h"
#include "server/core/server_global.h"
#include "server/processes/process_table.h"
#include "server/transactions/server_transactions.h"
#include "tests/server/process_fixture.h"
#include "tests/trans/lock_fixture.h"
#include "trans/undo/sub_transactions.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

// The mode sits in the upper four bits of the byte given as lock_modes: 0x50 here, 0x30 for the
// shared set.
constexpr uint8_t kExclusiveSet = 5 << 4;
constexpr uint8_t kSharedSet = 3 << 4;

// Runs processes against real transactions and locks, while a FakeQuery scripts the results of the
// steps and collects the answers in sent. It is installed by the address of query_, so TearDown
// removes it while that member still exists.
class TransactionLocks : public LockTest {
  protected:
    void SetUp() override {
        LockTest::SetUp();
        install_fake_query(&query_);
        query_.note_changes = true;
        query_.sets[100] = open_set("t1");
        query_.sets[101] = open_set("t2");
        query_.sets[200] = query_.sets[100];
    }
    void TearDown() override {
        remove_fake_query(&query_);
        LockTest::TearDown();
    }
    // A request of the connection on table `table` (100, 101), its transaction given
    // as the dispatcher gives it, waiting for locks without limit.
    ServerProcess* request(uint8_t code, uint32_t connection, uint32_t table, uint8_t modes) {
        query_.request_object = table;
        query_.lock_modes = modes;
        ServerProcess* p = make_request_process(code, connection);
        store_le32(process_request(p) + statement_header::kLockWaitLimit, 0xFFFFFFFFu);
        store_le16(process_request(p) + request_fields::kUpdateNoQuery, 1);  // the table only
        EXPECT_EQ(do_auto_begin(p), 0);
        start_request(p, kStateCollectTables);
        return p;
    }
    // i counts answers in the order they were sent, across all connections. at() throws when there
    // is no such answer, which fails the test instead of reading past the end.
    ResultCode answered(size_t i) {
        return result_primary(static_cast<Result32>(word(query_.sent.at(i), sa::kError)));
    }
    FakeQuery query_;
};

// The sub-transaction begun on the user transaction, its level stored in the process before the
// queue runs, gives the statement a point of its own to roll back to. So the mark in the answer
// stays 0 and the handle stays valid, and the test has to end the transaction itself.
TEST_F(TransactionLocks, duplicate_key_in_a_user_transaction_rolls_back_only_the_statement) {
    TransactionHandle user = begin();
    query_.users[1] = user;
    query_.step_results = {kDuplicateKey};
    ServerProcess* p = request(kStmtInsert, 1, 100, kExclusiveSet);
    uint16_t level = 0;
    ASSERT_EQ(tm_begin_sub(user, &level), 0);
    p->sub_transaction = static_cast<int16_t>(level);
    EXPECT_EQ(run_queue(), "C");
    ASSERT_EQ(query_.sent.size(), 1u);
    EXPECT_EQ(answered(0), kDuplicateKey);
    EXPECT_EQ(query_.sent[0].bytes[sa::kRolledBack], 0);
    EXPECT_EQ(query_.users[1], user);
    EXPECT_EQ(tm_check(user), 0) << "the user transaction lives on";
    tm_rollback(user);
}

// No sub-transaction is begun here, so there is no statement level to return to and the whole user
// transaction goes. The deadlock code comes from the scripted step; no second connection holds a
// lock.
TEST_F(TransactionLocks, an_error_outside_a_statement_rollback_rolls_back_the_user_transaction) {
    TransactionHandle user = begin();
    query_.users[1] = user;
    query_.step_results = {kDeadlock};
    request(kStmtUpdate, 1, 100, kExclusiveSet);
    EXPECT_EQ(run_queue(), "C");
    ASSERT_EQ(query_.sent.size(), 1u);
    EXPECT_EQ(answered(0), kDeadlock);
    EXPECT_EQ(query_.sent[0].bytes[sa::kRolledBack], 1);
    EXPECT_EQ(query_.users[1], kNoTransaction);
    EXPECT_NE(tm_check(user), 0);
}

TEST_F(TransactionLocks, a_reader_waits_for_the_writers_commit_across_requests) {
    TransactionHandle user = begin();
    query_.users[1] = user;
    query_.step_results = {0};
    ServerProcess* a = request(kStmtUpdate, 1, 100, kExclusiveSet);
    EXPECT_EQ(run_queue(), "C");
    ASSERT_EQ(query_.sent.size(), 1u);
    EXPECT_EQ(answered(0), 0);

    // One row of 8 bytes, then the end of the data: this is why the page checked at the end counts
    // 1 row.
    query_.script = {{0, 8, 0}, {kEndOfData, 0, 0}};
    query_.top.output_row_length = static_cast<uint32_t>(8);
    query_.tables = 1;
    ServerProcess* b = request(kStmtSelect, 2, 100, kSharedSet);
    store_le32(process_request(b) + request_fields::kPageSize, 200);
    EXPECT_EQ(run_queue(), "C");
    EXPECT_EQ(b->state, kStateGetSetLocks) << "the change keeps the writer's lock after its request";
    EXPECT_EQ(query_.sent.size(), 1u);

    // The finished update's process is reused as the COMMIT by changing its statement code, and is
    // run directly instead of through the queue. The commit frees the lock, so the next run_queue
    // can finish the waiting reader: sent[1] is the commit's answer, sent[2] the reader's page.
    process_request(a)[statement_header::kStatementCode] = kStmtCommit;
    do_commit_trans(a);
    send_answer_to_client(a);
    ASSERT_EQ(query_.sent.size(), 2u);
    EXPECT_EQ(answered(1), 0);
    EXPECT_EQ(query_.users[1], kNoTransaction);
    EXPECT_EQ(run_queue(), "G");
    ASSERT_EQ(query_.sent.size(), 3u);
    EXPECT_EQ(query_.sent[2].bytes[sa::kType], sa::kResPage);
    EXPECT_EQ(half(query_.sent[2], sa::kPageRowCount), 1);
}

// Connection 1 locks t1 and connection 2 locks t2; then 1 asks for t2 and waits, and 2 asks for
// t1, which closes the circle. Answers 0 and 1 belong to the first updates, so the loop looks at 2
// and 3. It accepts either connection as the victim, as long as there is exactly one.
TEST_F(TransactionLocks, crossing_updates_give_one_deadlock_victim_and_the_other_finishes) {
    query_.users[1] = begin();
    query_.users[2] = begin();
    query_.step_results = {0};
    request(kStmtUpdate, 1, 100, kExclusiveSet);
    request(kStmtUpdate, 2, 101, kExclusiveSet);
    EXPECT_EQ(run_queue(), "CC");
    request(kStmtUpdate, 1, 101, kExclusiveSet);
    EXPECT_EQ(run_queue(), "C");
    request(kStmtUpdate, 2, 100, kExclusiveSet);
    run_queue();
    // A victim's rollback may be deferred to the transaction system's next pass.
    service_after(1000);
    run_queue();
    ASSERT_EQ(query_.sent.size(), 4u);
    int victims = 0;
    for (size_t i = 2; i < 4; ++i) {
        if (answered(i) == kDeadlock) {
            ++victims;
            EXPECT_EQ(query_.sent[i].bytes[sa::kRolledBack], 1);
        } else {
            EXPECT_EQ(answered(i), 0);
            EXPECT_EQ(query_.sent[i].bytes[sa::kRolledBack], 0);
        }
    }
    EXPECT_EQ(victims, 1);
    // The victim's entry has already been cleared by its rollback; the survivor's transaction is
    // still open and must be ended here.
    for (uint32_t connection : {1u, 2u}) {
        if (query_.users[connection] != kNoTransaction) tm_rollback(query_.users[connection]);
    }
}

TEST_F(TransactionLocks, begin_keeps_a_live_user_transaction_and_rollback_ends_its_cursors) {
    ServerProcess* own = make_request_process(kStmtBegin, 1);
    do_begin_trans(own);
    TransactionHandle user = query_.users[1];
    ASSERT_NE(user, kNoTransaction);
    EXPECT_EQ(tm_check(user), 0);
    do_begin_trans(own);
    EXPECT_EQ(query_.users[1], user) << "a live user transaction is kept";
    ASSERT_EQ(query_.sent.size(), 2u);
    EXPECT_EQ(answered(1), 0);

    // This process is never started: its transaction and state are set by hand to look like a
    // cursor in the middle of loading rows. The rollback must find it through the shared
    // transaction and mark it to be killed, which the next run_queue then carries out.
    ServerProcess* cursor = make_request_process(kStmtSelect, 1);
    cursor->transaction = user;
    cursor->state = kStateLoadRows;
    do_rollback_trans(own);
    EXPECT_EQ(cursor->state, kStateKillProcess);
    EXPECT_EQ(query_.users[1], kNoTransaction);
    EXPECT_NE(tm_check(user), 0);
    EXPECT_EQ(run_queue(), "K");
    EXPECT_EQ(own->answer[server_answer::kType], sa::kResNoData);
}

}  // namespace
}  // namespace qx::test
