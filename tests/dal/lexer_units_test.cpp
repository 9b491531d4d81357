// The units the lexer cuts from source text: one table of source -> units, each unit
// as code[.ext], spelling or TypeWord and value bytes, and its line.
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

// The expected units are written as text. In "8 400D 01000000 @1", 8 is the code of a literal,
// 400D its type word and 01000000 the value 1 with the lowest byte first; @1 is the line. Other
// units show their spelling, and "4.155" is a code with its extension.
struct UnitCase {
    const char* source;
    std::vector<std::string> units;
};

// Neighbouring rows show where spacing or size decides. A minus directly before the digits belongs
// to the number, so -2147483648 is one integer. With a blank between them the minus is a unit of
// its own, and 2147483648 alone is too large for an integer and becomes a decimal. In the same way
// a:b gives 75 and a : b gives 47. Carriage return and line feed together count as one line break.
const UnitCase kUnitCases[] = {
    {"x // c\ny", {"3 x @1", "3 y @2"}},
    {"a\r\nb\rc\nd", {"3 a @1", "3 b @2", "3 c @3", "3 d @4"}},
    {"x=-2147483648;", {"3 x @1", "63 @1", "8 400D 00000080 @1", "48 ; @1"}},
    {"x = - 2147483648;", {"3 x @1", "63 @1", "53 @1", "8 6010 002147483648 @1", "48 ; @1"}},
    {"-2147483648.5", {"53 @1", "8 6030 021474836485 @1"}},
    {"1999999999", {"8 400D FF933577 @1"}},
    {"2000000000", {"8 400D 00943577 @1"}},
    {"2147483648", {"8 6010 002147483648 @1"}},
    {"0000000001", {"8 400D 01000000 @1"}},
    {"$ -12.50", {"8 304F 998750 @1"}},
    {"$7", {"8 100F 07 @1"}},
    {"$abc", {"3 $abc @1"}},
    {"1.25", {"8 2050 0125 @1"}},
    {".5 t.5", {"8 1030 05 @1", "3 t @1", "8 1030 05 @1"}},
    {"1e3", {"8 800E 0000000000408F40 @1"}},
    {"2.5E-1", {"8 800E 000000000000D03F @1"}},
    {"X'0AB'", {"8 5003 020000AB00 @1"}},
    {"0x0AFF", {"8 5003 02000AFF00 @1"}},
    {"'ab  '", {"8 7007 04006162000000 @1"}},
    {"\"say \"\"hi\"\"\"", {"8 B007 0800736179202268692200 @1"}},
    {"'a\r\nb' x", {"8 7007 0400610D0A6200 @1", "3 x @2"}},
    {"a:b a : b a:=1 a->b",
     {"3 a @1", "75 @1", "3 b @1", "3 a @1", "47 @1", "3 b @1", "3 a @1", "74 @1",
      "8 400D 01000000 @1", "3 a @1", "71 @1", "3 b @1"}},
    {"a<>b a!=b a*=*b a/=\\b a=*b a==b !a",
     {"3 a @1", "65 @1",  "3 b @1", "3 a @1", "65 @1",  "3 b @1", "3 a @1",
      "70 @1",  "3 b @1", "3 a @1", "70 @1",  "3 b @1", "3 a @1", "69 @1",
      "3 b @1", "3 a @1", "64 @1",  "3 b @1", "50 @1",  "3 a @1"}},
    {"{(a[1])}",
     {"45 { @1", "41 ( @1", "3 a @1", "43 [ @1", "8 400D 01000000 @1", "44 ] @1", "42 ) @1",
      "46 } @1"}},
    {"while WHILE", {"135 while @1", "135 WHILE @1"}},
    {"protected", {"4.155 protected @1"}},
    {"TRANS transaction", {"4.125 TRANS @1", "4.125 transaction @1"}},
    {"SMALLINT smint", {"82 SMALLINT @1", "82 smint @1"}},
    {"_x1#y $v", {"3 _x1#y @1", "3 $v @1"}},
    {"/* a /* b */ c */ d", {"3 d @1"}},
    {"/* a\n b */ c", {"3 c @2"}},
};

// An unexpected error and a wrong unit are checked apart, and both name the source, since all rows
// share one test.
TEST_F(DalTest, source_text_lexes_into_units) {
    for (const UnitCase& c : kUnitCases) {
        const Lexed lexed = lex_text(c.source);
        EXPECT_EQ(lexed.error, 0) << c.source;
        EXPECT_EQ(lexed.units, c.units) << c.source;
    }
}

TEST_F(DalTest, numeric_literals_read_the_same_under_any_decimal_format) {
    // This format uses the comma as its decimal mark, while source text always writes a point.
    ASSERT_EQ(set(dec_set_format, "9.999,9"), 1);
    // The format is copied so that the test can prove that lexing leaves the session's setting as
    // it was, besides reading the number correctly.
    const NumberFormat before = cc.decimal_format;
    EXPECT_EQ(lex_text("1.25").units, std::vector<std::string>{"8 2050 0125 @1"});
    EXPECT_EQ(std::memcmp(&cc.decimal_format, &before, sizeof before), 0);
}

TEST_F(DalTest, a_line_break_in_a_string_counts_once_the_literal_is_complete) {
    const Lexed lexed = lex_text("x\n'a\nb\r\nc' y");
    EXPECT_EQ(lexed.units,
              (std::vector<std::string>{"3 x @1", "8 9007 0600610A620D0A6300 @2", "3 y @4"}));
}

TEST_F(DalTest, a_literal_item_becomes_a_literal_unit_holding_the_same_literal) {
    // The literal belongs to the second item and comes before its text, so the expected order is
    // a, 42, b.
    Literal* value = new_int4_literal(42);
    Program* program = make_program({{"a "}, {"b", value}});
    prepare_analysis(program->first_item, &program->lexer);
    LexicalUnit unit{};
    int16_t error = 0;
    ASSERT_EQ(produce_unit(program, &program->lexer, &unit, &error), 1);  // line 1
    EXPECT_EQ(unit.code, kUnitLine);
    ASSERT_EQ(produce_unit(program, &program->lexer, &unit, &error), 1);
    EXPECT_STREQ(unit.name, "a");
    // A result of 0 with no error means that this item is used up. The caller then drops the item
    // and prepares the lexer for the next one, as the two calls below do.
    EXPECT_EQ(produce_unit(program, &program->lexer, &unit, &error), 0);
    EXPECT_EQ(error, 0);
    free_first_item(program);
    prepare_analysis(program->first_item, &program->lexer);
    ASSERT_EQ(produce_unit(program, &program->lexer, &unit, &error), 1);
    EXPECT_EQ(unit.code, kUnitLiteral);
    EXPECT_EQ(unit.literal, value);
    // The unit takes the literal over: the item's pointer is cleared and the count is 1, so
    // freeing the item later cannot free the value a second time.
    EXPECT_EQ(program->first_item->literal, nullptr);
    EXPECT_EQ(literal_count(value), 1u);
    // This gives up the unit's hold on the literal, so value is not read again below.
    free_unit(&unit);
    ASSERT_EQ(produce_unit(program, &program->lexer, &unit, &error), 1);
    EXPECT_STREQ(unit.name, "b");
    free_program(program);
}

TEST_F(DalTest, a_literal_without_memory_registers_10112_and_the_unit_carries_none) {
    Program* program = make_program({{"'abcdefghijklmnopqrstuvwxyz'"}});
    prepare_analysis(program->first_item, &program->lexer);
    LexicalUnit unit{};
    int16_t error = 0;
    // The line unit is taken while memory is available, so that the shortage meets the string
    // literal.
    ASSERT_EQ(produce_unit(program, &program->lexer, &unit, &error), 1);
    start_shortage();
    EXPECT_EQ(produce_unit(program, &program->lexer, &unit, &error), 0);
    end_shortage();
    // The call returns 0 here as it does at the end of an item; the error is what tells the two
    // apart.
    EXPECT_EQ(error, -10112);
    EXPECT_EQ(unit.literal, nullptr);
    EXPECT_EQ(process.result.error, -10112);
    free_program(program);
}

// The range of an integer is not symmetric: its lower bound lies one further from zero than its
// upper one. The flag for a negative number therefore decides whether the digits 2147483648 fit.
TEST_F(DalTest, make_int_keeps_a_decimal_beyond_its_bound) {
    // 2147483648 and -2147483649 stay decimals; -2147483648 with the negative bound fits.
    struct Case {
        int negative;
        const char* digits;
        bool integer;
    };
    for (const Case& c : {Case{0, "2147483647", true}, Case{0, "2147483648", false},
                          Case{1, "-2147483648", true}, Case{1, "-2147483649", false}}) {
        // The 6 bytes leave room for the 10 digits and the sign. The conversion returns 0 when it
        // succeeds, unlike most helpers in this fixture, which return 1.
        Literal* decimal = new_static_literal(make_type_word(kTypeDecimal, 0, 6));
        uint32_t length = 6;
        ASSERT_EQ(ascii_to_dec(&length, 0, literal_value(decimal),
                               static_cast<uint32_t>(std::strlen(c.digits)), 0, c.digits),
                  0);
        Literal* result = make_int(c.negative, decimal);
        EXPECT_EQ(type_code(result->type) == kTypeInt, c.integer) << c.digits;
        // Whether the value was converted or kept, the caller gets one counted literal and
        // releases just that.
        EXPECT_EQ(literal_count(result), 1u);
        remove_referenced_literal(&result);
    }
}

}  // namespace
}  // namespace qx::test
