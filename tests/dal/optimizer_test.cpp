// The code optimiser: listings of methods and top-level code before and after, its
// reports under the option bits, and programs that give the same output and errors
// run plain and after optimisation (a seeded generated corpus).
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/memory/small_objects.h"
#include "dal/classes/class_members.h"
#include "dal/classes/class_record.h"
#include "dal/objects/dal_object.h"
#include "dal/optimizer/optimizer.h"
#include "dal/program/program.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/vm/call_frames.h"
#include "tests/dal/object_fixture.h"
#include "tests/dal/optimizer_corpus.h"

namespace qx::test {
namespace {

// One line per instruction: op, "/sub" when set, and operand a for the ops whose a is
// a number (slots, counts, operator words).
std::string listing(const Instruction* first) {
    // The chain is followed through next until null, so empty code gives an empty string. Entries
    // are joined by single spaces with none at either end, which is why a search for " 77 " below
    // cannot match an instruction that stands first or last.
    std::string out;
    char buffer[48];
    for (const Instruction* i = first; i != nullptr; i = i->next) {
        std::snprintf(buffer, sizeof buffer, "%u", i->op);
        out += out.empty() ? "" : " ";
        out += buffer;
        // A zero sub is left out: op 29 with sub 1 and operand 2 reads 29/1:2, while op 33 with
        // sub 0 and operand 0 reads 33:0.
        if (i->sub != 0) out += "/" + std::to_string(i->sub);
        const uint8_t op = i->op;
        // Ops outside this test print no operand, so two constants (op 16) with different values
        // look alike. A listing shows the shape of the code, not the values its constants hold.
        if ((op >= kOpLoad && op <= kOpLastNamed) || op == kOpCalc || op == kOpUcalc ||
            op == kOpRet || op == kOpPrint || op == kOpPushLocals) {
            // The operand is printed as an unsigned 64-bit number in upper-case hexadecimal, so -1
            // comes out as sixteen F digits and 10 as A. Expected listings have to be written the
            // same way.
            std::snprintf(buffer, sizeof buffer, ":%llX", static_cast<unsigned long long>(i->a.value));
            out += buffer;
        }
    }
    return out;
}

// Gives the tests access to the compiled code of a declared method. They share one order: exec
// declares the class, method_listing shows the code as compiled, optimize_loaded rewrites it in
// place, and a second method_listing shows the outcome.
class OptimizerTest : public ObjectTest {
  protected:
    // A class is reached through the global symbol of its name, whose value is the class object.
    // The result is null when the symbol is missing, has no value or holds something other than an
    // object.
    DalObject* class_named(const char* name) {
        Symbol* symbol = vm::find_global_symbol(at(slot)->globals, name);
        if (symbol == nullptr || symbol->value == nullptr || !literal_is_object(symbol->value))
            return nullptr;
        return literal_object(symbol->value);
    }

    // Searches the method table of the class by name, passing over empty entries and methods
    // without a procedure; null means that nothing matched. A caller may keep the SharedCode
    // across an optimiser run, but must read first again, because the run can drop the leading
    // push_locals.
    SharedCode* method_code(const char* class_name, const char* method) {
        const ClassRecord* record = class_record(class_named(class_name));
        if (record == nullptr) return nullptr;
        for (uint32_t i = 0; i < record->method_count; ++i) {
            Symbol* m = record->methods[i];
            if (m != nullptr && objname_cmp(m->name, method) == 0 && m->procedure != nullptr)
                return m->procedure->code;
        }
        return nullptr;
    }

    // A missing class or method gives a text that no expected listing equals, so the comparison
    // fails with a readable message instead of following a null pointer.
    std::string method_listing(const char* class_name, const char* method) {
        SharedCode* code = method_code(class_name, method);
        return code != nullptr ? listing(code->first) : "no method";
    }

    // The optimiser works on the session in current.process, so the test's session is put there
    // for the call and the former context comes back afterwards. The result is 1 when nothing was
    // reported and 0 when something was; the error is then in at(slot)->result.
    int optimize_loaded(uint32_t options) {
        const InterpreterContext saved = current;
        current.process = at(slot);
        const int ok = vm::optimize_loaded_code(options);
        current = saved;
        return ok;
    }

};

// One method and its listing on either side of an optimiser run. Both texts are compared whole, so
// a change in operand, order or number of instructions fails the case.
struct MethodCase {
    const char* name;
    const char* method;  // the body of method m of class K
    const char* before;
    const char* after;
};

// In the first case a, b and x are slots 0, 1 and 2. Optimising drops 41:3, turns the loads 24:0
// and 24:1 into 33:0 and 33:1, the generic sum 47:80A0000 into 77, the store 29/1:2 into 34/1:2
// and the return 38:1 into 39. The second case keeps 47 because its operands are SMALLINT,
// although its locals are rewritten all the same. The closing 16 38:1 stays as compiled in each
// case.
const MethodCase kMethodCases[] = {
    {"integer locals become slots and the sum add_int",
     "INTEGER m(INTEGER a, INTEGER b) { INTEGER x := 0; x := a + b; RETURN x; }",
     "41:3 16 0/1 24:0 24:1 47:80A0000 29/1:2 24:2 38:1 42 53 16 38:1",
     "16 1/1 33:0 33:1 77 34/1:2 33:2 39 42 53 16 38:1"},
    {"a smallint sum stays calc",
     "INTEGER m(SMALLINT a, SMALLINT b) { INTEGER x := 0; x := a + b; RETURN x; }",
     "41:3 16 0/1 24:0 24:1 47:80A0000 29/1:2 24:2 38:1 42 53 16 38:1",
     "16 1/1 33:0 33:1 47:80A0000 34/1:2 33:2 39 42 53 16 38:1"},
    {"varchar concatenation and comparison",
     "BOOLEAN m(VARCHAR a, VARCHAR b) { RETURN a + b == 'ab'; }",
     "41:2 24:0 24:1 47:80A0000 16 47:18120000 38:1 53 16 38:1", "33:0 33:1 74 16 75 39 53 16 38:1"},
    {"boolean conditions branch by fbr_bool",
     "INTEGER m(INTEGER a) { IF (a < 3 AND a > 0) RETURN 1; RETURN 2; }",
     "41:1 24:0 16 47:10120000 24:0 16 47:8120000 47:101A0000 50 16 38:1 16 38:1 53 16 38:1",
     "33:0 16 83 33:0 16 84 87 51 16 39 16 39 53 16 38:1"},
    {"null tests", "BOOLEAN m(INTEGER a) { RETURN a IS NULL; }", "41:1 24:0 46:48110000 38:1 53 16 38:1",
     "33:0 89 39 53 16 38:1"},
};

// Each case declares class K anew, so K has to be undeclared at the end of a round. The second
// optimiser run checks that optimised code is accepted again and left as it is.
TEST_F(OptimizerTest, method_listings_before_and_after) {
    for (const MethodCase& c : kMethodCases) {
        SCOPED_TRACE(c.name);
        const ObjectRun r = exec(std::string("CLASS K { ") + c.method + " } PRINT 1;");
        ASSERT_EQ(r.error, 0) << r.item;
        // Taken as a string before the run, because the optimiser changes the instructions
        // themselves and the compiled form cannot be read afterwards.
        const std::string before = method_listing("K", "m");
        ASSERT_EQ(optimize_loaded(0), 1) << at(slot)->result.error;
        const std::string after = method_listing("K", "m");
        ASSERT_EQ(optimize_loaded(0), 1);
        EXPECT_EQ(method_listing("K", "m"), after) << "a second run rewrites nothing";
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(after, c.after);
        exec("UNDECLARE K;");
    }
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Runs twelve generated programs twice each, first as compiled and then optimised, and compares
// output and error. The class stays declared between the two runs, so the second one executes the
// very methods that were rewritten.
TEST_F(OptimizerTest, generated_programs_print_the_same_optimised_and_plain) {
    initialize_file(kCorpusInitialize);
    const uint32_t seed = corpus_seed();
    for (uint32_t n = 0; n < 12; ++n) {
        // Program n comes from seed + n alone. If n = 7 fails under seed 100, setting
        // QX_CORPUS_SEED to 107 makes that program the first one.
        const Generated g = generate(seed + n);
        SCOPED_TRACE(g.declaration + g.main);
        const ObjectRun declared = exec(g.declaration + "PRINT 0;");
        ASSERT_EQ(declared.error, 0) << declared.item;
        // The main text begins by setting cg and G:hits and creating a new G. Both runs therefore
        // start from the same state, although the globals and the class outlive the first run.
        const ObjectRun plain = exec(g.main);
        // a generated loop may leave INTEGER: the run stops at -12126, optimised as plain
        if (plain.error != -12126) {
            // The main text has two PRINT statements of seven values each, hence 14. A smaller
            // number would mean that a call failed and that the comparison below covers less than
            // intended.
            ASSERT_EQ(plain.values.size(), g.printed) << "every call printed: " << plain.error << " " << plain.item;
        }
        ASSERT_EQ(optimize_loaded(0), 1) << at(slot)->result.error;
        const std::string listing = method_listing("G", "f");
        // Equal output alone would also pass if the optimiser did nothing. These searches make
        // sure that the rewritten forms are really in the code that the second run executes.
        EXPECT_NE(listing.find("33:"), std::string::npos) << "locals were rewritten: " << listing;
        const std::string acc = method_listing("G", "acc");
        EXPECT_NE(acc.find("36:"), std::string::npos) << "attributes by index: " << acc;
        EXPECT_NE(acc.find(" 22/"), std::string::npos) << "f called by slot: " << acc;
        // The calls through "this" in via have to become op 21, whereas the plain call of f in acc
        // becomes op 22. The leading space keeps the search from matching the tail of a longer
        // number.
        EXPECT_NE(method_listing("G", "via").find(" 21/"), std::string::npos) << method_listing("G", "via");
        EXPECT_NE(method_listing("G", "glob").find("28:"), std::string::npos) << method_listing("G", "glob");
        const ObjectRun optimised = exec(g.main);
        // When the plain run stopped at an error, the values printed before it are compared too,
        // so the optimised run has to stop at the same place.
        EXPECT_EQ(optimised.values, plain.values);
        EXPECT_EQ(optimised.error, plain.error);
        exec("UNDECLARE G;");
    }
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The parameter is a VARCHAR used as a condition. With the bit set, the run succeeds and keeps the
// generic branch 50, where a BOOLEAN condition would get 51; without it, the run returns 0 and
// reports -12412.
TEST_F(OptimizerTest, a_condition_known_not_boolean_is_reported_unless_bit_0x08) {
    const std::string method = "CLASS K { INTEGER m(VARCHAR a) { IF (a) RETURN 1; RETURN 2; } } PRINT 1;";
    ASSERT_EQ(exec(method).error, 0);
    EXPECT_EQ(optimize_loaded(kVmoNoBooleanRequired), 1) << "suppressed";
    EXPECT_NE(method_listing("K", "m").find(" 50 "), std::string::npos) << "the branch stays generic";
    // The first run has already dealt with this code, and marked code is not walked again. Only a
    // fresh declaration lets the second half see the condition with other options.
    exec("UNDECLARE K;");
    ASSERT_EQ(exec(method).error, 0);
    EXPECT_EQ(optimize_loaded(0), 0);
    const SessionResult& r = at(slot)->result;
    EXPECT_EQ(r.error, -12412);
    EXPECT_EQ(r.error_class, 1);
    EXPECT_STREQ(r.program_name, "[API]") << "the source of the code";
    EXPECT_EQ(r.line, 1);
}

// Covers three reasons for holding back: a frame that is executing the method, a push_locals whose
// b is 0x20, and a push_locals with another non-zero b. The first leaves the code unmarked, so
// that a later run can still optimise it.
TEST_F(OptimizerTest, running_code_and_kept_locals_are_left_alone) {
    ASSERT_EQ(exec("CLASS K { INTEGER m(INTEGER a) { RETURN a + 1; } } PRINT 1;").error, 0);
    SharedCode* code = method_code("K", "m");
    ASSERT_NE(code, nullptr);
    const std::string before = listing(code->first);
    // A frame of the session runs the method: nothing is rewritten, nothing marked.
    const ClassRecord* record = class_record(class_named("K"));
    // Pushing a frame takes the SharedProcedure rather than its code, so the method table is
    // searched here once more.
    SharedProcedure* procedure = nullptr;
    for (uint32_t i = 0; i < record->method_count; ++i)
        if (record->methods[i] != nullptr && objname_cmp(record->methods[i]->name, "m") == 0)
            procedure = record->methods[i]->procedure;
    ASSERT_NE(procedure, nullptr);
    current.process = at(slot);
    // This frame stands in for a running call and is popped by hand below. While it is on the
    // stack the optimiser returns 1, as for success, but changes nothing.
    ASSERT_EQ(vm::push_symbol_stack(procedure, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 1), 1);
    EXPECT_EQ(optimize_loaded(0), 1);
    EXPECT_EQ(listing(code->first), before);
    EXPECT_EQ(code->optimized, 0);
    current.process = at(slot);
    vm::pop_symbol_stack(nullptr);
    // push_locals with 0x20 forbids any rewrite.
    ASSERT_EQ(code->first->op, kOpPushLocals);
    // Operand b of push_locals is set by hand, because the method as declared here does not carry
    // this value.
    code->first->b = value_operand(0x20);
    EXPECT_EQ(optimize_loaded(0), 1);
    EXPECT_EQ(listing(code->first), before);
    EXPECT_EQ(code->optimized, 1) << "marked: a later run does not walk it";
    // The previous run set the mark although it rewrote nothing. Without clearing it, the next run
    // would pass over the method and the change of b would have no effect.
    code->optimized = 0;
    code->first->b = value_operand(1);
    EXPECT_EQ(optimize_loaded(0), 1);
    EXPECT_EQ(code->first->op, kOpPushLocals) << "any other b: walked without local rewriting";
    // The load of a keeps its generic form 24:0, yet the sum still becomes 77: the type of a local
    // is used even where its access may not be rewritten.
    EXPECT_NE(listing(code->first).find(" 24:0 "), std::string::npos) << listing(code->first);
    EXPECT_NE(listing(code->first).find(" 77 "), std::string::npos) << "operators still specialised";
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Top-level code belongs to no method, so it is compiled into a program by hand and passed
// straight to optimize_executable_code. It is never executed here; only its listings are examined.
TEST_F(OptimizerTest, top_level_code_keeps_its_names_and_types_its_constants) {
    if (slot < 0) slot = open();
    Program* program = create_program("[API]", -1, 1);
    // Lenient names may be cursor columns (26 load_colvar): their values stay unknown.
    const std::string text =
        "INTEGER i = 1; PRINT i + 2, 1 + 2, 'a' + 'b'; IF (3 > 0) PRINT 'x'; IF (i > 0) PRINT i;";
    send_text(at(slot), program, text.data(), static_cast<int32_t>(text.size()), 0);
    current.process = at(slot);
    ASSERT_EQ(compile_program(at(slot), program, 0), 1);
    const std::string before = listing(program->first_instruction);
    EXPECT_EQ(vm::optimize_executable_code("top", program->first_instruction, 0), 1);
    const std::string after = listing(program->first_instruction);
    EXPECT_EQ(before.find(" 33:"), std::string::npos);
    EXPECT_EQ(after.find(" 33:"), std::string::npos) << "no local rewriting: " << after;
    // The constants have known types, so 1 + 2 gives 77, 'a' + 'b' gives 74, 3 > 0 gives 84 and
    // its IF gives 51.
    EXPECT_NE(after.find(" 77 "), std::string::npos) << after;
    EXPECT_NE(after.find(" 74 "), std::string::npos) << after;
    EXPECT_NE(after.find(" 84 "), std::string::npos) << after;
    EXPECT_NE(after.find(" 51 "), std::string::npos) << after;
    EXPECT_NE(after.find(" 16 45 "), std::string::npos) << "PRINT 'x' alone: " << after;
    // The other two sums in the text have been specialised, so a remaining 47:80A0000 can only be
    // i + 2. In the same way the remaining branch 50 belongs to IF (i > 0).
    EXPECT_NE(after.find(" 47:80A0000"), std::string::npos) << "i + 2 stays generic: " << after;
    EXPECT_NE(after.find(" 50 "), std::string::npos) << "IF (i > 0) stays generic: " << after;
    free_program(program);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Classes declared in a session whose clone holds the global cg (kCorpusInitialize);
// the session alone holds mine. Method m of class K is listed.
struct MemberCase {
    const char* name;
    const char* declaration;
    const char* before;
    // The letter G marks the place of the access index of cg, which is known only at run time and
    // is filled in by the test.
    const char* after;
};

// Sixteen F digits are operand -1, which the compiler gives to a name that is not a local. An
// attribute becomes an index, as in 36:0, and its type lets the sum become 77. A global gets an
// index as well, but sums with it keep 47 and their return keeps 38:1; the same holds for sums of
// call results.
const MemberCase kMemberCases[] = {
    {"attributes of the current class become load_thisvar and set_thisvar",
     "CLASS K { INTEGER n := 1; INTEGER m(INTEGER a) { n := n + a; RETURN n; } }",
     "41:1 24:FFFFFFFFFFFFFFFF 24:0 47:80A0000 29/1:FFFFFFFFFFFFFFFF 24:FFFFFFFFFFFFFFFF 38:1 53 16 38:1",
     "36:0 33:0 77 30/1:0 36:0 39 53 16 38:1"},
    {"a static attribute read from a static method keeps its name and gives its type",
     "CLASS K { STATIC INTEGER s := 1; STATIC INTEGER m(INTEGER a) { RETURN s + a; } }",
     "41:1 24:FFFFFFFFFFFFFFFF 24:0 47:80A0000 38:1 53 16 38:1", "24:FFFFFFFFFFFFFFFF 33:0 77 39 53 16 38:1"},
    {"a global of the clone becomes load_globalvar and set_globalvar, the session's own stays",
     "CLASS K { INTEGER m(INTEGER a) { cg := cg + a; RETURN mine + cg; } }",
     "41:1 24:FFFFFFFFFFFFFFFF 24:0 47:80A0000 29/1:FFFFFFFFFFFFFFFF 24:FFFFFFFFFFFFFFFF "
     "24:FFFFFFFFFFFFFFFF 47:80A0000 38:1 53 16 38:1",
     "28:G 33:0 47:80A0000 31/1:G 24:FFFFFFFFFFFFFFFF 28:G 47:80A0000 38:1 53 16 38:1"},
    {"a call of a fast-locals method of the class becomes this_meth",
     "CLASS K { INTEGER f(INTEGER a) { RETURN a + 1; } INTEGER m(INTEGER a) { RETURN f(a) + f(2); } }",
     "41:1 24:0 18/9 16 18/9 47:80A0000 38:1 53 16 38:1", "33:0 22/9 16 22/9 47:80A0000 38:1 53 16 38:1"},
    {"a call on this becomes vir_meth",
     "CLASS K { INTEGER f(INTEGER a) { RETURN a + 1; } INTEGER m(INTEGER a) { RETURN this:f(a) * 2; } }",
     "41:1 65 24:0 17/9 16 47:180A0000 38:1 53 16 38:1", "65 33:0 21/9 16 47:180A0000 38:1 53 16 38:1"},
    {"an argument that needs converting keeps the call by name",
     "CLASS K { INTEGER f(INTEGER a) { RETURN a + 1; } INTEGER m(SMALLINT a) { RETURN f(a); } }",
     "41:1 24:0 18/9 38:1 53 16 38:1", "33:0 18/9 38:1 53 16 38:1"},
    {"a private method keeps the call by name",
     "CLASS K { PRIVATE INTEGER f(INTEGER a) { RETURN a + 1; } INTEGER m(INTEGER a) { RETURN f(a); } }",
     "41:1 24:0 18/9 38:1 53 16 38:1", "33:0 18/9 38:1 53 16 38:1"},
    {"methods of arrays and of the Class class keep call_meth",
     "CLASS K { STATIC VARCHAR m(INTEGER[] a) { a:setLength(2); RETURN this:getName(); } }",
     "41:1 24:0 16 17/9 40 65 17/9 38:1 53 16 38:1", "33:0 16 17/9 40 65 17/9 38:1 53 16 38:1"},
};

// The variable mine is created in this session only, while cg comes from the initialise text. The
// third case uses both in one sum, so it shows that only cg is given an index.
TEST_F(OptimizerTest, attributes_globals_and_calls_listings_before_and_after) {
    initialize_file(kCorpusInitialize);
    ASSERT_EQ(exec("INTEGER mine = 1;").error, 0);
    for (const MemberCase& c : kMemberCases) {
        SCOPED_TRACE(c.name);
        const ObjectRun r = exec(std::string(c.declaration) + " PRINT 1;");
        ASSERT_EQ(r.error, 0) << r.item;
        const std::string before = method_listing("K", "m");
        ASSERT_EQ(optimize_loaded(0), 1) << at(slot)->result.error << " " << at(slot)->result.item1;
        std::string after = method_listing("K", "m");
        EXPECT_EQ(before, c.before);
        // G stands for the access index cg was given.
        const Symbol* cg = vm::find_global_symbol(at(slot)->globals, "cg");
        ASSERT_NE(cg, nullptr);
        char index[24];
        std::snprintf(index, sizeof index, ":%X", cg->access);
        std::string expected = c.after;
        // Replaces each :G, so an index of 26 turns 28:G into 28:1A. The loop ends because
        // hexadecimal digits contain no G, and each pass therefore removes one placeholder.
        for (size_t at = expected.find(":G"); at != std::string::npos; at = expected.find(":G"))
            expected.replace(at, 2, index);
        EXPECT_EQ(after, expected);
        exec("UNDECLARE K;");
    }
}

// What optimising a class reports with no option bit, and the bit that suppresses it
// (0: none does).
struct ReportCase {
    const char* name;
    const char* declaration;
    // Zero means that the optimiser must accept the class without any report.
    int16_t code;
    uint32_t bit;
};

// The last six cases have no option bit. Four of them are reported whatever the options are, and
// the final two, with code 0, must pass under all of them. Several cases share a bit, such as the
// three under kVmoNoCallPrototype, so a bit stands for a kind of report and not for one situation.
const ReportCase kReportCases[] = {
    {"a returned value of another type", "CLASS K { INTEGER m() { RETURN 'a'; } }", -12413,
     kVmoNoReturnMismatch},
    {"a method an object's class lacks", "CLASS K { INTEGER m(K o) { RETURN o:nope(1); } }", -16022,
     kVmoNoMethodPrototype},
    {"a non-static method called from a static one",
     "CLASS K { INTEGER f() { RETURN 1; } STATIC INTEGER m() { RETURN f(); } }", -16022,
     kVmoNoCallPrototype},
    {"a method of the class with no fitting prototype",
     "CLASS K { INTEGER f(INTEGER a) { RETURN a; } INTEGER m() { RETURN f('x', 2); } }", -16022,
     kVmoNoCallPrototype},
    {"a constructor call no constructor takes",
     "CLASS K { K(INTEGER a) { } INTEGER m() { K k := NEW K('x', 1); RETURN 1; } }", -16022,
     kVmoNoCallPrototype},
    {"a condition that is not BOOLEAN", "CLASS K { INTEGER m(VARCHAR a) { IF (a) RETURN 1; RETURN 2; } }",
     -12412, kVmoNoBooleanRequired},
    {"an attribute an object's class lacks", "CLASS K { INTEGER m(K o) { RETURN o:nope; } }", -16019,
     kVmoNoUnknownAttribute},
    {"a name nothing declares", "CLASS K { INTEGER m() { RETURN nosuch; } }", -10004, kVmoNoSuchSymbol},
    {"an instance attribute from a static method",
     "CLASS K { INTEGER n := 1; STATIC INTEGER m() { RETURN n; } }", -10004, kVmoNoSuchSymbol},
    {"an attribute spelled in other letter case", "CLASS K { INTEGER n := 1; INTEGER m() { RETURN N; } }",
     -12147, kVmoNoCaseMismatch},
    {"a method spelled in other letter case",
     "CLASS K { INTEGER f() { RETURN 1; } INTEGER m() { RETURN F(); } }", -12147, kVmoNoCaseMismatch},
    {"a global spelled in other letter case", "CLASS K { INTEGER m() { RETURN CG; } }", -12147,
     kVmoNoCaseMismatch},
    {"a class reference in a binary operation", "CLASS K { STATIC INTEGER m() { RETURN this + 1; } }",
     -12470, 0},
    {"a class reference in a unary operation", "CLASS K { STATIC INTEGER m() { RETURN -this; } }", -12469,
     0},
    {"a protected method of another class",
     "CLASS K { INTEGER m(J o) { RETURN o:p(); } }", -16028, 0},
    {"a private method of another class", "CLASS K { INTEGER m(J o) { RETURN o:q(); } }", -16029, 0},
    {"an unknown method of an array is left to run time",
     "CLASS K { INTEGER m(INTEGER[] a) { RETURN a:nope(); } }", 0, 0},
    {"a method of the Class class through a class reference",
     "CLASS K { STATIC VARCHAR m() { RETURN this:getName(); } }", 0, 0},
};

// Class J is declared once and stays, since the cases on protected and private methods refer to
// it. K is declared anew for each set of options, because code that was already optimised would
// not be examined again.
TEST_F(OptimizerTest, every_report_is_suppressed_by_exactly_its_option_bit) {
    initialize_file(kCorpusInitialize);
    ASSERT_EQ(exec("CLASS J { PROTECTED INTEGER p() { RETURN 1; } PRIVATE INTEGER q() { RETURN 2; } }")
                  .error,
              0);
    constexpr uint32_t kAll = 0x7F;
    for (const ReportCase& c : kReportCases) {
        SCOPED_TRACE(c.name);
        // The three sets are no bit, only the bit of the case, and all bits but that one. The last
        // shows that no other bit hides the report.
        for (uint32_t options : {0u, c.bit, kAll & ~c.bit}) {
            SCOPED_TRACE(options);
            const ObjectRun r = exec(std::string(c.declaration) + " PRINT 1;");
            ASSERT_EQ(r.error, 0) << r.item;
            // For bit 0x08 the sets 0 and 0x77 leave the report in place and 0x08 removes it. With
            // bit 0 the masked value is always 0, so a case with a code is reported under each
            // set.
            const bool reported = c.code != 0 && (options & c.bit) == 0;
            EXPECT_EQ(optimize_loaded(options), reported ? 0 : 1);
            const SessionResult& result = at(slot)->result;
            if (reported) {
                EXPECT_EQ(result.error, c.code);
                EXPECT_EQ(result.error_class, 1);
                EXPECT_STREQ(result.program_name, "[API]");
                EXPECT_EQ(result.line, 1);
            }
            // The result is released and emptied by hand, so that an error from this round cannot
            // be taken for one of the next.
            free_session_result(&at(slot)->result);
            at(slot)->result = SessionResult{};
            exec("UNDECLARE K;");
        }
    }
}

// Code marked as optimised is still visited for its global accesses, since an index can go out of
// date. The test replaces the index of cg and expects the next run to change only the operands
// that hold it.
TEST_F(OptimizerTest, a_second_run_only_resolves_global_indexes_anew) {
    initialize_file(kCorpusInitialize);
    ASSERT_EQ(exec("CLASS K { INTEGER m(INTEGER a) { cg := a; RETURN cg + a; } } PRINT 1;").error, 0);
    ASSERT_EQ(optimize_loaded(0), 1);
    SharedCode* code = method_code("K", "m");
    ASSERT_NE(code, nullptr);
    const std::string first = listing(code->first);
    ASSERT_NE(first.find(" 28:"), std::string::npos) << first;
    // The method stores its argument in cg and returns cg + a, so 4 gives 8 and leaves 4 in cg.
    EXPECT_EQ(printed("K o := NEW K(); PRINT o:m(4), cg;"), "8 4|");
    // A new index for cg: the one the code holds leads nowhere any more.
    current.process = at(slot);
    const uint32_t index = vm::prepare_global_access("cg");
    EXPECT_EQ(printed("K o := NEW K(); PRINT o:m(5), cg;"), "10 5|") << "found by name meanwhile";
    std::vector<int64_t> operands;
    // Saves the operands in list order for the comparison by position below, which relies on the
    // second run adding and removing no instruction.
    for (const Instruction* i = code->first; i != nullptr; i = i->next) operands.push_back(i->a.value);
    ASSERT_EQ(optimize_loaded(0), 1);
    EXPECT_EQ(listing(code->first).size(), first.size());
    size_t n = 0;
    for (const Instruction* i = code->first; i != nullptr; i = i->next, ++n) {
        const bool global = i->op == kOpLoadGlobalvar || i->op == kOpSetGlobalvar;
        EXPECT_EQ(i->a.value, global ? static_cast<int64_t>(index) : operands[n])
            << "instruction " << n << " op " << int{i->op};
    }
    EXPECT_EQ(printed("K o := NEW K(); PRINT o:m(6), cg;"), "12 6|");
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The compiler refuses a RETURN of more values than declared: a hand-made one (a dup
// before the ret, its count raised) is reported whatever the options.
TEST_F(OptimizerTest, more_values_returned_than_declared_are_always_reported) {
    ASSERT_EQ(exec("CLASS K { INTEGER m(INTEGER a) { RETURN a; } } PRINT 1;").error, 0);
    SharedCode* code = method_code("K", "m");
    ASSERT_NE(code, nullptr);
    ASSERT_EQ(listing(code->first), "41:1 24:0 38:1 53 16 38:1");
    // The first instruction is push_locals, so the next one is the load of a. The dup goes between
    // that load and the ret, which then finds two values.
    Instruction* load = code->first->next;
    // The listing expects a bare 64, so sub has to be zero; the fields that are not set here keep
    // the cleared value.
    auto* dup = static_cast<Instruction*>(calloc_memory(1, sizeof(Instruction)));
    ASSERT_NE(dup, nullptr);
    dup->op = kOpDup;
    dup->line = load->line;
    dup->next = load->next;
    load->next = dup;
    dup->next->a = value_operand(2);
    // All seven option bits are set, and the report still comes.
    EXPECT_EQ(optimize_loaded(0x7F), 0);
    EXPECT_EQ(at(slot)->result.error, -10019);
    EXPECT_EQ(at(slot)->result.error_class, 1);
    // The locals were rewritten before the report, so 41:1 is gone and the load reads 33:0, while
    // the ret keeps its generic form with count 2.
    EXPECT_EQ(listing(code->first), "33:0 64 38:2 53 16 38:1") << "the ret stays";
}

}  // namespace
}  // namespace qx::test
