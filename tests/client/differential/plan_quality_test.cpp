// Plans of SELECTs typed into a session over "mem", read as the optimiser hands them to
// the encoder (optimised_statement_watch) and asserted as plan dumps, over tables of
// the user database with indexes and keys made by SQL; then the plan queries and
// generated joins over these tables as one DAL program, over "mem" and over TCP,
// against SQLite.
//   j1..j4 (a, b, c): the benchmark's join tables, an index on a of each; b a
//   permutation of a (every 17th NULL)
//   u (k, v, w): primary key k with its unique index
//   n (x, y): no index
//   r (p, q, s, z): candidate key p with its unique index, indexes (q, p), (s, q),
//   (s, p)
//   o (e, f, g, h, i, t): t CHAR(16), indexes (f, g, h, i), (t), (e), (h), (h, t) in
//   this order; the first two have keys of 16 bytes, (e) and (h) of 4
#include <string>
#include <vector>

#include "client/optimiser/driver/send_to_optimiser.h"
#include "tests/client/differential/differential_fixture.h"
#include "tests/client/plan_dump.h"

namespace qx::test {
namespace {

std::string watched_plan;

void keep_plan(const TreeStatement* statement) {
    watched_plan = statement->query != nullptr ? plan_text(statement->query->root) : "";
}

constexpr TypeWord kPlanVarchar = make_type_word(kTypeVarchar, 0, 14);
constexpr TypeWord kPlanChar = make_type_word(kTypeChar, 0, 16);

struct PlanTable {
    const char* name;
    std::vector<const char*> columns;  // INTEGER, the last of type `text` unless it is 0
    TypeWord text;
};

const PlanTable kPlanTables[] = {
    {"j1", {"a", "b", "c"}, kPlanVarchar}, {"j2", {"a", "b", "c"}, kPlanVarchar},
    {"j3", {"a", "b", "c"}, kPlanVarchar}, {"j4", {"a", "b", "c"}, kPlanVarchar},
    {"u", {"k", "v", "w"}, kPlanVarchar},  {"n", {"x", "y"}, 0},
    {"r", {"p", "q", "s", "z"}, kPlanVarchar}, {"o", {"e", "f", "g", "h", "i", "t"}, kPlanChar},
};
// o.t holds 16 characters, so that its values compare alike here and in SQLite.
std::string o_text(int i) {
    return "text-of-row-" + std::to_string(1000 + i % 10);
}
constexpr int kJoinRows = 120;

// The queries whose plans are asserted, each of two columns.
const char* const kPlanQueries[] = {
    "SELECT j1.a, j1.c FROM j4, j3, j2, j1 WHERE j4.a BETWEEN 5 AND 14 AND j3.a = j4.b AND j2.a = j3.b AND "
    "j1.a = j2.b",
    "SELECT r.p, r.z FROM r WHERE r.p = 5",
    "SELECT r.p, r.z FROM r WHERE r.q = 5 AND r.p > 3",
    "SELECT r.p, r.z FROM r WHERE r.s = 1 AND r.q = 2",
    "SELECT r.p, r.z FROM r WHERE r.s > 1 AND r.q < 3",
    "SELECT r.q, r.p FROM r WHERE r.q = 4",
    "SELECT j1.a, j1.a FROM j1 WHERE j1.a BETWEEN 3 AND 9",
    "SELECT n.x, j1.c FROM n, j1 WHERE n.x = j1.b",
    "SELECT n.x, u.w FROM n, u WHERE n.y = u.v",
    "SELECT u.w, n.y FROM u, n WHERE u.k = 5 AND u.v = n.y",
    "SELECT j1.c, j2.c FROM j1, j2 WHERE j1.b = j2.a",
    "SELECT n.x, u.w FROM n, u WHERE n.x = u.v AND u.v > 5",
    "SELECT j1.c, j2.c FROM j1, n, j2 WHERE j1.a = j2.b AND n.x < j1.b AND n.y = 2",
    "SELECT r.p, r.z FROM r WHERE r.s = 1",
    "SELECT n.x, r.z FROM n, r WHERE n.x = r.p AND r.s = 1",
    "SELECT o.e, o.t FROM o WHERE o.t = 'text-of-row-1003' AND o.e = 13",
    "SELECT o.e, o.t FROM o WHERE o.t = 'text-of-row-1003' AND o.f = 3 AND o.g = 6",
    "SELECT j1.a, o.t FROM j1, o WHERE j1.b = o.h",
};

class PlanQuality : public DifferentialTables {
  protected:
    void SetUp() override {
        DifferentialTables::SetUp();
        if (HasFatalFailure()) return;
        for (const PlanTable& t : kPlanTables) ASSERT_NO_FATAL_FAILURE(make_plan_table(t));
        const Run made = run(
            "create index j1_a on table j1 (a); create index j2_a on table j2 (a); create index j3_a on table j3 (a);"
            "create index j4_a on table j4 (a); create primary key u_pk on u.k; create index u_k on table u (k);"
            "create candidate key r_ck on r.p; create index r_p on table r (p); create index r_qp on table r (q, p);"
            "create index r_sq on table r (s, q); create index r_sp on table r (s, p);"
            "create index o_fghi on table o (f, g, h, i); create index o_t on table o (t);"
            "create index o_e on table o (e); create index o_h on table o (h); create index o_ht on table o (h, t);"
            "print 'made';");
        ASSERT_EQ(made.items, Items{"made"}) << made.details;
        optimised_statement_watch = &keep_plan;
    }
    void TearDown() override {
        optimised_statement_watch = nullptr;
        DifferentialTables::TearDown();
    }

    // Row i of each table; the same rows in SQLite.
    static Value cell(const PlanTable& t, int i, int column) {
        const std::string name = t.name;
        if (name[0] == 'j') {
            if (column == 0) return int_value(i);
            if (column == 1) return i % 17 == 16 ? Value{} : int_value(i * 7 % kJoinRows);
            return text_value("c" + std::to_string(i % 10));
        }
        if (name == "u") return column == 0 ? int_value(i) : column == 1 ? int_value(i % 7) : text_value(kWords[i % 8]);
        if (name == "n") return i % 6 == 5 ? Value{} : int_value(column == 0 ? i % 13 : i % 5);
        if (name == "o") {
            const int modulo[] = {1000, 5, 7, 3, 11};
            return column == 5 ? text_value(o_text(i)) : int_value(i % modulo[column]);
        }
        if (column == 3) return text_value(kWords[i % 8]);
        if (column == 2 && i % 9 == 8) return Value{};
        return int_value(column == 0 ? i : column == 1 ? i % 11 : i % 4);
    }
    static int row_count(const PlanTable& t) {
        return t.name[0] == 'j' ? kJoinRows : t.name[0] == 'u' ? 40 : t.name[0] == 'n' ? 60 : t.name[0] == 'o' ? 100 : 150;
    }

    void make_plan_table(const PlanTable& t) {
        std::vector<Def> defs;
        std::string create = std::string("CREATE TABLE ") + t.name + " (";
        for (size_t c = 0; c < t.columns.size(); ++c) {
            const bool text = t.text != 0 && c + 1 == t.columns.size();
            defs.push_back({t.columns[c], dic::kSourceBuiltIn, text ? t.text : kInt4});
            create += std::string(c != 0 ? ", " : "") + t.columns[c] + (text ? " TEXT" : " INTEGER");
        }
        const int32_t id = define(t.name, defs);
        ASSERT_GT(id, 0);
        plan_table_ids_.push_back(id);
        std::vector<std::vector<Value>> rows;
        std::string insert;
        for (int i = 0; i < row_count(t); ++i) {
            std::vector<Value> row;
            std::string values;
            for (size_t c = 0; c < t.columns.size(); ++c) {
                row.push_back(cell(t, i, static_cast<int>(c)));
                const Value& v = row.back();
                values += (c != 0 ? ", " : "") +
                          (v.null ? std::string("NULL") : v.text.empty() ? std::to_string(v.number) : "'" + v.text + "'");
            }
            rows.push_back(row);
            insert += std::string("INSERT INTO ") + t.name + " VALUES (" + values + ");";
        }
        fill(id, rows);
        ASSERT_EQ(sqlite3_exec(db_, (create + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db_, ("BEGIN;" + insert + "COMMIT;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }

    // The plan the optimiser made of the SELECT (which runs to its end).
    std::string plan(const std::string& select) {
        watched_plan.clear();
        const Run r = run(select + "; printall;");
        EXPECT_TRUE(r.error == 0 || r.error == kEndOfRowset) << select << ": " << r.details;
        return watched_plan;
    }

    std::vector<int32_t> plan_table_ids_;
};

// ---- the DAL program ----

struct Columns {
    std::vector<const char*> numbers;
    const char* text;
};

Columns columns_of(const std::string& table) {
    if (table[0] == 'j') return {{"a", "b"}, "c"};
    if (table == "u") return {{"k", "v"}, "w"};
    if (table == "n") return {{"x", "y"}, nullptr};
    return {{"p", "q", "s"}, "z"};
}

class PlanProgram : public PlanQuality {
  protected:
    std::string number(const std::string& x, const Columns& c) {
        return x + "." + c.numbers[static_cast<size_t>(pick(static_cast<int>(c.numbers.size())))];
    }
    std::string plan_atom(const std::string& x, const std::string& table) {
        const Columns c = columns_of(table);
        const std::string n = number(x, c);
        switch (pick(9)) {
            case 0: return n + " " + kOps[pick(6)] + " " + std::to_string(pick(30));
            case 1: {
                const int low = pick(30);
                return n + " BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + pick(12));
            }
            case 2: {
                const std::string v = std::to_string(pick(20));
                return n + (chance(3) ? " NOT IN (" : " IN (") + v + ", " + std::to_string(pick(20)) + ", " + v + ")";
            }
            case 3: return n + (chance(2) ? " IS NULL" : " IS NOT NULL");
            case 4:
                if (c.text != nullptr) return x + "." + c.text + " LIKE '" + kLike[pick(5)] + "'";
                return n + " <> " + std::to_string(pick(5));
            case 5: return n + " " + kOps[pick(6)] + " " + number(x, c);
            case 6: return n + " = NULL";
            default: return n + " " + kOps[pick(6)] + " " + std::to_string(pick(12));
        }
    }
    std::string plan_condition(const std::string& x, const std::string& table, int depth) {
        if (depth == 0 || chance(2)) return plan_atom(x, table);
        switch (pick(3)) {
            case 0: return "(" + plan_condition(x, table, depth - 1) + " AND " + plan_condition(x, table, depth - 1) + ")";
            case 1: return "(" + plan_condition(x, table, depth - 1) + " OR " + plan_condition(x, table, depth - 1) + ")";
            default: return "NOT (" + plan_condition(x, table, depth - 1) + ")";
        }
    }

    // A comma join of 2 to 5 of the tables: each after the first joined to an earlier
    // one by one or two equalities (a computed operand now and then), by a theta
    // condition, or not at all (a cartesian product, of u or n, up to three tables),
    // and a condition on one table.
    Statement generated_join() {
        const char* const kNames[] = {"j1", "j2", "j3", "j4", "u", "n", "r"};
        const int count = 2 + pick(4);
        std::vector<std::string> tables;
        while (static_cast<int>(tables.size()) < count) {
            const std::string t = kNames[pick(7)];
            if (std::find(tables.begin(), tables.end(), t) == tables.end()) tables.push_back(t);
        }
        std::string from, where;
        const auto conjunct = [&](const std::string& c) { where += (where.empty() ? "" : " AND ") + c; };
        bool unbounded = false;
        for (int i = 0; i < count; ++i) {
            const std::string x = "x" + std::to_string(i);
            from += (i != 0 ? ", " : "") + tables[static_cast<size_t>(i)] + " " + x;
            if (i == 0) continue;
            const int earlier = pick(i);
            const std::string y = "x" + std::to_string(earlier);
            const Columns cx = columns_of(tables[static_cast<size_t>(i)]);
            const Columns cy = columns_of(tables[static_cast<size_t>(earlier)]);
            // one theta condition or cartesian product at most (their intermediate
            // rows multiply), a product of the small tables only, in joins of up to
            // three tables (every row of a product is read)
            const bool small = (cx.text == nullptr || tables[static_cast<size_t>(i)] == "u") && count <= 3;
            int link = pick(8);
            if (link <= 1 && (unbounded || (link == 1 && !small))) link = 7;
            unbounded = unbounded || link <= 1;
            switch (link) {
                case 0: conjunct(number(x, cx) + " " + kOps[pick(6)] + " " + number(y, cy)); break;
                case 1: break;
                case 2: conjunct(number(x, cx) + " + 1 = " + number(y, cy)); break;
                case 3:
                    conjunct(number(x, cx) + " = " + number(y, cy));
                    conjunct(number(y, cy) + " = " + number(x, cx));
                    break;
                default:
                    conjunct(chance(2) ? number(x, cx) + " = " + number(y, cy) : number(y, cy) + " = " + number(x, cx));
            }
        }
        const int restricted = pick(count);
        conjunct(plan_condition("x" + std::to_string(restricted), tables[static_cast<size_t>(restricted)], 3));
        Statement st;
        const int shown = pick(count);
        const std::string x = "x" + std::to_string(shown);
        const Columns c = columns_of(tables[static_cast<size_t>(shown)]);
        st.columns = 2;
        st.ours = "SELECT x0." + std::string(columns_of(tables[0]).numbers[0]) + ", " +
                  (c.text != nullptr ? x + "." + c.text : number(x, c)) + " FROM " + from + " WHERE " + where;
        st.reference = st.ours;
        return st;
    }

    // The statements as one program; its printed rows, a list per statement.
    static std::string program(const std::vector<Statement>& statements) {
        std::string script;
        for (const Statement& st : statements) {
            std::string items;
            for (int c = 1; c <= st.columns; ++c) items += (c > 1 ? ", c->(" : "c->(") + std::to_string(c) + ")";
            script += st.ours + " INTO c; FOR EACH c PRINT " + items + "; PRINT '----';\n";
        }
        return script;
    }
};

// The plan queries first; generated statements whose SQLite result has more than 200
// rows are drawn again (the program's items stay within what a session collects).
TEST_F(PlanProgram, the_plan_queries_and_generated_joins_as_one_program_return_the_rows_sqlite_returns) {
    std::vector<Statement> statements;
    for (const char* q : kPlanQueries) statements.push_back({q, q, 2, false});
    while (statements.size() < 250) {
        Statement st = generated_join();
        std::string error;
        if (reference(st, &error).size() <= 200 && error.empty()) statements.push_back(st);
    }
    // over "mem": the program in this session
    const Run r = run(program(statements) + "print 'end';");
    // a FOR EACH over no rows leaves the end of the rows as the session's last state
    ASSERT_TRUE(r.error == 0 || r.error == kEndOfRowset) << r.details;
    ASSERT_FALSE(r.items.empty());
    ASSERT_EQ(r.items.back(), "end") << "the program did not run to its end";
    size_t at = 0;
    size_t compared = 0;
    for (size_t n = 0; n < statements.size(); ++n) {
        const Statement& st = statements[n];
        Rows a;
        for (; at < r.items.size() && r.items[at] != "----"; at += static_cast<size_t>(st.columns)) {
            std::string row;
            for (int c = 0; c < st.columns && at + static_cast<size_t>(c) < r.items.size(); ++c) {
                const std::string& item = r.items[at + static_cast<size_t>(c)];
                row += (c != 0 ? "|" : "") + (item == "$NULL" ? std::string("<null>") : item);
            }
            a.push_back(row);
        }
        ASSERT_LT(at, r.items.size()) << "statement " << n << " printed no end";
        ++at;
        std::string error;
        Rows b = reference(st, &error);
        ASSERT_TRUE(error.empty()) << st.reference << ": " << error;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_TRUE(a == b) << "seed " << seed_ << ", statement " << n << " over mem: " << st.ours << "\nonly ours:\n"
                            << missing(a, b) << "only sqlite's:\n" << missing(b, a) << explained(st.ours);
        compared += a.size();
    }
    std::printf("rows compared over mem: %zu\n", compared);
    // over TCP: the same statements in a client process
    granted_tables_ = plan_table_ids_;
    compare_over_tcp(statements);
}

// The plans of the plan queries, as dumps. Table entries are numbered in FROM order;
// the indexes 20-23 are j1_a..j4_a, 24 u_k (unique), 25 r_p (unique), 26 r_qp,
// 27 r_sq, 28 r_sp, 29 o_fghi, 30 o_t, 31 o_e, 32 o_h, 33 o_ht.
TEST_F(PlanQuality, plans_take_the_index_the_ranking_names_and_join_through_equalities_and_index_sides) {
    struct Case {
        const char* what;
        const char* query;
        const char* plan;
    };
    const Case cases[] = {
        {"the benchmark's join: j4 by its index on the BETWEEN, j3, j2 and j1 through index sides in order",
         kPlanQueries[0],
         "project #4 c3.1 c3.3\n"
         "  join #0 eq (c2.2 = c3.1) other null\n"
         "    sort #0 keys1 c2.2\n"
         "      join #0 keys1 eq (c1.2 = c2.1) other null\n"
         "        sort #0 keys1 c1.2\n"
         "          join #0 keys1 eq (c0.2 = c1.1) other null\n"
         "            sort #0 keys1 c0.2\n"
         "              join #0 keys1 eq null other null\n"
         "                I0 #0 index 23 key (c0.1 BETWEEN 5 AND 14) eq 0 skip 0 one 0 dir 0\n"
         "                T0 #0 acc4 access 1\n"
         "            join #0 acc8 keys1 eq null other null\n"
         "              I1 #1 acc8 index 22 key null eq 0 skip 0 one 0 dir 0\n"
         "              T1 #1 acc4 access 1\n"
         "        join #0 acc8 keys1 eq null other null\n"
         "          I2 #2 acc8 index 21 key null eq 0 skip 0 one 0 dir 0\n"
         "          T2 #2 acc4 access 1\n"
         "    join #0 acc8 keys1 eq null other null\n"
         "      I3 #3 acc8 index 20 key null eq 0 skip 0 one 0 dir 0\n"
         "      T3 #3 acc4 access 1\n"},
        {"a unique index bound on its key reads one row", kPlanQueries[1],
         "project #1 c0.1 c0.4\n"
         "  join #0 eq null other null\n"
         "    I0 #0 index 25 key (c0.1 = 5) eq 1 skip 0 one 1 dir 0\n"
         "    T0 #0 acc4 access 1\n"},
        {"an equality prefix outranks a longer range on a unique index", kPlanQueries[2],
         "project #1 c0.1 c0.4\n"
         "  join #0 eq null other null\n"
         "    I0 #0 index 26 key ((c0.2 = 5) AND (c0.1 > 3)) eq 1 skip 0 one 0 dir 0\n"
         "    T0 #0 acc4 access 1\n"},
        {"the longer equality prefix wins", kPlanQueries[3],
         "project #1 c0.1 c0.4\n"
         "  join #0 eq null other null\n"
         "    I0 #0 index 27 key ((c0.3 = 1) AND (c0.2 = 2)) eq 2 skip 0 one 0 dir 0\n"
         "    T0 #0 acc4 access 1\n"},
        {"without equalities the longer restricted prefix wins", kPlanQueries[4],
         "project #1 c0.1 c0.4\n"
         "  join #0 eq null other null\n"
         "    I0 #0 index 27 key ((c0.2 < 3) AND (c0.3 > 1)) eq 0 skip 0 one 0 dir 0\n"
         "    T0 #0 acc4 access 1\n"},
        {"a covering index is read without the table", kPlanQueries[5],
         "project #1 c0.2 c0.1\n"
         "  I0 #0 index 26 key (c0.2 = 4) eq 1 skip 0 one 0 dir 0\n"},
        {"a covering single-column index is read without the table", kPlanQueries[6],
         "project #1 c0.1 c0.1\n"
         "  I0 #0 index 20 key (c0.1 BETWEEN 3 AND 9) eq 0 skip 0 one 0 dir 0\n"},
        {"an equi-join without indexes on its columns sorts both inputs on them", kPlanQueries[7],
         "project #2 c0.1 c1.3\n"
         "  join #0 eq (c0.1 = c1.2) other null\n"
         "    sort #1 keys1 c1.2\n"
         "      T1 #1 keys1\n"
         "    sort #0 keys1 c0.1\n"
         "      T0 #0 keys1\n"},
        {"a side read to one row by its unique key leaves both inputs unsorted", kPlanQueries[9],
         "project #2 c0.3 c1.2\n"
         "  join #0 eq null other (c0.2 = c1.2)\n"
         "    join #0 res10 eq null other null\n"
         "      I0 #0 index 24 key (c0.1 = 5) eq 1 skip 0 one 1 dir 0\n"
         "      T0 #0 acc4 access 1\n"
         "    T1 #1\n"},
        {"an index that delivers the join order leaves its side unsorted and flagged", kPlanQueries[10],
         "project #2 c0.3 c1.3\n"
         "  join #0 eq (c0.2 = c1.1) other null\n"
         "    sort #0 keys1 c0.2\n"
         "      T0 #0 keys1\n"
         "    join #0 acc8 keys1 eq null other null\n"
         "      I1 #1 acc8 index 21 key null eq 0 skip 0 one 0 dir 0\n"
         "      T1 #1 acc4 access 1\n"},
        {"n.x = u.v AND u.v > 5 restricts n too", kPlanQueries[11],
         "project #2 c0.1 c1.3\n"
         "  join #0 eq (c0.1 = c1.2) other null\n"
         "    sort #1 keys1 c1.2\n"
         "      restrict #1 keys1 (c1.2 > 5)\n"
         "        T1 #1\n"
         "    sort #0 keys1 c0.1\n"
         "      restrict #0 keys1 (c0.1 > 5)\n"
         "        T0 #0\n"},
        {"a table reached by a theta condition alone joins last with it as other condition", kPlanQueries[12],
         "project #3 c0.3 c2.3\n"
         "  join #0 eq null other (c0.2 > c1.1)\n"
         "    join #0 eq (c0.1 = c2.2) other null\n"
         "      sort #2 keys1 c2.2\n"
         "        T2 #2 keys1\n"
         "      join #0 acc8 keys1 eq null other null\n"
         "        I0 #0 acc8 index 20 key null eq 0 skip 0 one 0 dir 0\n"
         "        T0 #0 acc4 access 1\n"
         "    restrict #1 (c1.2 = 2)\n"
         "      T1 #1\n"},
        {"of two equal candidates the first described wins", kPlanQueries[13],
         "project #1 c0.1 c0.4\n"
         "  join #0 eq null other null\n"
         "    I0 #0 index 27 key (c0.3 = 1) eq 1 skip 0 one 0 dir 0\n"
         "    T0 #0 acc4 access 1\n"},
        {"of two equal candidates the one whose key columns after the equalities follow the join order wins",
         kPlanQueries[14],
         "project #2 c0.1 c1.4\n"
         "  join #0 eq (c0.1 = c1.1) other null\n"
         "    sort #0 acc1 keys1 c1.1\n"
         "      join #0 acc1 keys1 eq null other null\n"
         "        I1 #1 index 28 key (c1.3 = 1) eq 1 skip 1 one 0 dir 0\n"
         "        T1 #1 acc4 access 1\n"
         "    sort #0 keys1 c0.1\n"
         "      T0 #0 keys1\n"},
        {"of two equal candidates the shorter key wins", kPlanQueries[15],
         "project #1 c0.1 c0.6\n"
         "  restrict #0 (c0.6 = 'text-of-row-1003')\n"
         "    join #0 eq null other null\n"
         "      I0 #0 index 31 key (c0.1 = 13) eq 1 skip 0 one 0 dir 0\n"
         "      T0 #0 acc4 access 1\n"},
        {"of two equal candidates with keys of one length the one of fewer key columns wins", kPlanQueries[16],
         "project #1 c0.1 c0.6\n"
         "  restrict #0 ((c0.3 = 6) AND (c0.2 = 3))\n"
         "    join #0 eq null other null\n"
         "      I0 #0 index 30 key (c0.6 = 'text-of-row-1003') eq 1 skip 0 one 0 dir 0\n"
         "      T0 #0 acc4 access 1\n"},
        {"of two candidates delivering the join order the covering one wins, whatever its key length",
         kPlanQueries[17],
         "project #2 c0.1 c1.6\n"
         "  join #0 eq (c0.2 = c1.4) other null\n"
         "    sort #0 keys1 c0.2\n"
         "      T0 #0 keys1\n"
         "    I1 #1 acc8 keys1 index 33 key null eq 0 skip 0 one 0 dir 0\n"},
        {"a covering index without restrictions is still read without the table", "SELECT r.q, r.p FROM r",
         "project #1 c0.2 c0.1\n"
         "  I0 #0 index 26 key null eq 0 skip 0 one 0 dir 0\n"},
        {"a key condition folded to FALSE builds no index relation; of two restricted inputs the one whose "
         "join columns hold a unique key comes first",
         "SELECT r.z, n.y FROM r, n WHERE n.x = r.p AND n.x > 6 AND r.p < 6",
         "project #2 c0.4 c1.2\n"
         "  join #0 eq (c0.1 = c1.1) other null\n"
         "    sort #0 acc1 keys1 c0.1\n"
         "      restrict #0 acc1 res8 keys1 FALSE\n"
         "        T0 #0\n"
         "    sort #1 keys1 c1.1\n"
         "      restrict #1 res8 keys1 FALSE\n"
         "        T1 #1\n"},
        {"of two inputs in index order the one whose join columns hold a unique key comes first, whatever "
         "the FROM order",
         "SELECT u.w, j1.c FROM j1, u WHERE j1.a = u.k",
         "project #2 c1.3 c0.3\n"
         "  join #0 eq (c0.1 = c1.1) other null\n"
         "    join #0 acc9 keys1 eq null other null\n"
         "      I1 #1 acc8 index 24 key null eq 0 skip 0 one 0 dir 0\n"
         "      T1 #1 acc4 access 1\n"
         "    join #0 acc8 keys1 eq null other null\n"
         "      I0 #0 acc8 index 20 key null eq 0 skip 0 one 0 dir 0\n"
         "      T0 #0 acc4 access 1\n"},
        {"of two inputs in index order the one whose join columns hold a unique key comes first, whatever "
         "the FROM order",
         "SELECT u.w, j1.c FROM u, j1 WHERE u.k = j1.a",
         "project #2 c0.3 c1.3\n"
         "  join #0 eq (c0.1 = c1.1) other null\n"
         "    join #0 acc9 keys1 eq null other null\n"
         "      I0 #0 acc8 index 24 key null eq 0 skip 0 one 0 dir 0\n"
         "      T0 #0 acc4 access 1\n"
         "    join #0 acc8 keys1 eq null other null\n"
         "      I1 #1 acc8 index 20 key null eq 0 skip 0 one 0 dir 0\n"
         "      T1 #1 acc4 access 1\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(plan(c.query), c.plan) << c.what << "\n" << c.query;
}

// The inner input of a nested-loop join that is itself a merge join of sorts is read
// again for every outer row: its sorts keep their rows (the data server gave them up
// after the first pass, and only the first outer row found partners).
TEST_F(PlanQuality, a_merge_join_inside_a_nested_loop_is_read_again_for_every_outer_row) {
    for (const char* sql : {
             "SELECT x0.x, x1.c FROM n x0, j2 x1, r x2, j3 x3, j1 x4 WHERE x0.x = x1.b AND x2.q < x0.y AND "
             "x3.a + 1 = x1.b AND x4.b = x2.s AND NOT (x1.b < x1.a)",
             "SELECT x0.x, x1.c FROM n x0, j2 x1, r x2, j3 x3, j1 x4 WHERE x0.x = x1.b AND x2.q < x0.y AND "
             "x3.a + 1 = x1.b AND x4.b = x2.s",
         }) {
        size_t rows = 0;
        ASSERT_NO_FATAL_FAILURE(compare_in_session({sql, sql, 2, false}, 0, &rows));
        EXPECT_GT(rows, 70u) << sql;
        EXPECT_NE(plan(sql).find("join #0 eq null other (c0.2 > c2.2)"), std::string::npos)
            << "the merge join is the inner input of the nested loop";
    }
}

// The same under a restrict (a condition over both tables with an IS NULL test is a
// restrict over their join): the restrict passes the reading again on to the join.
TEST_F(PlanQuality, a_restricted_merge_join_inside_a_nested_loop_is_read_again_for_every_outer_row) {
    const char* const sql = "SELECT x0.x, x1.c FROM j2 x1, j3 x3, n x0, j1 x4 WHERE x1.b = x3.a AND x0.x = x4.b AND "
                            "x0.y < x1.a AND (x1.c IS NULL OR x3.a > 5)";
    size_t rows = 0;
    ASSERT_NO_FATAL_FAILURE(compare_in_session({sql, sql, 2, false}, 0, &rows));
    EXPECT_GT(rows, 70u);
    EXPECT_NE(plan(sql).find("join #0 eq null other (c0.1 > c2.2)\n"
                             "    join #0 eq (c2.1 = c3.2) other null\n"
                             "      sort #3 keys1 c3.2\n"
                             "        T3 #3 keys1\n"
                             "      sort #2 keys1 c2.1\n"
                             "        T2 #2 keys1\n"
                             "    restrict #0 ((c1.1 > 5) OR c0.3 IS NULL)\n"
                             "      join #0 eq (c0.2 = c1.1) other null\n"),
              std::string::npos)
        << "the restricted merge join is the inner input of the nested loop";
}

// Under DISTINCT a table none of whose columns is delivered gives one row, and its join
// with another reads that one row once: read again as the inner input of a nested
// loop, the other side is read again whole (only the last pair came again).
TEST_F(PlanQuality, a_join_beside_a_side_of_one_row_is_read_again_whole) {
    const char* const sql = "SELECT DISTINCT a.k, d.w FROM u a, u b, u c, u d WHERE c.k = d.k";
    size_t rows = 0;
    ASSERT_NO_FATAL_FAILURE(compare_in_session({sql, sql, 2, false}, 0, &rows));
    EXPECT_GT(rows, 100u);
}

// A column compared with itself is unknown where it is NULL (the comparison was folded
// to TRUE or FALSE whatever the column held).
TEST_F(PlanQuality, a_column_compared_with_itself_is_unknown_where_it_is_null) {
    for (const char* sql : {
             "SELECT x.a, x.c FROM j2 x WHERE NOT (x.b <> x.b)",
             "SELECT x.a, x.c FROM j2 x WHERE x.b = x.b",
             "SELECT x.a, x.c FROM j2 x WHERE NOT (x.b > x.b)",
             "SELECT x0.a, x2.c FROM j1 x0, r x1, j2 x2 WHERE x1.p = x0.b AND x2.a = x1.p AND NOT (x2.b <> x2.b)",
         }) {
        size_t rows = 0;
        ASSERT_NO_FATAL_FAILURE(compare_in_session({sql, sql, 2, false}, 0, &rows));
    }
}

// A table of which the statement uses no column still multiplies the rows of a
// cartesian product (it was read as one row); where equal rows are dropped, or only
// whether a row exists matters, one row of it is enough.
TEST_F(PlanQuality, a_table_whose_columns_are_unused_multiplies_the_rows_of_a_product) {
    const struct {
        const char* sql;
        int columns;
        size_t rows;
    } kCases[] = {
        {"SELECT x0.k, x2.c FROM u x0, j1 x1, j3 x2, n x3 WHERE x0.k = x1.b AND x1.b = x2.b AND x1.b = 4", 2, 60},
        {"SELECT x0.k, x0.v FROM u x0, n x1 WHERE x0.k < 3", 2, 180},
        {"SELECT x1.k FROM n x0, u x1 WHERE x1.k < 2", 1, 120},
        {"SELECT x1.k, x1.w FROM n x0, u x2, u x1 WHERE x1.k = 1", 2, 2400},
        {"SELECT count(*) FROM u x0, n x1", 1, 1},
        {"SELECT count(*), max(x0.k) FROM u x0, n x1, r x2 WHERE x0.k > 30", 2, 1},
        {"SELECT DISTINCT x0.k FROM u x0, n x1 WHERE x0.k < 3", 1, 3},
        {"SELECT x0.k FROM u x0 WHERE x0.k < 3 AND EXISTS (SELECT * FROM n x1)", 1, 3},
    };
    for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) {
        const auto& c = kCases[i];
        size_t rows = 0;
        EXPECT_NO_FATAL_FAILURE(compare_in_session({c.sql, c.sql, c.columns, false}, i, &rows));
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
}

// The FROM part under a HAVING's aggregate is rebuilt (read through the index on its
// bound); a HAVING that folds to TRUE, over an aggregate of the whole table or over
// groups, leaves no restrict for the data server to test.
TEST_F(PlanQuality, the_from_part_under_a_having_is_rebuilt_and_a_having_folded_to_true_is_dropped) {
    const struct {
        const char* sql;
        int columns;
        const char* plan;
    } kCases[] = {
        {"SELECT max(x.k) FROM u x WHERE x.k < 30 HAVING max(x.k) > 100 OR 1 = 1", 1,
         "project #1 res10 c-1.1=c-1.1\n"
         "  apply #2 res10\n"
         "    I0 #0 index 24 key (c0.1 < 30) eq 0 skip 0 one 0 dir 0\n"},
        {"SELECT x.k, count(*) FROM u x WHERE x.k < 30 GROUP BY x.k HAVING count(*) > 0", 2,
         "project #1 c0.1 c-1.1=c-1.1\n"
         "  restrict #0 (c-1.3 > 0)\n"
         "    applygid #2\n"
         "      group #0 c0.1\n"
         "        I0 #0 index 24 key (c0.1 < 30) eq 0 skip 0 one 0 dir 0\n"},
        {"SELECT x.k, count(*) FROM u x WHERE x.k < 30 GROUP BY x.k HAVING count(*) > 0 OR 1 = 1", 2,
         "project #1 c0.1 c-1.1=c-1.1\n"
         "  applygid #2\n"
         "    group #0 c0.1\n"
         "      I0 #0 index 24 key (c0.1 < 30) eq 0 skip 0 one 0 dir 0\n"},
    };
    for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) {
        size_t rows = 0;
        ASSERT_NO_FATAL_FAILURE(compare_in_session({kCases[i].sql, kCases[i].sql, kCases[i].columns, false}, i, &rows));
        if (i == 0) {
            EXPECT_EQ(rows, 1u);
        }
        EXPECT_EQ(plan(kCases[i].sql), kCases[i].plan) << kCases[i].sql;
    }
}

// An unnested subquery's grouping beside the outer table: the FROM part around them
// keeps its plan, the one inside the grouping is rebuilt (its WHERE read through the
// index).
TEST_F(PlanQuality, the_from_part_inside_an_unnested_grouping_is_rebuilt) {
    const struct {
        const char* sql;
        const char* plan;
    } kCases[] = {
        {"SELECT x.k, x.v FROM u x WHERE EXISTS (SELECT * FROM j1 y WHERE y.a = x.k AND y.a < 40)",
         "project #2 c0.1 c0.2\n"
         "  restrict #0 (c0.1 = c1.1)\n"
         "    join #0 eq null other TRUE\n"
         "      T0 #0\n"
         "      sort #0\n"
         "        applygid #3\n"
         "          group #0 c1.1\n"
         "            I1 #1 index 20 key (c1.1 < 40) eq 0 skip 0 one 0 dir 0\n"},
        {"SELECT x.k, x.v FROM u x WHERE x.v = (SELECT count(*) FROM j1 y WHERE y.a = x.k AND y.a < 40)",
         "project #2 c0.1 c0.2\n"
         "  restrict #0 (c0.2 = op6.24(c-1.1, 0))\n"
         "    join #0 eq null other (c0.1 = c1.1)\n"
         "      T0 #0 acc2\n"
         "      sort #0\n"
         "        applygid #3\n"
         "          group #0 c1.1\n"
         "            I1 #1 index 20 key (c1.1 < 40) eq 0 skip 0 one 0 dir 0\n"},
    };
    for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) {
        size_t rows = 0;
        ASSERT_NO_FATAL_FAILURE(compare_in_session({kCases[i].sql, kCases[i].sql, 2, false}, i, &rows));
        EXPECT_EQ(plan(kCases[i].sql), kCases[i].plan) << kCases[i].sql;
    }
}

}  // namespace
}  // namespace qx::test
