// No committed row is lost: a forked child starts the server cold, creates and opens a
// database, creates a table t (k INTEGER NOT NULL, v CHAR(20)) and inserts rows, one
// transaction each, writing every k whose COMMIT was answered to a pipe. The parent
// kills it (SIGKILL) after a number of answers drawn from the seed, restarts warm and
// reads t back: every answered k is there once, and besides them at most the k whose
// COMMIT was in flight. QX_RESTART_CRASH_SEEDS=n runs n seeds instead of 10.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "common/base/statement_codes.h"
#include "datadic/memory/table_description.h"
#include "query/dml/dml_layout.h"
#include "query/tree/node_constructors.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/insert_request.h"
#include "tests/server/restart_fixture.h"
#include "values/row_layout.h"
#include "values/type_word.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

constexpr int32_t kShop = 3;
constexpr int32_t kMaxRows = 400;

class RestartCrashCommits : public ServerRestartTest, public ::testing::WithParamInterface<int> {
  protected:
    static int32_t whole(const TestClient& c) {
        return static_cast<int32_t>(load_le32(c.answer.data() + sa::kError));
    }
    bool send(const std::vector<uint8_t>& image) {
        return client_->request(image) && whole(*client_) == 0;
    }
    static uint32_t table_word(int32_t table) {
        return dic::object_word(dic::kKindTable, static_cast<uint32_t>(table));
    }

    // The stored row of (k, "row k") laid out as the table's description places it.
    static std::vector<uint8_t> row_of(int32_t table, int32_t k) {
        std::vector<uint8_t> row;
        EXPECT_EQ(as_server_statement([&] {
                      const void* description = nullptr;
                      Result32 code =
                          dd::describe_dictionary_table(kShop, table_word(table), &description);
                      RowColumn key{};
                      RowColumn text{};
                      if (code == 0 && (dd::dictionary_row_column(description, 0, &key) != 1 ||
                                        dd::dictionary_row_column(description, 1, &text) != 1)) {
                          code = make_result(kQueryStructureBad);
                      }
                      if (code != 0) return code;
                      row.assign(static_cast<size_t>(dd::dictionary_row_length(description)), 0);
                      store_le32(&row[key.value_offset], static_cast<uint32_t>(k));
                      char value[21] = {};
                      std::snprintf(value, sizeof value, "%-20s",
                                    ("row " + std::to_string(k)).c_str());
                      std::memcpy(&row[text.value_offset], value, 20);
                      return Result32{0};
                  }),
                  0);
        return row;
    }
    // INSERT INTO t VALUES (k, ...) as one row of values.
    static std::vector<uint8_t> insert(int32_t table, const std::vector<uint8_t>& row) {
        return insert_request(kShop, table_word(table), row);
    }
    // SELECT k FROM t in one page.
    static std::vector<uint8_t> select_keys(int32_t table) {
        return select_request(
            [table] {
                ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 1);
                append_project_spec(p, {{0, 1}, nullptr});
                return over_table(kShop, table, &p->header);
            },
            60000);
    }
    static std::multiset<int32_t> page_keys(const TestClient& c) {
        std::multiset<int32_t> keys;
        RowPlacement placement;
        uint64_t value = 0, indicator = 0;
        place_column(&placement, kInt4, &value, &indicator);
        const uint8_t* a = c.answer.data();
        EXPECT_EQ(c.type(), sa::kResPage);
        EXPECT_EQ(load_le32(a + sa::kPageRowLength), row_length(placement));
        for (uint16_t r = 0; r < load_le16(a + sa::kPageRowCount); ++r) {
            keys.insert(static_cast<int32_t>(
                load_le32(a + sa::kPageRows + r * row_length(placement) + value)));
        }
        return keys;
    }

    // Ends the child with its step's number and the last answer's error on stderr.
    [[noreturn]] void stop(int step) {
        std::fprintf(stderr, "child stopped at step %d: %d\n", step, whole(*client_));
        ::_exit(step);
    }
    // The child: cold start, the database and its table, then committed inserts until killed.
    [[noreturn]] void insert_until_killed(int out) {
        if (server_restart(true) != 0) stop(3);
        if (run(Tokens().kw(kw::kCreate).word(kw::kDatabase).name("Shop")) != 0) stop(4);
        open_database(*client_, "Shop", kShop);
        if (HasFailure()) stop(5);
        std::vector<uint8_t> create =
            create_table(kShop, "t",
                         {{"k", dic::kSourceBuiltIn, kInt4, 0},
                          {"v", dic::kSourceBuiltIn, make_type_word(kTypeChar, 0, 20)}});
        store_le32(create.data() + statement_header::kTimeLimit, 60);
        correct_reserve_for_sending(create.data());
        if (!client_->request(create) || whole(*client_) != 0) {
            stop(6);
        }
        const auto table = static_cast<int32_t>(load_le32(client_->answer.data() + 24));
        if (::write(out, &table, sizeof table) != sizeof table) ::_exit(8);
        for (int32_t k = 1; k <= kMaxRows; ++k) {
            if (!send(make_request(kStmtBegin, 0, 48)) || !send(insert(table, row_of(table, k))) ||
                !send(make_request(kStmtCommit, 0, 48))) {
                stop(7);
            }
            if (::write(out, &k, sizeof k) != sizeof k) ::_exit(8);
        }
        // The parent kills after at most half of the rows; a busy machine may let the
        // child get here first.
        for (;;) ::pause();
    }
};

int seed_count() {
    const char* wanted = std::getenv("QX_RESTART_CRASH_SEEDS");
    return wanted != nullptr ? std::max(1, std::atoi(wanted)) : 10;
}

TEST_P(RestartCrashCommits, every_answered_commit_survives_a_kill_and_a_warm_restart) {
    std::mt19937 draw(static_cast<uint32_t>(GetParam()));
    const int32_t kill_after = std::uniform_int_distribution<int32_t>(1, kMaxRows / 2)(draw);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        insert_until_killed(pipe_ends[1]);
    }
    ::close(pipe_ends[1]);
    int32_t table = 0;
    const bool created = ::read(pipe_ends[0], &table, sizeof table) == sizeof table;
    std::set<int32_t> answered;
    int32_t k = 0;
    while (created && static_cast<int32_t>(answered.size()) < kill_after &&
           ::read(pipe_ends[0], &k, sizeof k) == sizeof k) {
        answered.insert(k);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    while (::read(pipe_ends[0], &k, sizeof k) == sizeof k) answered.insert(k);
    ::close(pipe_ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended with " << status;
    ASSERT_TRUE(created);
    ASSERT_GE(static_cast<int32_t>(answered.size()), kill_after);
    const int32_t last = *answered.rbegin();
    ASSERT_EQ(static_cast<int32_t>(answered.size()), last) << "answered in order";

    // The warm restart, the database opened again, t read back.
    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
    open_database(*client_, "Shop", kShop);
    ASSERT_TRUE(client_->request(select_keys(table)));
    ASSERT_EQ(whole(*client_), 0);
    const std::multiset<int32_t> stored = page_keys(*client_);
    std::multiset<int32_t> expected(answered.begin(), answered.end());
    if (stored.count(last + 1) == 1) expected.insert(last + 1);  // its COMMIT was in flight
    EXPECT_EQ(stored, expected) << "killed after " << last << " answered commits";
}

INSTANTIATE_TEST_SUITE_P(Seeds, RestartCrashCommits, ::testing::Range(1, seed_count() + 1));

}  // namespace
}  // namespace qx::test
