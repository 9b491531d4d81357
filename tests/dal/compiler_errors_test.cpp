// Source to error: the code, and the message or line where they matter. Only the
// first error of a compilation is registered.
#include "tests/dal/compiler_fixture.h"

namespace qx::test {
namespace {

// Compiles faulty programs and checks the error that each compilation registers: its code and
// class in every row, its message and line where the row gives them. The rows go through
// compile_text of the fixture, which returns the error fields in a Compiled. A separate test
// generates deeply nested sources to reach the limit on recursion, and one nested less deeply that
// must still compile.
struct ErrorCase {
    // The mode changes where a text fails: strict k = 2; stops at the '=', while non-strict x = ;
    // gets past it and stops at the ';'.
    bool strict;
    const char* source;
    int16_t code;
    // Must point to a string even when unchecked, because the test reads its first character.
    const char* message;  // empty: not checked
    // Counted from 1. The row with GOTO a; after two newlines expects 3, the line of the jump,
    // although the missing label can be known only at the end of the program.
    uint16_t line;        // 0: not checked
};

class CompilerErrorTest : public CompilerTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CompilerErrorTest, fails_with_the_first_error) {
    const ErrorCase& c = GetParam();
    const Compiled compiled = compile_text(c.source, c.strict);
    // A source that compiles has no error to compare, so the test stops here and shows the listing
    // instead.
    ASSERT_FALSE(compiled.ok) << c.source << " compiled to " << compiled.listing;
    EXPECT_EQ(compiled.error, c.code) << c.source << ": " << compiled.message;
    if (c.message[0] != '\0') {
        EXPECT_EQ(compiled.message, c.message) << c.source;
    }
    if (c.line != 0) {
        EXPECT_EQ(compiled.line, c.line) << c.source;
    }
    // Holds for each row alike, whether the fault is one of syntax, scope, modifiers or an
    // unimplemented statement.
    EXPECT_EQ(compiled.error_class, kErrorClassClient);
}

const ErrorCase kErrors[] = {
    {true, "VOID { k = 2; }", -10005, "':=' token expected in place of '='", 1},
    {true, "k = 2;", -10005, "':=' token expected in place of '='", 0},
    {false, "PRINT 1", -10005, "';' token expected in place of end of program", 0},
    {false, "x = ;", -84, "Incorrect syntax near ';'", 0},
    {false, "BREAK;", -12430, "Misplaced break, not in loop or switch", 0},
    {false, "BREAK; GOTO x;", -12430, "", 0},
    {false, "SWITCH (1) { CASE 1: CONTINUE; }", -12429, "Misplaced continue, not in loop", 0},
    {false, "PRINT 1;\n\nGOTO a;\nPRINT 2;", -12438, "Unresolved reference to label 'a'", 3},
    {false, "LABEL a: ; LABEL a: ;", -12431, "Label 'a' multiply defined", 0},
    {true, "PROCEDURE p() { LABEL a: ; LABEL a: ; }", -12431, "", 0},
    {true, "RETURN;", -10019, "Incorrect number of results", 0},
    {true, "PROCEDURE p() RETURNS INTEGER; { RETURN 1, 2; }", -10019, "", 0},
    {true, "PROCEDURE p() { RETURN 1; }", -10019, "", 0},
    {false, "CLASS C { C() { RETURN 1; } }", -10019, "", 0},
    {false, "PUBLIC PRIVATE INTEGER x;", -84, "Incorrect syntax near 'PRIVATE'", 0},
    {false, "GLOBAL STATIC INTEGER x;", -84, "", 0},
    {false, "ABSTRACT FINAL CLASS C;", -84, "", 0},
    {false, "FINAL FINAL INTEGER x;", -84, "", 0},
    {false, "CLASS C { GLOBAL INTEGER x; }", -16024, "Incorrect modifier: global", 0},
    {false, "STATIC INTEGER x;", -16024, "Incorrect modifier: static", 0},
    {false, "PRIVATE CLASS C;", -16024, "Incorrect modifier: private", 0},
    {false, "STATIC PROCEDURE p() { }", -16024, "Incorrect modifier: static", 0},
    {false, "CLASS C { GLOBAL C() { } }", -16024, "Incorrect modifier: global", 0},
    {false, "CLASS C { x := 1; }", -84, "", 0},
    {false, "CLASS C { PRINT 1; }", -84, "", 0},
    {false, "CLASS C { ; }", -84, "", 0},
    {false, "CLASS C { CLASS D; }", -84, "", 0},
    {false, "CLASS C { RETURN; }", -12428, "Misplaced return, not in procedure", 0},
    {false, "STATIC { RETURN; }", -12428, "", 0},
    {false, "CLASS C { D() { } }", -12437, "Procedure name 'C' expected in place of 'D'", 0},
    {false, "CLASS C { INTEGER this() { } }", -84, "", 0},
    {false, "CLASS C { INTEGER finalize() { } }", -84, "", 0},
    {false, "INTEGER m() { }", -84, "", 0},
    {false, "C() { }", -10005, "", 0},
    {false, "PROCEDURE a() { PROCEDURE b() { } }", -12427, "Illegal nested procedure", 0},
    {false, "STATIC { PROCEDURE b() { } }", -84, "", 0},
    {true, "PROCEDURE p() { INTEGER x; INTEGER x; }", -12414,
     "Illegal re-declaration of symbol 'x'", 0},
    {true, "PROCEDURE p(a, a) { }", -12414, "", 0},
    {false, "CLASS C { VOID m(INTEGER a, CHAR a) { } }", -12414, "", 0},
    {true, "PROCEDURE p(a) ARGUMENT INTEGER z; { }", -12466,
     "Argument 'z' is not included in the parameter list", 0},
    {false, "PROCEDURE p() { } END PROCEDURE q;", -12437,
     "Procedure name 'p' expected in place of 'q'", 0},
    {false, "PRINT /'a' 1;", -10114, "Function not implemented", 0},
    {false, "EXECUTE PROCEDURE;", -10114, "", 0},
    {false, "ERRORCTL ;", -12424, "Control parameter expected", 0},
    {true, "VOID { PRINT INTEGER s; }", -12416, "Cast syntax expected: '(' in place of 'INTEGER'",
     0},
    {false, "PRINT (INTEGER[] x;", -12416, "Cast syntax expected: ')' in place of 'x'", 0},
    {false, "PRINT a < b < c;", -10005, "';' token expected in place of '<'", 0},
    {true, "VOID { IF (a = b) PRINT 1; }", -12417, "'=' not permitted, use ':=' or '=='", 0},
    {true, "VOID { IF a == b PRINT 1; }", -10005, "'(' token expected in place of 'a'", 0},
    {false, "5 := 3;", -84, "", 0},
    {false, "PRINT (1)(2);", -84, "", 0},
    {false, "PRINT ];", -84, "Incorrect syntax near ']'", 0},
    {false, "FOR x;", -84, "", 0},
    {false, "FOR (PRINT; ; ) ;", -84, "", 0},
    {true, "VOID { FOR (i = 0; ; ) BREAK; }", -10005, "", 0},
    {false, "}", -12426, "Misplaced statement list terminator", 0},
    {false, "x;\n/* a\nb", -10001, "Unterminated comment", 2},
    {false, "PRINT 1; // last line", -10001, "", 1},
    {false, "CHAR[ x;", -10005, "", 0},
    {false, "GOTO 1;", -113, "Identifier name expected in place of '1'", 0},
    {false, "UNDECLARE a, 1;", -113, "", 0},
    {false, "ERROR 1, 2, 3, 4, 5, 6;", -84, "", 0},
    {false, "x.y := 1;", -10005, "", 0},
    {false, "PRINT @;", -7, "", 0},
};

// Cases are named by row index only; the source printed with each failure tells which row it was.
INSTANTIATE_TEST_SUITE_P(errors, CompilerErrorTest, ::testing::ValuesIn(kErrors));

// Nests three constructs 300 deep, namely parentheses, blocks and unary minus, and each must end
// in -12600 instead of using up the native stack. Since 200 parentheses still compile, the first
// refused depth for them lies between 201 and 300.
TEST_F(CompilerTest, recursion_beyond_the_limit_is_a_call_stack_overflow) {
    const std::string deep = "PRINT " + std::string(300, '(') + "1" + std::string(300, ')') + ";";
    const Compiled parentheses = compile_text(deep);
    // Stops here if the source compiles, because the error and message below would then be empty
    // defaults.
    ASSERT_FALSE(parentheses.ok);
    EXPECT_EQ(parentheses.error, -12600);
    EXPECT_EQ(parentheses.message, "Call stack overflow");

    // The blocks are empty, so this depth comes from statements alone, with no expression
    // involved.
    const Compiled blocks = compile_text(std::string(300, '{') + std::string(300, '}'));
    EXPECT_EQ(blocks.error, -12600);
    std::string negations;
    // The space makes each minus a token of its own, however the lexer would read two adjacent
    // signs.
    for (int i = 0; i < 300; ++i) negations += "- ";
    const Compiled unary = compile_text("PRINT " + negations + "1;");
    EXPECT_EQ(unary.error, -12600);

    // 200 levels are within the limit.
    const std::string fine = "PRINT " + std::string(200, '(') + "1" + std::string(200, ')') + ";";
    // Guards the other side of the limit: lowering it below this depth would refuse programs that
    // compile now.
    const Compiled within = compile_text(fine);
    EXPECT_TRUE(within.ok) << within.message;
}

}  // namespace
}  // namespace qx::test
