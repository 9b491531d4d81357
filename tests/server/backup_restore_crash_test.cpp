// BACKUP DATABASE and RESTORE DATABASE killed (SIGKILL, in a forked child) at command
// boundaries of their programs and inside the transaction system's work: a child starts
// the server cold, makes a database with a table of rows under a unique index (and for
// RESTORE backs it up first), then sends the statement with a crash point armed. After
// the warm restart no half backup is registered, the table holds its rows with its
// index, and a BACKUP and a RESTORE then run to their end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base/crash_point.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/access/system_rows.h"
#include "datadic/connections/open_databases.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/killed_child.h"
#include "tests/server/restart_fixture.h"
#include "tests/server/two_column_rows.h"
#include "trans/sets/data_set.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

constexpr int32_t kShop = 3;
constexpr int32_t kRows = 400;

using Pair = std::pair<int32_t, int32_t>;

struct CrashCase {
    const char* name;
    bool restore;  // else BACKUP DATABASE
    const char* point;
    uint32_t hit;
};

class BackupRestoreCrash : public ServerRestartTest, public ::testing::WithParamInterface<CrashCase> {
  protected:
    static int32_t whole(const TestClient& c) { return static_cast<int32_t>(load_le32(c.answer.data() + sa::kError)); }
    static int32_t b_of(int32_t a) { return (a * 7919) % 500; }
    Tokens backup() {
        ::mkdir(install_.path("backups").c_str(), 0700);
        return Tokens().kw(kw::kBackup).word(kw::kDatabase).name("Shop").word(kw::kIn).word(kw::kLocation).str(
            install_.path("backups/").c_str());
    }
    static Tokens restore() { return Tokens().kw(kw::kRestore).word(kw::kDatabase).name("Shop"); }
    void close_shop() {
        auto* connection = static_cast<DictionaryConnection*>(process_of(*client_)->dictionary_connection);
        EXPECT_EQ(as_server_statement([&] { return make_result(dd::dd_close_database(connection, kShop)); }), 0);
    }
    // The table's rows by its index, and its first column as a SELECT reads it; Shop
    // opened for the reading and closed again.
    std::pair<std::vector<Pair>, std::multiset<int32_t>> rows(int32_t table) {
        open_database(*client_, "Shop", kShop);
        std::vector<Pair> pairs;
        int indexes = 0;
        EXPECT_EQ(as_server_statement([&] { return read_by_last_index(kShop, table, &pairs, &indexes); }), 0);
        EXPECT_EQ(indexes, 1);
        std::multiset<int32_t> a = first_column(*client_, kShop, table);
        close_shop();
        return {pairs, a};
    }
    // The backups of Shop in SysBackups, and its SysDatabases key 6.
    std::pair<std::set<int32_t>, int32_t> backups() {
        std::set<int32_t> numbers;
        int32_t last = -1;
        each_master_row(kSysBackups, [&](dd::SystemTableAccessor* a) {
            Result32 error = 0;
            if (dd::get_int_col(a, 13, &error) == kShop) numbers.insert(dd::get_int_col(a, 14, &error));
        });
        each_master_row(kSysDatabases, [&](dd::SystemTableAccessor* a) {
            Result32 error = 0;
            if (dd::get_int_col(a, dd::kKeyId, &error) == kShop) last = dd::get_int_col(a, 6, &error);
        });
        return {numbers, last};
    }

    [[noreturn]] void stop(int step) {
        std::fprintf(stderr, "child stopped at step %d: %d\n", step, whole(*client_));
        ::_exit(step);
    }
    // The child: cold start, the database, the table with its unique index and its rows
    // (backed up first for a restore), then the statement with the point armed once the
    // parent has let it go.
    [[noreturn]] void run_until_killed(int out, int in, const CrashCase& c) {
        int32_t table = 0;
        if (const int step = cold_database_with_table("Shop", kShop, &table); step != 0) stop(step);
        const Result32 loaded = as_server_statement([&] {
            return write_numbered_rows(kShop, table, kRows, [](size_t i, uint8_t* value, uint8_t*) {
                store_le32(value, static_cast<uint32_t>(b_of(static_cast<int32_t>(i))));
                return Result32{0};
            });
        });
        if (loaded != 0) stop(8);
        if (as_server_statement([] { return make_result(rm_flush_db(kShop)); }) != 0) stop(9);
        close_shop();
        if (c.restore && run(backup()) != 0) stop(11);
        char go = 0;
        if (::write(out, &table, sizeof table) != sizeof table || ::read(in, &go, 1) != 1) ::_exit(10);
        arm_crash_point(c.point, c.hit);
        const Result32 answered = run(c.restore ? restore() : backup());
        std::fprintf(stderr, "child not killed: the statement answered %d\n", answered);
        ::_exit(2);
    }
};

TEST_P(BackupRestoreCrash, after_the_restart_the_database_is_sound_and_both_run_again) {
    const CrashCase& c = GetParam();
    const KilledChild ended = run_killed_child([&](int out, int in) { run_until_killed(out, in, c); }, [] {});
    ASSERT_TRUE(ended.ready) << "the child ended with " << ended.status;
    ASSERT_TRUE(killed(ended)) << "the child ended with " << ended.status;
    const int32_t table = ended.value;

    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
    std::vector<Pair> by_a;
    std::multiset<int32_t> all;
    for (int32_t i = 0; i < kRows; ++i) {
        by_a.emplace_back(i, b_of(i));
        all.insert(i);
    }
    EXPECT_EQ(rows(table), std::make_pair(by_a, all)) << "rows lost, doubled or out of the index";
    const auto [numbers, last] = backups();
    if (c.restore) {
        EXPECT_EQ(numbers, std::set<int32_t>{1});
        EXPECT_EQ(last, 1);
    } else {
        EXPECT_LE(numbers.size(), 1u) << "a half backup registered";
        EXPECT_EQ(last, numbers.empty() ? 0 : *numbers.begin()) << "SysDatabases names another backup";
    }
    EXPECT_EQ(run(backup()), 0);
    EXPECT_EQ(run(restore()), 0) << "a restore after the crash";
    EXPECT_EQ(rows(table), std::make_pair(by_a, all));
}

// The programs' commands that end at once, counted from 1 (the set copies, the restore
// and the checkpoint wait and are not counted). BACKUP of Shop's 20 tables: 1 begins,
// 30 lies in the loop over the tables' files, 248 has committed the backup, 249 the
// transaction. RESTORE: 1 begins, 8 has taken the database into exclusive use, 28 has
// taken the last lock before the restore, 31 follows it, 36 commits. Inside the work: a
// backup's rows written before its checkpoint, a restored set's file deleted before
// its copy.
INSTANTIATE_TEST_SUITE_P(
    Points, BackupRestoreCrash,
    ::testing::Values(CrashCase{"backup_after_begin", false, "program.after_command", 1},
                      CrashCase{"backup_mid_loop", false, "program.after_command", 30},
                      CrashCase{"backup_rows_written", false, "bup.after_rows", 1},
                      CrashCase{"backup_committed", false, "program.after_command", 248},
                      CrashCase{"backup_at_the_end", false, "program.after_command", 249},
                      CrashCase{"restore_after_begin", true, "program.after_command", 1},
                      CrashCase{"restore_in_exclusive_use", true, "program.after_command", 8},
                      CrashCase{"restore_before_the_restore", true, "program.after_command", 28},
                      CrashCase{"restore_mid_sets", true, "restore.after_set_delete", 5},
                      CrashCase{"restore_after_the_restore", true, "program.after_command", 31},
                      CrashCase{"restore_at_the_end", true, "program.after_command", 36}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test

#endif
