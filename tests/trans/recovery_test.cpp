// Crash recovery: which transactions are undone and redone from the restart file's
// recovery points, the passes over the logs, the kinds of recovery, the end of a log.
#include <algorithm>
#include <map>

#include "common/memory/server_memory.h"

#include "tests/trans/recovery_fixture.h"

namespace qx::test {
namespace {

using namespace logfmt;

TEST_F(RecoveryTest, open_transactions_are_undone_and_committed_ones_redone) {
    const uint32_t set = add_set(1, 7);
    // What the child wrote, from the log files after it died.
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const TransactionHandle t1 = begin();
        update(t1, set, 0);
        flush();
        ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
        const TransactionHandle t2 = begin();
        update(t2, set, 512);
        ASSERT_EQ(tm_commit(t2), 0);
        update(t1, set, 1024);
        flush();
        const TransactionHandle t3 = begin();
        update(t3, set, 2048);
        flush();
        ASSERT_EQ(tm_commit(t3), 0);  // placed, never flushed
    }));
    start(0);
    EXPECT_EQ(rm_cold_started(), 0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    EXPECT_TRUE(rworld().calls.empty());  // the Master database had no change
    ASSERT_EQ(rm_activate(1, 1), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    // Undo backwards: T3's update, T1's late update, then T1's first one before the
    // checkpoint; redo: T2's update.
    const std::vector<RoutineCall>& c = rworld().calls;
    ASSERT_EQ(c.size(), 4u) << ::testing::PrintToString(calls());
    EXPECT_EQ(c[0].what, "undo");
    EXPECT_EQ(c[1].what, "undo");
    EXPECT_EQ(c[2].what, "undo");
    EXPECT_EQ(c[3].what, "redo");
    EXPECT_GT(c[0].position, c[1].position);
    EXPECT_GT(c[1].position, c[2].position);
    EXPECT_EQ(c[1].first, static_cast<uint32_t>(c[2].position));  // T1 back to its first record
    EXPECT_LT(c[3].position, c[1].position);
    EXPECT_GT(c[3].position, c[2].position);
    uint16_t flags = 0;
    EXPECT_EQ(was_db_recovered(7, &flags), 1);
    EXPECT_EQ(flags, kRecoverNormal);
    // Recovered once: no log is read again.
    const int locates = rworld().locates;
    rworld().calls.clear();
    ASSERT_EQ(rm_recover(7, 0), 0);
    EXPECT_EQ(rworld().locates, locates);
    EXPECT_TRUE(rworld().calls.empty());
}

// Databases with the same recovery points are recovered in one pass over the log; one
// left behind at an older checkpoint (not recovered in the run that moved the others)
// gets a pass of its own.
TEST_F(RecoveryTest, databases_with_equal_points_share_one_pass) {
    const uint32_t a = add_set(1, 7);
    const uint32_t b = add_set(2, 8);
    const uint32_t c = add_set(3, 9);
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        for (int32_t db : {1, 7, 8, 9}) recover(db);
        const TransactionHandle t = begin();
        update(t, a, 0);
        update(t, b, 0);
        update(t, c, 0);
        ASSERT_EQ(tm_commit(t), 0);
        flush();
    }));
    ASSERT_TRUE(crashed_run([&] {
        start(0, 1);
        for (int32_t db : {1, 7, 8}) recover(db);
        ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
        const TransactionHandle t = begin();
        update(t, a, 512);
        ASSERT_EQ(tm_commit(t), 0);
        flush();
    }));
    start(0);
    rworld().calls.clear();
    const int before = rworld().locates;
    auto* list = static_cast<int32_t*>(sql_malloc(4 * sizeof(int32_t)));
    list[0] = 3;
    list[1] = 7;
    list[2] = 8;
    list[3] = 9;
    ASSERT_EQ(rm_recover_list(list, 0), 0);
    EXPECT_EQ(rworld().locates - before, 2);
    std::map<int32_t, int> per_db;
    for (const auto& call : rworld().calls) {
        EXPECT_EQ(call.what, "redo");
        ++per_db[call.database];
    }
    EXPECT_EQ(per_db[7], 1);
    EXPECT_EQ(per_db[8], 0);
    EXPECT_EQ(per_db[9], 1);
    for (int32_t db : {7, 8, 9}) EXPECT_EQ(was_db_recovered(db, nullptr), 1) << db;
}

TEST_F(RecoveryTest, kinds_of_recovery) {
    const uint32_t set = add_set(1, 7);
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const TransactionHandle t = begin();
        update(t, set, 0);
        flush();
    }));
    start(0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    // Kind 2 reads no log and records the database as recovered cold.
    const int locates = rworld().locates;
    ASSERT_EQ(rm_recover(8, 2), 0);
    EXPECT_EQ(rworld().locates, locates);
    int kind = -1;
    EXPECT_EQ(rm_recovered(8, &kind), 1);
    EXPECT_EQ(kind, 2);
    // A failing set stops a normal recovery; nothing is recorded as recovered.
    rworld().fail_undo_at = kFailEveryUndo;
    EXPECT_EQ(rm_recover(7, 0), kSystemIoError);
    EXPECT_EQ(rm_recovered(7, &kind), 0);
    // Kind 1 tolerates it: the database is recovered with flag 2.
    ASSERT_EQ(rm_recover(7, 1), 0);
    EXPECT_EQ(rm_recovered(7, &kind), 1);
    EXPECT_EQ(kind, 1);
    uint16_t flags = 0;
    EXPECT_EQ(was_db_recovered(7, &flags), 1);
    EXPECT_EQ(flags, kRecoverTolerant);
    EXPECT_EQ(rworld().calls.size(), 2u);
}

}  // namespace
}  // namespace qx::test
