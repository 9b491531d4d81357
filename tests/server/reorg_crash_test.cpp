// REORG TABLE killed (SIGKILL, in a forked child) inside the reorganisation and at the
// command boundaries of its program: a child starts the server cold, makes a database
// with a table of rows under a unique index, deletes half of them and sends REORG TABLE
// with a crash point armed. After the warm restart the table is whole, old or new:
// every kept row once, its index holding exactly them in key order, no temporary left
// beside its files; a second REORG TABLE then runs to its end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base/crash_point.h"
#include "common/base/statement_codes.h"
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
constexpr int32_t kRows = 3000;

using Pair = std::pair<int32_t, int32_t>;

struct CrashCase {
    const char* name;
    const char* point;
    uint32_t hit;
};

class ReorgCrash : public ServerRestartTest, public ::testing::WithParamInterface<CrashCase> {
  protected:
    static int32_t whole(const TestClient& c) { return static_cast<int32_t>(load_le32(c.answer.data() + sa::kError)); }
    static int32_t b_of(int32_t a) { return (a * 7919) % 500; }
    static std::vector<uint8_t> reorg_request() {
        return make_request(kStmtReorgTable, 0, sh::kBody + 100, [](uint8_t* r) {
            std::strncpy(reinterpret_cast<char*>(r + sh::kBody), "Shop", 31);
            std::strncpy(reinterpret_cast<char*>(r + sh::kBody + 32), "system", 31);
            std::strncpy(reinterpret_cast<char*>(r + sh::kBody + 64), "t", 31);
        });
    }
    static std::vector<Pair> by_last_index(int32_t table, int* indexes) {
        std::vector<Pair> pairs;
        EXPECT_EQ(as_server_statement([&] { return read_by_last_index(kShop, table, &pairs, indexes); }), 0);
        return pairs;
    }
    std::multiset<int32_t> stored_a(int32_t table) { return first_column(*client_, kShop, table); }
    std::set<std::string> files() { return installation_files(install_.path("")); }

    [[noreturn]] void stop(int step) {
        std::fprintf(stderr, "child stopped at step %d: %d\n", step, whole(*client_));
        ::_exit(step);
    }
    // The child: cold start, the database, the table with its unique index and its rows,
    // the odd ones deleted, then REORG TABLE with the point armed once the parent has
    // seen the files.
    [[noreturn]] void reorg_until_killed(int out, int in, const CrashCase& c) {
        int32_t table = 0;
        if (const int step = cold_database_with_table("Shop", kShop, &table); step != 0) stop(step);
        const Result32 loaded = as_server_statement([&] {
            const Result32 code = write_numbered_rows(kShop, table, kRows, [](size_t i, uint8_t* value, uint8_t*) {
                store_le32(value, static_cast<uint32_t>(b_of(static_cast<int32_t>(i))));
                return Result32{0};
            });
            return code != 0 ? code : delete_odd_rows(kShop, table, kRows);
        });
        if (loaded != 0) stop(8);
        if (as_server_statement([] { return make_result(rm_flush_db(kShop)); }) != 0) stop(9);
        char go = 0;
        if (::write(out, &table, sizeof table) != sizeof table || ::read(in, &go, 1) != 1) ::_exit(10);
        arm_crash_point(c.point, c.hit);
        client_->request(reorg_request());
        std::fprintf(stderr, "child not killed: REORG TABLE answered %d\n", whole(*client_));
        ::_exit(2);
    }
};

TEST_P(ReorgCrash, after_the_restart_the_table_is_whole_old_or_new) {
    const CrashCase& c = GetParam();
    std::set<std::string> before;
    const KilledChild ended = run_killed_child(
        [&](int out, int in) { reorg_until_killed(out, in, c); }, [&] { before = files(); });
    ASSERT_TRUE(ended.ready) << "the child ended with " << ended.status;
    EXPECT_FALSE(before.empty());
    ASSERT_TRUE(killed(ended)) << "the child ended with " << ended.status;
    const int32_t table = ended.value;

    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
    open_database(*client_, "Shop", kShop);
    std::multiset<int32_t> kept;
    std::vector<Pair> by_a;
    for (int32_t i = 0; i < kRows; i += 2) {
        kept.insert(i);
        by_a.emplace_back(i, b_of(i));
    }
    EXPECT_EQ(stored_a(table), kept) << "rows lost or doubled";
    int indexes = -1;
    EXPECT_EQ(by_last_index(table, &indexes), by_a) << "a half index";
    EXPECT_EQ(indexes, 1);
    EXPECT_EQ(files(), before) << "a temporary left beside the table's files";
    ASSERT_TRUE(client_->request(reorg_request()));
    EXPECT_EQ(whole(*client_), 0);
    EXPECT_EQ(stored_a(table), kept);
    EXPECT_EQ(by_last_index(table, &indexes), by_a);
}

// The program's commands that end at once, counted from 1 (the reorganisation and the
// checkpoint wait and are not counted): 27 registers the caching of the second new
// file, 28 turns logging on again after the reorganisation, 34 deletes the old data
// file, 40 renames the new index file into place, 44 sets the backup mark, 48 the
// checkpoint or the commit (whose answer waits for the commit on disk).
INSTANTIATE_TEST_SUITE_P(
    Points, ReorgCrash,
    ::testing::Values(CrashCase{"mid_reorganisation", "reorg.after_record", 700},
                      CrashCase{"before_the_reorganisation", "program.after_command", 27},
                      CrashCase{"after_the_reorganisation", "program.after_command", 28},
                      CrashCase{"after_the_old_data_file_deleted", "program.after_command", 34},
                      CrashCase{"after_the_renames", "program.after_command", 40},
                      CrashCase{"after_the_backup_mark", "program.after_command", 44},
                      CrashCase{"at_the_end", "program.after_command", 48}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test

#endif
