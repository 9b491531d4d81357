// Crash recovery: which transactions are undone and redone from the restart file's
// recovery points, the passes over the logs, the kinds of recovery, the end of a log.
#include <algorithm>
#include <map>

#include "common/memory/server_memory.h"
#include "trans/log/log_cuts.h"

#include "tests/trans/recovery_fixture.h"

namespace qx::test {
namespace {

using namespace logfmt;

struct UserCall {
    LogIdentity owner;
    int32_t position;
    int direction;
};
std::vector<UserCall>& user_calls() {
    static std::vector<UserCall> calls;
    return calls;
}
ResultCode user_records(const LogIdentity* owner, int32_t position, int direction, int32_t length, const void*) {
    if (length == 4) user_calls().push_back({*owner, position, direction});
    return kOk;
}

TEST_F(RecoveryTest, open_transactions_are_undone_and_committed_ones_redone) {
    const uint32_t set = add_set(1, 7);
    // What the child wrote, from the log files after it died.
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const TransactionHandle t1 = begin();
        update(t1, set, 0);
        const uint8_t row[4] = {1, 2, 3, 4};
        ASSERT_EQ(log_user(slot_of(t1), 0, sizeof(row), row), 1);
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
    tm_set_log_signal(&user_records);
    // The checkpoint's Master flag is 0: recovering the Master alone reads nothing.
    ASSERT_EQ(rm_recover(1, 0), 0);
    EXPECT_TRUE(rworld().calls.empty());
    EXPECT_TRUE(user_calls().empty());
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
    // T1's user record (kind 0) went to the handler for undo, with T1's identity (its log
    // and first record) and its own position between T1's two updates.
    ASSERT_EQ(user_calls().size(), 1u);
    EXPECT_EQ(user_calls()[0].owner, (LogIdentity{1, 1, c[2].position}));
    EXPECT_GT(user_calls()[0].position, c[2].position);
    EXPECT_LT(user_calls()[0].position, c[1].position);
    EXPECT_EQ(user_calls()[0].direction, 0);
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

// A winner's commit record removes the files of its chain of deletes.
TEST_F(RecoveryTest, winners_commit_removes_its_deleted_files) {
    const uint32_t set = add_set(1, 7);
    int32_t chain = -1;
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const TransactionHandle t = begin();
        ASSERT_EQ(log_fdb(slot_of(t), kDeleteSet, -1, "set1.000", set, 0x1001, 0), 1);
        slot_of(t)->last_delete_position = slot_of(t)->last_position;
        ASSERT_EQ(tm_commit(t), 0);
        flush();
    }));
    start(0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    std::vector<std::string> seen;
    for (const auto& call : rworld().calls) {
        seen.push_back(call.what);
        if (call.what == "remove") chain = call.position;
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), "remove"), seen.end()) << ::testing::PrintToString(seen);
    EXPECT_GT(chain, 0);
}

// The previous log's changes came after some of the active log's (a cut between), and
// it was closed; two checkpoints of the active log followed. Its closing checkpoint
// has nothing after it, so recovery redoes the active log from its own start only: the
// changes before that start are not redone again.
TEST_F(RecoveryTest, closed_previous_log_leaves_the_active_log_its_own_start) {
    const uint32_t set = add_set(1, 7);
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const TransactionHandle old_one = begin();
        update(old_one, set, 0);
        ASSERT_EQ(rm_activate(1, 2), 0);
        const TransactionHandle t1 = begin();
        update(t1, set, 512);
        ASSERT_EQ(tm_commit(t1), 0);
        ASSERT_EQ(log_cut_before(slot_of(old_one)), 1);
        update(old_one, set, 1024);
        ASSERT_EQ(tm_commit(old_one), 0);
        flush();
        ASSERT_EQ(rm_deactivate(1, 1), 0);
        ASSERT_EQ(sync_checkpoint(0, kNoBudget, nullptr), 1);
        const TransactionHandle t2 = begin();
        update(t2, set, 2048);
        ASSERT_EQ(tm_commit(t2), 0);
        ASSERT_EQ(sync_checkpoint(0, kNoBudget, nullptr), 1);
        const TransactionHandle t3 = begin();
        update(t3, set, 4096);
        ASSERT_EQ(tm_commit(t3), 0);
        flush();
    }));
    start(0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    rworld().calls.clear();
    ASSERT_EQ(rm_recover(7, 0), 0);
    ASSERT_EQ(rworld().calls.size(), 1u) << ::testing::PrintToString(calls());
    EXPECT_EQ(rworld().calls[0].what, "redo");
}

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
// A crash between a new log's activation record and its first checkpoint record leaves
// the databases' start in the older log; the new log, continued at the next start,
// receives committed changes before any checkpoint of it is recorded. They are redone.
TEST_F(RecoveryTest, changes_in_a_log_after_the_databases_start_are_redone) {
    const uint32_t set = add_set(1, 7);
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        arm_crash_point("log.activate.after_restart_record", 1);
        rm_activate(1, 2);
    }));
    ASSERT_TRUE(crashed_run([&] {
        start(0);
        recover(1);
        ASSERT_EQ(rm_activate(1, 2), 0);
        recover(7);
        const TransactionHandle t = begin();
        update(t, set, 4096);
        ASSERT_EQ(tm_commit(t), 0);
        flush();
    }));
    start(0);
    rworld().calls.clear();
    ASSERT_EQ(rm_recover(1, 0), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    ASSERT_EQ(rworld().calls.size(), 1u) << ::testing::PrintToString(calls());
    EXPECT_EQ(rworld().calls[0].what, "redo");
}
#endif

// A flush cut at a 512-byte boundary after the log's last recorded checkpoint: recovery
// ends the log at its last whole record and writes the end mark there, once;
// continuing the log finds the same end.
TEST_F(RecoveryTest, torn_tail_after_the_recorded_checkpoint_ends_the_log_once) {
    const uint32_t set = add_set(1, 7);
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const TransactionHandle t = begin();
        for (uint32_t i = 0; i < 40; ++i) update(t, set, i * 512);
        flush();
    }));
    FileDescriptorBlock fdb{};
    log_file_name(1, 1, 1, &fdb);
    const std::string name = std::string("logs/") + fdb.name;
    const std::string whole = install_.read_file(name);
    const size_t cut = (whole.size() - 100) / 512 * 512;
    ASSERT_GT(cut, 600u);
    install_.write_file(name, whole.substr(0, cut));
    start(0);
    const size_t journal = CrashSim::journal().size();
    ASSERT_EQ(rm_recover(1, 0), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    ASSERT_EQ(rm_activate(1, 1), 0);
    int end_marks = 0;
    for (size_t i = journal; i < CrashSim::journal().size(); ++i) {
        const std::string& line = CrashSim::journal()[i];
        if (line.rfind("write ", 0) == 0 && line.find(fdb.name) != std::string::npos &&
            line.substr(line.size() - 2) == " 2") {
            ++end_marks;
        }
    }
    EXPECT_EQ(end_marks, 1);
    const std::string now = install_.read_file(name);
    const int32_t end = slot_end(log_file[1]);
    ASSERT_LT(static_cast<size_t>(end) + 2, cut + 1);
    EXPECT_EQ(load_le16(now.data() + end), kEndMark);
    // The whole records before the cut were the open transaction's: undone.
    EXPECT_GT(rworld().calls.size(), 10u);
    for (const auto& call : rworld().calls) EXPECT_EQ(call.what, "undo");
}

TEST_F(RecoveryTest, bad_record_before_the_recorded_checkpoint_is_corruption) {
    const uint32_t set = add_set(1, 7);
    int32_t bad = -1;
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const TransactionHandle t = begin();
        update(t, set, 0);
        flush();
        ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
    }));
    FileDescriptorBlock fdb{};
    log_file_name(1, 1, 1, &fdb);
    const std::string name = std::string("logs/") + fdb.name;
    std::string bytes = install_.read_file(name);
    // The update record is the first transaction record after the first checkpoint.
    for (size_t at = 132; at + 4 < bytes.size(); at += load_le32(bytes.data() + at + kLength)) {
        if (base_type(load_le16(bytes.data() + at + kType)) == kUpdateImage) {
            bad = static_cast<int32_t>(at);
            break;
        }
    }
    ASSERT_GT(bad, 0);
    const uint32_t length = load_le32(bytes.data() + bad + kLength);
    bytes[static_cast<size_t>(bad) + length - 2] = 0;  // its trailer
    install_.write_file(name, bytes);
    start(0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    EXPECT_EQ(rm_recover(7, 0), kLogFileCorrupted);
    EXPECT_EQ(was_db_recovered(7, nullptr), 0);
}

}  // namespace
}  // namespace qx::test
