// Expression evaluation against SQLite: generated rows (INTEGER, REAL and text
// columns, one value in five NULL, many duplicates) and generated expressions
// (arithmetic with zero divisors, comparisons, AND/OR/NOT, IS NULL, IN, ordered
// BETWEEN, wildcard patterns as GLOB) evaluated row by row by both; a truth value maybe
// stands for SQLite's NULL. The seed is printed; QX_SEED repeats a run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/base/calc_error.h"
#include "tests/query/eval_fixture.h"

namespace qx::test {
namespace {

// The generated words have at most six characters, so the declared length cuts none of them.
constexpr TypeWord kText = make_type_word(kTypeVarchar, 0, 14);  // 12 characters

// An empty optional stands for NULL. The members follow the column order 1, 2, 3 that load, hold
// and the col() calls rely on.
struct Row {
    std::optional<int32_t> i;
    std::optional<double> r;
    std::optional<std::string> s;
};

// One generated expression: its SQL text and its tree.
struct Expr {
    // Operators come wrapped in parentheses, so SQLite's precedence cannot regroup a text spliced
    // into a larger one and both sides compute the same tree.
    std::string sql;
    ExpressionNode* node;
};

// Picks the operand type while generating and, in compare, how the result bytes are read: int32,
// double or a truth byte.
enum class Kind { kInt, kReal, kTruth };

ExpressionNode* real_lit(double v) {
    LiteralNode* node = new_literal_expr(kReal8, 0);
    store_value<double>(node->value, v);
    return &node->header;
}

// One decimal is exact here because the literals are multiples of 0.5. It also keeps the point:
// "1.0" is a REAL to SQLite, while "1" would turn 1 / 2 into an integer division.
std::string real_text(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

class Generator {
  public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    // Uniform over 0 to n - 1, so n must be at least 1. The standard leaves the distribution's
    // algorithm to the library, so a seed repeats a run only with the same standard library.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool one_in(int n) { return pick(n) == 0; }

    Row row() {
        Row r;
        if (!one_in(5)) r.i = pick(21) - 10;
        // Halves from -5.0 to 5.0, which a double holds exactly.
        if (!one_in(5)) r.r = (pick(21) - 10) / 2.0;
        if (!one_in(5)) r.s = kWords[pick(std::size(kWords))];
        return r;
    }

    // Both operands get the parent's kind, so integers and reals never mix in one term. At depth 0
    // only the column or a literal can be drawn; above that, half the draws recurse with depth -
    // 1, which bounds the tree.
    Expr term(Kind kind, int depth) {
        const int choice = depth <= 0 ? pick(2) : pick(4);
        if (kind == Kind::kInt) {
            if (choice == 0) return {"i", col(0, 1)};
            if (choice == 1) {
                if (one_in(8)) return {"NULL", null_lit()};
                // Gives -3 to 5, so one such literal in nine is zero.
                const int v = pick(9) - 3;  // zero divisors come often
                return {std::to_string(v), lit(v)};
            }
            static const char* const kOps[] = {"+", "-", "*", "/", "%"};
            // Parallel to kOps: the same index must name the same operation in both arrays. A tree
            // of depth 3 has at most eight leaves of magnitude at most 10, so no result exceeds
            // 10^8 and int32 suffices. SQLite computes in 64 bits, so much deeper trees could
            // overflow on our side alone.
            static const uint32_t kCodes[] = {kMathAdd, kMathSub, kMathMul, kMathDiv, kMathRem};
            const int o = pick(5);
            // Separate declarators fix the order of the two draws. As arguments of one call their
            // order would be unspecified, and a seed could give different trees under different
            // compilers.
            Expr a = term(kind, depth - 1), b = term(kind, depth - 1);
            return {"(" + a.sql + " " + kOps[o] + " " + b.sql + ")",
                    op(make_operator(kClassMath, kCodes[o], 2), kInt4Type, {a.node, b.node})};
        }
        if (choice == 0) return {"r", col(0, 2, kReal8)};
        if (choice == 1) {
            const double v = (pick(9) - 3) / 2.0;
            return {real_text(v), real_lit(v)};
        }
        // No remainder here: SQLite's % casts its operands to integers first.
        static const char* const kOps[] = {"+", "-", "*", "/"};
        static const uint32_t kCodes[] = {kMathAdd, kMathSub, kMathMul, kMathDiv};
        const int o = pick(4);
        Expr a = term(kind, depth - 1), b = term(kind, depth - 1);
        return {"(" + a.sql + " " + kOps[o] + " " + b.sql + ")",
                op(make_operator(kClassMath, kCodes[o], 2), kReal8, {a.node, b.node})};
    }

    // Cases 0 to 5 do not recurse into predicate and are the only ones drawn at depth 0. Above
    // that, NOT has one chance in nine and AND/OR two, since default takes both 7 and 8.
    Expr predicate(int depth) {
        switch (depth <= 0 ? pick(6) : pick(9)) {
            case 0:
            case 1:
                return comparison();
            case 2: {
                const Kind kind = one_in(2) ? Kind::kInt : Kind::kReal;
                Expr a = term(kind, 1);
                const bool negate = one_in(2);
                return {"(" + a.sql + (negate ? " IS NOT NULL)" : " IS NULL)"),
                        op1(make_operator(kClassCompare, kCompIsNull, 1, negate), a.node)};
            }
            case 3: {
                std::vector<int32_t> values;
                for (int v = -10; v <= 10; ++v)
                    if (one_in(4)) values.push_back(v);
                // Keeps the list from being empty when no value was drawn.
                if (values.empty()) values.push_back(pick(21) - 10);
                std::string list;
                for (int32_t v : values) list += (list.empty() ? "" : ", ") + std::to_string(v);
                Expr a = term(Kind::kInt, 1);
                const bool negate = one_in(2);
                ExpressionNode* node = int_list(values);
                return {"(" + a.sql + (negate ? " NOT IN (" : " IN (") + list + "))",
                        op(make_operator(kClassQuantified, kCompEqual, 2, negate), kBooleanType,
                           {a.node, node})};
            }
            case 4: {
                int lo = pick(21) - 10, hi = pick(21) - 10;
                // Orders the bounds: 7 and -2 become BETWEEN -2 AND 7.
                if (lo > hi) std::swap(lo, hi);
                Expr a = term(Kind::kInt, 1);
                const bool negate = one_in(3);
                return {"(" + a.sql + (negate ? " NOT BETWEEN " : " BETWEEN ") + std::to_string(lo) +
                            " AND " + std::to_string(hi) + ")",
                        op(kBetweenWord | (negate ? kNegateBit : 0), kBooleanType,
                           {a.node, lit(lo), lit(hi)})};
            }
            // One pattern text serves both sides because GLOB uses the same * and ? wildcards.
            // SQLite's own LIKE would need % and _, and ignores ASCII case by default.
            case 5: {
                static const char* const kPatterns[] = {"a*", "*n", "?e*", "*a*", "b?n*", "*", "pear", "ap?le"};
                const char* pattern = kPatterns[pick(std::size(kPatterns))];
                return {std::string("(s GLOB '") + pattern + "')",
                        op2(make_operator(kClassCompare, kCompLike, 2), col(0, 3, kText),
                            vtext(pattern))};
            }
            case 6: {
                Expr a = predicate(depth - 1);
                return {"(NOT " + a.sql + ")", op1(make_operator(kClassBoolean, 1, 1), a.node)};
            }
            default: {
                const bool is_and = one_in(2);
                Expr a = predicate(depth - 1), b = predicate(depth - 1);
                return {"(" + a.sql + (is_and ? " AND " : " OR ") + b.sql + ")",
                        op2(is_and ? kAnd : kOr, a.node, b.node)};
            }
        }
    }

  private:
    static constexpr const char* kWords[] = {"apple", "banana", "bean", "pear", "peach", "an", "a"};

    Expr comparison() {
        static const char* const kSql[] = {"=", "<", ">", ">=", "<=", "<>"};
        // Parallel to kSql. The last three are negations: >= is "not less", so 5 >= 5 holds
        // because 5 < 5 is false; <= is "not greater" and <> is "not equal".
        static const OperatorWord kOperators[] = {
            make_operator(kClassCompare, kCompEqual, 2),
            make_operator(kClassCompare, kCompLess, 2),
            make_operator(kClassCompare, kCompGreater, 2),
            make_operator(kClassCompare, kCompLess, 2, true),
            make_operator(kClassCompare, kCompGreater, 2, true),
            make_operator(kClassCompare, kCompEqual, 2, true)};
        const int o = pick(6);
        if (one_in(4)) {
            const char* word = kWords[pick(std::size(kWords))];
            return {std::string("(s ") + kSql[o] + " '" + word + "')",
                    op2(kOperators[o], col(0, 3, kText), vtext(word))};
        }
        const Kind kind = one_in(2) ? Kind::kInt : Kind::kReal;
        Expr a = term(kind, 2), b = term(kind, 1);
        return {"(" + a.sql + " " + kSql[o] + " " + b.sql + ")", op2(kOperators[o], a.node, b.node)};
    }

    std::mt19937 random_;
};

// What SQLite answers for one row: NULL, an integer or a real.
struct Answer {
    bool null = true;
    int64_t integer = 0;
    double real = 0;
};

class ExpressionDifferential : public EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // These types must match the ones the generator gives to col() for columns 1, 2 and 3.
        columns({kInt4Type, kReal8, kText});
    }
    void TearDown() override {
        sqlite3_close(db_);
        EvalTest::TearDown();
    }

    void load(const std::vector<Row>& rows) {
        exec("CREATE TABLE t(i INTEGER, r REAL, s TEXT)");
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
        for (const Row& row : rows) {
            // A statement that has been stepped must be reset before it is bound again. Bindings
            // survive the reset, so each parameter is set anew, to NULL where the row has no
            // value.
            sqlite3_reset(insert);
            if (row.i) sqlite3_bind_int(insert, 1, *row.i); else sqlite3_bind_null(insert, 1);
            if (row.r) sqlite3_bind_double(insert, 2, *row.r); else sqlite3_bind_null(insert, 2);
            if (row.s) sqlite3_bind_text(insert, 3, row.s->c_str(), -1, SQLITE_TRANSIENT);
            else sqlite3_bind_null(insert, 3);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        }
        sqlite3_finalize(insert);
    }
    void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

    // Rows were inserted in vector order into a fresh table, so ordering by rowid makes answer n
    // belong to rows[n]. If the prepare fails, the loop ends at once and the empty result makes
    // compare count every row as differing.
    std::vector<Answer> sqlite_answers(const std::string& expression) {
        std::vector<Answer> answers;
        const std::string sql = "SELECT " + expression + " FROM t ORDER BY rowid";
        sqlite3_stmt* select = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &select, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(select) == SQLITE_ROW) {
            Answer a;
            // The type is read before the value calls, which may convert the column.
            a.null = sqlite3_column_type(select, 0) == SQLITE_NULL;
            a.integer = sqlite3_column_int64(select, 0);
            a.real = sqlite3_column_double(select, 0);
            answers.push_back(a);
        }
        sqlite3_finalize(select);
        return answers;
    }

    // Sets or nulls each column, so nothing of the previous row remains for the next evaluation.
    void hold(const Row& row) {
        if (row.i) set_int(1, *row.i); else set_null(1);
        if (row.r) set(2, &*row.r, 8); else set_null(2);
        if (row.s) set_varchar(3, *row.s); else set_null(3);
    }

    // Evaluates the expression on every row and compares with SQLite; the number of
    // differing rows.
    int compare(const std::vector<Row>& rows, const Expr& e, Kind kind) {
        // Binding happens once per expression, before any row is evaluated. A failure counts all
        // rows as differing, so the caller's total cannot stay zero.
        if (bind(e.node) != 0) return static_cast<int>(rows.size());
        const std::vector<Answer> expected = sqlite_answers(e.sql);
        if (expected.size() != rows.size()) return static_cast<int>(rows.size());
        int differences = 0;
        for (size_t n = 0; n < rows.size(); ++n) {
            hold(rows[n]);
            uint8_t indicator = 0;
            const uint8_t* value = evaluate_expr_node(e.node, &indicator);
            const Answer& a = expected[n];
            bool same = value != nullptr;
            // A truth value carries unknown in its byte as kMaybe, with the indicator still 0.
            // Integers and reals report NULL through the indicator, and their value is compared
            // only when SQLite's answer is not NULL.
            if (same && kind == Kind::kTruth)
                same = indicator == 0 && (a.null ? value[0] == kMaybe : value[0] == (a.integer != 0 ? kTrue : kFalse));
            else if (same)
                same = (indicator != 0) == a.null &&
                       (a.null || (kind == Kind::kInt ? load_value<int32_t>(value) == a.integer
                                                      : load_value<double>(value) == a.real));
            // The counter moves only on a mismatch. With ten differing rows, three are reported
            // and ten returned.
            if (!same && differences++ < 3)
                ADD_FAILURE() << e.sql << " on row " << n << ": SQLite "
                              << (a.null ? std::string("NULL") : std::to_string(a.real))
                              << ", here " << (value == nullptr ? "error " + std::to_string(calc_error)
                                                                 : "indicator " + std::to_string(indicator) +
                                                                       " first byte " + std::to_string(value[0]));
        }
        return differences;
    }

    sqlite3* db_ = nullptr;
};

uint32_t test_seed() {
    // Read as decimal; text that is not a number gives seed 0.
    if (const char* text = std::getenv("QX_SEED")) return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return static_cast<uint32_t>(std::time(nullptr));
}

TEST_F(ExpressionDifferential, expressions_agree_with_sqlite_row_by_row) {
    const uint32_t seed = test_seed();
    std::printf("expression differential seed %u (QX_SEED repeats it)\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator generate(seed);
    std::vector<Row> rows(300);
    // Rows and expressions draw from the same generator, so changing the row count also changes
    // which expressions a seed yields.
    for (Row& r : rows) r = generate.row();
    rows.push_back(Row{});  // every column NULL
    load(rows);
    int differing = 0;
    // Stops after the first expression that differs, so the failure output concerns that one
    // alone.
    for (int n = 0; n < 400 && differing == 0; ++n) {
        const int shape = generate.pick(3);
        const Kind kind = shape == 0 ? Kind::kInt : shape == 1 ? Kind::kReal : Kind::kTruth;
        Expr e = kind == Kind::kTruth ? generate.predicate(3) : generate.term(kind, 3);
        differing += compare(rows, e, kind);
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace qx::test
