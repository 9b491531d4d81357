// Source to listing: expressions, statements, procedures and scopes, each expected
// listing written from the instruction patterns of the language.
#include "tests/dal/compiler_fixture.h"

namespace qx::test {
namespace {

// A source text, the syntax it is compiled in and its full listing. The source must compile,
// because the test stops at a failed compile.
struct ListingCase {
    // Strictness changes what the same text means. When it is false, PRINT (a) - b; subtracts:
    // both names are loaded and calc 0x100A0000 follows. In a strict body (a) is a conversion to
    // class a, applied to -b. A plain undeclared name also loads differently, with load_colvar in
    // non-strict rows and load -1 in strict ones.
    bool strict;
    const char* source;
    // Instructions are counted from 0, and ->n is such an index. IF (x) y := 1; gives 0
    // load_colvar x, 1 fbr ->4, 2 push, 3 set_var, 4 halt, so a false x lands on halt. Braces hold
    // a token list; in a statement's list a ? marks a value pushed earlier. A slot of -1 in load,
    // set_var or declare means the name has no local slot.
    const char* listing;
};

// Each row runs as a test of its own on a new fixture object, so one failing row does not hide the
// others.
class CompilerListingTest : public CompilerTest,
                            public ::testing::WithParamInterface<ListingCase> {};

TEST_P(CompilerListingTest, compiles_to_the_pattern) {
    const ListingCase& c = GetParam();
    const Compiled compiled = compile_text(c.source, c.strict);
    // ASSERT rather than EXPECT: after a failed compile a listing comparison would only add noise,
    // while the error number and message name the cause.
    ASSERT_TRUE(compiled.ok) << c.source << " failed: " << compiled.error << " "
                             << compiled.message;
    // The whole text is compared, which pins instruction order, flags and jump targets together.
    // One extra instruction early in a row shifts the later indexes, and the ->n values that point
    // past it must be recounted.
    EXPECT_EQ(compiled.listing, c.listing) << c.source;
}

// In x := y := 5; the inner set_var has no /1 and leaves 5 on the stack for the outer set_var/1.
// In a = b = c; only the first = assigns; the second compares and gives the same calc word as
// PRINT a = b;. An omitted argument still counts: f(, 2) pushes null and calls with 2. FROM and
// FOR separate arguments as a comma does, so f(a FROM b FOR c) has 3. The two numbers after print
// are the count of values and the /n option, 0 if absent.
const ListingCase kExpressions[] = {
    {false, "", "halt"},
    {false, "PRINT i * 3, s + 'def';",
     "load_colvar i; push int:3; calc 0x180A0000; load_colvar s; push varchar:\"def\"; "
     "calc 0x080A0000; print 2 0; halt"},
    {false, "PRINT (INTEGER) '12' + 1, (a) - b;",
     "push varchar:\"12\"; conv/1 [0 1 0x400D]; push int:1; calc 0x080A0000; load_colvar a; "
     "load_colvar b; calc 0x100A0000; print 2 0; halt"},
    {true, "VOID { PRINT (a) - b; }",
     "load -1 b; ucalc 0x30090000; conv/1 [0 0 -1 a]; print 1 0; halt"},
    {false, "PRINT INTEGER x;", "load_colvar x; conv/1 [0 1 0x400D]; print 1 0; halt"},
    {true, "VOID { PRINT (INTEGER) s; }", "load -1 s; conv/1 [0 1 0x400D]; print 1 0; halt"},
    {false, "PRINT (CHAR[]) x;", "load_colvar x; conv/1 [1 1 0x0006]; print 1 0; halt"},
    {false, "a = b = c;",
     "load_colvar b; load_colvar c; calc 0x18120000; set_var/3 -1 a; halt"},
    {false, "x := y := 5;", "push int:5; set_var -1 y; set_var/1 -1 x; halt"},
    {true, "VOID { x := y := 5; }", "push int:5; set_var -1 y; set_var/1 -1 x; halt"},
    {false, "f(, 2);", "push null; push int:2; call_func/9 f 2; expr 0; halt"},
    {false, "PRINT f(a FROM b FOR c);",
     "load_colvar a; load_colvar b; load_colvar c; call_func/10 f 3; print 1 0; halt"},
    {false, "a:inc(); PRINT a:get();",
     "load_colvar a; call_meth/9 inc 0; expr 0; load_colvar a; call_meth/10 get 0; "
     "print 1 0; halt"},
    {true, "VOID { PRINT a:get(); }", "load -1 a; call_meth/9 get 0; print 1 0; halt"},
    {true, "VOID { PRINT obj:m(1)[2]; }",
     "load -1 obj; push int:1; call_meth/2 m 1; push int:2; load_array; print 1 0; halt"},
    {false, "obj:m(1)[2] = 3;",
     "load_colvar obj; push int:1; call_meth/10 m 1; push int:2; push int:3; set_array; "
     "expr 0; halt"},
    {false, "PRINT x[1] := 3;",
     "load_colvar x; push int:1; push int:3; set_array/1; print 1 0; halt"},
    {false, "o:attr = 4;", "load_colvar o; push int:4; set_object attr; expr 0; halt"},
    {false, "PRINT o:super;", "load_colvar o; super_of; print 1 0; halt"},
    {false, "PRINT c->name, ->x, c->(2);",
     "load_colvar c; push objname:\"name\"; load_cursor; load -1 $cursor; push objname:\"x\"; "
     "load_cursor; load_colvar c; push int:2; load_cursor; print 3 0; halt"},
    {false, "Counter a = NEW Counter(5);",
     "push int:5; call_cons/10 Counter 1; declare/1 [-1 0x0 1 0 0 -1 Counter] a; halt"},
    {false, "CURSOR c;", "declare/1 [-1 0x0 0 0 0 -1 Cursor] c; halt"},
    {false, "PRINT NEW CHAR[10];", "push int:10; new_array/1 [0 1 0x0006]; print 1 0; halt"},
    {false, "PRINT NEW CHAR[10][5];",
     "push int:10; push int:5; new_array/1 [0 2 0x0006]; print 1 0; halt"},
    {false, "PRINT NEW INTEGER[3];", "push int:3; new_array/1 [0 1 0x400D]; print 1 0; halt"},
    {false, "PRINT NEW Point[4];", "push int:4; new_array/1 [0 0 -1 Point]; print 1 0; halt"},
    {false, "PRINT NULL;", "push NULL:varchar; print 1 0; halt"},
    {false, "PRINT new + 1;", "load_colvar new; push int:1; calc 0x080A0000; print 1 0; halt"},
    {true, "VOID { PRINT THIS, SUPER; }", "this; super; print 2 0; halt"},
    {false, "PRINT this;", "load_colvar this; print 1 0; halt"},
    {false, "PRINT x INSTANCEOF C;", "load_colvar x; load_colvar C; instanceof; print 1 0; halt"},
    {false, "PRINT 1.25, $12.50, 1e3, 0x00AB;",
     "push decimal:1.25; push money:12.50; push float:1000; push varbin:00AB; print 4 0; halt"},
    {false, "PRINT /3 1;", "push int:1; print 1 3; halt"},
};

// One row per operator word; unary "+" emits nothing.
const ListingCase kOperators[] = {
    {false, "PRINT a OR b;", "load_colvar a; load_colvar b; calc 0x081A0000; print 1 0; halt"},
    {false, "PRINT a XOR b;", "load_colvar a; load_colvar b; calc 0x181A0000; print 1 0; halt"},
    {false, "PRINT a AND b;", "load_colvar a; load_colvar b; calc 0x101A0000; print 1 0; halt"},
    {false, "PRINT NOT a;", "load_colvar a; ucalc 0x20190000; print 1 0; halt"},
    {false, "PRINT a > b;", "load_colvar a; load_colvar b; calc 0x08120000; print 1 0; halt"},
    {false, "PRINT a < b;", "load_colvar a; load_colvar b; calc 0x10120000; print 1 0; halt"},
    {false, "PRINT a = b;", "load_colvar a; load_colvar b; calc 0x18120000; print 1 0; halt"},
    {false, "PRINT a == b;", "load_colvar a; load_colvar b; calc 0x18120000; print 1 0; halt"},
    {false, "PRINT a != b;", "load_colvar a; load_colvar b; calc 0x18920000; print 1 0; halt"},
    {false, "PRINT a <> b;", "load_colvar a; load_colvar b; calc 0x18920000; print 1 0; halt"},
    {false, "PRINT a >= b;", "load_colvar a; load_colvar b; calc 0x10920000; print 1 0; halt"},
    {false, "PRINT a <= b;", "load_colvar a; load_colvar b; calc 0x08920000; print 1 0; halt"},
    {false, "PRINT a IS NULL;", "load_colvar a; ucalc 0x48110000; print 1 0; halt"},
    {false, "PRINT a IS NOT NULL;", "load_colvar a; ucalc 0x48910000; print 1 0; halt"},
    {false, "PRINT a + b;", "load_colvar a; load_colvar b; calc 0x080A0000; print 1 0; halt"},
    {false, "PRINT a - b;", "load_colvar a; load_colvar b; calc 0x100A0000; print 1 0; halt"},
    {false, "PRINT a * b;", "load_colvar a; load_colvar b; calc 0x180A0000; print 1 0; halt"},
    {false, "PRINT a / b;", "load_colvar a; load_colvar b; calc 0x200A0000; print 1 0; halt"},
    {false, "PRINT a % b;", "load_colvar a; load_colvar b; calc 0x280A0000; print 1 0; halt"},
    {false, "PRINT a & b;", "load_colvar a; load_colvar b; calc 0x10220000; print 1 0; halt"},
    {false, "PRINT a | b;", "load_colvar a; load_colvar b; calc 0x08220000; print 1 0; halt"},
    {false, "PRINT a ^ b;", "load_colvar a; load_colvar b; calc 0x18220000; print 1 0; halt"},
    {false, "PRINT -a;", "load_colvar a; ucalc 0x30090000; print 1 0; halt"},
    {false, "PRINT ~a;", "load_colvar a; ucalc 0x20210000; print 1 0; halt"},
    {false, "PRINT +a;", "load_colvar a; print 1 0; halt"},
    {false, "PRINT a OR b AND NOT c = d + e * f;",
     "load_colvar a; load_colvar b; load_colvar c; load_colvar d; load_colvar e; "
     "load_colvar f; calc 0x180A0000; calc 0x080A0000; calc 0x18120000; ucalc 0x20190000; "
     "calc 0x101A0000; calc 0x081A0000; print 1 0; halt"},
    {false, "PRINT a - b - c;",
     "load_colvar a; load_colvar b; calc 0x100A0000; load_colvar c; calc 0x100A0000; "
     "print 1 0; halt"},
};

// Loops place the step before the body. FOR (i = 1; i <= 5; i++) tests at 2 to 5 and jumps over
// the step to the body at 9; the body ends with a jump to 7, which steps and returns to 2, and a
// false test leaves to 14. CONTINUE goes to the step, or to the test when there is no step. A
// decrement is adj_var/255, which is -1 held in one byte. RETURNING a, b stores b first and then
// a, because the last result is on top of the stack.
const ListingCase kStatements[] = {
    {false, "IF x > 1 PRINT 1; ELSE PRINT 2;",
     "load_colvar x; push int:1; calc 0x08120000; fbr ->7; push int:1; print 1 0; jump ->9; "
     "push int:2; print 1 0; halt"},
    {false, "IF (x) y := 1;", "load_colvar x; fbr ->4; push int:1; set_var/1 -1 y; halt"},
    {false, "IF (a > b) y := 1;",
     "load_colvar a; load_colvar b; calc 0x08120000; fbr ->6; push int:1; set_var/1 -1 y; halt"},
    {false, "WHILE (s > 12) s = s - 2;",
     "load_colvar s; push int:12; calc 0x08120000; fbr ->9; load_colvar s; push int:2; "
     "calc 0x100A0000; set_var/3 -1 s; jump ->0; halt"},
    {false, "FOR (i = 1; i <= 5; i++) s = s + i;",
     "push int:1; set_var/3 -1 i; load_colvar i; push int:5; calc 0x08920000; fbr ->14; "
     "jump ->9; adj_var/1 -1 i; jump ->2; load_colvar s; load_colvar i; calc 0x080A0000; "
     "set_var/3 -1 s; jump ->7; halt"},
    {false, "FOR (;;) BREAK;", "jump ->2; jump ->0; halt"},
    {false, "FOR (;; i--) CONTINUE;", "jump ->2; adj_var/255 -1 i; jump ->1; jump ->1; halt"},
    {false, "FOR (i := 0; i < 3;) CONTINUE;",
     "push int:0; set_var/1 -1 i; load_colvar i; push int:3; calc 0x10120000; fbr ->8; "
     "jump ->2; jump ->2; halt"},
    {false, "DO x++; WHILE x < 3;",
     "adj_var/1 -1 x; load_colvar x; push int:3; calc 0x10120000; fbr ->6; jump ->0; halt"},
    {false, "DO CONTINUE; WHILE x;", "jump ->1; load_colvar x; fbr ->4; jump ->0; halt"},
    {false, "FOR EACH c PRINT 1;",
     "doit/65 {c}; each/66 {c} ->5; push int:1; print 1 0; jump ->1; halt"},
    {false, "FOR EACH CONTINUE;", "doit/65 {}; each/66 {} ->4; jump ->1; jump ->1; halt"},
    {false, "SWITCH (x) { CASE 1: PRINT 1; CASE 2: PRINT 2; BREAK; DEFAULT: PRINT 3; }",
     "load_colvar x; swit; push int:1; case ->7; push int:1; print 1 0; jump ->9; push int:2; "
     "case ->13; push int:2; print 1 0; jump ->16; jump ->14; pop; push int:3; print 1 0; halt"},
    {false, "SWITCH x { CASE a:PRINT 1; }",
     "load_colvar x; swit; load_colvar a; case ->7; push int:1; print 1 0; jump ->8; pop; halt"},
    {false, "LABEL a: PRINT 1; GOTO a;", "push int:1; print 1 0; jump ->0; halt"},
    {false, "GOTO b; LABEL b: ;", "jump ->1; halt"},
    {false, "PRINTALL c;",
     "rest/74 {PRINTALL c ;}; each/58 {PRINTALL c ;} ->4; blk; jump ->1; halt"},
    {false, "PRINTROW;", "doit/73 {PRINTROW ;}; halt"},
    {false, "PRINTINFO x;", "eval/76 {PRINTINFO x ;}; halt"},
    {false, "PRINTF('%d', 3);", "push varchar:\"%d\"; push int:3; eval/75 {PRINTF ( ? , ? ) ;}; halt"},
    {false, "ERRORCTL 4 = 1;", "push int:4; push int:1; eval/77 {ERRORCTL ? = ? ;}; halt"},
    {false, "ERRORCTL 0;", "errctl_0; halt"},
    {false, "ERRORCTL 4;", "errctl_1; halt"},
    {false, "PRINTCTL width, , 3;", "push int:3; eval/78 {PRINTCTL width , , ? ;}; halt"},
    {false, "VESKCTL on;", "eval/79 {VESKCTL on ;}; halt"},
    {false, "ERROR 1, 'x';", "push int:1; push varchar:\"x\"; eval/90 {ERROR ? , ? ;}; halt"},
    {false, "ERROR;", "eval/90 {ERROR ;}; halt"},
    {false, "ERROR = 5;", "push int:5; set_var/3 -1 ERROR; halt"},
    {false, "UNDECLARE a,\nb,\nc;", "eval/69 {UNDECLARE a , @2 b , @3 c ;}; halt"},
    {false, "CALL f RETURNING a, b;",
     "call_func/12 f 0; expr 2; set_var -1 b; pop; set_var -1 a; pop; halt"},
    {true, "VOID { CALL o:m(1); }", "load -1 o; push int:1; call_meth/9 m 1; expr 0; halt"},
    {true, "VOID { f() RETURNING r; }", "call_func/4 f 0; expr 1; set_var -1 r; pop; halt"},
    {false, "x;", "call_func/9 x 0; expr 0; halt"},
    {false, "SET x = 1; y++; z--;",
     "push int:1; set_var/3 -1 x; adj_var/1 -1 y; adj_var/255 -1 z; halt"},
    {false, "EXECUTE 'PRINT 1;';", "push varchar:\"PRINT 1;\"; exec/1 {EXECUTE ? ;}; expr 0; halt"},
    {true, "VOID { EXECUTE FILE 'f' LOCATION 'l'; }",
     "push varchar:\"f\"; push varchar:\"l\"; exec {EXECUTE FILE ? LOCATION ? ;} kind:1 into:0; "
     "expr 0; halt"},
    {false, "EXECUTE FROM x RETURNING y;",
     "load_colvar x; exec/2 {EXECUTE FROM ? RETURNING y ;}; expr 1; set_var -1 y; pop; halt"},
    {false, "{ PRINT 1; ; }", "push int:1; print 1 0; halt"},
    {true, "VOID { INTEGER k := 2; IF (k == 2) PRINT k * 21; }",
     "push int:2; declare/1 [-1 0x0 1 0 1 0x400D] k; load -1 k; push int:2; calc 0x18120000; "
     "fbr ->10; load -1 k; push int:21; calc 0x180A0000; print 1 0; halt"},
    {false, "GLOBAL FINAL VARCHAR[20] a = 'x', b;",
     "push int:20; push varchar:\"x\"; declare [-1 0x1002 1 0 2 0x0007] a; "
     "declare/1 [-1 0x1002 0 0 2 0x0007] b; halt"},
    {false, "DECIMAL[10, 2] d; MONEY[, 2] m; INTEGER[] v;",
     "push int:10; push int:2; declare/1 [-1 0x0 0 0 3 0x07F0] d; push int:2; "
     "declare/1 [-1 0x0 0 0 4 0x07EF] m; declare/1 [-1 0x0 0 1 1 0x400D] v; halt"},
};

// A proc, cons or meth carries the index of its own final ret, but a class that of the instruction
// after pop_class: in CLASS C { C() { RETURN; } } cons points to 6 and class to 8. A function with
// a result ends in raise -12415, a null and ret 1 final, reached only when control runs off the
// end. A constructor returns this, even from a bare RETURN. Sibling blocks reuse slots, so {
// INTEGER a; } { INTEGER b; } both use slot 0 and push_locals asks for 1, not 2.
const ListingCase kProcedures[] = {
    {true, "PROCEDURE f(a) RETURNS INTEGER; { INTEGER c := a + 1; RETURN c; }",
     "proc {PROCEDURE f ( a ) RETURNS INTEGER ;} ->11; push_locals 2 0x0; load 0 a; "
     "push int:1; calc 0x080A0000; declare/1 [1 0x0 1 0 1 0x400D] c; load 1 c; ret 1; "
     "pop_locals 1; raise -12415; push null; ret 1 final; halt"},
    {true, "PROCEDURE p() { UNDECLARE z; }",
     "proc {PROCEDURE p ( )} ->3; push_locals 0 0x2; eval/69 {UNDECLARE z ;}; ret 0 final; "
     "halt"},
    {true, "PROCEDURE p(a, b) ARGUMENT INTEGER b := 7; { }",
     "proc {PROCEDURE p ( a , b ) ARGUMENT INTEGER b := ? ;} ->7; push_locals 2 0x0; "
     "itest 1 ->5; load 1 b; jump ->6; push int:7; declare/1 [1 0x0 1 0 1 0x400D] b; "
     "ret 0 final; halt"},
    {false, "PROCEDURE p(a) ARGUMENT CHAR z; { PRINT a, z; }",
     "proc {PROCEDURE p ( a ) ARGUMENT CHAR z = ? ;} ->10; push_locals 2 0x0; itest 1 ->5; "
     "load 1 z; jump ->6; push null; declare/1 [1 0x0 1 0 1 0x0006] z; load_colvar a; "
     "load_colvar z; print 2 0; ret 0 final; halt"},
    {true, "PROCEDURE p() { { INTEGER a; } { INTEGER b; } }",
     "proc {PROCEDURE p ( )} ->6; push_locals 1 0x0; declare/1 [0 0x0 0 0 1 0x400D] a; "
     "pop_locals 0; declare/1 [0 0x0 0 0 1 0x400D] b; pop_locals 0; ret 0 final; halt"},
    {true, "PROCEDURE p() { LABEL a: GOTO a; } PROCEDURE q() { LABEL a: GOTO a; }",
     "proc {PROCEDURE p ( )} ->4; push_locals 0 0x0; pop_locals 0; jump ->2; ret 0 final; "
     "proc {PROCEDURE q ( )} ->9; push_locals 0 0x0; pop_locals 0; jump ->7; ret 0 final; "
     "halt"},
    {false, "NATIVE PROCEDURE n(a) impl;",
     "proc/1 {NATIVE PROCEDURE n ( a ) impl ;} ->3; push_locals 1 0x0; load -1 impl; "
     "ret 0 final; halt"},
    {false, "PROCEDURE p() { EXECUTE x; FOR EACH PRINT 1; } END PROCEDURE p;",
     "proc {PROCEDURE p ( )} ->10; push_locals 0 0x5; load_colvar x; exec/1 {EXECUTE ? ;}; "
     "expr 0; doit/65 {}; each/66 {} ->10; push int:1; print 1 0; jump ->6; ret 0 final; halt"},
    {false,
     "PUBLIC CLASS Counter { INTEGER n; Counter(INTEGER s) { n := s; } "
     "INTEGER get() { RETURN n; } VOID finalize() { } STATIC { INTEGER t := 1; } }",
     "class/4 {PUBLIC CLASS Counter} ->24; declare/1 [-1 0x0 0 0 1 0x400D] n; "
     "cons {Counter ( INTEGER s )} ->7; push_locals 1 0x0; load 0 s; set_var/1 -1 n; this; "
     "ret 1 final; meth {INTEGER get ( )} ->14; push_locals 0 0x0; load -1 n; ret 1; "
     "raise -12415; push null; ret 1 final; meth {VOID finalize ( )} ->17; push_locals 0 0x0; "
     "ret 0 final; push_call 1 0x0; push int:1; declare/1 [0 0x0 1 0 1 0x400D] t; pop_locals 0; "
     "pop_call; "
     "pop_class; halt"},
    {false, "CLASS C EXTENDS B; PRINT 1;",
     "class {CLASS C EXTENDS B ;} ->1; push int:1; print 1 0; halt"},
    {false, "CLASS C { C() { RETURN; } }",
     "class {CLASS C} ->8; cons {C ( )} ->6; push_locals 0 0x0; this; ret 1; this; "
     "ret 1 final; pop_class; halt"},
};

// The tables share one test body, and the prefix tells their rows apart in test names. ValuesIn
// copies the rows; the pointers in them refer to string literals, which live as long as the
// program.
INSTANTIATE_TEST_SUITE_P(expressions, CompilerListingTest, ::testing::ValuesIn(kExpressions));
// These rows fix precedence as well as operator words. a OR b AND NOT c = d + e * f loads a to f
// in order, then emits *, +, =, NOT, AND and OR, while a - b - c finishes a - b before loading c.
// The pair = and == shares a word, as does != and <>. The word of >= is that of < plus 0x00800000
// (0x10120000 to 0x10920000), and <= relates to > in the same way.
INSTANTIATE_TEST_SUITE_P(operators, CompilerListingTest, ::testing::ValuesIn(kOperators));
// In the first SWITCH row CASE 1 has no BREAK, so its body ends at 6 with a jump to 9, the body of
// CASE 2, past that case's test at 7 and 8. If no case matches, the pop at 13 drops the switched
// value before DEFAULT runs at 14. A body that falls into DEFAULT enters at 14 and must skip the
// pop, or the stack would lose one value too many.
INSTANTIATE_TEST_SUITE_P(statements, CompilerListingTest, ::testing::ValuesIn(kStatements));
// An ARGUMENT clause declares the parameter again with its type. For b := 7, itest 1 ->5 leads to
// the default at 5, while a given argument is loaded at 3 and jumps to the declare at 6. With no
// default, null is pushed and the token list gains = ?. The second operand of push_locals holds
// flags, such as 0x2 for a body with UNDECLARE.
INSTANTIATE_TEST_SUITE_P(procedures, CompilerListingTest, ::testing::ValuesIn(kProcedures));

}  // namespace
}  // namespace qx::test
