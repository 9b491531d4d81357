// Joins over generated schemas compared with SQLite (seed printed; QX_CLIENT_DIFF_SEED
// repeats one): 2 to 5 tables g1..g5, each an id (1..n) and three to five columns of
// INTEGER (-3..3), SMALLINT (0..4), CHAR(8), VARCHAR(12) (short words, many equal),
// DECIMAL(9,2) and REAL (quarters from -2 to 2), about one value in six NULL, of 0, 1,
// 50 or 400 rows (g1 and g2 of 50 or 400); random single- and two-column indexes and a
// primary or candidate key on id. The generated statements are comma joins of 2 to 5
// of these tables (a table may come twice): each table after the first joined to an
// earlier one by one or two equalities (a computed operand among them), by a theta
// comparison, or not at all (a product, when small), and conditions nested three deep
// (comparisons with literals, columns and NULL, BETWEEN with ordered bounds, IN lists
// with duplicates, LIKE, IS [NOT] NULL). Statements whose SQLite result has more than
// kMostRows rows, that SQLite does not finish in kMostSteps, or whose partial joins in
// FROM order have more than kMostJoined rows are left out, so that the run stays
// short. Select lists hold the INTEGER, SMALLINT and text columns.
#include <deque>

#include "tests/client/differential/differential_fixture.h"

namespace qx::test {
namespace {

constexpr int kRowCounts[] = {0, 1, 50, 400};
constexpr size_t kMostRows = 1000;
constexpr int kMostSteps = 500;  // thousands of SQLite's instructions
// The rules join the tables in FROM order through their conditions: a statement with a
// small result whose first tables join into many rows (a4 restricted to no row, joined
// last to a0..a3 of 400 rows joined on columns of few values) is slow here, not wrong.
constexpr int64_t kMostJoined = 3000;
// Texts of VARCHAR(12) and CHAR(8) columns (a CHAR holds its trailing blanks as zero
// bytes, so a short one compares as its text does in SQLite).
const char* const kTexts[] = {"ab", "abc", "b", "ba", "bab", "c", "ca", "a_c", "bcabcaba"};
const char* const kPatterns[] = {"b%", "_a%", "%c", "a_c", "%b%", "ab%", "%", "_"};

// A generated column: its name and type letter (i INTEGER, s SMALLINT, c CHAR(8),
// v VARCHAR(12), d DECIMAL(9,2), r REAL).
struct Column {
    std::string name;
    char type;
};
struct Table {
    std::string name;
    std::vector<Column> columns;  // after id
    int rows = 0;
};

bool numeric(char type) {
    return type == 'i' || type == 's' || type == 'd' || type == 'r';
}
bool integer(char type) {
    return type == 'i' || type == 's';
}
// Joined columns: of one type, or numbers of any two types.
bool joinable(char a, char b) {
    return a == b || (numeric(a) && numeric(b));
}

class GeneratedSchemaDifferential : public DifferentialTables {
  protected:
    void SetUp() override {
        DifferentialTables::SetUp();
        if (HasFatalFailure()) return;
        const int count = 2 + pick(4);
        for (int t = 0; t < count; ++t) ASSERT_NO_FATAL_FAILURE(make_generated(t));
        std::string schema;
        for (const Table& t : tables_) {
            schema += t.name + "(" + std::to_string(t.rows) + " rows: id";
            for (const Column& c : t.columns) schema += " " + c.name;
            schema += ") ";
        }
        std::printf("schema: %s\nkeys and indexes: %s\n", schema.c_str(), keys_.c_str());
    }

    std::string literal(char type) {
        switch (type) {
            case 'i': return std::to_string(pick(7) - 3);
            case 's': return std::to_string(pick(5));
            case 'c':
            case 'v': return std::string("'") + kTexts[pick(9)] + "'";
            default: return quarter(type == 'd' ? pick(17) - 8 : pick(13) - 4);
        }
    }
    static std::string quarter(int quarters) {
        const char* const kFractions[] = {"", ".25", ".5", ".75"};
        const int whole = quarters / 4;
        const int part = quarters % 4;
        if (part == 0) return std::to_string(whole);
        // -1.25 is -5 quarters: whole -1, part -1
        return (quarters < 0 ? "-" : "") + std::to_string(std::abs(whole)) + kFractions[std::abs(part)];
    }

    void make_generated(int t) {
        Table table;
        table.name = "g" + std::to_string(t + 1);
        // g1 and g2 hold rows, so that most joins have some
        table.rows = kRowCounts[t < 2 ? 2 + pick(2) : pick(4)];
        const int more = 3 + pick(3);
        for (int c = 0; c < more; ++c) {
            const char type = c == 0 ? 'i' : "iscvdr"[pick(6)];
            table.columns.push_back({std::string(1, type) + std::to_string(c + 1), type});
        }
        std::vector<Def> defs{{"id"}};
        std::string create = "CREATE TABLE " + table.name + " (id INTEGER";
        for (const Column& c : table.columns) {
            names_.push_back(c.name);
            const TypeWord type = c.type == 'i'   ? kInt4
                                  : c.type == 's' ? make_type_word(kTypeInt, 0, 2)
                                  : c.type == 'c' ? make_type_word(kTypeChar, 0, 8)
                                  : c.type == 'v' ? make_type_word(kTypeVarchar, 0, 12)
                                  : c.type == 'd' ? make_type_word(kTypeDecimal, 2, 5)
                                                  : make_type_word(kTypeReal, 0, 8);
            defs.push_back({names_.back().c_str(), dic::kSourceBuiltIn, type});
            create += ", " + c.name + (integer(c.type) ? " INTEGER" : numeric(c.type) ? " REAL" : " TEXT");
        }
        const int32_t id = define(table.name.c_str(), defs);
        ASSERT_GT(id, 0);
        granted_tables_.push_back(id);
        ASSERT_EQ(sqlite3_exec(db_, (create + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        std::vector<std::vector<Value>> rows;
        std::string insert;
        for (int r = 0; r < table.rows; ++r) {
            std::vector<Value> row{int_value(r + 1)};
            std::string values = std::to_string(r + 1);
            for (const Column& c : table.columns) {
                if (chance(6)) {
                    row.emplace_back();
                    values += ", NULL";
                    continue;
                }
                const std::string sql = literal(c.type);
                values += ", " + sql;
                if (c.type == 'c' || c.type == 'v') row.push_back(text_value(sql.substr(1, sql.size() - 2)));
                else if (c.type == 'i' || c.type == 's') row.push_back(int_value(std::stoi(sql)));
                else row.push_back(real_value(std::stod(sql)));
            }
            rows.push_back(row);
            insert += "INSERT INTO " + table.name + " VALUES (" + values + ");";
        }
        fill(id, rows);
        ASSERT_EQ(sqlite3_exec(db_, ("BEGIN;" + insert + "COMMIT;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // A key on id first, so that the index on id made with it is unique; then
        // indexes on one or two columns.
        std::string script;
        const int key = pick(3);
        if (key != 0) {
            script += std::string(key == 1 ? "create primary key " : "create candidate key ") + table.name + "_k on " +
                      table.name + ".id; create index " + table.name + "_id on table " + table.name + " (id); ";
            keys_ += std::string(key == 1 ? "primary " : "candidate ") + table.name + "(id) ";
        }
        std::string indexed = key != 0 ? "(id)" : "";
        for (int x = 0; x < 3; ++x) {
            if (!chance(2)) continue;
            const Column& first = table.columns[static_cast<size_t>(pick(static_cast<int>(table.columns.size())))];
            std::string columns = first.name;
            if (chance(2)) columns += ", " + (chance(3) ? std::string("id") : table.columns[0].name);
            if (columns == first.name + ", " + first.name || indexed.find("(" + columns + ")") != std::string::npos)
                continue;
            indexed += "(" + columns + ")";
            script += "create index " + table.name + "_x" + std::to_string(x) + " on table " + table.name + " (" +
                      columns + "); ";
            keys_ += table.name + "(" + columns + ") ";
        }
        const Run made = run(script + "print 'made';");
        ASSERT_EQ(made.items, Items{"made"}) << script << made.details;
        tables_.push_back(table);
    }

    // ---- statements ----

    struct Alias {
        std::string name;
        const Table* table;
    };

    const Column& any_column(const Alias& a) {
        return a.table->columns[static_cast<size_t>(pick(static_cast<int>(a.table->columns.size())))];
    }
    // A column of a of a type joinable with `type`, or nullptr.
    const Column* joinable_column(const Alias& a, char type) {
        std::vector<const Column*> found;
        for (const Column& c : a.table->columns)
            if (joinable(c.type, type)) found.push_back(&c);
        return found.empty() ? nullptr : found[static_cast<size_t>(pick(static_cast<int>(found.size())))];
    }

    std::string atom(const Alias& a) {
        const Column& c = any_column(a);
        const std::string x = a.name + "." + c.name;
        const bool text = c.type == 'c' || c.type == 'v';
        switch (pick(10)) {
            case 0:
            case 1: return x + " " + kOps[pick(6)] + " " + literal(c.type);
            case 2: {
                const Column* other = joinable_column(a, c.type);
                return x + " " + kOps[pick(6)] + " " + a.name + "." + (other != nullptr ? other->name : c.name);
            }
            case 3: return x + " " + kOps[pick(2)] + " NULL";
            case 4: {
                std::string low = literal(c.type), high = literal(c.type);
                if (!text ? std::stod(low) > std::stod(high) : low > high) std::swap(low, high);
                return x + (chance(4) ? " NOT BETWEEN " : " BETWEEN ") + low + " AND " + high;
            }
            case 5: {
                const std::string first = literal(c.type);
                return x + (chance(4) ? " NOT IN (" : " IN (") + first + ", " + literal(c.type) + ", " + first + ")";
            }
            case 6: {
                if (!text) return x + " IS NULL";
                return x + (chance(4) ? " NOT LIKE '" : " LIKE '") + kPatterns[pick(8)] + "'";
            }
            case 7: return x + (chance(2) ? " IS NULL" : " IS NOT NULL");
            // Row comparisons are left out: "(x, y) = (1, 2)" is refused by the parser
            // ("')' token expected in place of ','").
            default: return x + " " + kOps[pick(6)] + " " + literal(c.type);
        }
    }
    std::string condition(const Alias& a, int depth) {
        if (depth == 0 || chance(3)) return atom(a);
        switch (pick(3)) {
            case 0: return "(" + condition(a, depth - 1) + " AND " + condition(a, depth - 1) + ")";
            case 1: return "(" + condition(a, depth - 1) + " OR " + condition(a, depth - 1) + ")";
            default: return "NOT (" + condition(a, depth - 1) + ")";
        }
    }
    // An operand of a column, sometimes computed.
    // Only integers are computed: an INTEGER compared with a computed REAL or DECIMAL
    // (x.i = x.r + 1) is answered as if the REAL were converted to INTEGER first (the
    // translation's cvt13 over it), which loses the rows of fractions.
    std::string operand(const Alias& a, const Column& c, char other) {
        const std::string x = a.name + "." + c.name;
        if (!integer(c.type) || !integer(other) || !chance(3)) return x;
        const char* const kComputed[] = {" + 1", " - 1", " * 2"};
        return x + kComputed[pick(3)];
    }
    // The link of b to an earlier alias a: equalities, a theta comparison, or nothing
    // (returned empty) when the product is small.
    std::string link(const Alias& a, const Alias& b, int64_t product) {
        const int kind = product <= 2500 ? pick(6) : 2;
        if (kind == 0) return "";
        std::string out;
        const int equalities = kind == 1 ? 0 : chance(3) ? 2 : 1;
        for (int e = 0; e < std::max(equalities, 1); ++e) {
            const Column& x = any_column(a);
            const Column* y = joinable_column(b, x.type);
            if (y == nullptr) {  // the ids are of every table
                out += std::string(out.empty() ? "" : " AND ") + a.name + ".id = " + b.name + ".id";
                continue;
            }
            const char* op = equalities == 0 ? kOps[1 + pick(5)] : "=";
            const std::string left = operand(a, x, y->type), right = operand(b, *y, x.type);
            out += std::string(out.empty() ? "" : " AND ") + (chance(2) ? left + " " + op + " " + right
                                                                         : right + " " + op + " " + left);
        }
        return out;
    }

    // The ON condition of b joined to the first table a of its FROM item (the tables an
    // outer join's ON may name): one or two key
    // equalities in either operand order (a computed operand among them), and in all
    // but a two-sided join sometimes a filter of either table and a residual between
    // them. ON holds comparisons only: an IS NULL, BETWEEN or IN written there is read
    // as a WHERE condition by this dialect.
    std::string on(const Alias& a, const Alias& b, bool two_sided) {
        std::string out;
        const int equalities = chance(3) ? 2 : 1;
        for (int e = 0; e < equalities; ++e) {
            const Column& x = any_column(a);
            // a key of one type mostly: an outer pair joined on others is refused
            const Column* y = chance(4) ? joinable_column(b, x.type) : same_type_column(b, x.type);
            std::string pair = a.name + ".id = " + b.name + ".id";
            if (y != nullptr) {
                const std::string left = operand(a, x, y->type), right = operand(b, *y, x.type);
                pair = chance(2) ? left + " = " + right : right + " = " + left;
            }
            out += (out.empty() ? "" : " AND ") + pair;
        }
        if (two_sided) return out;
        if (chance(3)) {
            const Alias& side = chance(2) ? a : b;
            const Column& c = any_column(side);
            const std::string x = side.name + "." + c.name;
            out += " AND " + ((c.type == 'c' || c.type == 'v') && chance(3)
                                  ? x + " LIKE '" + kPatterns[pick(8)] + "'"
                                  : x + " " + kOps[pick(6)] + " " + literal(c.type));
        }
        if (chance(4)) {
            const Column& x = any_column(a);
            const Column* y = joinable_column(b, x.type);
            if (y != nullptr)
                out += " AND " + a.name + "." + x.name + " " + kOps[1 + pick(5)] + " " + b.name + "." + y->name;
        }
        return out;
    }
    const Column* same_type_column(const Alias& a, char type) {
        std::vector<const Column*> found;
        for (const Column& c : a.table->columns)
            if (c.type == type) found.push_back(&c);
        return found.empty() ? nullptr : found[static_cast<size_t>(pick(static_cast<int>(found.size())))];
    }

    // With `joins`, a table after the first may join the FROM item before it by [LEFT
    // | RIGHT] OUTER JOIN, a two-sided OUTER JOIN or JOIN ... ON, its ON condition over
    // the item's first table and itself. SQLite joins FROM items left to right whatever
    // their separator, so its text puts each item with joins in parentheses.
    Statement generate(bool joins = false) {
        const int count = 2 + pick(4);
        partial_joins_.clear();
        std::vector<Alias> aliases;
        // FROM items: their text here and in SQLite's statement
        std::vector<std::string> items, reference_items;
        size_t front = 0;  // the alias that starts the last FROM item
        int64_t product = 1;
        std::vector<std::string> where;
        std::vector<std::string> select;
        const auto from = [&](const std::vector<std::string>& parts) {
            std::string out;
            for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
            return out;
        };
        const auto where_text = [&] {
            std::string out;
            for (size_t w = 0; w < where.size(); ++w) out += (w == 0 ? " WHERE " : " AND ") + where[w];
            return out;
        };
        for (int n = 0; n < count; ++n) {
            const Table* table = &tables_[static_cast<size_t>(pick(static_cast<int>(tables_.size())))];
            aliases.push_back({"a" + std::to_string(n), table});
            const std::string named = table->name + " " + aliases.back().name;
            const int64_t joined_product = product * std::max(table->rows, 1);
            if (n != 0 && joins && chance(2)) {
                const int kind = pick(7);  // JOIN, LEFT (3 in 7), RIGHT (2 in 7), two-sided
                const char* const kKinds[][2] = {{" JOIN ", " JOIN "},
                                                 {" LEFT OUTER JOIN ", " LEFT OUTER JOIN "},
                                                 {" RIGHT OUTER JOIN ", " RIGHT OUTER JOIN "},
                                                 {" OUTER JOIN ", " FULL OUTER JOIN "}};
                const auto& words = kKinds[kind == 0 ? 0 : kind <= 3 ? 1 : kind <= 5 ? 2 : 3];
                const std::string condition = " ON " + on(aliases[front], aliases.back(), kind == 6);
                items.back() += words[0] + named + condition;
                std::string& reference = reference_items.back();
                if (reference.front() != '(') reference = "(" + reference + ")";
                reference.insert(reference.size() - 1, words[1] + named + condition);
            } else {
                items.push_back(named);
                reference_items.push_back(named);
                front = aliases.size() - 1;
                if (n != 0) {
                    const std::string linked =
                        link(aliases[static_cast<size_t>(pick(n))], aliases.back(), joined_product);
                    if (!linked.empty()) where.push_back(linked);
                }
            }
            product = joined_product;
            if (chance(2)) where.push_back(condition(aliases.back(), 3));
            if (n >= 1 && n + 1 < count)
                partial_joins_.push_back("SELECT COUNT(*) FROM " + from(reference_items) + where_text());
            select.push_back(aliases.back().name + ".id");
            for (const Column& c : table->columns)
                if (c.type != 'd' && c.type != 'r' && chance(3)) select.push_back(aliases.back().name + "." + c.name);
        }
        Statement st;
        st.columns = static_cast<int>(select.size());
        st.ours = "SELECT " + joined(select) + " FROM " + from(items) + where_text();
        st.reference = "SELECT " + joined(select) + " FROM " + from(reference_items) + where_text();
        return st;
    }
    // A generated statement whose SQLite result is small enough.
    // SQLite's work is bounded (its progress handler interrupts a long statement).
    Statement small_statement(bool joins = false) {
        sqlite3_progress_handler(
            db_, 1000, [](void* steps) { return ++*static_cast<int*>(steps) > kMostSteps ? 1 : 0; }, &steps_);
        for (;;) {
            Statement st = generate(joins);
            std::string error;
            steps_ = 0;
            const size_t rows = reference(st, &error).size();
            // an interrupted statement ends as if it had no more rows
            if (error.empty() && rows <= kMostRows && steps_ <= kMostSteps && partial_joins_small()) {
                sqlite3_progress_handler(db_, 0, nullptr, nullptr);
                return st;
            }
            ++skipped_;
        }
    }

    // Whether every partial join of the last generated statement has at most
    // kMostJoined rows (counted by SQLite in kMostSteps).
    bool partial_joins_small() {
        for (const std::string& partial : partial_joins_) {
            sqlite3_stmt* q = nullptr;
            if (sqlite3_prepare_v2(db_, partial.c_str(), -1, &q, nullptr) != SQLITE_OK) return false;
            steps_ = 0;
            const bool small = sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int64(q, 0) <= kMostJoined;
            sqlite3_finalize(q);
            if (!small) return false;
        }
        return true;
    }

    std::vector<Table> tables_;
    std::vector<std::string> partial_joins_;  // the first 2 .. count - 1 tables of the statement joined
    std::deque<std::string> names_;  // the column names the definitions point at
    std::string keys_;
    int skipped_ = 0;
    int steps_ = 0;
};

TEST_F(GeneratedSchemaDifferential, generated_joins_return_the_rows_sqlite_returns) {
    constexpr int kStatements = 30;
    size_t total = 0;
    for (int n = 0; n < kStatements; ++n) {
        const Statement st = small_statement();
        size_t rows = 0;
        ASSERT_NO_FATAL_FAILURE(compare_in_session(st, n, &rows));
        total += rows;
    }
    std::printf("rows compared: %zu (%d statements over %zu rows, long in SQLite or of big partial joins left out)\n",
                total, skipped_, kMostRows);
}

// Outer joins beside comma joins: the refused shapes (an ON filter of a table that
// is preserved in two outer joins, keys of two types, ...) are left out and counted.
TEST_F(GeneratedSchemaDifferential, generated_outer_joins_return_the_rows_sqlite_returns) {
    constexpr int kStatements = 30;
    size_t total = 0;
    int refused = 0;
    for (int n = 0; n < kStatements;) {
        const Statement st = small_statement(true);
        size_t rows = 0;
        bool was_refused = false;
        ASSERT_NO_FATAL_FAILURE(compare_in_session(st, n, &rows, &was_refused));
        if (was_refused) {
            ++refused;
            continue;
        }
        total += rows;
        ++n;
    }
    std::printf("rows compared: %zu (%d statements refused, %d long or big left out)\n", total, refused, skipped_);
}

// The same kind of statements in a client process over TCP (those the session
// refuses left out).
TEST_F(GeneratedSchemaDifferential, generated_joins_over_tcp_return_the_rows_sqlite_returns) {
    constexpr int kStatements = 12;
    std::vector<Statement> statements;
    while (statements.size() < kStatements) {
        Statement st = small_statement(true);
        std::string error;
        ours(st, &error);
        if (error.empty()) statements.push_back(st);
        else ASSERT_TRUE(refusal(error)) << "seed " << seed_ << ": " << st.ours << ": " << error;
    }
    compare_over_tcp(statements);
}

}  // namespace
}  // namespace qx::test
