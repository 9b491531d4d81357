// Command programs over the real transaction system: small programs built on a
// process of the first databases, run by the background processes; their files,
// locks and answers afterwards; the ends of a program (done, failed, tolerated,
// killed, cancelled, a deadlock victim).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/log/error_registry.h"
#include "datadic/catalogue/catalogue.h"
#include "server/background/background_processes.h"
#include "server/core/server_global.h"
#include "server/processes/process_table.h"
#include "server/programs/command_program.h"
#include "tests/server/dispatch_fixture.h"
#include "trans/files/location_manager.h"
#include "trans/locks/lock_manager.h"
#include "trans/sets/data_set.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

// Each test appends commands to a program prepared on a server process, hands it over with
// start_program_process and then drives the background processes by hand through run. Nothing
// executes before run, so a test can set up lock conflicts first and look at a waiting program
// between two runs. Conflicts come from a second transaction, taken by hold and ended by release,
// or from two programs locking against each other. The shared counter calls shows how far the
// programs got, and the answer of the process shows how they ended.
constexpr int32_t kSysTablesTable = 7;

// Raised by each count_call command that is reached. SetUp clears it once per test, so a test that
// loops over several programs either clears it again or expects the sum.
int calls = 0;

ResultCode count_call(CommandProgram*, void*) {
    ++calls;
    return 0;
}

// Returns the registered failure its data names.
ResultCode fail_with(CommandProgram*, void* data) {
    // The data is read when the command runs, not when it is appended, so the integer must live
    // until run has returned.
    return static_cast<ResultCode>(*static_cast<int32_t*>(data));
}

class CommandPrograms : public DispatchTest {
  protected:
    void SetUp() override {
        DispatchTest::SetUp();
        // The model database has to exist before model_files can look up its SysTables.
        make_first_databases();
        calls = 0;
    }
    // The global is cleared before the processes it may point to are killed. The other transaction
    // is still set here only if a test ended before release, and the base fixture goes last
    // because the kills and the rollback still need what it set up.
    void TearDown() override {
        server_global.current_process = nullptr;
        for (ServerProcess* p : processes_) kill_server_process(p);
        if (other_ != kNoTransaction) tm_rollback(other_);
        DispatchTest::TearDown();
    }

    // A process whose statements wait for locks without limit, a program prepared.
    ServerProcess* program_process() {
        ServerProcess* p = nullptr;
        EXPECT_EQ(create_server_process(&p, nullptr, 0), 0);
        // Noted before the program is prepared, so TearDown kills the process even when a later
        // step here fails.
        processes_.push_back(p);
        uint8_t* request = process_request(p);
        store_le32(request + statement_header::kLength, 64);
        store_le32(request + statement_header::kLockWaitLimit, 0xFFFFFFFF);
        store_le32(request + statement_header::kTimeLimit, 0xFFFFFFFF);
        request[statement_header::kStatementCode] = kStmtCreateIndex;
        // Covers the same 64 bytes as the length stored in the request header; change both
        // together.
        p->arena.used = kStatementAreaStart + 64;
        EXPECT_EQ(prepare_program(p), 0);
        return p;
    }
    // Runs the background processes until none is ready.
    static void run() {
        // A sleeping program does not count as ready, so this also returns while a program still
        // waits for a lock. The bound turns a program that never settles into a failed check
        // instead of a hanging test.
        for (int i = 0; i < 10000 && background::execute_processes() != 0; ++i) {
        }
    }
    static bool answered(const ServerProcess* p) { return p->answer != nullptr && p->answer_length > 0; }
    // Only the low 16 bits are taken and their sign extended: -913 is stored as FFFFFC6F, masked
    // to FC6F and read back as -913. Without an answer the result is 1, so a program still waiting
    // cannot pass for one that ended with 0.
    static int32_t answer_code(const ServerProcess* p) {
        return answered(p) ? static_cast<int16_t>(load_le32(p->answer + sa::kError) & 0xFFFF) : 1;
    }
    // The model's SysTables files.
    static void model_files(ServerProcess* p, FileDescriptorBlock** data, FileDescriptorBlock** index) {
        ASSERT_EQ(table_desc(p, kModelDatabaseId, kSysTablesTable, data, index), 0);
    }
    // A program that begins, asks for a shared lock of the model's SysTables data file
    // (which another transaction holds exclusively) and then counts a call; the data
    // file's descriptor in *data.
    ServerProcess* blocked_program(FileDescriptorBlock** data) {
        ServerProcess* p = program_process();
        FileDescriptorBlock* index = nullptr;
        model_files(p, data, &index);
        // The exclusive lock is taken while the program is still being built, so its request for
        // mode 3 is bound to queue. The program is returned unstarted and without a commit, which
        // lets the caller append more commands.
        hold(*data);
        EXPECT_EQ(nr_cmd(p, kCmdBegin), 0);
        EXPECT_EQ(slock_cmd(p, kCmdLockSetA, *data, 3), 0);
        EXPECT_EQ(execute_cmd(p, count_call, nullptr), 0);
        return p;
    }
    // Another transaction holding the set of the descriptor exclusively.
    uint32_t hold(const FileDescriptorBlock* fdb) {
        // The set is opened to get the number that the lock call needs, and that number is kept in
        // held_ for release to close. There is room for one held set, so release must come before
        // the next hold.
        uint32_t set = kNoSet;
        EXPECT_EQ(tm_begin(&other_, nullptr, -1, -1), 0);
        EXPECT_EQ(rm_open(fdb, &set), 0);
        EXPECT_EQ(result_primary(sql_lock_set(other_, set, static_cast<SetLockMode>(5), nullptr, nullptr)), 0);
        held_ = set;
        return set;
    }
    // The commit gives up the lock, but a waiting program moves on only at the next run. Clearing
    // other_ keeps TearDown from rolling back a transaction that has ended.
    void release() {
        tm_commit(other_);
        other_ = kNoTransaction;
        rm_close(held_);
    }

    std::vector<ServerProcess*> processes_;
    TransactionHandle other_ = kNoTransaction;
    uint32_t held_ = kNoSet;
};

TEST_F(CommandPrograms, programs_end_with_the_code_of_their_first_failure_unless_tolerated) {
    static int32_t failure = 0;
    ErrorDescription no_such_file;
    no_such_file.system = 2;
    // The failure carries two numbers, the code kServerNotImplemented and the system error 2.
    // Toleration goes by the system error: 2 lets the program go on, 3 ends it with the code.
    failure = reg_described_error(kServerNotImplemented, 0, no_such_file);
    struct Case {
        const char* name;
        std::vector<uint16_t> opcodes;  // 45 fails with the registered failure, 9 is no command
        int16_t tolerated;
        int32_t code;
    };
    const Case cases[] = {
        {"empty program", {}, 0, 0},
        {"a value without a command", {9, 15, 40}, 0, 0},
        {"failure ends it", {45}, 0, kServerNotImplemented},
        {"tolerated system error 2", {45}, 2, 0},
        {"another system error", {45}, 3, kServerNotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        ServerProcess* p = program_process();
        for (uint16_t opcode : c.opcodes) {
            if (opcode == kCmdCall) {
                ASSERT_EQ(execute_cmd(p, fail_with, &failure), 0);
                // Applies to the command appended last, so it has to follow execute_cmd before
                // anything else is appended.
                set_ignore_error(get_last_cmd(p), c.tolerated);
            } else {
                ASSERT_EQ(nr_cmd(p, opcode), 0);
            }
        }
        // Stands behind the commands of the case, so one call proves that the program got past
        // them and none that it ended early.
        ASSERT_EQ(execute_cmd(p, count_call, nullptr), 0);
        ASSERT_EQ(start_program_process(p), 0);
        run();
        EXPECT_EQ(answer_code(p), c.code);
        EXPECT_EQ(p->answer[sa::kType], sa::kResNoData);
        EXPECT_EQ(calls, c.code == 0 ? 1 : 0);
        EXPECT_EQ(p->program, nullptr);
    }
}

TEST_F(CommandPrograms, a_copy_of_the_index_file_is_made_committed_and_deleted_again) {
    ServerProcess* p = program_process();
    FileDescriptorBlock* data = nullptr;
    FileDescriptorBlock* index = nullptr;
    model_files(p, &data, &index);
    FileDescriptorBlock* copy = nullptr;
    ASSERT_EQ(nr_cmd(p, kCmdBegin), 0);
    ASSERT_EQ(create_tmp_cmd(p, index, &copy), 0);
    ASSERT_EQ(slock_cmd(p, kCmdLockSetA, copy, 5), 0);
    ASSERT_EQ(nr_cmd(p, kCmdCreateSetA), 0);
    ASSERT_EQ(nr_cmd(p, kCmdLoggingOffA), 0);
    // The new set leaves place A before lock_sets fills both places, the data file in A and the
    // index file in B, from where kCmdCopySetB copies it into the new set.
    ASSERT_EQ(nr_cmd(p, kCmdCloseSetA), 0);
    ASSERT_EQ(lock_sets(p, data, index, 5), 0);
    ASSERT_EQ(fdp_cmd(p, kCmdCopySetB, copy), 0);
    ASSERT_EQ(close_sets(p), 0);
    ASSERT_EQ(nr_cmd(p, kCmdCommit), 0);
    ASSERT_EQ(start_program_process(p), 0);
    run();
    EXPECT_EQ(answer_code(p), 0);
    EXPECT_EQ(p->transaction, kNoTransaction);
    EXPECT_NE(std::strcmp(copy->name, index->name), 0) << "the copy has a name of its own";
    // The second program works from this copy of the descriptor, not from the one made for the
    // first program, which has ended by now.
    FileDescriptorBlock made = *copy;
    EXPECT_EQ(loc_exists(&made), 1);

    ServerProcess* q = program_process();
    ASSERT_EQ(nr_cmd(q, kCmdBegin), 0);
    ASSERT_EQ(slock_cmd(q, kCmdLockSetA, &made, 5), 0);
    ASSERT_EQ(nr_cmd(q, kCmdDeleteSetA), 0);
    ASSERT_EQ(nr_cmd(q, kCmdCloseSetA), 0);
    ASSERT_EQ(nr_cmd(q, kCmdCommit), 0);
    ASSERT_EQ(start_program_process(q), 0);
    run();
    EXPECT_EQ(answer_code(q), 0);
    EXPECT_EQ(loc_exists(&made), 0);
}

// Command 42: the sets of both descriptors are deleted when the transaction commits,
// and stay when it rolls back.
TEST_F(CommandPrograms, files_registered_for_deletion_go_at_commit_only) {
    ServerProcess* p = program_process();
    FileDescriptorBlock* data = nullptr;
    FileDescriptorBlock* index = nullptr;
    model_files(p, &data, &index);
    FileDescriptorBlock* first = nullptr;
    FileDescriptorBlock* second = nullptr;
    ASSERT_EQ(nr_cmd(p, kCmdBegin), 0);
    ASSERT_EQ(create_tmp_cmd(p, data, &first), 0);
    ASSERT_EQ(create_tmp_cmd(p, index, &second), 0);
    // Both files are made through place A in turn, so each set is closed before the next one is
    // locked.
    for (FileDescriptorBlock* made : {first, second}) {
        ASSERT_EQ(slock_cmd(p, kCmdLockSetA, made, 5), 0);
        ASSERT_EQ(nr_cmd(p, kCmdCreateSetA), 0);
        ASSERT_EQ(nr_cmd(p, kCmdCloseSetA), 0);
    }
    ASSERT_EQ(nr_cmd(p, kCmdCommit), 0);
    ASSERT_EQ(start_program_process(p), 0);
    run();
    ASSERT_EQ(answer_code(p), 0);
    FileDescriptorBlock a = *first;
    FileDescriptorBlock b = *second;
    ASSERT_EQ(loc_exists(&a), 1);
    ASSERT_EQ(loc_exists(&b), 1);
    int32_t failure = kServerNotImplemented;
    // The rollback goes first because it must leave both files in place for the pass that commits
    // and removes them.
    for (bool commits : {false, true}) {
        SCOPED_TRACE(commits ? "committed" : "rolled back");
        ServerProcess* q = program_process();
        ASSERT_EQ(nr_cmd(q, kCmdBegin), 0);
        ASSERT_EQ(fdp2_cmd(q, kCmdDeleteAtCommit, &a, &b), 0);
        if (!commits) {
            // The failure stands before the commit, so the commit is not reached and the
            // transaction is rolled back.
            ASSERT_EQ(execute_cmd(q, fail_with, &failure), 0);
        }
        ASSERT_EQ(nr_cmd(q, kCmdCommit), 0);
        ASSERT_EQ(start_program_process(q), 0);
        run();
        EXPECT_EQ(answer_code(q), commits ? 0 : kServerNotImplemented);
        EXPECT_EQ(loc_exists(&a), commits ? 0 : 1);
        EXPECT_EQ(loc_exists(&b), commits ? 0 : 1);
    }
}

// Command 46: a set the program turned to sequential caching with logging off gets
// normal caching and logging on again when its transaction ends, committed or not.
TEST_F(CommandPrograms, caching_registered_at_command_46_is_normal_again_at_the_end) {
    int32_t failure = kServerNotImplemented;
    for (bool commits : {true, false}) {
        SCOPED_TRACE(commits ? "committed" : "rolled back");
        ServerProcess* p = program_process();
        FileDescriptorBlock* data = nullptr;
        FileDescriptorBlock* index = nullptr;
        model_files(p, &data, &index);
        uint32_t set = kNoSet;
        // Keeping the set open here gives the test its number and lets find_set_by_id still find
        // it after the program has closed its own use. The rm_close at the end of the pass is the
        // counterpart.
        ASSERT_EQ(rm_open(data, &set), 0);  // known to the test afterwards
        ASSERT_EQ(nr_cmd(p, kCmdBegin), 0);
        ASSERT_EQ(slock_cmd(p, kCmdLockSetA, data, 5), 0);
        ASSERT_EQ(nr_cmd(p, kCmdLoggingOffA), 0);
        ASSERT_EQ(nr_cmd(p, kCmdSequentialA), 0);
        ASSERT_EQ(fdp_cmd(p, kCmdNormalCachingAtCommit, data), 0);
        // Placed after the switch to sequential caching. Without this count, a program that failed
        // earlier would leave the caching normal and the checks below would pass for nothing.
        ASSERT_EQ(execute_cmd(p, count_call, nullptr), 0);
        ASSERT_EQ(nr_cmd(p, kCmdCloseSetA), 0);
        if (!commits) {
            ASSERT_EQ(execute_cmd(p, fail_with, &failure), 0);
        }
        ASSERT_EQ(nr_cmd(p, kCmdCommit), 0);
        ASSERT_EQ(start_program_process(p), 0);
        run();
        EXPECT_EQ(answer_code(p), commits ? 0 : kServerNotImplemented);
        const DataSet* s = find_set_by_id(set);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->cache_method, kCacheRandom);
        EXPECT_EQ(s->logging_suspended, 0);
        rm_close(set);
    }
    EXPECT_EQ(calls, 2) << "both programs passed the sequential caching";
}

TEST_F(CommandPrograms, a_queued_lock_sleeps_and_the_program_goes_on_after_it_once_granted) {
    FileDescriptorBlock* data = nullptr;
    ServerProcess* p = blocked_program(&data);
    // Asks again for the set that the first lock command waits for. By the time this command runs
    // the program holds it in the same mode, so it must not sleep a second time.
    ASSERT_EQ(slock_cmd(p, kCmdLockSetA, data, 3), 0);  // held already: granted
    ASSERT_EQ(execute_cmd(p, count_call, nullptr), 0);
    ASSERT_EQ(close_sets(p), 0);
    ASSERT_EQ(nr_cmd(p, kCmdCommit), 0);
    ASSERT_EQ(start_program_process(p), 0);
    run();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(answered(p));
    ASSERT_NE(p->program, nullptr);
    // The program is still attached to its process and asleep, not ended. After the release both
    // counting calls run, the one from blocked_program and the one added above, which makes 2.
    EXPECT_EQ(background::process_state(p->program->process_id), kProcessSleeping);
    release();
    run();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(answer_code(p), 0);
}

TEST_F(CommandPrograms, a_killed_program_answers_the_timeout_and_a_cancelled_one_nothing) {
    for (bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "kill" : "cancel");
        calls = 0;
        FileDescriptorBlock* data = nullptr;
        ServerProcess* p = blocked_program(&data);
        ASSERT_EQ(start_program_process(p), 0);
        run();
        // Noted now because the process forgets its transaction when the program ends, and
        // tm_check needs the handle to show that it is gone.
        const TransactionHandle own = p->transaction;
        ASSERT_NE(own, kNoTransaction);
        if (kill) {
            kill_process_program(p);
            EXPECT_EQ(answer_code(p), kSliceUsedUp);
        } else {
            cancel_process_program(p);
            EXPECT_FALSE(answered(p));
        }
        EXPECT_EQ(p->program, nullptr);
        EXPECT_EQ(p->transaction, kNoTransaction);
        EXPECT_NE(tm_check(own), 0) << "the own transaction is rolled back";
        // Freeing the lock only now shows that the dropped request is not woken: the next run
        // leaves calls at 0. It also clears the way for the hold of the second pass.
        release();
        run();
        EXPECT_EQ(calls, 0);
    }
}

TEST_F(CommandPrograms, of_two_programs_locking_in_crossing_order_one_is_the_deadlock_victim) {
    ServerProcess* first = program_process();
    ServerProcess* second = program_process();
    FileDescriptorBlock* data = nullptr;
    FileDescriptorBlock* index = nullptr;
    model_files(first, &data, &index);
    // The first program locks data and then index, the second index and then data. Once each has
    // its first lock and has counted, calls is 2 and each waits for the other. The victim's
    // rollback frees its lock, and the other program takes it, counts once more and commits.
    for (auto [p, a, b] : {std::tuple{first, data, index}, std::tuple{second, index, data}}) {
        ASSERT_EQ(nr_cmd(p, kCmdBegin), 0);
        ASSERT_EQ(slock_cmd(p, kCmdLockSetA, a, 5), 0);
        ASSERT_EQ(execute_cmd(p, count_call, nullptr), 0);
        ASSERT_EQ(slock_cmd(p, kCmdLockSetB, b, 5), 0);
        ASSERT_EQ(execute_cmd(p, count_call, nullptr), 0);
        ASSERT_EQ(close_sets(p), 0);
        ASSERT_EQ(nr_cmd(p, kCmdCommit), 0);
    }
    ASSERT_EQ(start_program_process(first), 0);
    ASSERT_EQ(start_program_process(second), 0);
    run();
    std::vector<int32_t> codes{answer_code(first), answer_code(second)};
    // Either program may be the victim, so the codes are compared in sorted order, the negative
    // kDeadlock before 0.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int32_t>{kDeadlock, 0}));
    EXPECT_EQ(calls, 3) << "both first calls, the finisher's second";
}

TEST(CommandProgramEnds, the_connection_keeps_its_transaction_except_for_the_listed_codes) {
    struct Row {
        int32_t code;
        bool ends;
    };
    // Most rows stand in pairs on the two sides of an edge. -12701 keeps the transaction and
    // -12700 ends it, -12501 still ends it and -12500 keeps it. Others pick out single codes: -913
    // and -911 end it, while -912 between them does not. A changed range needs its edge rows
    // changed with it.
    const Row rows[] = {
        {-12701, false}, {-12700, true}, {-12501, true}, {-12500, false}, {-12901, false},
        {-12900, true},  {-12801, true}, {-12800, false}, {-12481, false}, {-12480, true},
        {-12479, false}, {-12061, false}, {-12060, true}, {-12041, true}, {-12040, false},
        {-12000, false}, {-11999, true}, {-11003, true}, {-11705, true}, {-11703, true},
        {-11002, true},  {-11001, true}, {-11000, false},
        {-10112, true},  {-10111, false}, {-10108, true}, {-914, false}, {-913, true},
        {-912, false},   {-911, true},   {0, false},      {-803, false},
    };
    for (const Row& row : rows) EXPECT_EQ(ends_connection_transaction(row.code), row.ends) << row.code;
}

}  // namespace
}  // namespace qx::test
