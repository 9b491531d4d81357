// Command 42 killed (SIGKILL, in a forked child) between its deletions and the commit
// record on disk, and after it: a child starts the server cold, makes a pair of files
// of the Master (made durable by a SERVER CHECKPOINT) and runs a program that
// registers their deletion at commit and commits, with a crash point armed. After the
// warm restart both files are there while the commit was not on disk, and both are
// gone once it was: never one without the other.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "common/base/crash_point.h"
#include "server/background/background_processes.h"
#include "server/core/service_pass.h"
#include "server/processes/process_table.h"
#include "server/programs/command_program.h"
#include "tests/server/killed_child.h"
#include "tests/server/restart_fixture.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/location_manager.h"
#include "trans/locks/lock_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

struct CrashCase {
    const char* name;
    const char* point;
    uint32_t hit;
    bool gone;  // the commit was on disk
};

FileDescriptorBlock master_file(const char* name, int type) {
    FileDescriptorBlock f{};
    set_fdb(&f, name, kMasterDatabaseId, 0, kCurrentStorage, type);
    return f;
}

class DeleteAtCommitCrash : public ServerRestartTest, public ::testing::WithParamInterface<CrashCase> {
  protected:
    FileDescriptorBlock data_ = master_file("Gone.dat", kFileData);
    FileDescriptorBlock index_ = master_file("Gone.ind", kFileIndex);

    std::pair<int, int> present() {
        FileDescriptorBlock a = data_;
        FileDescriptorBlock b = index_;
        return {loc_exists(&a), loc_exists(&b)};
    }
    // The pair made in a committed transaction of the server.
    Result32 make_files() {
        return as_server_statement([&] {
            const TransactionHandle t = server_global.current_process->transaction;
            for (FileDescriptorBlock* f : {&data_, &index_}) {
                uint32_t set = kNoSet;
                ResultCode code = rm_open(f, &set);
                if (code != 0) return make_result(code);
                Result32 locked = sql_lock_set(t, set, static_cast<SetLockMode>(5), nullptr, nullptr);
                code = result_primary(locked) < 0 ? result_primary(locked) : rm_create(t, set);
                rm_close(set);
                if (code != 0) return make_result(code);
            }
            return Result32{0};
        });
    }
    [[noreturn]] void stop(int step) {
        std::fprintf(stderr, "child stopped at step %d\n", step);
        ::_exit(step);
    }
    [[noreturn]] void delete_until_killed(int out, int in, const CrashCase& c) {
        if (server_restart(true) != 0) stop(3);
        if (make_files() != 0) stop(4);
        if (run(Tokens().kw(kw::kServer).kw(kw::kCheckpoint)) != 0) stop(5);
        if (present() != std::make_pair(1, 1)) stop(6);
        ServerProcess* p = nullptr;
        if (create_server_process(&p, nullptr, 0) != 0) stop(7);
        uint8_t* request = process_request(p);
        store_le32(request + statement_header::kLength, 64);
        store_le32(request + statement_header::kTimeLimit, 0xFFFFFFFF);
        p->arena.used = kStatementAreaStart + 64;
        if (prepare_program(p) != 0 || nr_cmd(p, kCmdBegin) != 0 ||
            fdp2_cmd(p, kCmdDeleteAtCommit, &data_, &index_) != 0 || nr_cmd(p, kCmdCommit) != 0) {
            stop(8);
        }
        const int32_t ready = 1;
        char go = 0;
        if (::write(out, &ready, sizeof ready) != sizeof ready || ::read(in, &go, 1) != 1) ::_exit(10);
        arm_crash_point(c.point, c.hit);
        if (start_program_process(p) != 0) stop(11);
        for (int i = 0; i < 100000; ++i) {
            background::execute_processes();
            Service_Server(nullptr);
        }
        std::fprintf(stderr, "child not killed\n");
        ::_exit(2);
    }
};

TEST_P(DeleteAtCommitCrash, after_the_restart_both_files_are_there_or_both_gone) {
    const CrashCase& c = GetParam();
    const KilledChild ended = run_killed_child([&](int out, int in) { delete_until_killed(out, in, c); }, [] {});
    ASSERT_TRUE(ended.ready) << "the child ended with " << ended.status;
    ASSERT_TRUE(killed(ended)) << "the child ended with " << ended.status;
    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
    EXPECT_EQ(present(), c.gone ? std::make_pair(0, 0) : std::make_pair(1, 1));
}

// The first deletion logged, both logged, the commit record placed but not on disk,
// and the commit on disk before the files are removed.
INSTANTIATE_TEST_SUITE_P(
    Points, DeleteAtCommitCrash,
    ::testing::Values(CrashCase{"after_the_first_deletion", "set.delete.after_record", 1, false},
                      CrashCase{"after_both_deletions", "set.delete.after_record", 2, false},
                      CrashCase{"commit_not_on_disk", "commit.after_record", 1, false},
                      CrashCase{"commit_on_disk", "commit.durable_before_remove", 1, true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test

#endif
