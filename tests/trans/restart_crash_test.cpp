// Crashes at the crash points of the restart file and of checkpoints, with the unsynced
// writes kept (kill -9), dropped, or kept up to a 512-byte boundary (power loss): the
// next start succeeds, both copies of the restart file are equal and whole, and the
// log continues.
#include <unistd.h>

#include "tests/trans/dump_run.h"
#include "tests/trans/system_fixture.h"
#include "trans/support/support_lists.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

class RestartCrashTest : public SystemTest {
  protected:

    // The next start: warm, the databases recovered, the log continued; the restart
    // file's copies equal and readable by the dump program.
    void check_restart() {
        start(0);
        ASSERT_EQ(rm_recover(1, 0), 0);
        ASSERT_EQ(rm_recover(7, 0), 0);
        ASSERT_EQ(rm_activate(1, 1), 0);
        const std::string copy0 = install_.read_file("r0/RESTART.SQL");
        EXPECT_EQ(copy0, install_.read_file("r1/RESTART.SQL"));
        EXPECT_FALSE(install_.exists("r0/RESTART.TMP"));
        EXPECT_FALSE(install_.exists("r1/RESTART.TMP"));
        const DumpRun restart = run_dump("restart_dump", install_.path("r0/RESTART.SQL"));
        EXPECT_EQ(restart.status, 0) << restart.output;
        tm_exit();
        FileDescriptorBlock fdb{};
        log_file_name(1, 1, 1, &fdb);
        const DumpRun log = run_dump("log_dump", install_.path(std::string("logs/") + fdb.name));
        EXPECT_EQ(log.status, 0) << log.output;
    }

    void first_run() {
        ASSERT_TRUE(crashed_run([&] {
            start(1, 1);
            recover(1);
            recover(7);
        }));
    }
};

struct PointCase {
    const char* point;
    uint32_t hit;
    int work;  // 0 a checkpoint; 1 a start with copy 1 missing; 2 a start repairing copy 1
};

TEST_F(RestartCrashTest, crash_points_of_restart_file_and_checkpoints_leave_a_file_that_starts) {
    const PointCase cases[] = {
        {"restart.between_copies", 1, 0},        {"restart.recreate.before_rename", 1, 1},
        {"restart.repair.mid", 1, 2},            {"ckpt.after_pages", 1, 0},
        {"ckpt.after_set_sync", 1, 0},           {"ckpt.after_log_record", 1, 0},
        {"ckpt.after_restart_record", 1, 0},
    };
    const CrashMode modes[] = {CrashMode::kKeep, CrashMode::kDrop, CrashMode::kPrefix};
    for (const PointCase& c : cases) {
        for (CrashMode mode : modes) {
            SCOPED_TRACE(std::string(c.point) + " mode " + std::to_string(static_cast<int>(mode)));
            // Files changed behind the simulating driver: it starts again knowing nothing.
            CrashSim::install(CrashMode::kKeep, 1);
            for (const char* f : {"r0/RESTART.SQL", "r1/RESTART.SQL", "r0/RESTART.TMP", "r1/RESTART.TMP"}) {
                ::unlink(install_.path(f).c_str());
            }
            FileDescriptorBlock fdb{};
            log_file_name(1, 1, 1, &fdb);
            ::unlink(install_.path(std::string("logs/") + fdb.name).c_str());
            first_run();
            if (c.work == 2) {
                // Copy 1 falls far behind copy 0 (a lost device), to be completed.
                ASSERT_TRUE(crashed_run([&] {
                    start(0, 1);
                    DbList* many = nullptr;
                    for (int32_t db = 100; db < 1700; ++db) set_db_list(&many, db, 1);
                    ASSERT_EQ(res_db_recovered(many), 0);
                    free_db_list(many);
                }));
                const std::string copy0 = install_.read_file("r0/RESTART.SQL");
                install_.write_file("r1/RESTART.SQL", copy0.substr(0, 196) + std::string("\xA3\xA3", 2));
                CrashSim::install(CrashMode::kKeep, 1);
            }
            if (c.work == 1) {
                ::unlink(install_.path("r1/RESTART.SQL").c_str());
                CrashSim::install(CrashMode::kKeep, 1);
            }
            const bool died = crashed_at(
                c.point, c.hit, mode, 3,
                [&] {
                    if (c.work == 0) start(0, 1);
                },
                [&] {
                    if (c.work != 0) {
                        start(0, 1);
                        return;
                    }
                    rm_recover(1, 0);
                    rm_recover(7, 0);
                    const uint32_t set = add_set(1, 7);
                    const TransactionHandle t = begin();
                    update(t, set, 0);
                    tm_commit(t);
                    flush();
                    sync_checkpoint(1, kNoBudget, nullptr);
                });
            ASSERT_TRUE(died);
            check_restart();
        }
    }
}

}  // namespace
}  // namespace qx::test

#endif
