// The differential fixture of the SELECT tests: three generated tables of the user
// database "Sales" (INTEGER, SMALLINT, REAL, DECIMAL, VARCHAR; one value in five NULL,
// many duplicates, up to 2000 rows, sometimes empty) loaded into the data server and
// into SQLite (seed printed; QX_CLIENT_DIFF_SEED repeats one), conditions generated
// over them, and the rows of a statement on both sides.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "datadic/connections/privilege_words.h"
#include "tests/client/dalrun_process.h"
#include "tests/client/differential/difference_report.h"
#include "tests/client/user_table_fixture.h"

namespace qx::test {

using Rows = std::vector<std::string>;  // a row: its values joined by "|"

// The literal bounds given to pick() in make_table and atom (6, 5, 8) are the lengths of these
// arrays. An array that grows or shrinks needs its bounds changed too.
inline const char* const kTables[] = {"t1", "t2", "t3"};
// Indexed like kTables: t1 gets at most 2000 rows, t3 at most 25.
inline const int kMaxRows[] = {2000, 60, 25};
// "a_c" holds the LIKE wildcard as plain text: the pattern a_c of kLike matches both "abc" and
// "a_c", while = 'a_c' matches only the latter.
inline const char* const kWords[] = {"ab", "abc", "b", "ba", "bab", "c", "ca", "a_c"};
// These values and kDecimals are exact in binary and have at most two decimals, so the six
// decimals std::to_string writes into SQLite's text lose nothing.
inline const double kReals[] = {-2.5, -1, 0, 0.5, 1.5, 3};
inline const double kDecimals[] = {-1.75, 0, 0.25, 1.5, 2};
// The order matters to callers that take a part of the array: kOps[pick(2)] is = or <>, and kOps[1
// + pick(5)] is any operator but =.
inline const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
inline const char* const kLike[] = {"b%", "_a%", "%c", "a_c", "%b%"};
// In each pair the first spelling is the session's and the second SQLite's; only the last pair
// differs.
inline const char* const kSetOps[][2] = {{"UNION", "UNION"}, {"UNION ALL", "UNION ALL"}, {"INTERSECT", "INTERSECT"},
                                  {"MINUS", "EXCEPT"}};

// Keeps the same data in the session and in an in-memory SQLite database, and takes SQLite's
// answer as the expected one. SetUp loads both sides from one random sequence; a test then fills a
// Statement with the two spellings of a query and passes it to compare_in_session or
// compare_over_tcp. Rows are compared as text, NULL being "<null>" on both sides.
class DifferentialTables : public UserTableSession {
  protected:
    void SetUp() override {
        UserTableSession::SetUp();
        // An ASSERT in the base SetUp returns from that function only, so its failure has to be
        // looked for here before the session is used.
        if (HasFatalFailure()) return;
        const char* fixed = std::getenv("QX_CLIENT_DIFF_SEED");
        seed_ = fixed != nullptr ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10))
                                 : static_cast<uint32_t>(std::time(nullptr));
        std::printf("client differential seed %u (QX_CLIENT_DIFF_SEED)\n", seed_);
        // Tables, indexes and statements draw from this one generator in turn, so an added or
        // removed draw changes everything generated after it for the same seed.
        random_.seed(seed_);
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // SQLite's LIKE ignores the case of ASCII letters unless this is set.
        ASSERT_EQ(sqlite3_exec(db_, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int t = 0; t < 3; ++t) make_table(t);
        // SELECT alone keeps duplicate rows, as SQLite's does ($selectdistinct is TRUE
        // by default).
        const Run opened = run("open database Sales alias s; use database s; $selectdistinct = $false; print 'open';");
        ASSERT_EQ(opened.items, Items{"open"}) << opened.details;
    }
    void TearDown() override {
        // db_ is still null when SetUp stopped before opening SQLite.
        if (db_ != nullptr) sqlite3_close(db_);
        UserTableSession::TearDown();
    }

    // Indexes the optimiser may choose: single and two-column ones, at random.
    void make_indexes() {
        for (int t = 0; t < 3; ++t) {
            const char* const kIndexed[] = {"id", "i", "s", "v", "s, i", "i, s", "i, id"};
            std::string script;
            for (int k = 0; k < 7; ++k) {
                // Each of the seven indexes is made one time in three. When none is chosen the
                // script is just the print, which still yields the expected item.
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

    // A number from 0 to n - 1; n must be above 0, as it is the divisor. The C++ standard fixes
    // the output of mt19937, and the plain remainder keeps the draws equal across standard
    // libraries, which std::uniform_int_distribution would not promise.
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
        // Kept for compare_over_tcp, which grants SELECT by table id.
        table_ids_[t] = id;
        const std::string create = std::string("CREATE TABLE ") + kTables[t] +
                                   " (id INTEGER, i INTEGER, s INTEGER, r REAL, d REAL, v TEXT)";
        ASSERT_EQ(sqlite3_exec(db_, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // One table in eight is empty on purpose; the other draw runs from 0 to the maximum
        // inclusive, so it can give 0 as well.
        const int n = chance(8) ? 0 : pick(kMaxRows[t] + 1);
        std::vector<std::vector<Value>> rows;
        std::string insert;
        for (int r = 0; r < n; ++r) {
            // The id counts from 1 and is neither NULL nor repeated, unlike the other columns.
            std::vector<Value> row{int_value(r + 1)};
            std::string values = std::to_string(r + 1);
            // One draw decides NULL for both sides, so the Value row and the SQL text cannot
            // disagree. Calls must follow the column order of the table, since both lists are
            // positional.
            const auto add = [&](Value v, const std::string& sql) {
                const bool null = chance(5);
                row.push_back(null ? Value{} : v);
                values += ", " + (null ? std::string("NULL") : sql);
            };
            // i runs from -3 to 3 and s from 0 to 4: the small ranges give many duplicates, and
            // their overlap lets comparisons of s with i hold for some rows.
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
        // One transaction around the inserts spares SQLite a commit for every row; for an empty
        // table the text is just BEGIN;COMMIT; and still valid.
        ASSERT_EQ(sqlite3_exec(db_, ("BEGIN;" + insert + "COMMIT;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }

    // ---- generated statements ----

    std::string atom(const std::string& x) {
        // Literals come from the ranges and lists that make_table stores, so a comparison usually
        // has matching and non-matching rows. The text is valid on both sides and is used
        // unchanged for each.
        switch (pick(10)) {
            case 0: return x + ".i " + kOps[pick(6)] + " " + std::to_string(pick(7) - 3);
            case 1: return x + ".s " + kOps[pick(6)] + " " + std::to_string(pick(5));
            case 2: return x + ".r " + kOps[pick(6)] + " " + std::to_string(kReals[pick(6)]);
            case 3: return x + ".d " + kOps[pick(6)] + " " + std::to_string(kDecimals[pick(5)]);
            case 4: return x + ".v " + kOps[pick(6)] + " '" + kWords[pick(8)] + "'";
            case 5: return x + "." + "isrdv"[pick(5)] + (chance(2) ? " IS NULL" : " IS NOT NULL");
            // Indexes the string literal to get one of the five one-letter column names.
            case 6: return x + ".i IN (" + std::to_string(pick(7) - 3) + ", " + std::to_string(pick(7) - 3) + ")";
            case 7: {
                // low is -3 to 1 and the upper bound 0 to 3 above it, so the bounds are in order:
                // low -1 with a draw of 2 gives BETWEEN -1 AND 1.
                const int low = pick(5) - 3;
                return x + ".i BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + pick(4));
            }
            case 8: return x + ".v LIKE '" + kLike[pick(5)] + "'";
            default: return x + ".s " + kOps[pick(6)] + " " + x + ".i";
        }
    }
    std::string condition(const std::string& x, int depth = 2) {
        // Half of the calls stop here early, and depth 0 always does, so the default depth of 2
        // gives at most four atoms. Compound conditions carry their own parentheses, so the result
        // can be joined to others by AND without changing its meaning.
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
        // One time in sixteen no column is drawn, and a select list must not be empty.
        if (out.empty()) out.push_back(x + ".v");
        return out;
    }
    static std::string joined(const std::vector<std::string>& items) {
        std::string out;
        for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
        return out;
    }

    // One query in both spellings. columns must equal the length of the select list and be above 0
    // before ours() runs, which divides by it; ordered is set when the order of the rows is part
    // of the result.
    struct Statement {
        std::string ours;
        std::string reference;
        int columns = 0;
        bool ordered = false;
    };

    // ---- the two sides ----

    Rows ours(const Statement& st, std::string* error) {
        const Run r = run(st.ours + "; printall;");
        Rows rows;
        // PRINTALL of an empty result reports the end of the rows.
        if (r.error == kEndOfRowset && r.items.empty()) return rows;
        // PRINTALL gives one flat list of values, so a count that is no multiple of columns cannot
        // be cut into rows: 7 items for 3 columns is reported as an error. The text starts with
        // the code and a blank, which refusal() relies on.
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
    // Sets *error only when SQLite cannot prepare the text. The loop ends on any result other than
    // a row, so a caller that interrupts long statements must detect that itself.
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
                // SQLite owns this text and may free it at the next step, so it is copied into the
                // row at once. A null pointer stands for NULL.
                const unsigned char* text = sqlite3_column_text(q, c);
                row += std::string(c != 0 ? "|" : "") + (text != nullptr ? reinterpret_cast<const char*>(text) : "<null>");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(q);
        return rows;
    }

    // The number of columns of a statement as SQLite prepares it, 0 if it does not.
    int reference_columns(const std::string& sql) {
        // The statement is prepared but never stepped, so this costs no execution.
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) return 0;
        const int columns = sqlite3_column_count(q);
        sqlite3_finalize(q);
        return columns;
    }

    // The optimised tree and the server's plan rows of the SELECT, run once more.
    std::string explained(const std::string& select) {
        // "s" is the alias SetUp opened; the report makes it the current database again after
        // reading the plan rows.
        return difference_report(select, "s", [this](const std::string& text) { return run(text); });
    }

    // The rows of `a` that `b` lacks (as multisets), at most 25.
    static std::string missing(Rows a, Rows b) {
        // set_difference needs sorted input and counts duplicates: a row found three times in a
        // and once in b is listed twice. The arguments are copies, so the caller's order survives.
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        Rows only;
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
        std::string out;
        for (size_t i = 0; i < only.size() && i < 25; ++i) out += "  " + only[i] + "\n";
        return out + "  (" + std::to_string(only.size()) + " of " + std::to_string(a.size()) + " rows)\n";
    }

    // Whether an error of ours() is the optimiser's refusal of a shape it does not
    // build (-12455).
    static bool refusal(const std::string& error) {
        // Tests for a prefix. The blank after the code keeps a longer number that begins with the
        // same digits from matching.
        return error.rfind(std::to_string(kOptimizerNotImplemented) + " ", 0) == 0;
    }

    // The statement's rows in the session against SQLite's (the same multiset, the
    // same order when ordered); *rows gets their number. With `refused`, a refusal is
    // no failure: *refused tells it.
    void compare_in_session(const Statement& st, int n, size_t* rows, bool* refused = nullptr) {
        // The ASSERT macros need a void function, hence the results through pointers. On a refusal
        // or a failure *rows is left as the caller set it.
        std::string our_error, reference_error;
        Rows a = ours(st, &our_error);
        Rows b = reference(st, &reference_error);
        ASSERT_TRUE(reference_error.empty()) << st.reference << ": " << reference_error;
        if (refused != nullptr) *refused = refusal(our_error);
        if (refused != nullptr && *refused) return;
        ASSERT_TRUE(our_error.empty()) << "seed " << seed_ << ": " << st.ours << ": " << our_error;
        // Without ORDER BY either side may return its rows in any order, so both are sorted first.
        if (!st.ordered) {
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
        }
        // The streamed text is evaluated only on failure, so explained() does not rerun passing
        // statements. For an ordered statement both lists can be empty, which means that only the
        // order differs.
        ASSERT_TRUE(a == b) << "seed " << seed_ << ", statement " << n << ": " << st.ours
                            << "\nonly ours:\n" << missing(a, b) << "only sqlite's:\n" << missing(b, a)
                            << (st.ordered ? "(or another order)\n" : "") << explained(st.ours);
        *rows = a.size();
    }

    // The statements in a client process over TCP (dalrun as a user granted SELECT on
    // the tables): each statement's rows printed by FOR EACH, a line "----" after them,
    // compared with SQLite's.
    void compare_over_tcp(const std::vector<Statement>& statements) {
        ASSERT_TRUE(system_->request(user_request(kStmtCreateUser, kSales, {{"alice", "Alice", "wonder"}})));
        ASSERT_EQ(system_->error(), 0);
        // The three fixture tables plus those a derived test added to granted_tables_; a table in
        // neither would not be readable by the client's user.
        std::vector<int32_t> granted(std::begin(table_ids_), std::end(table_ids_));
        granted.insert(granted.end(), granted_tables_.begin(), granted_tables_.end());
        for (int32_t id : granted) {
            ASSERT_TRUE(system_->request(grant_request(kStmtGrant, kSales, dd::kPrivSelect,
                                                       dic::object_word(dic::kKindTable, static_cast<uint32_t>(id)), "alice")));
            ASSERT_EQ(system_->error(), 0);
        }
        // The client process has a session of its own, so the database and $selectdistinct are set
        // here again as in SetUp.
        std::string script = "open '" + server_name_ + "' dbms user 'alice' password 'wonder' option '\\ptcp';\n"
                             "open database Sales alias s; use database s; $selectdistinct = $false;\n";
        for (const Statement& st : statements) {
            std::string items;
            // For two columns this gives c->(1), c->(2).
            for (int c = 1; c <= st.columns; ++c) items += (c > 1 ? ", c->(" : "c->(") + std::to_string(c) + ")";
            script += st.ours + " INTO c; FOR EACH c PRINT " + items + "; PRINT '----';\n";
        }
        const DalrunResult r = run_dalrun(install_, script);
        // The checks go in this order because the exit status means something only for a process
        // that ended, and ended by exiting.
        ASSERT_TRUE(r.ended) << "the client process did not end";
        ASSERT_TRUE(WIFEXITED(r.status));
        ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.out << r.err;
        // The printed lines: values separated by blanks (no stored text holds one; a
        // CHAR value is printed with its trailing blanks).
        std::vector<Rows> printed(1);
        // Starts with one empty group, and each "----" opens the next. The rows of statement n are
        // therefore in printed[n], and a complete run leaves one empty group at the end, hence the
        // size check of statements + 1.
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
            bool first = true;
            // Splits the line at runs of blanks: "3 ab   $NULL" becomes "3|ab|<null>", the form
            // reference() gives. The min() turns "no further blank" into the end of the line, so
            // the last value is taken too.
            for (size_t from = line.find_first_not_of(' '); from != std::string::npos;
                 from = line.find_first_not_of(' ', from)) {
                const size_t blank = std::min(line.find(' ', from), line.size());
                const std::string item = line.substr(from, blank - from);
                row += (first ? "" : "|") + (item == "$NULL" ? std::string("<null>") : item);
                first = false;
                from = blank;
            }
            printed.back().push_back(row);
        }
        ASSERT_EQ(printed.size(), statements.size() + 1) << r.out << r.err;
        size_t compared = 0;
        for (size_t n = 0; n < statements.size(); ++n) {
            const Statement& st = statements[n];
            std::string reference_error;
            // A copy, sorted below like SQLite's rows when the order is free.
            Rows a = printed[n];
            Rows b = reference(st, &reference_error);
            ASSERT_TRUE(reference_error.empty()) << st.reference << ": " << reference_error;
            if (!st.ordered) {
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
            }
            ASSERT_TRUE(a == b) << "seed " << seed_ << ", statement " << n << " over TCP: " << st.ours
                                << "\nonly ours:\n" << missing(a, b) << "only sqlite's:\n" << missing(b, a)
                                << "(the plans of the statement in the session over \"mem\")\n" << explained(st.ours);
            compared += a.size();
        }
        std::printf("rows compared over TCP: %zu\n", compared);
    }

    int32_t table_ids_[3] = {};
    // Must be filled before compare_over_tcp, which reads it once while granting.
    std::vector<int32_t> granted_tables_;  // more tables granted to the TCP subset's user
    std::string indexes_;
    uint32_t seed_ = 0;
    std::mt19937 random_;
    // Owned by the fixture: opened in SetUp, closed in TearDown.
    sqlite3* db_ = nullptr;
};

}  // namespace qx::test
