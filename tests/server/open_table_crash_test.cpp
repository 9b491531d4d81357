// OPEN TABLE ... FOR IMPORT and a kill (SIGKILL, in a forked child): the child starts
// the server cold, makes the database Shop with a table of two INTEGER columns and a
// unique index, commits three rows, then in one transaction opens the table FOR IMPORT
// and inserts rows (written without logging). It is killed right after the answered
// COMMIT, before the COMMIT, or at a command boundary of the import's program. After a
// warm restart every row of an answered commit is there; without the commit the table
// is as it was, and no copy or old file is left beside its files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base/crash_point.h"
#include "common/base/statement_codes.h"
#include "server/transactions/table_opening.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/insert_request.h"
#include "tests/server/killed_child.h"
#include "tests/server/restart_fixture.h"
#include "tests/server/two_column_rows.h"
#include "trans/sets/data_set.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

namespace sa = server_answer;

constexpr int32_t kShop = 3;
constexpr int32_t kImported = 200;

using Pair = std::pair<int32_t, int32_t>;

// Where the child is killed: with `point` null right after the answered COMMIT
// (`commit`) or once the rows are inserted without one; else at that hit of a crash
// point armed before OPEN TABLE is sent.
struct KillCase {
    const char* name;
    bool commit;
    const char* point;
    uint32_t hit;
};

class ImportCrash : public ServerRestartTest, public ::testing::WithParamInterface<KillCase> {
  protected:
    static int32_t whole(const TestClient& c) {
        return static_cast<int32_t>(load_le32(c.answer.data() + sa::kError));
    }
    static uint32_t word(int32_t table) {
        return dic::object_word(dic::kKindTable, static_cast<uint32_t>(table));
    }
    static std::vector<uint8_t> timed(std::vector<uint8_t> image) {
        store_le32(image.data() + statement_header::kTimeLimit, 60);
        correct_reserve_for_sending(image.data());
        return image;
    }
    bool send(const std::vector<uint8_t>& image) {
        return client_->request(image) && whole(*client_) == 0;
    }
    bool insert(int32_t table, int32_t a) {
        std::vector<uint8_t> row;
        if (as_server_statement([&] { return pair_row(kShop, table, a, a * 10, &row); }) != 0)
            return false;
        return send(insert_request(kShop, word(table), row));
    }
    bool statement(uint8_t code) { return send(make_request(code, 0, 48)); }
    static std::vector<Pair> expected(int32_t last) {
        std::vector<Pair> rows;
        for (int32_t a = 1; a <= last; ++a) rows.emplace_back(a, a * 10);
        return rows;
    }
    std::set<std::string> files() { return installation_files(install_.path("")); }

    [[noreturn]] void stop(int step) {
        std::fprintf(stderr, "child stopped at step %d: %d\n", step, whole(*client_));
        ::_exit(step);
    }
    // The child: the table and its committed rows; the table's id to the parent, which
    // notes the files and lets it go on with the import.
    [[noreturn]] void import_until_killed(int out, int in, const KillCase& c) {
        if (server_restart(true) != 0) stop(3);
        if (run(Tokens().kw(kw::kCreate).word(kw::kDatabase).name("Shop")) != 0) stop(4);
        open_database(*client_, "Shop", kShop);
        if (HasFailure()) stop(5);
        if (!send(timed(create_table(
                kShop, "t",
                {{"a", dic::kSourceBuiltIn, kInt4, 0}, {"b", dic::kSourceBuiltIn, kInt4, 0}}, false,
                true)))) {
            stop(6);
        }
        const auto table = static_cast<int32_t>(load_le32(client_->answer.data() + 24));
        if (!send(timed(create_index(kShop, "t_a", 1, table, {1}, 1)))) stop(7);
        for (int32_t a = 1; a <= 3; ++a) {
            if (!statement(kStmtBegin) || !insert(table, a) || !statement(kStmtCommit)) stop(9);
        }
        if (as_server_statement([] { return make_result(rm_flush_db(kShop)); }) != 0) stop(8);
        char go = 0;
        if (::write(out, &table, sizeof table) != sizeof table || ::read(in, &go, 1) != 1)
            ::_exit(8);
        if (!statement(kStmtBegin)) stop(10);
        if (c.point != nullptr) arm_crash_point(c.point, c.hit);
        if (!send(make_request(kStmtOpenTable, 0, 60, [&](uint8_t* r) {
                store_le32(r + open_table_body::kDatabase, kShop);
                store_le32(r + open_table_body::kTable, word(table));
                r[open_table_body::kSharing] = kSharingExclusive;
                r[open_table_body::kAccess] = kAccessImport;
            }))) {
            stop(11);
        }
        if (c.point != nullptr) {
            std::fprintf(stderr, "child not killed: OPEN TABLE answered %d\n", whole(*client_));
            ::_exit(2);
        }
        for (int32_t a = 4; a <= kImported; ++a) {
            if (!insert(table, a)) stop(12);
        }
        if (c.commit && !statement(kStmtCommit)) stop(13);
        ::kill(::getpid(), SIGKILL);
        ::_exit(2);
    }
};

TEST_P(ImportCrash, an_answered_commit_keeps_every_imported_row_and_no_commit_keeps_none) {
    const KillCase& c = GetParam();
    std::set<std::string> before;
    const KilledChild ended = run_killed_child(
        [&](int out, int in) { import_until_killed(out, in, c); }, [&] { before = files(); });
    ASSERT_TRUE(ended.ready) << "the child ended with " << ended.status;
    ASSERT_TRUE(killed(ended)) << "the child ended with " << ended.status;
    const int32_t table = ended.value;

    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
    open_database(*client_, "Shop", kShop);
    std::vector<Pair> rows;
    int indexes = 0;
    ASSERT_EQ(
        as_server_statement([&] { return read_by_last_index(kShop, table, &rows, &indexes); }), 0);
    EXPECT_EQ(indexes, 1);
    EXPECT_EQ(rows, expected(c.commit ? kImported : 3));
    EXPECT_EQ(files(), before) << "a copy or an old file left beside the table's files";
    EXPECT_EQ(first_column(*client_, kShop, table).size(), rows.size()) << "read by a client";
}

// The program's commands that end at once, counted from 1 (the copies wait and are not
// counted): 4 closes the data file's copy after creating it, 11 turns logging off for
// the data file after its copy, 19 renames the data file away, 22 renames the index
// file's copy into place, 27 registers the deletion at commit.
INSTANTIATE_TEST_SUITE_P(
    Kills, ImportCrash,
    ::testing::Values(KillCase{"after_the_answered_commit", true, nullptr, 0},
                      KillCase{"before_the_commit", false, nullptr, 0},
                      KillCase{"after_the_copy_is_created", false, "program.after_command", 4},
                      KillCase{"after_logging_off", false, "program.after_command", 11},
                      KillCase{"after_the_first_rename", false, "program.after_command", 19},
                      KillCase{"after_the_renames", false, "program.after_command", 22},
                      KillCase{"at_the_end", false, "program.after_command", 27}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test

#endif
