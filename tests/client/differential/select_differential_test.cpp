// SELECTs typed into a session over "mem" compared with SQLite (seed printed;
// QX_CLIENT_DIFF_SEED repeats one): three generated tables of the user database
// (INTEGER, SMALLINT, REAL, DECIMAL, VARCHAR; one value in five NULL, many duplicates,
// up to 2000 rows so that results span several pages; random single- and two-column
// indexes, printed, that the optimiser may read) loaded into both, and generated
// SELECTs (WHERE with comparisons, AND/OR/NOT, IS NULL, IN, BETWEEN and LIKE with % and
// _; joins of two and three tables in FROM and WHERE and with JOIN ... ON; GROUP BY
// with COUNT, MIN, MAX and HAVING; DISTINCT; UNION, UNION ALL, INTERSECT, MINUS; ORDER
// BY the unique id) read with PRINTALL through the call-level API: the same multiset of
// rows, and the same order under ORDER BY. Select lists hold the INTEGER, SMALLINT and
// VARCHAR columns, whose texts are alike in both; REAL and DECIMAL columns are compared
// in the conditions. The session's $selectdistinct is FALSE, so that SELECT keeps
// duplicates as SQLite's does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <iterator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "datadic/connections/privilege_words.h"
#include "tests/client/dalrun_process.h"
#include "tests/client/user_table_fixture.h"

namespace qx::test {
namespace {

using Rows = std::vector<std::string>;  // a row: its values joined by "|"

const char* const kTables[] = {"t1", "t2", "t3"};
const int kMaxRows[] = {2000, 60, 25};
const char* const kWords[] = {"ab", "abc", "b", "ba", "bab", "c", "ca", "a_c"};
const double kReals[] = {-2.5, -1, 0, 0.5, 1.5, 3};
const double kDecimals[] = {-1.75, 0, 0.25, 1.5, 2};
const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
const char* const kLike[] = {"b%", "_a%", "%c", "a_c", "%b%"};
const char* const kSetOps[][2] = {{"UNION", "UNION"}, {"UNION ALL", "UNION ALL"}, {"INTERSECT", "INTERSECT"},
                                  {"MINUS", "EXCEPT"}};

class ClientDifferential : public UserTableSession {
  protected:
    void SetUp() override {
        UserTableSession::SetUp();
        if (HasFatalFailure()) return;
        const char* fixed = std::getenv("QX_CLIENT_DIFF_SEED");
        seed_ = fixed != nullptr ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10))
                                 : static_cast<uint32_t>(std::time(nullptr));
        std::printf("client differential seed %u (QX_CLIENT_DIFF_SEED)\n", seed_);
        random_.seed(seed_);
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db_, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int t = 0; t < 3; ++t) make_table(t);
        // SELECT alone keeps duplicate rows, as SQLite's does ($selectdistinct is TRUE
        // by default).
        const Run opened = run("open database Sales alias s; use database s; $selectdistinct = $false; print 'open';");
        ASSERT_EQ(opened.items, Items{"open"}) << opened.details;
        // Indexes the optimiser may choose: single and two-column ones, at random.
        for (int t = 0; t < 3; ++t) {
            const char* const kIndexed[] = {"id", "i", "s", "v", "s, i", "i, s", "i, id"};
            std::string script;
            for (int k = 0; k < 7; ++k) {
                if (!chance(3)) continue;
                script += std::string("create index ") + kTables[t] + "_x" + std::to_string(k) + " on table " +
                          kTables[t] + " (" + kIndexed[k] + "); ";
                indexes_ += std::string(kTables[t]) + "(" + kIndexed[k] + ") ";
            }
            const Run made = run(script + "print 'made';");
            ASSERT_EQ(made.items, Items{"made"}) << script << made.details;
        }
        std::printf("indexes: %s\n", indexes_.c_str());
    }
    void TearDown() override {
        if (db_ != nullptr) sqlite3_close(db_);
        UserTableSession::TearDown();
    }

    int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    bool chance(int one_in) { return pick(one_in) == 0; }

    void make_table(int t) {
        const TypeWord varchar = make_type_word(kTypeVarchar, 0, 12);
        const int32_t id = define(kTables[t], {{"id"},
                                               {"i"},
                                               {"s", dic::kSourceBuiltIn, make_type_word(kTypeInt, 0, 2)},
                                               {"r", dic::kSourceBuiltIn, make_type_word(kTypeReal, 0, 8)},
                                               {"d", dic::kSourceBuiltIn, make_type_word(kTypeDecimal, 2, 5)},
                                               {"v", dic::kSourceBuiltIn, varchar}});
        ASSERT_GT(id, 0);
        table_ids_[t] = id;
        const std::string create = std::string("CREATE TABLE ") + kTables[t] +
                                   " (id INTEGER, i INTEGER, s INTEGER, r REAL, d REAL, v TEXT)";
        ASSERT_EQ(sqlite3_exec(db_, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        const int n = chance(8) ? 0 : pick(kMaxRows[t] + 1);
        std::vector<std::vector<Value>> rows;
        std::string insert;
        for (int r = 0; r < n; ++r) {
            std::vector<Value> row{int_value(r + 1)};
            std::string values = std::to_string(r + 1);
            const auto add = [&](Value v, const std::string& sql) {
                const bool null = chance(5);
                row.push_back(null ? Value{} : v);
                values += ", " + (null ? std::string("NULL") : sql);
            };
            const int i = pick(7) - 3;
            const int s = pick(5);
            const double real = kReals[pick(6)];
            const double decimal = kDecimals[pick(5)];
            const std::string word = kWords[pick(8)];
            add(int_value(i), std::to_string(i));
            add(int_value(s), std::to_string(s));
            add(real_value(real), std::to_string(real));
            add(real_value(decimal), std::to_string(decimal));
            add(text_value(word), "'" + word + "'");
            rows.push_back(row);
            insert += std::string("INSERT INTO ") + kTables[t] + " VALUES (" + values + ");";
        }
        fill(id, rows);
        ASSERT_EQ(sqlite3_exec(db_, ("BEGIN;" + insert + "COMMIT;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }

    // ---- generated statements ----

    std::string atom(const std::string& x) {
        switch (pick(10)) {
            case 0: return x + ".i " + kOps[pick(6)] + " " + std::to_string(pick(7) - 3);
            case 1: return x + ".s " + kOps[pick(6)] + " " + std::to_string(pick(5));
            case 2: return x + ".r " + kOps[pick(6)] + " " + std::to_string(kReals[pick(6)]);
            case 3: return x + ".d " + kOps[pick(6)] + " " + std::to_string(kDecimals[pick(5)]);
            case 4: return x + ".v " + kOps[pick(6)] + " '" + kWords[pick(8)] + "'";
            case 5: return x + "." + "isrdv"[pick(5)] + (chance(2) ? " IS NULL" : " IS NOT NULL");
            case 6: return x + ".i IN (" + std::to_string(pick(7) - 3) + ", " + std::to_string(pick(7) - 3) + ")";
            case 7: {
                const int low = pick(5) - 3;
                return x + ".i BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + pick(4));
            }
            case 8: return x + ".v LIKE '" + kLike[pick(5)] + "'";
            default: return x + ".s " + kOps[pick(6)] + " " + x + ".i";
        }
    }
    std::string condition(const std::string& x, int depth = 2) {
        if (depth == 0 || chance(2)) return atom(x);
        switch (pick(3)) {
            case 0: return "(" + condition(x, depth - 1) + " AND " + condition(x, depth - 1) + ")";
            case 1: return "(" + condition(x, depth - 1) + " OR " + condition(x, depth - 1) + ")";
            default: return "NOT (" + condition(x, depth - 1) + ")";
        }
    }
    // Visible columns of the alias (at least one).
    std::vector<std::string> columns(const std::string& x) {
        std::vector<std::string> out;
        for (const char* c : {"id", "i", "s", "v"})
            if (chance(2)) out.push_back(x + "." + c);
        if (out.empty()) out.push_back(x + ".v");
        return out;
    }
    static std::string joined(const std::vector<std::string>& items) {
        std::string out;
        for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
        return out;
    }

    struct Statement {
        std::string ours;
        std::string reference;
        int columns = 0;
        bool ordered = false;
    };
    // Shapes 0-6; `without_set_operations` leaves out 5.
    Statement generate(bool without_set_operations = false) {
        Statement st;
        const std::string a = kTables[0];
        const std::string b = kTables[1];
        int shape = pick(7);
        if (without_set_operations && shape == 5) shape = 6;
        switch (shape) {
            case 0: {  // one table, DISTINCT or not
                const auto cols = columns("x");
                st.columns = static_cast<int>(cols.size());
                st.ours = std::string("SELECT ") + (chance(3) ? "DISTINCT " : "") + joined(cols) + " FROM " + a +
                          " x WHERE " + condition("x");
                break;
            }
            case 1: {  // two tables in FROM and WHERE
                auto cols = columns("x");
                for (const auto& c : columns("y")) cols.push_back(c);
                st.columns = static_cast<int>(cols.size());
                st.ours = "SELECT " + joined(cols) + " FROM " + a + " x, " + b + " y WHERE x.i = y.i AND " +
                          condition(chance(2) ? "x" : "y", 1);
                break;
            }
            case 2: {  // JOIN ... ON
                auto cols = columns("y");
                cols.push_back("x.id");
                st.columns = static_cast<int>(cols.size());
                st.ours = "SELECT " + joined(cols) + " FROM " + b + " y JOIN " + a + " x ON x.s = y.s WHERE " +
                          condition("y", 1);
                break;
            }
            case 3: {  // three tables
                st.columns = 3;
                st.ours = "SELECT y.id, z.id, z.v FROM " + b + " y, " + kTables[2] + " z, " + kTables[2] +
                          " w WHERE y.s = z.s AND z.i = w.i AND " + condition("w", 1);
                break;
            }
            case 4: {  // GROUP BY
                st.columns = 4;
                st.ours = std::string("SELECT x.i, COUNT(*), MIN(x.v), MAX(x.s) FROM ") + a + " x" +
                          (chance(2) ? " WHERE " + condition("x", 1) : std::string()) + " GROUP BY x.i" +
                          (chance(2) ? " HAVING COUNT(*) > " + std::to_string(pick(20)) : std::string());
                break;
            }
            case 5: {  // set operations
                const auto& op = kSetOps[pick(4)];
                st.columns = 2;
                const std::string left = "SELECT x.i, x.v FROM " + a + " x WHERE " + condition("x", 1);
                const std::string right = "SELECT y.i, y.v FROM " + b + " y WHERE " + condition("y", 1);
                st.ours = left + " " + op[0] + " " + right;
                st.reference = left + " " + op[1] + " " + right;
                break;
            }
            default: {  // ORDER BY the unique id
                st.columns = 2;
                st.ordered = true;
                st.ours = "SELECT x.id, x.v FROM " + a + " x WHERE " + condition("x") + " ORDER BY x.id" +
                          (chance(2) ? " DESC" : "");
                break;
            }
        }
        if (st.reference.empty()) st.reference = st.ours;
        return st;
    }

    // ---- the two sides ----

    Rows ours(const Statement& st, std::string* error) {
        const Run r = run(st.ours + "; printall;");
        Rows rows;
        // PRINTALL of an empty result reports the end of the rows.
        if (r.error == kEndOfRowset && r.items.empty()) return rows;
        if (r.error != 0 || r.items.size() % static_cast<size_t>(st.columns) != 0) {
            *error = std::to_string(r.error) + " " + r.details + " (" + std::to_string(r.items.size()) + " items)";
            return rows;
        }
        for (size_t i = 0; i < r.items.size(); i += static_cast<size_t>(st.columns)) {
            std::string row;
            for (int c = 0; c < st.columns; ++c) {
                // PRINTALL shows NULL as "$NULL" (no stored value here is that text).
                const std::string& item = r.items[i + c];
                row += (c != 0 ? "|" : "") + (item == "$NULL" ? std::string("<null>") : item);
            }
            rows.push_back(row);
        }
        return rows;
    }
    Rows reference(const Statement& st, std::string* error) {
        Rows rows;
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db_, st.reference.c_str(), -1, &q, nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db_);
            return rows;
        }
        while (sqlite3_step(q) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(q); ++c) {
                const unsigned char* text = sqlite3_column_text(q, c);
                row += std::string(c != 0 ? "|" : "") + (text != nullptr ? reinterpret_cast<const char*>(text) : "<null>");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(q);
        return rows;
    }

    // The rows of `a` that `b` lacks (as multisets), at most 25.
    static std::string missing(Rows a, Rows b) {
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        Rows only;
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
        std::string out;
        for (size_t i = 0; i < only.size() && i < 25; ++i) out += "  " + only[i] + "\n";
        return out + "  (" + std::to_string(only.size()) + " of " + std::to_string(a.size()) + " rows)\n";
    }

    int32_t table_ids_[3] = {};
    std::string indexes_;
    uint32_t seed_ = 0;
    std::mt19937 random_;
    sqlite3* db_ = nullptr;
};

TEST_F(ClientDifferential, generated_selects_return_the_rows_sqlite_returns) {
    constexpr int kStatements = 60;
    size_t largest = 0;
    for (int n = 0; n < kStatements; ++n) {
        const Statement st = generate();
        std::string our_error, reference_error;
        Rows a = ours(st, &our_error);
        Rows b = reference(st, &reference_error);
        ASSERT_TRUE(reference_error.empty()) << st.reference << ": " << reference_error;
        ASSERT_TRUE(our_error.empty()) << "seed " << seed_ << ": " << st.ours << ": " << our_error;
        if (!st.ordered) {
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
        }
        ASSERT_TRUE(a == b) << "seed " << seed_ << ", statement " << n << ": " << st.ours
                            << "\nonly ours:\n" << missing(a, b) << "only sqlite's:\n" << missing(b, a)
                            << (st.ordered ? "(or another order)\n" : "");
        largest = std::max(largest, a.size());
    }
    std::printf("largest result: %zu rows\n", largest);
}

// Key conditions and joins written out: index reads, merge joins on one and two
// tables' keys, restrictions copied across equalities.
TEST_F(ClientDifferential, written_joins_return_the_rows_sqlite_returns) {
    const std::vector<std::pair<std::string, int>> statements = {
        {"SELECT x.id, y.id FROM t1 x, t2 y WHERE x.id = y.id", 2},
        {"SELECT x.id, y.id FROM t1 x, t2 y WHERE x.s = y.s", 2},
        {"SELECT y.i, y.s, x.id FROM t2 y JOIN t1 x ON x.s = y.s WHERE y.i > 1", 3},
        {"SELECT x.i, x.v FROM t1 x WHERE x.i BETWEEN 0 AND 3", 2},
        {"SELECT x.i, x.s FROM t1 x WHERE x.i BETWEEN 0 AND 3", 2},
        {"SELECT x.i, x.v FROM t1 x WHERE x.i = 2", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE x.s = 2", 2},
        {"SELECT x.i, y.id FROM t1 x, t2 y WHERE x.i = y.i", 2},
        {"SELECT x.i, y.id FROM t1 x, t2 y WHERE x.i = y.i AND y.i > 0", 2},
        {"SELECT x.i, y.id FROM t1 x, t2 y WHERE x.i = y.i AND y.i IN (2, 3)", 2},
        {"SELECT x.i, y.id FROM t1 x, t2 y WHERE x.i = y.i AND NOT (y.i IN (2, 3))", 2},
        {"SELECT z.v FROM t1 x, t2 y, t3 z WHERE x.i BETWEEN 0 AND 1 AND y.i = x.s AND z.i = y.s", 1},
        {"SELECT x.id, z.id FROM t3 z, t2 y, t1 x WHERE z.id BETWEEN 3 AND 12 AND y.id = z.i AND x.id = y.s", 2},
        {"SELECT x.id, y.id, z.id FROM t1 x, t2 y, t3 z WHERE x.id = y.id AND y.i = z.i AND x.s < z.s", 3},
        {"SELECT y.id, z.id FROM t2 y, t3 z WHERE y.s = z.s AND y.i = z.i AND y.id > 3", 2},
        {"SELECT x.id, d.g FROM t1 x, (SELECT y.i AS g FROM t2 y WHERE y.s > 1) AS d WHERE x.i = d.g AND x.id < 50", 2},
    };
    for (const auto& [sql, columns] : statements) {
        Statement st{sql, sql, columns, false};
        std::string our_error, reference_error;
        Rows a = ours(st, &our_error);
        Rows b = reference(st, &reference_error);
        ASSERT_TRUE(our_error.empty()) << sql << ": " << our_error;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_TRUE(a == b) << "seed " << seed_ << ": " << sql << "\nonly ours:\n" << missing(a, b) << "only sqlite's:\n"
                            << missing(b, a);
    }
}

// A subset in a client process over TCP (dalrun as a user granted SELECT on the tables):
// each statement's rows printed by FOR EACH, a line "----" after them.
TEST_F(ClientDifferential, generated_selects_over_tcp_return_the_rows_sqlite_returns) {
    constexpr int kStatements = 12;
    ASSERT_TRUE(system_->request(user_request(kStmtCreateUser, kSales, {{"alice", "Alice", "wonder"}})));
    ASSERT_EQ(system_->error(), 0);
    for (int32_t id : table_ids_) {
        ASSERT_TRUE(system_->request(grant_request(kStmtGrant, kSales, dd::kPrivSelect,
                                                   dic::object_word(dic::kKindTable, static_cast<uint32_t>(id)), "alice")));
        ASSERT_EQ(system_->error(), 0);
    }
    std::vector<Statement> statements;
    std::string script = "open '" + server_name_ + "' dbms user 'alice' password 'wonder' option '\\ptcp';\n"
                         "open database Sales alias s; use database s; $selectdistinct = $false;\n";
    for (int n = 0; n < kStatements; ++n) {
        statements.push_back(generate(true));
        const Statement& st = statements.back();
        std::string items;
        for (int c = 1; c <= st.columns; ++c) items += (c > 1 ? ", c->(" : "c->(") + std::to_string(c) + ")";
        script += st.ours + " INTO c; FOR EACH c PRINT " + items + "; PRINT '----';\n";
    }
    const DalrunResult r = run_dalrun(install_, script);
    ASSERT_TRUE(r.ended) << "the client process did not end";
    ASSERT_TRUE(WIFEXITED(r.status));
    ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.out << r.err;
    // The printed lines: values separated by blanks (no stored text holds one).
    std::vector<Rows> printed(1);
    size_t at = 0;
    while (at < r.out.size()) {
        const size_t end = r.out.find('\n', at);
        std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? r.out.size() : end + 1;
        if (line == "----") {
            printed.emplace_back();
            continue;
        }
        std::string row;
        size_t from = 0;
        for (;;) {
            const size_t blank = line.find(' ', from);
            const std::string item = line.substr(from, blank == std::string::npos ? std::string::npos : blank - from);
            row += (row.empty() && from == 0 ? "" : "|") + (item == "$NULL" ? std::string("<null>") : item);
            if (blank == std::string::npos) break;
            from = blank + 1;
        }
        printed.back().push_back(row);
    }
    ASSERT_EQ(printed.size(), statements.size() + 1) << r.out << r.err;
    size_t compared = 0;
    for (size_t n = 0; n < statements.size(); ++n) {
        const Statement& st = statements[n];
        std::string reference_error;
        Rows a = printed[n];
        Rows b = reference(st, &reference_error);
        ASSERT_TRUE(reference_error.empty()) << st.reference << ": " << reference_error;
        if (!st.ordered) {
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
        }
        ASSERT_TRUE(a == b) << "seed " << seed_ << ", statement " << n << " over TCP: " << st.ours
                            << "\nonly ours:\n" << missing(a, b) << "only sqlite's:\n" << missing(b, a);
        compared += a.size();
    }
    std::printf("rows compared over TCP: %zu\n", compared);
}

}  // namespace
}  // namespace qx::test
