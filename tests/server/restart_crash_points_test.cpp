// A first start killed (SIGKILL, in a forked child) at the crash points of the cold
// restart: the next start completes, the Master and the model pass the checker, no
// database is listed twice, and what the killed start committed is kept.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "common/base/crash_point.h"
#include "tests/datadic/dictionary_checker.h"
#include "tests/server/restart_fixture.h"
#include "trans/archive/syslogs_rows.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

struct CrashCase {
    const char* point;
    bool synchronised;  // the killed start committed the Master's synchronisation
};

class RestartCrash : public ServerRestartTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(RestartCrash, the_next_start_completes_and_keeps_what_was_committed) {
    const CrashCase& c = GetParam();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        arm_crash_point(c.point, 1);
        server_restart(true);
        ::_exit(2);  // the point was not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with " << status;

    // The next start, as the system session sends it while item 407 still says a new
    // installation.
    ASSERT_EQ(server_restart(true), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
    EXPECT_EQ(as_server_statement([] {
                  check_dictionary(kMasterDatabaseId);
                  check_dictionary(kModelDatabaseId);
                  return 0;
              }),
              0);
    std::multiset<int32_t> ids;
    each_master_row(kSysDatabases, [&](dd::SystemTableAccessor* a) {
        Result32 e = 0;
        ids.insert(dd::get_int_col(a, dd::kKeyId, &e));
    });
    EXPECT_EQ(ids, (std::multiset<int32_t>{kMasterDatabaseId, kModelDatabaseId})) << "each database listed once";
    EXPECT_EQ(parameter(12), (std::vector<uint8_t>{0, 0, 0, 1}));
    int logs = 0;
    each_master_row(kSysLogs, [&](dd::SystemTableAccessor*) { ++logs; });
    EXPECT_EQ(logs, 1);
    EXPECT_EQ(active_log(), std::make_pair(1, 1));
    if (c.synchronised) {
        EXPECT_EQ(rm_cold_started(), 0) << "the killed start's restart file went on";
    }

    halt();
    ASSERT_EQ(server_restart(), 0) << "and a plain restart after it";
    EXPECT_EQ(active_log(), std::make_pair(1, 1));
}

INSTANTIATE_TEST_SUITE_P(Points, RestartCrash,
                         ::testing::Values(CrashCase{"restart.after_startup", false},
                                           CrashCase{"datadic.first_databases.after_master_files", false},
                                           CrashCase{"datadic.first_databases.after_model_rows", false},
                                           CrashCase{"restart.after_cold_log", false},
                                           CrashCase{"restart.sync.after_syslogs", false},
                                           CrashCase{"restart.sync.after_commit", true}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                             std::string name = info.param.point;
                             for (char& ch : name) {
                                 if (ch == '.') ch = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace qx::test

#endif
