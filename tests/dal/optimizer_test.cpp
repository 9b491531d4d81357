// The code optimiser: listings of methods and top-level code before and after, its
// reports under the option bits, and programs that give the same output and errors
// run plain and after optimisation (a seeded generated corpus).
#include <cstdio>
#include <random>
#include <string>

#include "dal/classes/class_members.h"
#include "dal/classes/class_record.h"
#include "dal/objects/dal_object.h"
#include "dal/optimizer/optimizer.h"
#include "dal/program/program.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/vm/call_frames.h"
#include "tests/dal/object_fixture.h"

namespace qx::test {
namespace {

// One line per instruction: op, "/sub" when set, and operand a for the ops whose a is
// a number (slots, counts, operator words).
std::string listing(const Instruction* first) {
    std::string out;
    char buffer[48];
    for (const Instruction* i = first; i != nullptr; i = i->next) {
        std::snprintf(buffer, sizeof buffer, "%u", i->op);
        out += out.empty() ? "" : " ";
        out += buffer;
        if (i->sub != 0) out += "/" + std::to_string(i->sub);
        const uint8_t op = i->op;
        if ((op >= kOpLoad && op <= kOpLastNamed) || op == kOpCalc || op == kOpUcalc ||
            op == kOpRet || op == kOpPrint || op == kOpPushLocals) {
            std::snprintf(buffer, sizeof buffer, ":%llX", static_cast<unsigned long long>(i->a.value));
            out += buffer;
        }
    }
    return out;
}

class OptimizerTest : public ObjectTest {
  protected:
    DalObject* class_named(const char* name) {
        Symbol* symbol = vm::find_global_symbol(at(slot)->globals, name);
        if (symbol == nullptr || symbol->value == nullptr || !literal_is_object(symbol->value))
            return nullptr;
        return literal_object(symbol->value);
    }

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

    std::string method_listing(const char* class_name, const char* method) {
        SharedCode* code = method_code(class_name, method);
        return code != nullptr ? listing(code->first) : "no method";
    }

    int optimize_loaded(uint32_t options) {
        const InterpreterContext saved = current;
        current.process = at(slot);
        const int ok = vm::optimize_loaded_code(options);
        current = saved;
        return ok;
    }

};

struct MethodCase {
    const char* name;
    const char* method;  // the body of method m of class K
    const char* before;
    const char* after;
};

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

TEST_F(OptimizerTest, method_listings_before_and_after) {
    for (const MethodCase& c : kMethodCases) {
        SCOPED_TRACE(c.name);
        const ObjectRun r = exec(std::string("CLASS K { ") + c.method + " } PRINT 1;");
        ASSERT_EQ(r.error, 0) << r.item;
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

// A generated class program: methods over INTEGER, SMALLINT, VARCHAR and BOOLEAN
// parameters and locals, NULL values, loops, IF, calls between methods and returns.
struct Generated {
    std::string declaration;
    std::string main;
};

// Atoms: parameters a and b, constants, and with locals also s, i and the NULL z.
std::string int_expression(std::mt19937& random, int depth, bool locals) {
    static const char* const kAtoms[] = {"a", "b", "3", "7", "-2", "s", "i", "z"};
    static const char* const kOps[] = {" + ", " - ", " * "};
    if (depth == 0 || random() % 3 == 0) return kAtoms[random() % (locals ? 8 : 5)];
    return "(" + int_expression(random, depth - 1, locals) + kOps[random() % 3] +
           int_expression(random, depth - 1, locals) + ")";
}

std::string condition(std::mt19937& random, bool locals) {
    static const char* const kCompare[] = {" < ", " > ", " == ", " <> ", " <= ", " >= "};
    std::string c = int_expression(random, 1, locals) + kCompare[random() % 6] +
                    int_expression(random, 1, locals);
    if (random() % 2) c = "(" + c + ") AND (" + int_expression(random, 0, locals) + " <> 0)";
    return c;
}

Generated generate(uint32_t seed) {
    std::mt19937 random(seed);
    Generated g;
    g.declaration =
        "CLASS G {\n"
        "  INTEGER f(INTEGER a, INTEGER b) {\n"
        "    INTEGER s := 0; INTEGER i := 0; INTEGER z := NULL;\n"
        "    WHILE (i < 5) { IF (" + condition(random, true) + ") s := s + " + int_expression(random, 2, true) +
        "; ELSE s := s - 1; i := i + 1; }\n"
        "    RETURN s;\n  }\n"
        "  VARCHAR v(VARCHAR p, INTEGER n) { VARCHAR r := p; INTEGER k := 0;\n"
        "    WHILE (k < n) { r := r + 'x'; k := k + 1; }\n"
        "    IF (r == 'abxx') RETURN r + '!'; RETURN r; }\n"
        "  BOOLEAN t(INTEGER a, INTEGER b) { BOOLEAN x := a < b; RETURN x AND " + condition(random, false) +
        "; }\n"
        "  SMALLINT m(SMALLINT a) { SMALLINT b := a; RETURN b + b; }\n"
        "  INTEGER c(INTEGER a) { IF (a IS NULL) RETURN -1; RETURN f(a, a + 1) + f(1, 2); }\n"
        "}\n";
    const int x = static_cast<int>(random() % 20) - 5;
    const int y = static_cast<int>(random() % 20) - 5;
    g.main = "G o := NEW G(); PRINT o:f(" + std::to_string(x) + ", " + std::to_string(y) +
             "), o:v('ab', " + std::to_string(x % 4) + "), o:t(" + std::to_string(y) + ", " +
             std::to_string(x) + "), o:m(" + std::to_string(y) + "), o:c(" + std::to_string(x) +
             "), o:c(" + std::to_string(y) + "), o:f(" + std::to_string(y) + ", 1);";
    return g;
}

TEST_F(OptimizerTest, generated_programs_print_the_same_optimised_and_plain) {
    const uint32_t seed = std::random_device{}();
    std::printf("corpus seed %u\n", seed);
    for (uint32_t n = 0; n < 12; ++n) {
        const Generated g = generate(seed + n);
        SCOPED_TRACE(g.declaration + g.main);
        const ObjectRun declared = exec(g.declaration + "PRINT 0;");
        ASSERT_EQ(declared.error, 0) << declared.item;
        const ObjectRun plain = exec(g.main);
        ASSERT_EQ(plain.values.size(), 7u) << "every call printed: " << plain.error << " " << plain.item;
        ASSERT_EQ(optimize_loaded(0), 1) << at(slot)->result.error;
        const std::string listing = method_listing("G", "f");
        EXPECT_NE(listing.find("33:"), std::string::npos) << "locals were rewritten: " << listing;
        const ObjectRun optimised = exec(g.main);
        EXPECT_EQ(optimised.values, plain.values);
        EXPECT_EQ(optimised.error, plain.error);
        exec("UNDECLARE G;");
    }
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

TEST_F(OptimizerTest, a_condition_known_not_boolean_is_reported_unless_bit_0x08) {
    const std::string method = "CLASS K { INTEGER m(VARCHAR a) { IF (a) RETURN 1; RETURN 2; } } PRINT 1;";
    ASSERT_EQ(exec(method).error, 0);
    EXPECT_EQ(optimize_loaded(kVmoNoBooleanRequired), 1) << "suppressed";
    EXPECT_NE(method_listing("K", "m").find(" 50 "), std::string::npos) << "the branch stays generic";
    exec("UNDECLARE K;");
    ASSERT_EQ(exec(method).error, 0);
    EXPECT_EQ(optimize_loaded(0), 0);
    const SessionResult& r = at(slot)->result;
    EXPECT_EQ(r.error, -12412);
    EXPECT_EQ(r.error_class, 1);
    EXPECT_STREQ(r.program_name, "[API]") << "the source of the code";
    EXPECT_EQ(r.line, 1);
}

TEST_F(OptimizerTest, running_code_and_kept_locals_are_left_alone) {
    ASSERT_EQ(exec("CLASS K { INTEGER m(INTEGER a) { RETURN a + 1; } } PRINT 1;").error, 0);
    SharedCode* code = method_code("K", "m");
    ASSERT_NE(code, nullptr);
    const std::string before = listing(code->first);
    // A frame of the session runs the method: nothing is rewritten, nothing marked.
    const ClassRecord* record = class_record(class_named("K"));
    SharedProcedure* procedure = nullptr;
    for (uint32_t i = 0; i < record->method_count; ++i)
        if (record->methods[i] != nullptr && objname_cmp(record->methods[i]->name, "m") == 0)
            procedure = record->methods[i]->procedure;
    ASSERT_NE(procedure, nullptr);
    current.process = at(slot);
    ASSERT_EQ(vm::push_symbol_stack(procedure, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 1), 1);
    EXPECT_EQ(optimize_loaded(0), 1);
    EXPECT_EQ(listing(code->first), before);
    EXPECT_EQ(code->optimized, 0);
    current.process = at(slot);
    vm::pop_symbol_stack(nullptr);
    // push_locals with 0x20 forbids any rewrite.
    ASSERT_EQ(code->first->op, kOpPushLocals);
    code->first->b = value_operand(0x20);
    EXPECT_EQ(optimize_loaded(0), 1);
    EXPECT_EQ(listing(code->first), before);
    EXPECT_EQ(code->optimized, 1) << "marked: a later run does not walk it";
    code->optimized = 0;
    code->first->b = value_operand(1);
    EXPECT_EQ(optimize_loaded(0), 1);
    EXPECT_EQ(code->first->op, kOpPushLocals) << "any other b: walked without local rewriting";
    EXPECT_NE(listing(code->first).find(" 24:0 "), std::string::npos) << listing(code->first);
    EXPECT_NE(listing(code->first).find(" 77 "), std::string::npos) << "operators still specialised";
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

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
    EXPECT_NE(after.find(" 77 "), std::string::npos) << after;
    EXPECT_NE(after.find(" 74 "), std::string::npos) << after;
    EXPECT_NE(after.find(" 84 "), std::string::npos) << after;
    EXPECT_NE(after.find(" 51 "), std::string::npos) << after;
    EXPECT_NE(after.find(" 16 45 "), std::string::npos) << "PRINT 'x' alone: " << after;
    EXPECT_NE(after.find(" 47:80A0000"), std::string::npos) << "i + 2 stays generic: " << after;
    EXPECT_NE(after.find(" 50 "), std::string::npos) << "IF (i > 0) stays generic: " << after;
    free_program(program);
}

}  // namespace
}  // namespace qx::test
