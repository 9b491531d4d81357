// A first start killed (SIGKILL, in a forked child) at the crash points of the cold
// restart: the next start completes, the Master and the model pass the checker, no
// database is listed twice, and what the killed start committed is kept.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>

#include "common/base/crash_point.h"
#include "datadic/access/system_rows.h"
#include "datadic/ddl/databases/creation_marks.h"
#include "tests/datadic/dictionary_checker.h"
#include "tests/server/restart_fixture.h"
#include "tests/trans/crash_sim.h"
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

// CREATE DATABASE killed after its checkpoint, before its commit, with a committed
// CREATE before it: after the warm restart the database is gone, its row undone and its
// folder in the master folder swept; one made IN LOCATION elsewhere keeps its folder
// until the same CREATE clears it. An unmounted database's folder carries no mark: a
// CREATE of its name leaves its files alone.
class CreateDatabaseCrash : public ServerRestartTest {
  protected:
    int rows_named(const char* name) {
        int count = 0;
        each_master_row(kSysDatabases, [&](dd::SystemTableAccessor* a) {
            char text[64] = {};
            if (dd::get_str_col(a, dd::kKeyName, text, sizeof text) == 0 && std::strcmp(text, name) == 0) ++count;
        });
        return count;
    }
    Result32 create(const char* name, const std::string& location = "") {
        Tokens t = Tokens().kw(kw::kCreate).word(kw::kDatabase).name(name);
        if (!location.empty()) t.word(kw::kIn).word(kw::kLocation).str(location.c_str());
        return run(t);
    }
    // A child that restarts (cold the first time), runs `before` and is killed inside
    // the CREATE, the files left as a power loss in the mode leaves them (from the
    // CREATE on: its folders, tables and marks); then the warm restart of this process.
    void killed_create(bool cold, const std::function<bool()>& before, const char* name, const std::string& location,
                       CrashMode mode = CrashMode::kKeep) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (server_restart(cold) != 0 || !before()) ::_exit(3);
            CrashSim::install(mode, 7);
            arm_crash_point("datadic.create_database.before_commit", 1);
            create(name, location);
            ::_exit(2);  // the point was not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with " << status;
        ASSERT_EQ(server_restart(true), 0);
        EXPECT_EQ(rm_cold_started(), 0);
        EXPECT_EQ(rows_named(name), 0) << "the uncommitted row is undone";
    }
};

TEST_F(CreateDatabaseCrash, an_undone_create_leaves_nothing_in_the_way_of_the_same_create) {
    const std::string shop = master_path() + "/Shop";
    killed_create(true, [&] { return create("First") == 0; }, "Shop", "");
    if (HasFatalFailure()) return;
    EXPECT_EQ(rows_named("First"), 1);
    EXPECT_FALSE(exists(shop)) << "the restart swept the undone creation's folder";
    // The mark goes through the file driver: a power loss that drops or tears what was
    // not synced leaves it, and the restart sweeps the same.
    for (const CrashMode mode : {CrashMode::kDrop, CrashMode::kTear}) {
        halt();
        killed_create(false, [] { return true; }, "Shop", "", mode);
        if (HasFatalFailure()) return;
        EXPECT_FALSE(exists(shop)) << "swept after a power loss, mode " << static_cast<int>(mode);
    }
    EXPECT_EQ(create("Shop"), 0);
    EXPECT_EQ(rows_named("Shop"), 1);
    EXPECT_FALSE(exists(shop + "/" + dd::kCreationMarkName)) << "a committed creation keeps no mark";

    const std::string far = install_.path("far");
    ASSERT_EQ(::mkdir(far.c_str(), 0700), 0);
    halt();
    killed_create(false, [] { return true; }, "Far", far + "/");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(exists(far + "/Far/" + dd::kCreationMarkName)) << "outside the master folder: left to the next CREATE";
    EXPECT_EQ(create("Far", far + "/"), 0) << "nothing left in the way of the same CREATE";
    EXPECT_EQ(rows_named("Far"), 1);
    EXPECT_FALSE(exists(far + "/Far/" + dd::kCreationMarkName));

    // An unmounted database keeps its files; a CREATE of its name does not take them.
    ASSERT_EQ(run(Tokens().kw(kw::kUnmount).word(kw::kDatabase).name("First")), 0);
    const std::string first = master_path() + "/First/" + catalogue_table(kSysTables)->file_name + ".dat";
    ASSERT_TRUE(exists(first));
    EXPECT_NE(create("First"), 0);
    EXPECT_TRUE(exists(first)) << "the unmounted database's files stay";
    EXPECT_EQ(rows_named("First"), 0);
}

}  // namespace
}  // namespace qx::test

#endif
