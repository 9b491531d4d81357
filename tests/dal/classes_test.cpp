// Classes: declarations, members and overriding, instances, visibility, the system
// classes and Executable objects, run in sessions.
#include "dal/classes/class_record.h"
#include "dal/objects/object_access.h"
#include "dal/procedures/executable.h"
#include "dal/symbols/symbol_directory.h"
#include "tests/dal/object_fixture.h"

namespace qx::test {
namespace {

// Runs short programs in a session and checks the values they print, or the error code and item
// they leave behind. Tests that call exec more than once rely on the session staying open, so
// classes and globals declared by one call are there for the next. The table-driven cases go
// through ClassRun, which puts the Counter and Twice classes before the program of the case. Where
// printing cannot show a result, the test fetches the object of a global and reads its record or
// payload directly.
class ClassTest : public ObjectTest {
  protected:
    // The object a global of the session holds.
    DalObject* global_object(const char* name) {
        Symbol* symbol = vm::find_global_symbol(at(slot)->globals, name);
        return symbol != nullptr ? vm::this_object(symbol->value) : nullptr;
    }
};

// Twice writes the inherited n in its own constructor and overrides inc() to add 2, while get() is
// left to Counter. Table programs use both classes without declaring them, so a change to a step
// or a start value shifts their expected output.
constexpr char kCounters[] =
    "CLASS Counter { INTEGER n := 0; Counter(INTEGER start) { n := start; } "
    "VOID inc() { n := n + 1; } INTEGER get() { RETURN n; } } "
    "CLASS Twice EXTENDS Counter { Twice(INTEGER start) { n := start; } "
    "VOID inc() { n := n + 2; } } ";

TEST_F(ClassTest, counter_and_twice_override_and_report_their_classes) {
    // From 5, a:inc() gives 5 + 1 = 6 and b:inc() gives 5 + 2 = 7. The 7 is read through the
    // inherited get(), so the override must work on the same n. The bar closes the output of one
    // PRINT and sticks to its last value.
    const ObjectRun run =
        exec(std::string(kCounters) +
             "Counter a = NEW Counter(5); Twice b = NEW Twice(5); a:inc(); b:inc(); "
             "PRINT a:get(), b:get(), b:getClass():getName();");
    EXPECT_EQ(run.error, 0) << run.item;
    EXPECT_EQ(run.values, (std::vector<std::string>{"6", "7", "Twice|"}));
    const ObjectRun bad = exec("CLASS Bad EXTENDS Nope;");
    EXPECT_EQ(bad.error, kNoSuchSymbol);
    EXPECT_EQ(bad.item, "Nope");
    // Counter comes from the first exec of this test. Its inc() is VOID, so an override that
    // returns INTEGER is refused.
    EXPECT_EQ(exec("CLASS Thrice EXTENDS Counter { INTEGER inc() { RETURN 3; } }").error,
              kReturnTypeMismatch);
    // Declaring an abstract class with an abstract method is accepted; it is NEW that fails, and
    // the item names the class.
    const ObjectRun shape =
        exec("ABSTRACT CLASS Shape { ABSTRACT INTEGER area(); } Shape s = NEW Shape();");
    EXPECT_EQ(shape.error, kClassIsAbstract);
    EXPECT_EQ(shape.item, "Shape");
}

// Values of one PRINT are joined by a space and end in a bar, as in "4| 6|" for two statements. A
// program that fails before printing leaves the error code alone.
struct ClassCase {
    const char* program;
    const char* printed;  // values printed, then the error code
};

class ClassRun : public ClassTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ClassRun, prints_or_fails_with) {
    EXPECT_EQ(printed(std::string(kCounters) + GetParam().program), GetParam().printed)
        << GetParam().program;
}

// A parameter of type Counter refuses a Twice (-16022) although INSTANCEOF calls it a Counter.
// Up:inc() calls the parent's inc() twice, so 1 becomes 3. Assigning Dflt:v from outside fails,
// but from the class's STATIC block it changes the default, so a new instance starts at 8 and not
// 1.
const ClassCase kDeclarations[] = {
    {"CLASS G; FINAL CLASS G { }", "-16031"},
    {"CLASS G EXTENDS Counter; CLASS G { }", "-16031"},
    {"CLASS F; F x = NEW F();", "-16025"},
    {"ABSTRACT CLASS A { }", "-16026"},
    {"CLASS B { ABSTRACT VOID m(); }", "-16027"},
    {"CLASS P { FINAL VOID m() { } } CLASS Q EXTENDS P { VOID m() { } }", "-16014"},
    {"CLASS R { VOID m() { } VOID m() { } }", "-12414"},
    {"CLASS R { INTEGER a; VOID m(INTEGER x) { } VOID m(VARCHAR x) { } } PRINT 1;", "1|"},
    {"FINAL CLASS S { } CLASS T EXTENDS S { }", "-16020"},
    {"PROCEDURE p() { CLASS U { } } p();", "-10114"},
    {"CLASS V EXTENDS Counter { } V v = NEW V(3); v:inc(); PRINT v:get();", "4|"},
    {"Counter c = NEW Counter(); PRINT c:get();", "0|"},
    {"Counter c = NEW Counter('x');", "-16022"},
    {"Twice b = NEW Twice(1); PRINT b:super:getName(), Counter:super:getName();",
     "Counter Object|"},
    {"Twice b = NEW Twice(1); PRINT b INSTANCEOF Counter, b INSTANCEOF Twice, "
     "NEW Counter(1) INSTANCEOF Twice;",
     "$TRUE $TRUE $FALSE|"},
    {"CLASS M { VOID m(Counter c) { PRINT c:get(); } } M x = NEW M(); x:m(NEW Counter(4));", "4|"},
    {"CLASS M { VOID m(Counter c) { PRINT c:get(); } } M x = NEW M(); Twice t = NEW Twice(1); "
     "x:m(t);",
     "-16022"},
    {"CLASS Sum { INTEGER total(INTEGER a, INTEGER b) { RETURN a + b; } "
     "INTEGER twice(INTEGER a) { RETURN total(a, a); } } Sum s = NEW Sum(); PRINT s:twice(4);",
     "8|"},
    {"CLASS Up EXTENDS Counter { VOID inc() { super:inc(); super:inc(); } } "
     "Up u = NEW Up(1); u:inc(); PRINT u:get();",
     "3|"},
    {"CLASS Me { Me self() { RETURN this; } INTEGER one() { RETURN 1; } } "
     "Me m = NEW Me(); PRINT m:self():one();",
     "1|"},
    {"CLASS St { STATIC INTEGER k := 3; STATIC INTEGER twice() { RETURN k * 2; } } "
     "PRINT St:twice();",
     "6|"},
    {"CLASS Blk { STATIC INTEGER k := 1; STATIC { k := k + 4; } } PRINT Blk:k;", "5|"},
    {"CLASS Dflt { INTEGER v := 1; } Dflt:v := 8;", "-16019"},
    {"CLASS Dflt { INTEGER v := 1; STATIC { Dflt:v := 8; } } Dflt d = NEW Dflt(); PRINT d:v;",
     "8|"},
    {"CLASS Cnt { INTEGER n := 0; } CLASS Sub EXTENDS Cnt { INTEGER n := 5; } "
     "Sub s = NEW Sub(); PRINT s:n;",
     "5|"},
};
// The three tables instantiate the same ClassRun suite, so each needs its own prefix.
INSTANTIATE_TEST_SUITE_P(declarations, ClassRun, ::testing::ValuesIn(kDeclarations));

// The code follows the level: -16029 for private, -16028 for protected, be it a field or a method.
// In the last case W extends V but still may not read p through another object of class V.
const ClassCase kVisibility[] = {
    {"CLASS V { PRIVATE INTEGER secret := 1; } V v = NEW V(); PRINT v:secret;", "-16029"},
    {"CLASS V { PROTECTED VOID hidden() { } } V v = NEW V(); v:hidden();", "-16028"},
    {"CLASS V { PRIVATE INTEGER secret := 1; INTEGER peek() { RETURN secret; } } "
     "V v = NEW V(); PRINT v:peek();",
     "1|"},
    {"CLASS V { STATIC INTEGER shared := 4; } PRINT V:shared; V:shared := 6; PRINT V:shared;",
     "4| 6|"},
    {"CLASS V { INTEGER a := 1; } V v = NEW V(); PRINT v:nothing;", "-16019"},
    {"CLASS V { INTEGER a := 1; } V v = NEW V(); v:a := 7; PRINT v:a;", "7|"},
    {"CLASS V { FINAL INTEGER a := 1; } V v = NEW V(); v:a := 7;", "-12489"},
    {"CLASS V { PROTECTED INTEGER p := 2; } CLASS W EXTENDS V { INTEGER see(V other) { "
     "RETURN other:p; } } W w = NEW W(); PRINT w:see(NEW V());",
     "-16028"},
};
INSTANTIATE_TEST_SUITE_P(visibility, ClassRun, ::testing::ValuesIn(kVisibility));

// A second compile replaces the first code, hence 1 and then 2. An Executable without code, a
// variable without an object and an object of another class each fail with a code of their own.
const ClassCase kExecutables[] = {
    {"Executable e = NEW Executable(); e:compile('PRINT 1;'); e:run(); e:compile('PRINT 2;'); "
     "e:run();",
     "1| 2|"},
    {"Executable e = NEW Executable(); e:compile('x = 1;');", "-10005"},
    {"Executable e = NEW Executable(); e:compile(5);", "-10150"},
    {"Executable e = NEW Executable(); e:compile();", "-10018"},
    {"Executable e = NEW Executable(); e:compile('PRINT 3;'); e:optimize(1); e:optimize(1); "
     "e:run();",
     "3|"},
    {"Executable e = NEW Executable(); e:compile('PRINT 4;'); EXECUTE FROM e; EXECUTE e; "
     "PRINT 5;",
     "4| 4| 5|"},
    {"Executable e = NEW Executable(); e:run();", "-12217"},
    {"Executable e = NEW Executable(); EXECUTE e;", "-12217"},
    {"Executable e; EXECUTE e;", "-12385"},
    {"Counter c = NEW Counter(1); EXECUTE c;", "-16015"},
};
INSTANTIATE_TEST_SUITE_P(executables, ClassRun, ::testing::ValuesIn(kExecutables));

TEST_F(ClassTest, a_forward_declaration_is_completed_in_place) {
    ASSERT_EQ(exec("CLASS F;").error, 0);
    // Taken before the body is declared, so that the comparison below can tell filling in this
    // object from replacing it.
    DalObject* forward = global_object("F");
    ASSERT_NE(class_record(forward), nullptr);
    EXPECT_EQ(class_record(forward)->forward, 1);
    EXPECT_EQ(exec("CLASS F { INTEGER v := 3; } F one = NEW F(); PRINT one:v;").values,
              std::vector<std::string>{"3|"});
    EXPECT_EQ(global_object("F"), forward) << "the same class object";
    EXPECT_EQ(class_record(forward)->forward, 0);
    EXPECT_EQ(class_record(forward)->complete, 1);
}

TEST_F(ClassTest, optimize_marks_the_code_once) {
    ASSERT_EQ(exec("Executable e = NEW Executable(); e:compile('PRINT 1;');").error, 0);
    DalObject* e = global_object("e");
    ASSERT_NE(e, nullptr);
    // The pointer is kept across the next exec to read the flag before and after, so nothing may
    // compile e again in between.
    auto* code = static_cast<Executable*>(e->payload);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->optimized, 0);
    EXPECT_EQ(exec("e:optimize(1);").error, 0);
    EXPECT_EQ(code->optimized, 1);
    EXPECT_EQ(exec("e:optimize('x');").error, kBadParameterType);
}

}  // namespace
}  // namespace qx::test
