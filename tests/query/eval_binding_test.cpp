// Binding column variables to rows (refusals that keep evaluation inside a row,
// pseudo-columns, collating sequences), result areas, find_sequence, conversions of
// blob references, and the operators without operands.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "common/base/byte_order.h"
#include "common/base/calc_error.h"
#include "common/time/clock.h"
#include "tests/query/eval_fixture.h"
#include "values/blob_reference.h"

namespace qx::test {
namespace {

// Twice as many characters as column 2 holds; declared over that column it would read past the
// value.
constexpr TypeWord kVarchar40 = make_type_word(kTypeVarchar, 0, 42);
constexpr TypeWord kUnicode8 = make_type_word(kTypeUnicode, 0, 8);
constexpr TypeWord kLongchar = make_type_word(kTypeLongchar, 0, 64);
constexpr TypeWord kInt8Type = make_type_word(kTypeInt, 0, 8);

// Only the addresses of these two matter: the tests compare pointers to learn which sequence was
// chosen.
const uint8_t some_table[256] = {};
const uint8_t default_unicode[8] = {};

// Gives each test a row of five columns, numbered from 1: INTEGER, VARCHAR, CHAR, UNICODE and a
// blob reference. Column 1 holds 42, so a value read from the right place can be recognized.
class EvalBinding : public EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        columns({kInt4Type, kVarchar20, char_type(4), kUnicode8, kLongchar});
        set_int(1, 42);
    }
    ColumnNode* bound(ExpressionNode* e) {
        // Does not stop the test, since a function that returns a value cannot use the ASSERT
        // form. After a failed binding the caller still gets the node.
        EXPECT_EQ(bind(e), 0);
        return as<ColumnNode>(e);
    }
};

TEST_F(EvalBinding, columns_that_would_read_outside_their_row_are_refused) {
    struct Case {
        const char* name;
        std::function<ExpressionNode*()> build;
    };
    // Column 6 is one past the row and column 0 one before it. The last two cases put the bad
    // reference below an operator and inside a row value, where binding has to pass the code up
    // from the operand.
    const Case cases[] = {
        {"relation the Selection does not hold", [] { return col(3, 1); }},
        {"column 0", [] { return col(0, 0); }},
        {"column past the row", [] { return col(0, 6); }},
        {"TypeWord longer than the column", [] { return col(0, 2, kVarchar40); }},
        {"INTEGER over a CHAR(4) of 8 bytes", [] { return col(0, 3, kInt8Type); }},
        {"pseudo-column without stored rows", [] { return col(-1, 255); }},
        {"inside an operator", [] { return eq(lit(1), col(0, 9)); }},
        {"inside a row value", [] { return op1(kIsNull, &[] {
             CompositeNode* c = new_composite(1);
             append_component(c, col(4, 1));
             return c;
         }()->header); }},
    };
    for (const Case& c : cases) EXPECT_EQ(bind(c.build()), kColumnLinkError) << c.name;
}

TEST_F(EvalBinding, a_place_outside_the_row_buffer_is_refused) {
    BindingSource s = source();
    s.locate_column = [](void* relation, ColumnReference, ColumnPlace* out) -> ResultCode {
        auto* self = static_cast<EvalBinding*>(relation);
        *out = self->place(1);
        // The value would begin 2 bytes before the end of the row and reach 2 bytes past it. The
        // callback still answers 0, so the refusal comes from binding's own check of the place.
        out->value_offset = out->row_length - 2;  // a 4-byte value across the end
        return 0;
    };
    ExpressionNode* e = keep(col(0, 1));
    EXPECT_EQ(prep_expression(e, s), kColumnLinkError);
    // A refused column is left without an address, so no later evaluation can read through it.
    EXPECT_EQ(as<ColumnNode>(e)->value, nullptr);
}

TEST_F(EvalBinding, pseudo_columns_read_the_duplicate_count_and_the_record_id) {
    with_record_id_ = true;
    ColumnNode* count = bound(col(-1, 255));
    EXPECT_EQ(count->value, dod_cnt);
    EXPECT_EQ(count->indicator, &blkid_mark);
    EXPECT_EQ(eval(&count->header).as_int(), 1);
    ColumnNode* id = bound(col(-1, 1));
    EXPECT_EQ(id->value, record_id_);
    // Changed after binding: the node holds the address of the record id, not a copy, so the
    // evaluation must see 9 without being bound again.
    record_id_[0] = 9;
    Value v = eval(&id->header);
    EXPECT_EQ(v.indicator, 0);
    EXPECT_EQ(v.as_int(), 9);
    // The record id is read as a 4-byte integer; an 8-byte type over it is refused as it is over a
    // table column.
    EXPECT_EQ(bind(col(-1, 1, kInt8Type)), kColumnLinkError);
    EXPECT_EQ(eval(col(0, 1)).as_int(), 42) << "table columns still go to the row";
}

TEST_F(EvalBinding, collating_sequences_come_from_the_domain_or_the_default) {
    sequence_word_ = 0x7080;
    sequence_table = some_table;
    EXPECT_EQ(bound(col(0, 3, char_type(4)))->sequence, some_table);
    sequence_table = nullptr;
    // The word names a sequence but there is no table to load. That is an error, not a silent
    // comparison without a sequence.
    EXPECT_EQ(bind(col(0, 3, char_type(4))), kCollationLoadFailed);

    sequence_word_ = 0x7081;  // not a sequence object
    // A CHAR column with no sequence of its own binds well and has none. A UNICODE column in the
    // same state needs the default and fails without it.
    EXPECT_EQ(bound(col(0, 3, char_type(4)))->sequence, nullptr);
    EXPECT_EQ(bind(col(0, 4, kUnicode8)), kCollationLoadFailed) << "no default sequence";
    unicode_sequence = default_unicode;
    EXPECT_EQ(bound(col(0, 4, kUnicode8))->sequence, default_unicode);

    // Starts as a real address so that the last check proves the refused call cleared it.
    const void* out = some_table;
    EXPECT_EQ(get_sequence(&out, 0xFFFF, 0x7080), kServerNotImplemented);
    EXPECT_EQ(out, nullptr);
}

ExpressionNode* unicode_literal() {
    uint8_t* value = nullptr;
    // The node and its 8 value bytes come from one allocation, and value points to the bytes
    // behind the node. Their number has to match the length of kUnicode8.
    auto* node = new_node_with_items<LiteralNode, uint8_t>(8, &value);
    node->header.kind = kExprLiteral;
    node->header.type = kUnicode8;
    node->value = value;
    return &node->header;
}

TEST_F(EvalBinding, find_sequence_follows_operands_and_conversions) {
    unicode_sequence = default_unicode;
    sequence_word_ = 0x7080;
    sequence_table = some_table;
    struct Case {
        const char* name;
        std::function<ExpressionNode*()> build;
        const void* expected;
    };
    // In the operator case the integer literal has no sequence, so the search moves on to the
    // second operand and through its conversion. A conversion keeps the sequence of its operand as
    // long as CHAR stays CHAR or UNICODE stays UNICODE; crossing between them leaves none.
    const Case cases[] = {
        {"CHAR column", [] { return col(0, 3, char_type(4)); }, some_table},
        {"integer literal", [] { return lit(1); }, nullptr},
        {"UNICODE literal", [] { return unicode_literal(); }, default_unicode},
        {"operator: first operand that has one",
         [] { return eq(lit(1), &new_convert_expr(char_type(4), col(0, 3, char_type(4)))->header); },
         some_table},
        {"CHAR to UNICODE",
         [] { return &new_convert_expr(kUnicode8, col(0, 3, char_type(4)))->header; }, nullptr},
        {"UNICODE to CHAR",
         [] { return &new_convert_expr(char_type(4), unicode_literal())->header; }, nullptr},
        {"UNICODE to UNICODE", [] { return &new_convert_expr(kUnicode8, unicode_literal())->header; },
         default_unicode},
    };
    for (const Case& c : cases) {
        ExpressionNode* e = c.build();
        // Binding comes first because it is what puts the sequence into a column node, where
        // find_sequence looks for it.
        ASSERT_EQ(bind(e), 0) << c.name;
        EXPECT_EQ(find_sequence(e), c.expected) << c.name;
    }
}

TEST_F(EvalBinding, result_areas_past_eight_bytes_come_from_the_process_arena) {
    ExpressionNode* small = op(kAdd, kInt4Type, {lit(1), lit(2)});
    ExpressionNode* large = op(make_operator(kClassBuiltin, 9, 3), kVarchar20,
                               {col(0, 2, kVarchar20), lit(1), lit(0)});
    ASSERT_EQ(bind(small), 0);
    ASSERT_EQ(bind(large), 0);
    // A 4-byte integer fits the 8 bytes inside the node; the VARCHAR result does not and gets its
    // space from the statement area. That area belongs to the process, so such a result lives no
    // longer than the area does.
    EXPECT_EQ(as<OperatorNode>(small)->result, as<OperatorNode>(small)->inline_result);
    const uint8_t* area = as<OperatorNode>(large)->result;
    EXPECT_TRUE(area >= process_->arena.area && area < process_->arena.area + kStatementAreaSize);
    set_varchar(2, "xyz");
    EXPECT_EQ(eval(large).as_text(), "xyz");
}

TEST_F(EvalBinding, kinds_that_are_not_bound_here_are_refused) {
    EXPECT_EQ(bind(outer_col(0, 0, 1)), kServerNotImplemented);
    EXPECT_EQ(bind(subquery(base(0))), kServerNotImplemented);
    // The literal before it binds well, so this shows that a later operand can still refuse the
    // whole operator.
    EXPECT_EQ(bind(eq(lit(1), outer_col(0, 0, 1))), kServerNotImplemented);
}

TEST_F(EvalBinding, a_converted_blob_reference_carries_its_database_big_endian) {
    // Relation 0 is the first QueryObject of the process's first table set.
    QueryObject objects[2]{};
    // Four different bytes, so a number stored in the wrong byte order cannot pass for the right
    // one.
    objects[0].database = 0x01020304;
    objects[1].database = 9;
    QueryTableSet tables{};
    tables.count = 2;
    tables.entries = objects;
    process_->table_list = &tables;
    BlobReference ref;
    init_blob_reference(&ref);
    set_blob_ref_id(ref, 77);
    set(5, ref.bytes, sizeof ref.bytes);
    Value v = eval(&new_convert_expr(kLongchar, col(0, 5, kLongchar))->header);
    ASSERT_TRUE(v.ok) << calc_error;
    const uint8_t* row_ref = row_.data() + place(5).value_offset;
    // The conversion writes the database into the reference in the row itself as well as into its
    // result.
    EXPECT_EQ(load_be32(row_ref + blob_ref::kDatabase), 0x01020304u);
    EXPECT_EQ(load_be32(v.bytes.data() + blob_ref::kDatabase), 0x01020304u);
    EXPECT_EQ(load_be32(v.bytes.data() + blob_ref::kBlobId), 77u);
    // A relation number out of range names the first table; no table set, no database.
    EXPECT_EQ(relation_database(1), 9u);
    // With two tables the valid numbers are 0 and 1, so 2 and -1 both fall back to entry 0.
    EXPECT_EQ(relation_database(2), 0x01020304u);
    EXPECT_EQ(relation_database(-1), 0x01020304u);
    process_->table_list = nullptr;
    EXPECT_EQ(relation_database(0), 0u);
}

TEST_F(EvalBinding, now_and_user_read_the_clock_and_the_login) {
    ClockSourceServices clock;
    clock.now = [](int64_t* seconds, int32_t* microseconds) {
        *seconds = 1700000000;
        *microseconds = 250000;
    };
    register_clock_source(clock);
    DateTime expected{};
    get_datetime(&expected);
    Value now = eval(op(0x08300000, make_type_word(kTypeDatetime, 0, 8), {}));
    // Taken out before the ASSERT below, which would leave the test at once and keep the fixed
    // clock installed for others.
    unregister_clock_source();
    ASSERT_TRUE(now.ok);
    // All 8 bytes are compared, which is possible because both values were read from the same
    // standing clock.
    EXPECT_EQ(std::memcmp(now.bytes.data(), &expected, 8), 0);

    QueryServerServices services;
    services.login_name = [](char* name, size_t size) { std::snprintf(name, size, "%s", "ada"); };
    ScopedQueryServerServices login(services);
    Value user = eval(op(0x20300000, kVarchar20, {}));
    ASSERT_TRUE(user.ok);
    EXPECT_EQ(user.as_text(), "ada");
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// NOT applied n times over "1 = 1".
ExpressionNode* nested_not(uint32_t n) {
    // The comparison and its literals make two levels and each NOT adds one, so n gives n + 2
    // levels. An even n leaves the outcome true, an odd one would turn it to false.
    ExpressionNode* e = eq(lit(1), lit(1));
    for (uint32_t i = 0; i < n; ++i) e = op1(make_operator(kClassBoolean, 1, 1), e);
    return e;
}

TEST_F(EvalTest, trees_nested_past_the_limit_are_refused_not_recursed) {
    // 998 NOTs, the comparison and its literals: 1000 levels.
    EXPECT_EQ(truth(nested_not(998)), kTrue);
    // One NOT more makes 1001 levels, the first depth that is refused.
    EXPECT_EQ(bind(nested_not(999)), kCallStackOverflow);
    ExpressionNode* deep = keep(nested_not(5000));
    uint8_t indicator = 0;
    // This tree was never bound, so the evaluator has to keep the limit itself. It returns no
    // value and leaves the reason in calc_error.
    EXPECT_EQ(evaluate_expr_node(deep, &indicator), nullptr);
    EXPECT_EQ(calc_error, kCallStackOverflow);
}

}  // namespace
}  // namespace qx::test
