// Generated transactions of INSERT (values; from a query over the target itself),
// UPDATE (k moved in its index, c lengthened, shortened and made NULL, id moved across
// the unique index) and DELETE (by key, by range, every row), ended by COMMIT or
// ROLLBACK, on the anchor table and on SQLite's copy of it. Each transaction's
// statements run whole or in slices of 1, 2, 3 or 7 ticks; with the server's row
// locking off and on, over plain and compressed rows. Every statement asks for its
// sub-transaction (an old client), so a duplicate key undoes that statement alone, as
// SQLite undoes a failed statement. After every end of a transaction the rows are equal
// as multisets, a rollback leaves the rows of its BEGIN, and both indexes agree with the
// rows. The seed is printed; QX_DML_TRANSACTION_SEED repeats it.
#include <sqlite3.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <tuple>

#include "tests/query/differential/sqlite_anchor_rows.h"
#include "tests/query/dml_row_locks_fixture.h"

namespace qx::test {
namespace {

class DmlTransactionDifferential : public RowLockedDmlTest,
                                   public ::testing::WithParamInterface<std::tuple<bool, bool>> {
  protected:
    bool row_locks() const { return std::get<0>(GetParam()); }
    bool compressed() const override { return std::get<1>(GetParam()); }

    void SetUp() override {
        RowLockedDmlTest::SetUp();
        if (HasFatalFailure()) return;
        if (!row_locks()) process_->flags &= static_cast<uint8_t>(~kProcRowLocking);
        session_.client_version = 0;
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db_,
                               "CREATE TABLE anchor (id INTEGER NOT NULL, k INTEGER NOT NULL, c VARCHAR(20), pad "
                               "CHAR(12)); CREATE UNIQUE INDEX anchor_id ON anchor (id); CREATE INDEX anchor_k ON "
                               "anchor (k)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override {
        sqlite3_close(db_);
        RowLockedDmlTest::TearDown();
    }

    void sqlite(const char* sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

    // A table whose files DELETE of every row made again is opened anew.
    void reopen_if_cleared() {
        if (!cleared_) return;
        if (table_ != nullptr) close_table(table_);
        table_ = open_table("anchor");
        ASSERT_NE(table_, nullptr);
    }

    // The set locks the server takes for the statement's target (get_table_locks), held
    // to the end of the user's transaction: a statement run at table level leaves the
    // table's files locked, so that a later INSERT of values takes the table level too.
    // (A table whose files DELETE of every row made again is locked by its new files.)
    void hold_set_locks() {
        const uint8_t modes = process_->table_list->entries[0].lock_modes;
        const std::pair<uint8_t, uint32_t> files[] = {{object_lock_mode(modes), table_->data_file->set_id},
                                                      {set_lock_mode(modes), table_->index_file->set_id}};
        for (const auto& [mode, set] : files) {
            if (mode == 0) continue;
            ASSERT_GE(result_primary(
                          sql_lock_set(process_->transaction, set, static_cast<SetLockMode>(mode), nullptr, nullptr)),
                      0);
        }
    }

    // One statement on both sides: refused by both (the statement undone alone) or
    // stored by both with the same count.
    void both(const std::string& sql, const Bytes& image) {
        SCOPED_TRACE(sql);
        const int theirs = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
        ASSERT_TRUE(theirs == SQLITE_OK || theirs == SQLITE_CONSTRAINT) << sqlite3_errmsg(db_);
        const Outcome out = run(image);
        ASSERT_EQ(out.prepared, 0);
        if (table_ == nullptr) {
            cleared_ = true;
            table_ = open_table("anchor");
            ASSERT_NE(table_, nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(hold_set_locks());
        if (theirs == SQLITE_CONSTRAINT) {
            EXPECT_EQ(out.result, kDuplicateKey);
            ++refused_;
        } else {
            EXPECT_TRUE(out.result == 0 || out.result == kEndOfData) << out.result;
            EXPECT_EQ(out.count, static_cast<uint32_t>(sqlite3_changes(db_)));
        }
        close_as_server(out.result);
        ++statements_;
    }

    static ExpressionNode* condition(OperatorWord op, int16_t column_number, int32_t value) {
        return &new_binary_bool_expr(op, column(column_number), literal(value))->header;
    }
    static ExpressionNode* text(const std::optional<std::string>& c) {
        LiteralNode* l = new_char_literal_expr(kDmlText, c ? c->c_str() : "");
        if (!c) {
            l->null_flag = 1;
            std::memset(l->value, 1, type_length(kDmlText));
        }
        return &l->header;
    }
    static std::string quoted(const std::optional<std::string>& c) { return c ? "'" + *c + "'" : "NULL"; }

    std::optional<std::string> random_text() {
        const int n = static_cast<int>(random_() % 22) - 1;  // -1: NULL
        if (n < 0) return std::nullopt;
        std::string t;
        for (int i = 0; i < n; ++i) t += static_cast<char>('a' + random_() % 26);
        return t;
    }

    // One generated statement on both sides.
    void statement() {
        const int kind = static_cast<int>(random_() % 20);
        const int32_t id = static_cast<int32_t>(random_() % 80);
        const int32_t k = static_cast<int32_t>(random_() % 8);
        const std::vector<Anchor> now = rows();
        const size_t rows_now = now.size();
        if (kind < 7) {
            // A third of them repeat the id of a row there (a duplicate key).
            const int32_t given = !now.empty() && random_() % 3 == 0 ? now[random_() % now.size()].id : id;
            const Anchor a{given, k, random_text(), random_() % 2 ? "p" : "q"};
            both("INSERT INTO anchor VALUES (" + std::to_string(a.id) + ", " + std::to_string(a.k) + ", " +
                     quoted(a.c) + ", '" + a.pad + "')",
                 insert_values(stored(a)));
        } else if (kind < 9 && rows_now < 150) {
            const int32_t offset = 1 + static_cast<int32_t>(random_() % 700);
            const int32_t limit = static_cast<int32_t>(random_() % 300);
            both("INSERT INTO anchor SELECT id + " + std::to_string(offset) + ", k, c, pad FROM anchor WHERE id < " +
                     std::to_string(limit),
                 insert_query(client_tree([&] { return copy_query(offset, condition(kDmlLess, 1, limit)); }), {1, 2, 3, 4}));
        } else if (kind < 11) {
            const int32_t delta = static_cast<int32_t>(random_() % 7) - 3;
            both("UPDATE anchor SET k = k + " + std::to_string(delta) + " WHERE id < " + std::to_string(id),
                 update(client_tree([&] { return anchor_query(condition(kDmlLess, 1, id)); }),
                        {{2, client_tree([&] { return plus(column(2), literal(delta)); })}}));
        } else if (kind < 13) {
            const std::optional<std::string> c = random_text();
            const bool every = random_() % 3 == 0;
            both("UPDATE anchor SET c = " + quoted(c) + (every ? "" : " WHERE k = " + std::to_string(k)),
                 update(every ? nullptr : client_tree([&] { return anchor_query(condition(kDmlEqual, 2, k)); }),
                        {{3, client_tree([&] { return text(c); })}}));
        } else if (kind < 14) {
            // Ids below 500 move up by 500: the rows moved never meet each other, so
            // whether a key is duplicated does not hang on the order rows are read in.
            both("UPDATE anchor SET id = id + 500 WHERE id < 500",
                 update(client_tree([] { return anchor_query(condition(kDmlLess, 1, 500)); }),
                        {{1, client_tree([] { return plus(column(1), literal(500)); })}}));
        } else if (kind < 16) {
            both("DELETE FROM anchor WHERE id = " + std::to_string(id),
                 remove(client_tree([&] { return anchor_query(condition(kDmlEqual, 1, id)); })));
        } else if (kind < 19) {
            both("DELETE FROM anchor WHERE k = " + std::to_string(k),
                 remove(client_tree([&] { return anchor_query(condition(kDmlEqual, 2, k)); })));
        } else {
            both("DELETE FROM anchor", remove(nullptr));
        }
    }

    sqlite3* db_ = nullptr;
    std::mt19937 random_;
    bool cleared_ = false;  // a DELETE of every row in the open transaction
    int statements_ = 0;
    int refused_ = 0;
};

TEST_P(DmlTransactionDifferential, generated_transactions_end_as_sqlite_and_keep_the_indexes_whole) {
    constexpr int kTransactions = 60;
    uint32_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("QX_DML_TRANSACTION_SEED"))
        seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
    std::printf("QX_DML_TRANSACTION_SEED=%u\n", seed);
    SCOPED_TRACE("QX_DML_TRANSACTION_SEED=" + std::to_string(seed));
    random_.seed(seed);
    int rollbacks = 0;
    for (int t = 0; t < kTransactions; ++t) {
        const std::vector<Anchor> before = rows();
        const uint32_t slices[] = {0, 1, 2, 3, 7};
        slice_ = slices[random_() % 5];
        const int n = 1 + static_cast<int>(random_() % 6);
        const bool commit = random_() % 3 != 0;
        SCOPED_TRACE("transaction " + std::to_string(t) + ", slice " + std::to_string(slice_) +
                     (commit ? ", commit" : ", rollback"));
        ASSERT_NO_FATAL_FAILURE(sqlite("BEGIN"));
        for (int i = 0; i < n; ++i) {
            ASSERT_NO_FATAL_FAILURE(statement());
            if (HasFailure()) return;
        }
        slice_ = 0;
        if (commit) {
            ASSERT_NO_FATAL_FAILURE(sqlite("COMMIT"));
            commit_user();
        } else {
            ASSERT_NO_FATAL_FAILURE(sqlite("ROLLBACK"));
            roll_back_user();
            ++rollbacks;
        }
        ASSERT_NO_FATAL_FAILURE(reopen_if_cleared());
        cleared_ = false;
        const std::vector<Anchor> after = rows();
        ASSERT_EQ(after, sqlite_anchor_rows(db_));
        if (!commit) {
            ASSERT_EQ(after, before);
        }
        expect_indexes_agree();
        if (HasFailure()) return;
    }
    // The workload refuses, commits and rolls back in earnest.
    EXPECT_GT(refused_, 0);
    EXPECT_GT(rollbacks, 0);
    EXPECT_GT(statements_, kTransactions);
}

INSTANTIATE_TEST_SUITE_P(Levels, DmlTransactionDifferential,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "row_locks" : "table_level") +
                                    (std::get<1>(info.param) ? "_compressed" : "_plain");
                         });

}  // namespace
}  // namespace qx::test
