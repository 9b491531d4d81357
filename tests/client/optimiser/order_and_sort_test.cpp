// The total order on expressions, the sort of value lists against a sort-and-unique,
// and the predicates on words and literals.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "client/optimiser/expressions/expression_order.h"
#include "client/optimiser/expressions/value_lists.h"
#include "query/tree/tree_predicates.h"
#include "tests/client/optimiser/optimiser_fixture.h"
#include "values/value_comparison.h"

namespace qx::test {
namespace {

// Checks that expression trees have one consistent order and that sorting a packed value list
// agrees with the comparison of its values. The first test builds pairs of small trees and looks
// at the sign of their comparison. The second packs generated keys into a byte buffer, takes the
// answer from a plain sort-and-unique over the same bytes, then sorts the buffer in place and
// compares the two. The last runs yes-or-no predicates over comparison words and single literals.
// The tests share no state beyond the fixture's helpers, and each tree is built and freed within
// its own row.
class ExpressionOrder : public OptimiserTest {};

TEST_F(ExpressionOrder, expressions_order_by_kind_rank_type_then_contents) {
    // The builders are captureless lambdas held as function pointers, so filling the table
    // allocates no nodes; a row's two trees exist only while that row runs.
    struct Row {
        const char* name;
        ExpressionNode* (*a)();
        ExpressionNode* (*b)();
        int sign;
    };
    // Within a kind, a row lets one field decide. Column 5 of relation 0 sorts before column 1 of
    // relation 1, so the relation outranks the number; 2 sorts before 10, which an order by text
    // would reverse. Two NULL literals compare as equal here, unlike in SQL, so duplicates of NULL
    // can be recognised.
    const Row rows[] = {
        {"column before literal", [] { return c(1); }, [] { return k(1); }, -1},
        {"composite before column", [] { return &new_composite(0)->header; }, [] { return c(1); }, -1},
        {"operator before literal", [] { return add(c(1), c(2)); }, [] { return k(1); }, -1},
        {"value list before operator", [] { return int_list({1}); }, [] { return add(c(1), c(2)); }, -1},
        {"conversion before operator", [] { return &new_convert_expr(kI4, c(1))->header; },
         [] { return add(c(1), c(2)); }, -1},
        {"equal values of other types differ", [] { return k(1, kI2); }, [] { return k(1, kI4); }, -1},
        {"columns by relation", [] { return c(5, kI4, 0); }, [] { return c(1, kI4, 1); }, -1},
        {"columns by number", [] { return c(1); }, [] { return c(2); }, -1},
        {"same column", [] { return c(2); }, [] { return c(2); }, 0},
        {"literals by value", [] { return k(2); }, [] { return k(10); }, -1},
        {"NULL after a value", [] { return null_k(); }, [] { return k(10); }, 1},
        {"two NULLs", [] { return null_k(); }, [] { return null_k(); }, 0},
        {"operators by class", [] { return add(c(1), c(2), kBool); }, [] { return cmp(3, c(1), c(2)); }, -1},
        {"operators by code", [] { return add(c(1), c(2)); }, [] { return sub(c(1), c(2)); }, -1},
        {"operators by negation", [] { return cmp(3, c(1), c(2)); }, [] { return cmp(3, c(1), c(2), true); }, -1},
        {"operators by operands", [] { return add(c(1), c(2)); }, [] { return add(c(1), c(3)); }, -1},
        {"equal operators", [] { return add(c(1), k(2)); }, [] { return add(c(1), k(2)); }, 0},
        {"equal lists", [] { return int_list({1, 2}); }, [] { return int_list({1, 2}); }, 0},
        {"lists by count", [] { return int_list({1}); }, [] { return int_list({1, 2}); }, -1},
        {"different lists are only unequal", [] { return int_list({2, 1}); }, [] { return int_list({1, 2}); }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpressionNode* a = row.a();
        ExpressionNode* b = row.b();
        const int32_t r = comp_expression(a, b);
        // Reduces the result to -1, 0 or 1, since only its sign matters and not its size.
        EXPECT_EQ((r > 0) - (r < 0), row.sign);
        free_expression(a);
        free_expression(b);
    }
    // From here on this local hides the helper sub() that the rows above call. The node is
    // compared with itself, so even the same pointer on both sides must not give 0.
    auto* sub = static_cast<SubqueryNode*>(new_node(sizeof(SubqueryNode)));
    sub->header.kind = kExprSubquery;
    EXPECT_NE(comp_expression(&sub->header, &sub->header), 0) << "subqueries are never equal";
    free_node(sub);
}

// Sort-and-unique by comp_test, the reference.
std::vector<uint8_t> reference(const std::vector<uint8_t>& values, TypeWord type, uint32_t* count) {
    const size_t length = type_length(type);
    std::vector<std::vector<uint8_t>> items;
    // The buffer's size must be a multiple of the type's length, or the last item would be read
    // past the end.
    for (size_t i = 0; i < values.size(); i += length) items.emplace_back(values.begin() + i, values.begin() + i + length);
    auto less = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return comp_test(type, a.data(), type, b.data(), nullptr) < 0;
    };
    // Stability keeps equal items in input order, so the unique step keeps the earliest of each
    // run.
    std::stable_sort(items.begin(), items.end(), less);
    // Equality is derived from the same ordering, neither item being less than the other, so
    // sorting and removing duplicates cannot disagree.
    items.erase(std::unique(items.begin(), items.end(),
                            [&](const auto& a, const auto& b) { return !less(a, b) && !less(b, a); }),
                items.end());
    std::vector<uint8_t> out;
    for (const auto& item : items) out.insert(out.end(), item.begin(), item.end());
    *count = static_cast<uint32_t>(items.size());
    return out;
}

// Runs 5 types by 5 shapes by 9 counts, 225 sorts in all. A failed ASSERT leaves the whole test,
// so later combinations are then not tried.
TEST_F(ExpressionOrder, sort_array_equals_a_sort_and_unique) {
    const TypeWord types[] = {make_type_word(kTypeInt, 0, 1), kI2, kI4, kR8, chars(12)};
    const char* shapes[] = {"random", "ordered", "reversed", "equal", "interleaved halves"};
    const uint32_t counts[] = {0, 1, 2, 29, 30, 31, 61, 1000, 10000};
    // The fixed seed gives the same keys on every run, so a failure can be repeated.
    std::mt19937 random(71);
    for (TypeWord type : types) {
        const size_t length = type_length(type);
        for (int shape = 0; shape < 5; ++shape) {
            for (uint32_t n : counts) {
                SCOPED_TRACE(std::string(shapes[shape]) + " n=" + std::to_string(n) + " length=" + std::to_string(length));
                std::vector<int32_t> keys(n);
                for (uint32_t i = 0; i < n; ++i) {
                    switch (shape) {
                        // Draws from n/2 + 1 values around zero, which forces duplicates: with n =
                        // 30 the keys run from -7 to 8, 16 values for 30 places.
                        case 0: keys[i] = static_cast<int32_t>(random() % (n / 2 + 1)) - static_cast<int32_t>(n / 4); break;
                        case 1: keys[i] = static_cast<int32_t>(i); break;
                        case 2: keys[i] = static_cast<int32_t>(n - i); break;
                        case 3: keys[i] = 7; break;
                        // Two ascending runs that must be merged throughout: with n = 30 the first
                        // half is 0, 2 to 28 and the second 1, 3 to 29.
                        default: keys[i] = static_cast<int32_t>(i < n / 2 ? 2 * i : 2 * (i - n / 2) + 1); break;
                    }
                    // Keeps the key within int8_t. It also adds duplicates: the ordered shape with
                    // n = 1000 becomes ten runs of 0 to 99, of which 100 values survive.
                    if (length == 1) keys[i] = keys[i] % 100;
                }
                // The blanks serve as padding for the character type; the numeric branches
                // overwrite their whole slot.
                std::vector<uint8_t> values(size_t{n} * length, ' ');
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t* v = values.data() + i * length;
                    if (type_code(type) == kTypeChar) {
                        char text[16];
                        // Adding 50000 keeps the number positive, and the zero-padded width makes
                        // text order follow key order: -3 becomes k00049997 and 4 becomes
                        // k00050004.
                        snprintf(text, sizeof text, "k%08d", keys[i] + 50000);
                        // Copies without the terminating zero, so the nine characters are followed
                        // by three blanks in the 12-byte slot.
                        std::memcpy(v, text, strlen(text));
                    } else if (type_code(type) == kTypeReal) {
                        // Quarters are exact in binary, so 3 is stored as 0.75 and equal keys give
                        // identical bytes. Eight bytes are written, so a shorter real type would
                        // need its own branch.
                        store_value<double>(v, keys[i] / 4.0);
                    } else if (length == 1) {
                        store_value<int8_t>(v, static_cast<int8_t>(keys[i]));
                    } else if (length == 2) {
                        store_value<int16_t>(v, static_cast<int16_t>(keys[i]));
                    } else {
                        // Takes every remaining type as a four-byte integer; adding another width
                        // to the type list needs a branch of its own.
                        store_value<int32_t>(v, keys[i]);
                    }
                }
                uint32_t expected_count = 0;
                // Must come before the sort below, which reorders the buffer this reads.
                const std::vector<uint8_t> expected = reference(values, type, &expected_count);
                // Goes in as the number of items and comes back as the number left after
                // duplicates are removed.
                uint32_t count = n;
                ASSERT_EQ(sort_array(values.data(), &count, type), 0);
                ASSERT_EQ(count, expected_count);
                // Compares only the surviving items; the buffer keeps its old size, and what lies
                // after them is not checked.
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), values.begin()));
            }
        }
    }
}

TEST_F(ExpressionOrder, predicates_on_words_and_literals) {
    EXPECT_TRUE(is_comp_equal(comp(3)));
    EXPECT_FALSE(is_comp_equal(comp(3, 2, true)));
    EXPECT_FALSE(is_comp_equal(comp(3) | kAnyBit));
    EXPECT_FALSE(is_comp_equal(comp(3) | kRowValueBit));
    // An unrelated bit in the word must not change the answer, while the two bits tested just
    // above must.
    EXPECT_TRUE(is_comp_equal(comp(3) | (1u << 25)));
    EXPECT_FALSE(is_comp_equal(comp(3, 1)));
    EXPECT_TRUE(is_comp_less(comp(2)));
    EXPECT_FALSE(is_comp_less(comp(3)));
    EXPECT_FALSE(is_comp_less(comp(2, 2, true)));
    EXPECT_TRUE(is_null_test(comp(9, 1)));
    // The null test holds with the third argument set or not, whereas the equality and less
    // predicates turn false with it, so callers must look at that part of the word themselves.
    EXPECT_TRUE(is_null_test(comp(9, 1, true)));
    EXPECT_FALSE(is_null_test(comp(9, 2)));

    // Every row states all six answers, so a predicate that accepts too much fails as well. FALSE
    // is the one row with two of them true. A NULL boolean differs from MAYBE and satisfies none,
    // and the text '1' is not the number one.
    struct Row {
        const char* name;
        ExpressionNode* (*build)();
        bool is_true, is_false, false_or_maybe, zero, one, minus_one;
    };
    const Row rows[] = {
        {"TRUE", [] { return truth(1); }, true, false, false, false, false, false},
        {"FALSE", [] { return truth(0); }, false, true, true, false, false, false},
        {"MAYBE", [] { return truth(2); }, false, false, true, false, false, false},
        {"NULL boolean", [] { return null_k(kBool); }, false, false, false, false, false, false},
        {"int1 0", [] { return k(0, make_type_word(kTypeInt, 0, 1)); }, false, false, false, true, false, false},
        {"int2 1", [] { return k(1, kI2); }, false, false, false, false, true, false},
        {"int4 -1", [] { return k(-1); }, false, false, false, false, false, true},
        {"unsigned 1", [] { return k(1, kU4); }, false, false, false, false, true, false},
        {"unsigned 0", [] { return k(0, kU4); }, false, false, false, true, false, false},
        {"real4 1", [] { return k(1, kR4); }, false, false, false, false, true, false},
        {"real8 -1", [] { return k(-1, kR8); }, false, false, false, false, false, true},
        {"real8 0", [] { return k(0, kR8); }, false, false, false, true, false, false},
        {"decimal 0", [] { return k(0, kDec); }, false, false, false, true, false, false},
        {"decimal 1", [] { return k(1, kDec); }, false, false, false, false, true, false},
        {"decimal -1", [] { return k(-1, kDec); }, false, false, false, false, false, true},
        {"money 1", [] { return k(1, make_type_word(kTypeMoney, 2, 8)); }, false, false, false, false, true, false},
        {"int4 2", [] { return k(2); }, false, false, false, false, false, false},
        {"NULL int4", [] { return null_k(); }, false, false, false, false, false, false},
        {"column", [] { return c(1); }, false, false, false, false, false, false},
        {"text '1'", [] { return t("1", chars(1)); }, false, false, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpressionNode* e = row.build();
        // The checks are EXPECT and not ASSERT, so a mismatch still reaches the free at the end of
        // the row.
        EXPECT_EQ(is_true_literal(e), row.is_true);
        EXPECT_EQ(is_false_literal(e), row.is_false);
        EXPECT_EQ(is_false_or_maybe(e), row.false_or_maybe);
        EXPECT_EQ(is_zero_literal(e), row.zero);
        EXPECT_EQ(is_one_literal(e), row.one);
        EXPECT_EQ(is_minus_one_literal(e), row.minus_one);
        free_expression(e);
    }
}

}  // namespace
}  // namespace qx::test
