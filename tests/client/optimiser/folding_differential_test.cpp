// Folding keeps values: generated conditions over INTEGER, SMALLINT, REAL, DECIMAL and
// CHAR columns with NULLs are evaluated by the data server's evaluator over virtual
// rows before and after opt_expression. Each column appears at most once in a
// condition, literals are not 0 and no operator is generated over two literals: the
// rules that change a NULL's result on purpose (a * 0, x - x, x = x, x <> x, x / x) are
// pinned by the rule tables instead.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "query/eval/expression_binding.h"
#include "query/process/server_process.h"
#include "query/tree/tree_copy.h"
#include "query/eval/expression_eval.h"
#include "tests/client/optimiser/optimiser_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

constexpr int kColumns = 12;
constexpr int kSlot = 16;
constexpr int kRows = 48;
const TypeWord kDecimal = make_type_word(kTypeDecimal, 2, 8);
const TypeWord kChar8 = make_type_word(kTypeChar, 0, 8);

// Columns 1-3 INTEGER, 4-5 SMALLINT, 6-7 REAL, 8-9 DECIMAL, 10-11 CHAR(8).
TypeWord column_type(int column) {
    if (column <= 3) return kI4;
    if (column <= 5) return kI2;
    if (column <= 7) return kR8;
    if (column <= 9) return kDecimal;
    return kChar8;
}

struct VirtualRow {
    uint8_t bytes[kColumns * kSlot];
};

uint8_t* current_row = nullptr;

ResultCode locate(void*, ColumnReference column, ColumnPlace* out) {
    if (column.relation != 0 || column.column < 1 || column.column >= kColumns) return -12848;
    out->row = current_row;
    out->row_length = kColumns * kSlot;
    out->value_offset = static_cast<uint32_t>(column.column * kSlot);
    out->indicator_offset = static_cast<uint32_t>(column.column * kSlot + 12);
    out->type = column_type(column.column);
    return 0;
}

class Generator {
  public:
    // `pairs`: columns come back and comparisons are of a column with a literal, so
    // that the rules over two comparisons of one column meet their cases.
    explicit Generator(uint32_t seed, bool pairs = false) : random_(seed), pairs_(pairs) {}

    ExpressionNode* condition(int depth) {
        used_.assign(kColumns, false);
        return boolean(depth);
    }

  private:
    int pick(int n) {
        return static_cast<int>(random_() % static_cast<uint32_t>(n));
    }
    // An unused column of the family, or -1.
    int column_of(int first, int last) {
        std::vector<int> free;
        for (int c = first; c <= last; ++c)
            if (!used_[c] || pairs_) free.push_back(c);
        if (free.empty()) return -1;
        const int c = free[pick(static_cast<int>(free.size()))];
        used_[c] = true;
        return c;
    }
    ExpressionNode* literal(TypeWord type) {
        int v = pick(9) + 1;
        if (pick(3) == 0) v = -v;
        // pairs: few values, so that equal comparisons recur (absorption, distributivity)
        if (pairs_) v = pick(4) - 1;
        if (pick(12) == 0) return null_k(type);
        return k(v, type);
    }
    // A numeric expression of one type family; `leaf_literal` allows a literal here.
    ExpressionNode* numeric(TypeWord type, int first, int last, int depth, bool allow_literal = true) {
        const int choice = depth <= 0 ? pick(2) : pick(7);
        if (choice == 0 || !allow_literal) {
            const int c = column_of(first, last);
            if (c >= 0) return &new_column_var(type, 0, static_cast<int16_t>(c))->header;
            if (!allow_literal) return nullptr;
        }
        if (choice <= 1) return literal(type);
        if (choice == 6) {
            ExpressionNode* a = numeric(type, first, last, depth - 1);
            return a->kind == kExprLiteral ? a : neg(a, type);
        }
        ExpressionNode* a = numeric(type, first, last, depth - 1);
        ExpressionNode* b = numeric(type, first, last, depth - 1, a->kind != kExprLiteral);
        if (b == nullptr) return a;
        static const uint32_t codes[] = {kMathAdd, kMathSub, kMathMul, kMathAdd};
        uint32_t code = codes[choice - 2];
        if (type == kDecimal && code == kMathMul) code = kMathAdd;
        return op(math(code), type, {a, b});
    }
    ExpressionNode* comparison(int depth) {
        static const struct {
            TypeWord type;
            int first, last;
        } families[] = {{kI4, 1, 3}, {kI2, 4, 5}, {kR8, 6, 7}, {kDecimal, 8, 9}};
        const auto& f = families[pick(4)];
        const TypeWord type = f.type == kI2 && pick(2) == 0 ? kI2 : f.type;
        const int form = pick(10);
        if (form == 0) {  // IS [NOT] NULL
            ExpressionNode* a = numeric(type, f.first, f.last, depth - 1, false);
            if (a == nullptr) return truth(1);
            return op(comp(kCompIsNull, 1, pick(2) == 1), kBool, {a});
        }
        if (form == 1) {  // BETWEEN
            ExpressionNode* a = numeric(type, f.first, f.last, depth - 1, false);
            if (a == nullptr) return truth(0);
            return &new_between_expr(a, literal(type), literal(type))->header;
        }
        if (form == 2 && type == kI4) {  // IN
            ExpressionNode* a = numeric(type, f.first, f.last, depth - 1, false);
            if (a == nullptr) return truth(1);
            std::vector<int32_t> values;
            for (int i = pick(5) + 1; i > 0; --i) values.push_back(pick(9) - 4);
            // the data server searches IN lists: a list reaches it sorted
            std::sort(values.begin(), values.end());
            return op(make_operator(kClassQuantified, kCompEqual, 2) | kAnyBit, kBool, {a, int_list(values)});
        }
        if (form == 3) {  // LIKE
            const int c = column_of(10, 11);
            if (c < 0) return truth(0);
            static const char* const patterns[] = {"ab*", "a?c", "*c", "abc", "b", "??", "*"};
            const char* p = patterns[pick(7)];
            return op(comp(kCompLike, 2, pick(4) == 0), kBool,
                      {&new_column_var(kChar8, 0, static_cast<int16_t>(c))->header,
                       padded(p, static_cast<uint32_t>(strlen(p)))});
        }
        if (pairs_) {
            static const uint32_t bounds[] = {kCompGreater, kCompLess, kCompEqual, kCompEqual};
            ExpressionNode* x = numeric(type, f.first, pick(2) == 0 ? f.first : f.last, 0, false);
            return cmp(bounds[pick(4)], x, literal(type), pick(2) == 1);
        }
        ExpressionNode* a = numeric(type, f.first, f.last, depth - 1);
        ExpressionNode* b = numeric(type, f.first, f.last, depth - 1, a->kind != kExprLiteral);
        if (b == nullptr) b = literal(type);
        if (a->kind == kExprLiteral && b->kind == kExprLiteral) {
            free_expression(b);
            b = numeric(type, f.first, f.last, 0, false);
            if (b == nullptr) b = literal(type);
        }
        static const uint32_t codes[] = {kCompGreater, kCompLess, kCompEqual};
        return cmp(codes[pick(3)], a, b, pick(2) == 1);
    }
    ExpressionNode* boolean(int depth) {
        const int choice = depth <= 0 ? 0 : pick(6);
        if (choice <= 2) return comparison(depth);
        if (choice == 3) return op(make_operator(kClassBoolean, 4, 1), kBool, {boolean(depth - 1)});
        ExpressionNode* a = boolean(depth - 1);
        ExpressionNode* b = boolean(depth - 1);
        return choice == 4 ? and_(a, b) : or_(a, b);
    }
    std::mt19937 random_;
    bool pairs_;
    std::vector<bool> used_;
};

void fill_rows(std::vector<VirtualRow>* rows, uint32_t seed) {
    std::mt19937 random(seed);
    static const char* const texts[] = {"abc", "abd", "xbc", "ab", "b", "", "abcc", "zc"};
    for (VirtualRow& row : *rows) {
        std::memset(row.bytes, 0, sizeof row.bytes);
        for (int c = 1; c < kColumns; ++c) {
            uint8_t* v = row.bytes + c * kSlot;
            uint8_t* indicator = v + 12;
            if (random() % 5 == 0) {
                *indicator = 1;
                std::memset(v, 1, type_length(column_type(c)));
                continue;
            }
            const int32_t value = static_cast<int32_t>(random() % 21) - 10;
            const TypeWord type = column_type(c);
            if (type_code(type) == kTypeChar) {
                std::memset(v, ' ', 8);
                const char* t = texts[random() % 8];
                std::memcpy(v, t, strlen(t));
            } else {
                const uint8_t source_null = 0;
                ASSERT_GE(convert(type, indicator, v, kI4, &source_null, &value), 0);
            }
        }
    }
}

// Whether each row passes the condition: 1 TRUE, 8 on error, 0 anything else. A
// condition in a positive position may fold MAYBE like FALSE: neither delivers the row.
std::vector<int> evaluate(ExpressionNode* condition, std::vector<VirtualRow>& rows) {
    std::vector<int> results;
    BindingSource source;
    source.locate_column = locate;
    current_row = rows[0].bytes;
    if (prep_expression(condition, source) != 0) return {-1};
    // the columns are bound to rows[0]: each row is copied there in turn
    for (size_t i = 0; i < rows.size(); ++i) {
        VirtualRow saved = rows[0];
        std::memcpy(rows[0].bytes, rows[i].bytes, sizeof rows[i].bytes);
        uint8_t indicator = 0;
        calc_error = 0;
        const uint8_t* value = evaluate_expr_node(condition, &indicator);
        results.push_back(value == nullptr ? 8 : indicator == 0 && value[0] == kTrue ? 1 : 0);
        rows[0] = saved;
    }
    calc_error = 0;
    return results;
}

class FoldingDifferential : public OptimiserTest {
  protected:
    // Generated conditions before and after opt_expression deliver the same rows;
    // the number of conditions the optimiser changed.
    int run(bool pairs, int depth) {
        const char* fixed = std::getenv("QX_FOLDING_SEED");
        const uint32_t seed =
            fixed != nullptr ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
        printf("folding differential seed %u\n", seed);
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<VirtualRow> rows(kRows);
        fill_rows(&rows, seed);
        Generator generator(seed, pairs);
        int folded = 0;
        for (int i = 0; i < 400; ++i) {
            ExpressionNode* before = generator.condition(depth);
            const std::string text = printed(before);
            ResultCode copied = 0;
            ExpressionNode* after = dup_expression(before, &copied);
            EXPECT_EQ(copied, 0);
            const std::vector<int> expected = evaluate(before, rows);
            const int16_t rc = opt_expression(&after, 1);
            EXPECT_EQ(rc, 0) << text;
            if (printed(after) != text) ++folded;
            const std::vector<int> got = evaluate(after, rows);
            EXPECT_EQ(got, expected) << text << "\n  became " << printed(after);
            free_expression(before);
            free_expression(after);
            if (HasFailure()) break;
        }
        return folded;
    }
};

TEST_F(FoldingDifferential, folded_conditions_give_the_servers_results) {
    EXPECT_GT(run(false, 3), 100) << "the generated conditions exercise the rules";
}

TEST_F(FoldingDifferential, combined_comparisons_of_one_column_give_the_servers_results) {
    EXPECT_GT(run(true, 4), 100) << "the generated conditions exercise the pair rules";
}

// x + x becomes 2 × x (and x + y + y becomes x + 2 × y) in every numeric type: the
// rows each comparison passes stay those of the sum. A DECIMAL product is typed by its
// own rule (twice the operands' length, the sum of their scales).
TEST_F(FoldingDifferential, a_column_added_to_itself_keeps_its_value) {
    // A current process whose arena holds the results longer than a node's own room.
    static ServerProcess process;
    init_arena(&process.arena);
    ServerGlobalServices global;
    global.current_process = [] { return &process; };
    register_server_global(global);
    int passed = 0;
    std::vector<VirtualRow> rows(kRows);
    fill_rows(&rows, 7);
    const struct {
        TypeWord type;
        int16_t column, other;
    } families[] = {{kI4, 1, 2}, {kI2, 4, 5}, {kR8, 6, 7}, {kDecimal, 8, 9}};
    for (const auto& f : families) {
        for (const int bound : {-4, -1, 0, 1, 3}) {
            for (const uint32_t code : {kCompGreater, kCompLess, kCompEqual}) {
                for (const bool chained : {false, true}) {
                    ExpressionNode* x = &new_column_var(f.type, 0, f.column)->header;
                    ExpressionNode* sum = add(x, &new_column_var(f.type, 0, f.column)->header, f.type);
                    if (chained)
                        sum = add(&new_column_var(f.type, 0, f.other)->header, sum, f.type);
                    ExpressionNode* before = cmp(code, sum, k(bound, f.type));
                    const std::string text = printed(before);
                    ResultCode copied = 0;
                    ExpressionNode* after = dup_expression(before, &copied);
                    ASSERT_EQ(copied, 0);
                    const std::vector<int> expected = evaluate(before, rows);
                    ASSERT_EQ(opt_expression(&after, 1), 0) << text;
                    EXPECT_NE(printed(after), text) << "the rule applies";
                    EXPECT_EQ(evaluate(after, rows), expected) << text << "\n  became " << printed(after);
                    passed += static_cast<int>(std::count(expected.begin(), expected.end(), 1));
                    free_expression(before);
                    free_expression(after);
                }
            }
        }
    }
    unregister_server_global();
    close_arena(&process.arena);
    EXPECT_GT(passed, 0) << "rows pass the comparisons";
}

}  // namespace
}  // namespace qx::test
