// Rules and defaults of INSERT and UPDATE on the anchor table: columns not given
// completed by their defaults (the column's, else its domain's, else NULL), the table
// rule checked before the columns, NOT NULL and each column's domain rule bound to that
// column alone, and the kinds a rule may not hold. The dictionary's description comes
// from the test: defaults as records, rules as stored trees (root first).
#include <functional>

#include "common/time/clock.h"
#include "tests/query/dml_rules_fixture.h"
#include "values/blob_reference.h"

namespace qx::test {
namespace {

using namespace rule_trees;

// The row most default cases insert. A column left out by number gets its default, the others keep
// these values, so an expected row of {1, 42, "given", "p"} differs from it in column 2 alone.
const Anchor kGiven{1, 5, std::string("given"), "p"};

// The numbers in absent count columns from 1, while setup reaches columns_ from 0: {2} goes with
// columns_[1]. A case without a row expects that nothing is stored.
struct DefaultCase {
    const char* name;
    std::function<void(DmlRulesTest*)> setup;
    // The list does not own its elements. They live as long as the array of cases they are written
    // in, so a case must not be copied out of that array and kept.
    std::initializer_list<int> absent;
    ResultCode expected;
    std::optional<Anchor> row;  // the row stored
};

TEST_F(DmlRulesTest, columns_not_given_take_the_column_default_else_the_domain_default_else_null) {
    // Ten characters more than the column holds, so the cut to 20 shows. The case's lambda takes
    // it by reference, so it has to outlive the loop that runs the setups.
    const std::string thirty(30, 'x');
    const DefaultCase cases[] = {
        {"no default: a nullable column is NULL", [](DmlRulesTest*) {}, {3}, 0, Anchor{1, 5, std::nullopt, "p"}},
        {"no default on a NOT NULL column", [](DmlRulesTest*) {}, {2}, kNullInNotNullColumn, std::nullopt},
        {"literal default", [](DmlRulesTest* t) { t->columns_[1].column_default = int_literal(42); }, {2}, 0,
         Anchor{1, 42, std::string("given"), "p"}},
        {"the column's default before its domain's",
         [](DmlRulesTest* t) {
             // Both defaults are set with different values, so the stored row tells which one won:
             // 42 is the column's, 7 would be the domain's.
             t->columns_[1].column_default = int_literal(42);
             t->columns_[1].domain_default = int_literal(7);
         },
         {2}, 0, Anchor{1, 42, std::string("given"), "p"}},
        {"the domain's default", [](DmlRulesTest* t) { t->columns_[1].domain_default = int_literal(7); }, {2}, 0,
         Anchor{1, 7, std::string("given"), "p"}},
        {"a given column keeps its value", [](DmlRulesTest* t) { t->columns_[1].column_default = int_literal(42); },
         {3}, 0, Anchor{1, 5, std::nullopt, "p"}},
        {"counted literal", [](DmlRulesTest* t) { t->columns_[2].column_default = text_literal("abc"); }, {3}, 0,
         Anchor{1, 5, std::string("abc"), "p"}},
        {"counted literal cut to the column",
         [&](DmlRulesTest* t) { t->columns_[2].domain_default = text_literal(thirty); }, {3}, 0,
         Anchor{1, 5, std::string(20, 'x'), "p"}},
        {"literal shorter than its column is zero-filled",
         [](DmlRulesTest* t) { t->columns_[1].column_default = literal_default(kDmlInt, {42, 0}); }, {2}, 0,
         Anchor{1, 42, std::string("given"), "p"}},
        {"NULL literal", [](DmlRulesTest* t) { t->columns_[2].column_default = literal_default(kVarchar20, {}, 1); }, {3}, 0,
         Anchor{1, 5, std::nullopt, "p"}},
        {"NULL literal on a NOT NULL column",
         [](DmlRulesTest* t) { t->columns_[1].column_default = literal_default(kDmlInt, {}, 1); }, {2},
         kNullInNotNullColumn, std::nullopt},
        {"current user's name into a VARCHAR column",
         [](DmlRulesTest* t) { t->columns_[2].column_default = of_kind(kDefaultUser); }, {3}, 0,
         Anchor{1, 5, std::string("alice"), "p"}},
        {"current user's number into an integer column",
         [](DmlRulesTest* t) { t->columns_[1].column_default = of_kind(kDefaultUser); }, {2}, 0,
         Anchor{1, 77, std::string("given"), "p"}},
        {"serial default", [](DmlRulesTest* t) { t->columns_[1].domain_default = of_kind(kDefaultSerial); }, {2}, 0,
         Anchor{1, 1, std::string("given"), "p"}},
        {"an unknown kind leaves a nullable column NULL",
         [](DmlRulesTest* t) { t->columns_[2].column_default = of_kind(9); }, {3}, 0,
         Anchor{1, 5, std::nullopt, "p"}},
        {"an unknown kind on a NOT NULL column", [](DmlRulesTest* t) { t->columns_[1].column_default = of_kind(9); },
         {2}, kNullInNotNullColumn, std::nullopt},
    };
    // Each case starts from cleared rules and an empty table. The serial case expects 1 because it
    // is the one case here that draws a number.
    for (const DefaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case set. Without it a default left on column 2 would complete
        // the row in a case that expects kNullInNotNullColumn.
        columns_.assign(4, ColumnRules{});
        c.setup(this);
        const Outcome out = run_insert(insert_values(row_without(kGiven, c.absent)));
        // A missing value is no error of preparation: the refusals of these cases appear in the
        // result of the run, so prepared is 0 for them as well.
        EXPECT_EQ(out.prepared, 0);
        EXPECT_EQ(out.result, c.expected);
        if (c.row) {
            EXPECT_EQ(rows(), std::vector<Anchor>{*c.row});
        } else {
            // A refused insert must leave nothing behind, and this is looked at before the
            // rollback, which would hide a row stored by mistake.
            EXPECT_EQ(rows(), std::vector<Anchor>{});
        }
        // Takes the stored row away so that the next case, which inserts the same id and compares
        // the whole table, finds it empty.
        rollback();
        begin();
    }
}

// The name fills a CHAR column as the conversion of a C string does.
TEST_F(DmlRulesTest, the_current_user_fills_a_char_column_as_a_converted_c_string) {
    columns_[3].column_default = of_kind(kDefaultUser);
    ASSERT_EQ(run_insert(insert_values(row_without(kGiven, {4}))).result, 0);
    Bytes expected(12, 0);
    uint8_t indicator = 9;
    // The expected bytes come from the conversion itself, not from a padding rule written out
    // here. The source length 6 is the five letters of "alice" and the terminator.
    ASSERT_GE(convert(kDmlPad, &indicator, expected.data(), make_type_word(kTypeCstring, 0, 6), nullptr, "alice"), 0);
    const std::vector<Bytes> stored_rows = raw_rows();
    ASSERT_EQ(stored_rows.size(), 1u);
    EXPECT_EQ(stored_rows[0][layout_[3].indicator_offset], 0);
    // Compares all 12 bytes of the column, so what follows the name counts as much as the name.
    EXPECT_EQ(slice(stored_rows[0], layout_[3].value_offset, 12), expected);
}

TEST_F(DmlRulesTest, an_insert_naming_no_column_stores_a_row_of_nulls) {
    // Sets the flag of all four columns, so that a missing value is accepted in each. As the
    // fixture stands otherwise, a missing column 2 ends in kNullInNotNullColumn.
    nulls_.assign(4, 1);
    const Outcome out = run_insert(insert_values(row_without(kGiven, {1, 2, 3, 4})));
    ASSERT_EQ(out.result, 0);
    const std::vector<Bytes> stored_rows = raw_rows();
    ASSERT_EQ(stored_rows.size(), 1u);
    for (const StoredColumn& c : layout_) {
        EXPECT_EQ(stored_rows[0][c.indicator_offset], 1);
        // A NULL is stored with its value bytes set to 1, like its indicator. The loop covers the
        // whole type length, which for a VARCHAR includes the length word, so bytes left from
        // elsewhere would be noticed.
        for (uint32_t i = 0; i < type_length(c.type); ++i) EXPECT_EQ(stored_rows[0][c.value_offset + i], 1);
    }
}

// INSERT ... SELECT: columns the query does not deliver take their defaults, each row.
TEST_F(DmlRulesTest, rows_of_a_query_are_completed_and_checked_one_by_one) {
    // The query reads the table the insert writes to. The ids it delivers are raised by 100, which
    // keeps the new rows apart from the loaded ones.
    load(sample_rows());
    columns_[2].column_default = text_literal("dflt");
    QueryHeader* q = client_tree([] {
        ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 2);
        // The first output column is computed, id plus 100; the second, with no expression, passes
        // column 2 through. A stored row 3 therefore yields {103, 3}.
        append_project_spec(p, {{-1, 1}, plus(column(1), literal(100))});
        append_project_spec(p, {{0, 2}, nullptr});
        QueryHeader* h = new_query(&p->header, 1);
        h->tables[0] = {static_cast<uint32_t>(kAnchorDatabase), kAnchorWord};
        return h;
    });
    // The list names the target columns the two outputs go to. Column 3 is not among them and has
    // to come from its default.
    const Outcome out = run_insert(insert_query(q, {1, 2}));
    // An insert fed by a query runs until the query is exhausted and answers kEndOfData, where an
    // insert of one row of values answers 0.
    ASSERT_EQ(out.result, kEndOfData);
    EXPECT_EQ(out.count, 8u);
    int completed = 0;
    for (const Anchor& a : rows()) {
        if (a.id > 100) {
            EXPECT_EQ(a.c, std::optional<std::string>("dflt")) << a;
            // Holds the copy against its source: the row with id 103 comes from id 3, so its k
            // must be 3 % 4 = 3. A row completed with another row's values would fail here.
            EXPECT_EQ(a.k, (a.id - 100) % 4) << a;
            ++completed;
        }
    }
    // The checks above run just for ids over 100, so without this count the loop would also pass
    // if no row had been added.
    EXPECT_EQ(completed, 8);
}

// The row is given in full and absent then removes columns from it, counted from 1. An expected
// code of 0 also means that exactly one row is stored, any other code that none is.
struct RuleCase {
    const char* name;
    std::function<void(DmlRulesTest*)> setup;
    Anchor row;
    std::initializer_list<int> absent;
    ResultCode expected;
};

TEST_F(DmlRulesTest, rules_check_every_inserted_row) {
    const auto less = [](ExpressionNode* a, ExpressionNode* b) { return op2(kLess, a, b); };
    // Binds "0 < value" to one column; c counts from 0. With positive(t, 1) a row {1, 0} fails,
    // since 0 < 0 is false, while {1, 1} passes.
    const auto positive = [&](DmlRulesTest* t, int c) {
        // A domain rule names its value as column 1; it reads the column checked.
        t->columns_[c].domain_rule = t->rule([&] { return less(lit(0), col(0, 1)); });
    };
    // Table rules name columns by their number in the table, domain rules name their value as
    // column 1 wherever the column stands. In the case that leaves out column 2 with id 200, the
    // false table rule "id < 100" must win over the missing NOT NULL value, which shows the order
    // of the checks.
    const RuleCase cases[] = {
        {"table rule holds", [&](DmlRulesTest* t) { t->table_rule_ = t->rule([&] { return less(col(0, 2), col(0, 1)); }); },
         {5, 1, "c", "p"}, {}, 0},
        {"table rule false", [&](DmlRulesTest* t) { t->table_rule_ = t->rule([&] { return less(col(0, 2), col(0, 1)); }); },
         {1, 5, "c", "p"}, {}, kRuleViolation},
        {"table rule before the columns",
         [&](DmlRulesTest* t) { t->table_rule_ = t->rule([&] { return less(col(0, 1), lit(100)); }); },
         {200, 5, "c", "p"}, {2}, kRuleViolation},
        {"arithmetic in a table rule",
         [&](DmlRulesTest* t) {
             // The bound is met exactly: 4 + 6 is 10, and 10 < 10 is false, so the row is refused.
             t->table_rule_ = t->rule([&] { return less(plus(col(0, 1), col(0, 2)), lit(10)); });
         },
         {4, 6, "c", "p"}, {}, kRuleViolation},
        {"an unknown outcome holds",
         [&](DmlRulesTest* t) {
             // Column 3 is NULL in this row, so the comparison is unknown. A rule refuses a row
             // when it is false, not when it fails to be true.
             t->table_rule_ = t->rule([&] { return op2(kEqual, col(0, 3, kVarchar20), text("x", kVarchar20)); });
         },
         {1, 5, std::nullopt, "p"}, {}, 0},
        {"domain rule holds for both columns", [&](DmlRulesTest* t) { positive(t, 0); positive(t, 1); },
         {1, 1, "c", "p"}, {}, 0},
        {"domain rule false on the first column", [&](DmlRulesTest* t) { positive(t, 0); positive(t, 1); },
         {0, 1, "c", "p"}, {}, kRuleViolation},
        {"domain rule false on the second column", [&](DmlRulesTest* t) { positive(t, 0); positive(t, 1); },
         {1, 0, "c", "p"}, {}, kRuleViolation},
        {"NOT NULL before the domain rule of a later column", [&](DmlRulesTest* t) {
             // Both checks would refuse this row: column 2 has no value, and "c" is not NULL as
             // column 3's rule demands. The expected code shows that column 2 is reported first.
             t->columns_[2].domain_rule = t->rule([&] { return &new_unary_bool_expr(kIsNull, col(0, 1, kVarchar20))->header; });
         },
         {1, 5, "c", "p"}, {2}, kNullInNotNullColumn},
        {"BETWEEN", [&](DmlRulesTest* t) {
             // 11 lies just past the upper bound of 1 to 10.
             t->columns_[0].domain_rule = t->rule([&] { return &new_between_expr(col(0, 1), lit(1), lit(10))->header; });
         },
         {11, 5, "c", "p"}, {}, kRuleViolation},
        {"IN list holds", [&](DmlRulesTest* t) {
             t->columns_[1].domain_rule = t->rule([&] { return op2(kInAny, col(0, 1), int_list({3, 5, 7})); });
         },
         {1, 5, "c", "p"}, {}, 0},
        {"IN list false", [&](DmlRulesTest* t) {
             // The same list as in the case before, with 4 in place of 5: no element is equal and
             // none is NULL, so the outcome is false and not unknown.
             t->columns_[1].domain_rule = t->rule([&] { return op2(kInAny, col(0, 1), int_list({3, 5, 7})); });
         },
         {1, 4, "c", "p"}, {}, kRuleViolation},
        {"LIKE on a text column", [&](DmlRulesTest* t) {
             t->columns_[2].domain_rule = t->rule([&] {
                 return op2(kLike, col(0, 1, kVarchar20), text("a*", kVarchar20));
             });
         },
         {1, 5, "xyz", "p"}, {}, kRuleViolation},
        {"LIKE on a NULL holds", [&](DmlRulesTest* t) {
             // The pattern that refuses "xyz" in the case before lets a NULL pass, since LIKE on
             // NULL is unknown.
             t->columns_[2].domain_rule = t->rule([&] {
                 return op2(kLike, col(0, 1, kVarchar20), text("a*", kVarchar20));
             });
         },
         {1, 5, std::nullopt, "p"}, {}, 0},
        {"IS NULL", [&](DmlRulesTest* t) {
             // IS NULL gives true or false even for a NULL, so this rule is plainly false for "c"
             // and refuses it.
             t->columns_[2].domain_rule = t->rule([&] { return &new_unary_bool_expr(kIsNull, col(0, 1, kVarchar20))->header; });
         },
         {1, 5, "c", "p"}, {}, kRuleViolation},
        {"a string built-in", [&](DmlRulesTest* t) {
             t->columns_[2].domain_rule = t->rule([&] {
                 // The column is used twice, once as the operand of the built-in and once alone,
                 // so both places have to be bound to the checked value. "ABC" is not equal to
                 // "abc", hence the violation.
                 OperatorNode* upper = new_operator_expr(make_operator(kClassBuiltin, kBiUpper, 1), kVarchar20);
                 upper->operands[0] = col(0, 1, kVarchar20);
                 return op2(kEqual, &upper->header, col(0, 1, kVarchar20));
             });
         },
         {1, 5, "abc", "p"}, {}, kRuleViolation},
        {"a column the rule names outside the table",
         [&](DmlRulesTest* t) { t->table_rule_ = t->rule([&] { return less(col(0, 9), lit(1)); }); },
         {1, 5, "c", "p"}, {}, kColumnLinkError},
        {"an outer column cannot be bound", [&](DmlRulesTest* t) {
             // A rule sees the row being written and nothing around it, so a reference to an
             // enclosing query has no row to read. The answer is kRuleNotImplemented, not a
             // violation.
             t->table_rule_ = t->rule([&] { return less(outer_col(1, 0, 1), lit(1)); });
         },
         {1, 5, "c", "p"}, {}, kRuleNotImplemented},
        {"a subquery cannot be bound", [&](DmlRulesTest* t) {
             // The subquery stands below a comparison, so the refusal must also be found inside an
             // operator and not just at the root of the rule.
             t->columns_[0].domain_rule = t->rule([&] { return less(subquery(&new_base_rel(0, 0, 0)->header), lit(1)); });
         },
         {1, 5, "c", "p"}, {}, kRuleNotImplemented},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        columns_.assign(4, ColumnRules{});
        // The table rule is kept apart from columns_ and needs its own reset; one left over would
        // be checked first and decide the following cases.
        table_rule_ = StoredRule{};
        c.setup(this);
        const Outcome out = run_insert(insert_values(row_without(c.row, c.absent)));
        // Rules that cannot be bound pass preparation too. Their codes, kColumnLinkError and
        // kRuleNotImplemented, come out when the insert runs.
        EXPECT_EQ(out.prepared, 0);
        EXPECT_EQ(out.result, c.expected);
        EXPECT_EQ(rows().size(), c.expected == 0 ? 1u : 0u);
        rollback();
        begin();
    }
}

// A rule that gives no result: the table rule answers the calculator's code, a
// domain rule kRuleEvaluateError.
TEST_F(DmlRulesTest, a_rule_without_a_result_fails_with_the_calculator_code_or_the_evaluate_error) {
    // "abc" has no integer value, so the conversion fails and the comparison has no outcome at
    // all, which differs from an unknown one: unknown lets the row pass, this does not.
    const auto failing = [] {
        return op2(kLess, &new_convert_expr(kDmlInt, col(0, 3, kVarchar20))->header, lit(5));
    };
    table_rule_ = rule(failing);
    const Outcome table = run_insert(insert_values(stored(Anchor{1, 5, std::string("abc"), "p"})));
    // Which code the calculator gives is left open. It has to be negative and neither of the two
    // codes that rules have of their own.
    EXPECT_LT(table.result, 0);
    EXPECT_NE(table.result, kRuleEvaluateError);
    EXPECT_NE(table.result, kRuleViolation);
    rollback();
    begin();
    // The table rule is checked before the columns, so it must be gone or its failure would hide
    // the domain rule's.
    table_rule_ = StoredRule{};
    columns_[2].domain_rule = rule([] {
        // The same conversion as in the table rule, but the value is column 1 here because a
        // domain rule sees nothing else.
        return op2(kLess, &new_convert_expr(kDmlInt, col(0, 1, kVarchar20))->header, lit(5));
    });
    const Outcome domain = run_insert(insert_values(stored(Anchor{1, 5, std::string("abc"), "p"})));
    EXPECT_EQ(domain.result, kRuleEvaluateError);
    EXPECT_EQ(rows(), std::vector<Anchor>{});
}

TEST_F(DmlRulesTest, an_indicator_above_three_is_refused) {
    Bytes r = stored(kGiven);
    // Column 3 takes NULLs, as the default cases show, so the refusal comes from the indicator's
    // value and not from a NOT NULL column.
    r[layout_[2].indicator_offset] = 4;
    EXPECT_EQ(run_insert(insert_values(r)).result, kNullInNotNullColumn);
    EXPECT_EQ(rows(), std::vector<Anchor>{});
}

TEST_F(DmlRulesTest, update_checks_the_changed_rows_and_delete_checks_none) {
    load(sample_rows());
    // Demands k > -1. The comparison is written with the literal on the left, and column 1 stands
    // for the value of column 2.
    columns_[1].domain_rule = rule([] { return op2(kLess, lit(-1), col(0, 1)); });
    // The sample rows hold k from 0 to 3. Taking 2 away turns 0 into -2 and 1 into -1, and -1 < -1
    // is false, so the update must stop.
    const Outcome refused = run(update(nullptr, {{2, client_tree([] { return plus(column(2), literal(-2)); })}}));
    EXPECT_EQ(refused.result, kRuleViolation);
    // The loaded rows outlast the rollback, so the comparison that follows shows whether a change
    // made before the refusal was undone.
    rollback();
    begin();
    EXPECT_EQ(rows(), sample_rows());
    // With 1 added each k is at least 1 and the rule holds, so the update runs through its 8 rows
    // and ends with kEndOfData.
    const Outcome fine = run(update(nullptr, {{2, client_tree([] { return plus(column(2), literal(1)); })}}));
    EXPECT_EQ(fine.result, kEndOfData);
    EXPECT_EQ(fine.count, 8u);
    // A rule false for every stored row does not stop a DELETE.
    columns_[1].domain_rule = rule([] { return op2(kLess, col(0, 1), lit(-100)); });
    const Outcome removed = run(remove(nullptr));
    EXPECT_EQ(removed.result, kEndOfData);
    EXPECT_EQ(rows(), std::vector<Anchor>{});
}

// The column's type also serves as the type of the default, so the cases differ in lengths and not
// in conversions. The expected value is as long as the column. In a VARCHAR of 4 bytes the length
// word takes 2, so a text of 5 is cut to 2 and its length word becomes 2. A length word of 9 with
// one byte behind it becomes 1, since no byte past the literal may be read.
TEST_F(DmlRulesTest, literal_defaults_copy_by_type_within_both_records) {
    struct Case {
        const char* name;
        TypeWord column;
        Bytes literal;
        ResultCode expected;
        Bytes value;
    };
    const Case cases[] = {
        {"BINARY copies the column's length", make_type_word(kTypeBin, 0, 4), {1, 2, 3, 4, 5}, 0, {1, 2, 3, 4}},
        {"BINARY longer than the literal", make_type_word(kTypeBin, 0, 4), {9}, 0, {9, 0, 0, 0}},
        {"CHAR", make_type_word(kTypeChar, 0, 3), {'a', 'b', 'c'}, 0, {'a', 'b', 'c'}},
        {"VARBINARY keeps its length word", make_type_word(kTypeVarbin, 0, 6), {2, 0, 7, 8}, 0, {2, 0, 7, 8, 0, 0}},
        {"VARCHAR cut to the column", make_type_word(kTypeVarchar, 0, 4), {5, 0, 'a', 'b', 'c', 'd', 'e'}, 0,
         {2, 0, 'a', 'b'}},
        {"VARCHAR whose length word exceeds its bytes", make_type_word(kTypeVarchar, 0, 8), {9, 0, 'a'}, 0,
         {1, 0, 'a', 0, 0, 0, 0, 0}},
        {"DATE", make_type_word(kTypeDate, 0, 4), {0xE8, 0x07, 2, 29}, 0, {0xE8, 0x07, 2, 29}},
        {"UNICODE cannot be copied", make_type_word(kTypeUnicode, 0, 8), {1, 2}, kBadDefaultType, {}},
        {"OBJNAME cannot be copied", make_type_word(kTypeObjname, 0, 8), {1, 2}, kBadDefaultType, {}},
        {"a blob cannot be copied", make_type_word(kTypeLongchar, 0, 12), {1, 2}, kBadDefaultType, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with a byte that no expected value contains, so the zeros after a short literal
        // must have been written by the copy.
        Bytes value(type_length(c.column), 0xEE);
        uint8_t indicator = 3;
        // The size given is the number of bytes really there, independent of the length word
        // inside the literal. That lets a case claim 9 characters and supply one.
        const ColumnDefault d{kDefaultLiteral, 0, c.column, c.literal.data(), static_cast<uint32_t>(c.literal.size()), 0};
        EXPECT_EQ(do_literal_default(c.column, &indicator, value.data(), d), c.expected);
        // After a refusal neither the indicator nor the value is looked at; the code alone counts.
        if (c.expected == 0) {
            EXPECT_EQ(indicator, 0);
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(DmlRulesTest, the_now_default_gives_the_date_the_time_or_both_by_type) {
    ClockSourceServices clock;
    clock.now = [](int64_t* seconds, int32_t* microseconds) {
        *seconds = 1700000000;
        *microseconds = 250000;
    };
    ScopedClockSource fixed(clock);
    DateTime now{};
    // Read while the fixed clock is installed, so this call and the defaults below see the same
    // instant. With a running clock the fields could differ between two calls.
    get_datetime(&now);
    uint8_t indicator = 3;
    uint8_t date[4] = {};
    ASSERT_EQ(do_now_default(make_type_word(kTypeDate, 0, 4), &indicator, date), 0);
    EXPECT_EQ(indicator, 0);
    EXPECT_EQ(std::memcmp(date, &now.date, 4), 0);
    uint8_t time[4] = {};
    ASSERT_EQ(do_now_default(make_type_word(kTypeTime, 0, 4), &indicator, time), 0);
    EXPECT_EQ(std::memcmp(time, &now.time, 4), 0);
    uint8_t both[8] = {};
    ASSERT_EQ(do_now_default(make_type_word(kTypeDatetime, 0, 8), &indicator, both), 0);
    // The combined value starts with the 4 bytes of the date; hour, minute and second follow from
    // byte 4 on.
    EXPECT_EQ(std::memcmp(both, &now.date, 4), 0);
    EXPECT_EQ(both[4], now.time.hour);
    EXPECT_EQ(both[5], now.time.minute);
    EXPECT_EQ(both[6], now.time.second);
}

TEST_F(DmlRulesTest, serial_values_are_drawn_in_the_second_transaction_under_row_locks) {
    const QueryObject counters{};
    // Kept for comparison: whatever happens to the second transaction, the process must have this
    // one current after each draw.
    const TransactionHandle user = process_->transaction;
    uint8_t indicator = 3;
    uint8_t value[4] = {};
    // Without row locks new_ID decides (own transaction allowed), in the user's.
    ASSERT_EQ(do_serial_default(process_, &counters, kDmlInt, &indicator, value, 12), 0);
    ASSERT_EQ(draws_.size(), 1u);
    // The record of a draw shows whether a transaction of its own was allowed and which one was
    // current, so the tests can see where the number was taken.
    EXPECT_TRUE(draws_[0].own);
    EXPECT_EQ(draws_[0].current, user);
    EXPECT_EQ(draws_[0].counter, 12);
    EXPECT_EQ(load_value<int32_t>(value), 1);
    // Under row locks: in a second transaction, committed; the user's current again.
    process_->flags |= kProcRowLocking;
    ASSERT_EQ(do_serial_default(process_, &counters, kDmlInt, &indicator, value, 12), 0);
    // The draw already runs inside the second transaction, so it is not allowed another of its
    // own.
    EXPECT_FALSE(draws_[1].own);
    EXPECT_NE(draws_[1].current, user);
    EXPECT_NE(draws_[1].current, kNoTransaction);
    EXPECT_EQ(process_->transaction, user);
    EXPECT_EQ(process_->other_transaction, kNoTransaction);
    EXPECT_EQ(load_value<int32_t>(value), 2);
    // A lock wait keeps the second transaction for the retry.
    draw_failure_ = kWaitAndRetry;
    // The user's transaction is current again after a lock wait too, but the second one stays in
    // other_transaction. Ending it would lose the place the retry goes on from.
    EXPECT_EQ(do_serial_default(process_, &counters, kDmlInt, &indicator, value, 12), kWaitAndRetry);
    EXPECT_EQ(process_->transaction, user);
    const TransactionHandle kept = process_->other_transaction;
    EXPECT_NE(kept, kNoTransaction);
    draw_failure_ = 0;
    ASSERT_EQ(do_serial_default(process_, &counters, kDmlInt, &indicator, value, 12), 0);
    // The retry has to use the very transaction that was kept. Once it succeeds the field is empty
    // again, so a later draw starts a new one.
    EXPECT_EQ(draws_.back().current, kept);
    EXPECT_EQ(process_->other_transaction, kNoTransaction);
    // Another failure rolls the second transaction back.
    draw_failure_ = kIntegrityColumnNotFound;
    EXPECT_EQ(do_serial_default(process_, &counters, kDmlInt, &indicator, value, 12), kIntegrityColumnNotFound);
    EXPECT_EQ(process_->transaction, user);
    EXPECT_EQ(process_->other_transaction, kNoTransaction);
    // The complement is computed as an int, hence the cast back to the width of the flags.
    process_->flags &= static_cast<uint8_t>(~kProcRowLocking);
    EXPECT_EQ(do_serial_default(process_, nullptr, kDmlInt, &indicator, value, 12), kServerNotImplemented);
}

// A blob column given a value: the blob becomes the row's only when this connection
// created it (the server's blob list); another's is refused before anything is stored.
TEST_F(DmlRulesTest, a_blob_the_connection_did_not_create_is_refused) {
    const TypeWord blob = make_type_word(kTypeLongchar, 0, static_cast<uint32_t>(kBlobReferenceSize));
    // One column: its indicator at byte 0, its value from byte 4, which is why the row below is 4
    // bytes longer than a blob reference.
    StoredColumn layout[] = {{4, 0, blob, 0}};
    QueryObject target{};
    target.database = kAnchorDatabase;
    QueryTableSet set{};
    set.count = 1;
    set.entries = &target;
    DmlState state{};
    state.set = &set;
    state.target = &target;
    state.layout = layout;
    state.columns = 1;
    // set_default gets just the process and the row. It finds the target and the layout through
    // the table list, so the set has to be linked to the state first.
    set.state = &state;
    QueryTableSet* kept = process_->table_list;
    process_->table_list = &set;
    Bytes row(4 + kBlobReferenceSize, 0x5A);
    // An indicator of 0 marks the column as given. As a column not given it would be completed by
    // a default and the blob never asked about.
    row[0] = 0;
    std::vector<uint32_t> asked;
    // Static so that the service's lambda, which captures nothing, can reach the list of this
    // test.
    static std::vector<uint32_t>* asked_by = nullptr;
    asked_by = &asked;
    QueryServerServices s;
    s.blob_created = [](ServerProcess*, uint32_t database, uint32_t) {
        asked_by->push_back(database);
        return false;
    };
    register_query_server_services(s);
    const Bytes before = row;
    EXPECT_EQ(set_default(process_, row.data()), kAccessDenied);
    // The refusal has to come before the row is touched; the fill of 0x5A makes a changed byte
    // show.
    EXPECT_EQ(row, before);
    EXPECT_EQ(asked, std::vector<uint32_t>{static_cast<uint32_t>(kAnchorDatabase)});
    // The set, its state and its layout are locals of this test, so the process must not go on
    // pointing to them.
    process_->table_list = kept;
}

}  // namespace
}  // namespace qx::test
