// OPEN TABLE ... FOR IMPORT and a kill: a forked child starts the server cold, makes
// the database Shop with a table of two INTEGER columns and a unique index, commits
// three rows, then in one transaction opens the table FOR IMPORT and inserts rows
// (written without logging). The parent kills it (SIGKILL) right after the answered
// COMMIT, or before the COMMIT, restarts warm and reads the table back: every row of
// an answered commit is there; without the commit the table is as it was.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "common/base/statement_codes.h"
#include "server/transactions/table_opening.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/insert_request.h"
#include "tests/server/restart_fixture.h"
#include "tests/server/two_column_rows.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

constexpr int32_t kShop = 3;
constexpr int32_t kImported = 200;

using Pair = std::pair<int32_t, int32_t>;

class ImportCrash : public ServerRestartTest, public ::testing::WithParamInterface<bool> {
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

    [[noreturn]] void stop(int step) {
        std::fprintf(stderr, "child stopped at step %d: %d\n", step, whole(*client_));
        ::_exit(step);
    }
    // The child: the table and its committed rows, then the import; the table's id on
    // the pipe first, a byte once the import's COMMIT was answered (or, with
    // `commit` false, once its rows were inserted).
    [[noreturn]] void import_until_killed(int out, bool commit) {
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
        if (::write(out, &table, sizeof table) != sizeof table) ::_exit(8);
        for (int32_t a = 1; a <= 3; ++a) {
            if (!statement(kStmtBegin) || !insert(table, a) || !statement(kStmtCommit)) stop(9);
        }
        if (!statement(kStmtBegin)) stop(10);
        if (!send(make_request(kStmtOpenTable, 0, 60, [&](uint8_t* r) {
                store_le32(r + open_table_body::kDatabase, kShop);
                store_le32(r + open_table_body::kTable, word(table));
                r[open_table_body::kSharing] = kSharingExclusive;
                r[open_table_body::kAccess] = kAccessImport;
            }))) {
            stop(11);
        }
        for (int32_t a = 4; a <= kImported; ++a) {
            if (!insert(table, a)) stop(12);
        }
        if (commit && !statement(kStmtCommit)) stop(13);
        const char done = 1;
        if (::write(out, &done, 1) != 1) ::_exit(8);
        for (;;) ::pause();
    }
};

TEST_P(ImportCrash, an_answered_commit_keeps_every_imported_row_and_no_commit_keeps_none) {
    const bool commit = GetParam();
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        import_until_killed(pipe_ends[1], commit);
    }
    ::close(pipe_ends[1]);
    int32_t table = 0;
    char done = 0;
    const bool created = ::read(pipe_ends[0], &table, sizeof table) == sizeof table;
    const bool imported = created && ::read(pipe_ends[0], &done, 1) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe_ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended with " << status;
    ASSERT_TRUE(imported);

    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
    open_database(*client_, "Shop", kShop);
    std::vector<Pair> rows;
    int indexes = 0;
    ASSERT_EQ(
        as_server_statement([&] { return read_by_last_index(kShop, table, &rows, &indexes); }), 0);
    EXPECT_EQ(indexes, 1);
    EXPECT_EQ(rows, expected(commit ? kImported : 3));
}

INSTANTIATE_TEST_SUITE_P(Commit, ImportCrash, ::testing::Bool());

}  // namespace
}  // namespace qx::test
