// CREATE INDEX killed (SIGKILL, in a forked child) at points of its program: a child
// starts the server cold, makes a database with a table of rows and sends CREATE INDEX
// with a crash point armed. After the warm restart the table keeps every row and has
// either no index (no copy left beside its files, no dictionary row: the same CREATE
// INDEX then runs to its end) or, once the commit was reached, the whole index, which
// the dictionary knows.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

constexpr int32_t kShop = 3;
constexpr int32_t kRows = 3000;

using Pair = std::pair<int32_t, int32_t>;

enum class Outcome { kNoIndex, kWhole, kEither };

struct CrashCase {
    const char* name;
    const char* point;
    uint32_t hit;
    Outcome outcome;
};

class IndexCreationCrash : public ServerRestartTest, public ::testing::WithParamInterface<CrashCase> {
  protected:
    static int32_t whole(const TestClient& c) { return static_cast<int32_t>(load_le32(c.answer.data() + sa::kError)); }
    static int32_t b_of(int32_t a) { return (a * 7919) % 500; }

    // The rows (a, b) through the table's last index; its index count.
    static std::vector<Pair> by_last_index(int32_t table, int* indexes) {
        std::vector<Pair> pairs;
        EXPECT_EQ(as_server_statement([&] { return read_by_last_index(kShop, table, &pairs, indexes); }), 0);
        return pairs;
    }
    std::vector<uint8_t> create_index_request(int32_t table) {
        std::vector<uint8_t> image = create_index(kShop, "t_b", 1, table, {2}, 0);
        store_le32(image.data() + statement_header::kTimeLimit, 60);
        correct_reserve_for_sending(image.data());
        return image;
    }
    std::multiset<int32_t> stored_a(int32_t table) { return first_column(*client_, kShop, table); }
    std::set<std::string> files() { return installation_files(install_.path("")); }

    [[noreturn]] void stop(int step) {
        std::fprintf(stderr, "child stopped at step %d: %d\n", step, whole(*client_));
        ::_exit(step);
    }
    // The child: cold start, the database, the table and its rows, then CREATE INDEX with
    // the point armed once the parent has seen the files.
    [[noreturn]] void create_until_killed(int out, int in, const CrashCase& c) {
        if (server_restart(true) != 0) stop(3);
        if (run(Tokens().kw(kw::kCreate).word(kw::kDatabase).name("Shop")) != 0) stop(4);
        open_database(*client_, "Shop", kShop);
        if (HasFailure()) stop(5);
        std::vector<uint8_t> create = create_table(
            kShop, "t", {{"a", dic::kSourceBuiltIn, kInt4, 0}, {"b", dic::kSourceBuiltIn, kInt4, 0}});
        store_le32(create.data() + statement_header::kTimeLimit, 60);
        correct_reserve_for_sending(create.data());
        if (!client_->request(create) || whole(*client_) != 0) stop(6);
        const auto table = static_cast<int32_t>(load_le32(client_->answer.data() + 24));
        const Result32 loaded = as_server_statement([&] {
            return write_numbered_rows(kShop, table, kRows, [](size_t i, uint8_t* value, uint8_t*) {
                store_le32(value, static_cast<uint32_t>(b_of(static_cast<int32_t>(i))));
                return Result32{0};
            });
        });
        if (loaded != 0) stop(7);
        // The rows durable before the parent looks at the files.
        if (as_server_statement([] { return make_result(rm_flush_db(kShop)); }) != 0) stop(8);
        char go = 0;
        if (::write(out, &table, sizeof table) != sizeof table || ::read(in, &go, 1) != 1) ::_exit(9);
        arm_crash_point(c.point, c.hit);
        client_->request(create_index_request(table));
        std::fprintf(stderr, "child not killed: CREATE INDEX answered %d\n", whole(*client_));
        ::_exit(2);
    }
};

TEST_P(IndexCreationCrash, after_the_restart_the_table_has_no_half_index) {
    const CrashCase& c = GetParam();
    std::set<std::string> before;
    const KilledChild ended = run_killed_child(
        [&](int out, int in) { create_until_killed(out, in, c); }, [&] { before = files(); });
    ASSERT_TRUE(ended.ready) << "the child ended with " << ended.status;
    EXPECT_FALSE(before.empty());
    ASSERT_TRUE(killed(ended)) << "the child ended with " << ended.status;
    const int32_t table = ended.value;

    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
    open_database(*client_, "Shop", kShop);
    std::multiset<int32_t> all;
    std::vector<Pair> by_b;
    for (int32_t i = 0; i < kRows; ++i) {
        all.insert(i);
        by_b.emplace_back(i, b_of(i));
    }
    std::stable_sort(by_b.begin(), by_b.end(), [](const Pair& x, const Pair& y) { return x.second < y.second; });
    EXPECT_EQ(stored_a(table), all) << "rows lost or doubled";
    int indexes = -1;
    const std::vector<Pair> entries = by_last_index(table, &indexes);
    if (c.outcome == Outcome::kNoIndex) {
        EXPECT_EQ(indexes, 0);
    } else if (c.outcome == Outcome::kWhole) {
        EXPECT_EQ(indexes, 1);
    }
    if (indexes == 1) {
        EXPECT_EQ(entries, by_b) << "a half index";
        ASSERT_TRUE(client_->request(create_index_request(table)));
        EXPECT_EQ(result_primary(whole(*client_)), kDuplicateIndex) << "the dictionary lacks the index";
        return;
    }
    ASSERT_EQ(indexes, 0);
    EXPECT_EQ(files(), before) << "a copy left beside the table's files";
    // The dictionary holds no row of the index: its name and columns are free.
    ASSERT_TRUE(client_->request(create_index_request(table)));
    EXPECT_EQ(whole(*client_), 0);
    EXPECT_EQ(by_last_index(table, &indexes), by_b);
    EXPECT_EQ(indexes, 1);
}

// The program's commands that end at once, counted from 1 (the copy, the creation and
// the checkpoint wait and are not counted): 9 closes the copied index file, 11 locks
// the table's index file after the creation, 12 deletes it, 14 renames the copy into
// its place, 15 updates the dictionary, 19 sets the backup mark, 23 commits (its answer
// waits for the commit on disk, so the kill may come before or after it is durable).
INSTANTIATE_TEST_SUITE_P(
    Points, IndexCreationCrash,
    ::testing::Values(CrashCase{"mid_insertion", "index.create.after_insert", 1000, Outcome::kNoIndex},
                      CrashCase{"after_the_copy", "program.after_command", 9, Outcome::kNoIndex},
                      CrashCase{"after_the_creation", "program.after_command", 11, Outcome::kNoIndex},
                      CrashCase{"after_the_old_file_deleted", "program.after_command", 12, Outcome::kNoIndex},
                      CrashCase{"after_the_rename", "program.after_command", 14, Outcome::kNoIndex},
                      CrashCase{"after_the_dictionary_update", "program.after_command", 15, Outcome::kNoIndex},
                      CrashCase{"after_the_backup_mark", "program.after_command", 19, Outcome::kNoIndex},
                      CrashCase{"after_the_commit", "program.after_command", 23, Outcome::kEither}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test

#endif
