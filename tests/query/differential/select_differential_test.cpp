// Selection trees against SQLite: generated virtual tables (INTEGER, SMALLINT, REAL,
// CHAR, VARCHAR; 0 to 3000 rows, one value in five NULL, many duplicates) and generated
// SELECTs (a restriction of comparisons, AND/OR, IS NULL, ordered BETWEEN and wildcard
// patterns as GLOB; a projection of columns and arithmetic with zero divisors; flat or
// compressed answers) run by both and compared as multisets, rows whose columns are
// all NULL included. The seed is printed; QX_SEED repeats a run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "query/select/answer_compression.h"
#include "tests/query/select_fixture.h"

namespace qx::test {
namespace {

// Each string in kChars has exactly six characters, so a CHAR value carries no padding blanks;
// show() prints the full length, and blanks would not match the text SQLite returns.
const TypeWord kChar6 = char_type(6);
const TypeWord kText = varchar_type(8);
// The position in this list is shared by the cells of row(), kNames, the columns of the SQLite
// table and, plus one, the column numbers in the trees.
const std::vector<TypeWord> kColumns = {kInt4Type, kInt2Type, kReal8, kChar6, kText};
const char* const kNames[] = {"i", "s", "r", "c", "v"};
const char* const kChars[] = {"abcdef", "abcxyz", "zzzzzz", "abcabc"};  // full, no blanks
const char* const kTexts[] = {"", "a", "ab", "ba", "abc", "cab", "bbbbbbbb"};

ExpressionNode* real_literal(double v) {
    LiteralNode* node = new_literal_expr(kReal8, 0);
    std::memcpy(node->value, &v, 8);
    return &node->header;
}

// A piece of a query: its SQL text and its tree.
struct Piece {
    std::string sql;
    // Built from the same random draws as sql, so that both ask the same question; a change to one
    // needs the same change in the other.
    ExpressionNode* node;
    TypeWord type;
};

class Generator {
  public:
    // Data and queries draw from one engine, so an added, dropped or reordered draw changes what a
    // given seed generates after it.
    explicit Generator(uint32_t seed) : random_(seed) {}
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool one_in(int n) { return pick(n) == 0; }

    // A cell drawn as NULL keeps its default and takes no second draw. The reals are half steps
    // from -2.0 to 2.0 (a pick of 1 gives (1 - 4) / 2.0 = -1.5), which binary floating point holds
    // exactly, so equality and three-decimal printing lose nothing.
    std::vector<Cell> row() {
        std::vector<Cell> r(5);
        if (!one_in(5)) r[0] = num(pick(11) - 5);
        if (!one_in(5)) r[1] = num(pick(7) - 3);
        if (!one_in(5)) r[2] = real((pick(9) - 4) / 2.0);
        if (!one_in(5)) r[3] = txt(kChars[pick(4)]);
        if (!one_in(5)) r[4] = txt(kTexts[pick(7)]);
        return r;
    }

    Piece column(int c) {
        return {kNames[c], col(0, static_cast<int16_t>(c + 1), kColumns[c]), kColumns[c]};
    }

    // The literal takes its column's type and a range close to the column's own, so that equality
    // can hit: i runs from -5 to 5, its literals from -4 to 4. One index picks from both kOps and
    // kCodes, which must stay in step.
    Piece comparison() {
        static const char* const kOps[] = {">", "<", "="};
        static const uint32_t kCodes[] = {kCompGreater, kCompLess, kCompEqual};
        const int o = pick(3);
        const OperatorWord word = make_operator(kClassCompare, kCodes[o], 2);
        const int c = pick(5);
        Piece left = column(c);
        std::string value;
        ExpressionNode* right = nullptr;
        if (c == 0 || c == 1) {
            const int v = pick(9) - 4;
            value = std::to_string(v);
            right = lit(v, kColumns[c]);
        } else if (c == 2) {
            const double v = (pick(9) - 4) / 2.0;
            // to_string writes six decimals, enough for half steps: -1.5 becomes -1.500000, which
            // SQLite reads back as the same REAL.
            value = std::to_string(v);
            right = real_literal(v);
        } else {
            const char* t = c == 3 ? kChars[pick(4)] : kTexts[pick(7)];
            value = std::string("'") + t + "'";
            right = text(t, kColumns[c]);
        }
        return {"(" + left.sql + " " + kOps[o] + " " + value + ")",
                op2(word, left.node, right), kBooleanType};
    }

    Piece predicate(int depth) {
        // At depth 0 only cases 0 to 3 can be drawn, which ends the recursion; GLOB and AND/OR
        // need a depth of at least 1. Starting from 2, AND/OR nests at most two levels, which
        // gives up to four leaf predicates.
        switch (depth <= 0 ? pick(4) : pick(6)) {
            case 0:
            case 1:
                return comparison();
            case 2: {
                Piece c = column(pick(5));
                return {"(" + c.sql + " IS NULL)", op(kIsNull, kBooleanType, {c.node}), kBooleanType};
            }
            case 3: {
                int low = pick(9) - 4, high = pick(9) - 4;
                if (low > high) std::swap(low, high);
                return {"(i BETWEEN " + std::to_string(low) + " AND " + std::to_string(high) + ")",
                        &new_between_expr(col(0, 1), lit(low), lit(high))->header, kBooleanType};
            }
            case 4: {
                // Both sides get the same pattern text, with * for any run of characters and ? for
                // exactly one: ?a* takes ba and cab but not ab.
                static const char* const kPatterns[] = {"a*", "*b*", "?a*", "*"};
                const char* p = kPatterns[pick(4)];
                return {std::string("(v GLOB '") + p + "')",
                        op2(make_operator(kClassCompare, kCompLike, 2), col(0, 5, kText),
                            text(p, kText)),
                        kBooleanType};
            }
            default: {
                const bool both = one_in(2);
                // Separate initializers run in order, so a is drawn before b; as arguments of one
                // call their order would be unspecified and a seed might not repeat across
                // compilers.
                Piece a = predicate(depth - 1), b = predicate(depth - 1);
                return {"(" + a.sql + (both ? " AND " : " OR ") + b.sql + ")",
                        op2(both ? kAnd : kOr, a.node, b.node), kBooleanType};
            }
        }
    }

    // A result column: a table column, or i with arithmetic by a small literal.
    Piece item() {
        if (!one_in(3)) return column(pick(5));
        static const char* const kOps[] = {"+", "*", "/", "%"};
        static const uint32_t kCodes[] = {kMathAdd, kMathMul, kMathDiv, kMathRem};
        const int o = pick(4);
        // From -2 to 2. For / and % by 0 SQLite answers NULL, so the trees must give NULL too.
        // Signs matter as well: there -5 / 2 is -2 and -5 % 2 is -1.
        const int v = pick(5) - 2;  // zero divisors come often
        return {"(i " + std::string(kOps[o]) + " " + std::to_string(v) + ")",
                op(make_operator(kClassMath, kCodes[o], 2), kInt4Type, {col(0, 1), lit(v)}),
                kInt4Type};
    }

  private:
    std::mt19937 random_;
};

// A value of a row as text, NULL as "NULL".
std::string show(TypeWord type, const uint8_t* indicator, const uint8_t* value) {
    if (*indicator != 0) return "NULL";
    char out[64];
    switch (type_code(type)) {
        case kTypeInt: {
            if (type_length(type) == 2) return std::to_string(load_value<int16_t>(value));
            return std::to_string(load_value<int32_t>(value));
        }
        case kTypeReal:
            std::snprintf(out, sizeof out, "%.3f", load_value<double>(value));
            return out;
        case kTypeVarchar:
            // A VARCHAR value starts with a two-byte length, then its characters; the CHAR below
            // has neither length nor terminator, so its type gives the size.
            return std::string(reinterpret_cast<const char*>(value) + 2, load_value<uint16_t>(value));
        default:
            return std::string(reinterpret_cast<const char*>(value), type_length(type));
    }
}

class SelectDifferential : public SelectTest {
  protected:
    void SetUp() override {
        SelectTest::SetUp();
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    }
    void TearDown() override {
        sqlite3_close(db_);
        SelectTest::TearDown();
    }

    void load(const std::vector<std::vector<Cell>>& rows) {
        sqlite3_exec(db_, "DROP TABLE IF EXISTS t; CREATE TABLE t (i INTEGER, s INTEGER, r REAL, c TEXT, v TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
        for (const auto& r : rows) {
            for (int c = 0; c < 5; ++c) {
                // sqlite3_reset keeps the bindings, so a NULL has to be bound explicitly;
                // otherwise the value of the previous row would be inserted again.
                if (r[c].null) sqlite3_bind_null(insert, c + 1);
                else if (c == 2) sqlite3_bind_double(insert, c + 1, r[c].real);
                else if (c < 2) sqlite3_bind_int(insert, c + 1, r[c].number);
                else sqlite3_bind_text(insert, c + 1, r[c].text.c_str(), -1, SQLITE_TRANSIENT);
            }
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }

    std::vector<std::string> reference(const std::string& sql, size_t columns) {
        std::vector<std::string> out;
        sqlite3_stmt* select = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &select, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::string line;
            for (size_t c = 0; c < columns; ++c) {
                const int k = static_cast<int>(c);
                char value[64];
                // NULL is tested first because sqlite3_column_text returns a null pointer for it,
                // which must not be appended to the string.
                if (sqlite3_column_type(select, k) == SQLITE_NULL) {
                    line += "NULL";
                } else if (sqlite3_column_type(select, k) == SQLITE_FLOAT) {
                    // SQLite's own text for 1.5 is 1.5, while show() prints 1.500, so reals are
                    // formatted here in the same way.
                    std::snprintf(value, sizeof value, "%.3f", sqlite3_column_double(select, k));
                    line += value;
                } else {
                    line += reinterpret_cast<const char*>(sqlite3_column_text(select, k));
                }
                line += "|";
            }
            out.push_back(line);
        }
        sqlite3_finalize(select);
        return out;
    }

    sqlite3* db_ = nullptr;
};

TEST_F(SelectDifferential, generated_selects_match_the_reference_as_multisets) {
    const char* fixed = std::getenv("QX_SEED");
    const auto seed = fixed != nullptr ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10))
                                       : static_cast<uint32_t>(std::time(nullptr));
    std::printf("select differential seed %u (QX_SEED repeats it)\n", seed);
    Generator g(seed);
    for (size_t size : {0, 1, 40, 3000}) {
        TestTable& table = make_table(kColumns);
        for (size_t n = 0; n < size; ++n) table.rows.push_back(g.row());
        load(table.rows);
        for (int query = 0; query < 12; ++query) {
            // The queries of one size share the table, so each one has to start from the first row
            // again.
            table.position = 0;
            table.calls = 0;
            // The leaf, a restriction above it, a projection above that, compression on top.
            Selection* top = leaf(table, describe(all_columns(table)));
            top->flags |= kSelMoveWhole;
            EXPECT_EQ(choose_project_func(top, false, true, false, false), 0);
            std::string where;
            if (!g.one_in(4)) {
                Piece p = g.predicate(2);
                where = " WHERE " + p.sql;
                Selection* filter = nullptr;
                ASSERT_EQ(new_unary_selection(kSelRestriction, top, &filter), 0);
                // The restriction passes rows on in the shape of the leaf, so it takes the same
                // columns and row length. These and the predicate are set before prep_expression
                // binds the tree against this filter.
                filter->description = describe(all_columns(table));
                filter->output_row_length = filter->description->row_length;
                filter->predicate = keep(p.node);
                ASSERT_EQ(prep_expression(p.node, selection_binding_source(filter)), 0) << p.sql;
                top = filter;
            }
            std::vector<ProjectSpec> specs;
            std::vector<Described> out;
            std::string list;
            const int items = 1 + g.pick(3);
            for (int k = 0; k < items; ++k) {
                Piece item = g.item();
                // Relation -1 with position k + 1 names a result column here, in the description
                // below and in the find_res_column lookup. Numbering by position keeps two items
                // apart even when both draw the same table column.
                specs.push_back({{-1, static_cast<int16_t>(k + 1)}, item.node});
                out.push_back({-1, static_cast<int16_t>(k + 1), item.type});
                list += (k > 0 ? ", " : "") + item.sql;
            }
            auto* p = as<ProjectNode>(node(project(nullptr, specs)));
            Selection* projecting = above(kSelProjection, top, describe(out), &p->header);
            ASSERT_EQ(bind_projection(projecting), 0);
            ASSERT_EQ(set_result_columns(projecting), 0);  // before compression, as prepared
            top = projecting;
            if (g.one_in(2)) {
                // Compression keeps the description of the projection, so the loop over the rows
                // finds its columns the same way with or without it.
                top = above(kSelCompression, top, top->description);
                top->compressed = 1;
            }
            const std::string sql = "SELECT " + list + " FROM t" + where;
            std::vector<std::string> ours;
            ResultCode error = 0;
            for (const Bytes& row : pull(top, &error)) {
                std::string line;
                for (const Described& d : out) {
                    const ResultColumn* c = find_res_column(top->description, d.relation, d.column);
                    line += show(c->type, row.data() + c->indicator_offset, row.data() + c->value_offset) + "|";
                }
                ours.push_back(line);
            }
            EXPECT_EQ(error, 0) << sql;
            std::vector<std::string> expected = reference(sql, out.size());
            // Without ORDER BY neither side promises an order. Sorting removes the difference but
            // keeps duplicates, so a row returned once too often still shows.
            std::sort(ours.begin(), ours.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(ours, expected) << sql << " over " << size << " rows, seed " << seed;
            EXPECT_EQ(close_selection(top), 0);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace qx::test
