// Procedures end to end: DAL text compiled and run by the driver, then the lines it
// printed or the error it recorded; the built-in functions and the bridge.
#include <string>
#include <vector>

#include "dal/procedures/executable.h"
#include "dal/services/library_services.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// DAL source is compiled and run, and its printed lines or its recorded error are compared with
// what is expected. Most programs sit in a table of these cases, which one parameterized test runs
// through run_text with the case's strict setting. The remaining tests look behind the output: how
// a procedure's code is shared between declarations, how a bridge lets native code run a procedure
// and then puts the process back, and how a native procedure finds its function. Bridge
// measurements pass through one global record that the test clears before its run.
struct CallCase {
    const char* name;
    const char* source;
    bool strict;
    std::vector<std::string> lines;
    int16_t error;
    const char* item;
};

// In the first case the sum 15 drops by 2 until it is no longer above 12, so 11 is printed, and
// CASE 11 falls through into CASE 12 up to the BREAK. In the case that declares a procedure twice,
// the jump back happens once, with n at 1. When PRINT runs n is 2, so the result is 7 + 2 = 9: the
// body reads the global at the time of the call, not of the declaration.
const CallCase kCalls[] = {
    {"program_of_loops_switch_procedures_returning_and_a_strict_block",
     "INTEGER i, s = 0;\n"
     "FOR (i = 1; i <= 5; i++) s = s + i;\n"
     "PRINT s;\n"
     "WHILE (s > 12) s = s - 2;\n"
     "PRINT s;\n"
     "SWITCH (s) { CASE 11: PRINT 'eleven'; CASE 12: PRINT 'twelve'; BREAK; DEFAULT: PRINT "
     "'other'; }\n"
     "PROCEDURE fact(n) RETURNS INTEGER;\n"
     "{ IF n <= 1 RETURN 1; RETURN n * fact(n - 1); }\n"
     "PROCEDURE divmod(a, b) RETURNS INTEGER, INTEGER;\n"
     "{ RETURN a / b, a % b; }\n"
     "INTEGER q, r;\n"
     "CALL divmod(17, 5) RETURNING q, r;\n"
     "PRINT fact(5), q, r;\n"
     "VOID { INTEGER k := 2; IF (k == 2) PRINT k * 21; }",
     false,
     {"15", "11", "eleven", "twelve", "120 3 2", "42"},
     0,
     ""},
    {"missing_argument_runs_the_default_and_a_surplus_one_is_released",
     "PROCEDURE p(a, b) RETURNS INTEGER; ARGUMENT INTEGER b = 10; { RETURN a + b; } "
     "PRINT p(1), p(1, 2), p(1, 2, 3);",
     false,
     {"11 3 3"},
     0,
     ""},
    {"ret_converts_to_the_declared_result_type",
     "PROCEDURE v() RETURNS INTEGER; { RETURN '12'; } PRINT v() + 1;",
     false,
     {"13"},
     0,
     ""},
    {"result_count_is_checked_for_returning",
     "PROCEDURE f() { } VOID { INTEGER a; CALL f() RETURNING a; }",
     false,
     {},
     kWrongResultCount,
     ""},
    {"unknown_procedure_is_named", "nope(1);", false, {}, kNoSuchSymbol, "nope"},
    {"a_variable_is_not_executable", "INTEGER v; v(1);", false, {}, kSymbolNotExecutable, "v"},
    {"static_block_has_a_frame_of_its_own",
     "STATIC { INTEGER a := 2; PRINT a * 3; }",
     false,
     {"6"},
     0,
     ""},
    {"endless_recursion_overflows_the_call_stack",
     "PROCEDURE r(n) { RETURN r(n + 1); } r(1);",
     false,
     {},
     kCallStackOverflow,
     ""},
    {"return_inside_switch_returns_its_own_value",
     "PROCEDURE pick(n) RETURNS INTEGER; { SWITCH (n) { CASE 1: RETURN 10; } RETURN 0; } "
     "PRINT pick(1), pick(2);",
     false,
     {"10 0"},
     0,
     ""},
    {"procedure_declared_twice_from_one_body",
     "INTEGER n = 0; LABEL top: PROCEDURE p() RETURNS INTEGER; { RETURN 7 + n; } n = n + 1; "
     "IF n < 2 GOTO top; PRINT p();",
     false,
     {"9"},
     0,
     ""},
    {"locals_of_a_procedure_are_its_own",
     "INTEGER x = 1; PROCEDURE f(x) RETURNS INTEGER; { INTEGER y = x * 10; RETURN y; } "
     "PRINT f(4), x;",
     false,
     {"40 1"},
     0,
     ""},
    {"builtin_function_called_by_name", "PRINT $twice(21);", false, {"42"}, 0, ""},
    {"print_of_a_null_prints_its_text", "PRINT 1, NULL;", false, {"1 $NULL"}, 0, ""},
    {"returns_a_sized_type_open",
     "PROCEDURE v() RETURNS VARCHAR[10]; { RETURN 12; } PRINT v() + 'x';",
     false,
     {"12x"},
     0,
     ""},
    {"returns_a_class_that_does_not_exist",
     "PROCEDURE c() RETURNS Thing; { RETURN 1; } PRINT 1;",
     false,
     {},
     kNoSuchSymbol,
     "Thing"},
    {"native_procedure_without_a_built_in_function",
     "NATIVE PROCEDURE n(a) RETURNS INTEGER; impl; PRINT n(1);",
     false,
     {},
     kFunctionNotImplemented,
     ""},
    {"bridge_runs_a_dal_procedure_for_a_builtin",
     "PROCEDURE sq(n) RETURNS INTEGER; { RETURN n * n; } PRINT $apply('sq', 7), 1;",
     false,
     {"49 1"},
     0,
     ""},
    {"an_error_inside_the_bridge_stops_the_process",
     "PROCEDURE bad(n) RETURNS INTEGER; { RETURN n / 0; } PRINT $apply('bad', 7), 1; PRINT 2;",
     false,
     {},
     kDivideByZero,
     ""},
    {"nested_bridges_stop_at_their_limit",
     "PROCEDURE deep(n) RETURNS INTEGER; { RETURN $apply('deep', n + 1); } PRINT deep(1);",
     false,
     {},
     kCallStackOverflow,
     ""},
};

class CallRun : public VmTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallRun, prints_its_lines_or_records_its_error) {
    const CallCase& c = GetParam();
    const RunOutcome out = run_text(c.source, c.strict);
    EXPECT_EQ(out.error, c.error) << c.source << " item " << out.item1;
    // Lines are compared for failing cases as well. The division by zero inside the bridge expects
    // none, so neither the PRINT it interrupted nor the PRINT 2 after it may give output.
    EXPECT_EQ(out.lines, c.lines) << c.source;
    if (c.error != 0) {
        // The item is only compared when an error is expected, and an empty one then means that
        // the error names no symbol.
        EXPECT_EQ(out.item1, c.item);
    }
    EXPECT_EQ(out.state, kProcessIdle);
    // This matters most for the cases that fail inside a bridge: the nested ones must be counted
    // down to zero even though the procedures never returned normally.
    EXPECT_EQ(vm::active_bridges(), 0);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Calls, CallRun, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                             return std::string(info.param.name);
                         });

// The steps of a run are done by hand here so that the program's instructions can still be
// inspected afterwards. The GOTO passes the declaration a second time, which is what makes two
// declarations out of one body.
TEST_F(VmTest, procedure_body_is_cut_out_once_and_its_code_shared_by_both_declarations) {
    declare_system_variables();
    declare_builtins();
    Program* program = create_program("[API]", -1, 1);
    const std::string text =
        "INTEGER n = 0; LABEL top: PROCEDURE p() RETURNS INTEGER; { RETURN 7; } n = n + 1; IF n < "
        "2 "
        "GOTO top;";
    send_text(proc, program, text.data(), static_cast<int32_t>(text.size()), 0);
    proc->api_program = program;
    ASSERT_EQ(compile_program(proc, program, 0), 1);
    // The top-level frame is pushed before dispatch starts, so the program's statements have a
    // frame to run in.
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0),
              1);
    proc->state = kProcessRunning;
    current.instruction = program->first_instruction;
    vm::dispatch();
    EXPECT_EQ(proc->result.error, 0);
    int holders = 0;
    const Instruction* header = nullptr;
    SharedCode* code = nullptr;
    // The walk finds the procedure header and counts the instructions that hold cut-out code. A
    // second cut on the second pass would show up as a second holder.
    for (const Instruction* i = program->first_instruction; i != nullptr; i = i->next) {
        if (i->op == kOpProc) header = i;
        if (i->op == kOpCode) {
            ++holders;
            code = operand_pointer<SharedCode>(i->a);
        }
    }
    ASSERT_NE(header, nullptr);
    // The header no longer points to its body, and the holder was put in right behind it. The
    // second pass must therefore get the code from that holder.
    EXPECT_EQ(header->b.pointer, nullptr) << "the body was cut out";
    EXPECT_EQ(header->next->op, kOpCode);
    EXPECT_EQ(holders, 1);
    ASSERT_NE(code, nullptr);
    Symbol* p = vm::find_global_symbol(proc->globals, "p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->procedure->code, code);
    // The first declaration was replaced by the second and no longer counts, otherwise this would
    // be 3. The symbol and the instruction share one code object, so it has to outlive whichever
    // lets go first.
    EXPECT_EQ(code->count, 2) << "the op-91 holder and the second declaration";
    EXPECT_EQ(p->flags & (kSymbolOneResult | kSymbolRunningProcedure),
              kSymbolOneResult | kSymbolRunningProcedure);
    EXPECT_STREQ(code->source, "[API]");
    EXPECT_STREQ(code->name, "p");
}

// What $probe saw around its bridge.
struct BridgeProbe {
    size_t depth_before = 0;
    size_t depth_after = 0;
    Instruction* saved_before = nullptr;
    Instruction* saved_after = nullptr;
    Instruction* current_before = nullptr;
    Instruction* current_after = nullptr;
    // The two counters start at -1, a value no probe stores, so the expected 0 and 1 also prove
    // that the built-in functions really ran.
    int yield_after = -1;
    int bridges_inside = -1;
};
// The built-in functions are static and have no test object to write to, so they leave their
// findings here.
BridgeProbe probe_seen;

class BridgeTest : public VmTest {
  protected:
    // $probe(name, x): $apply, recording the process around the bridge.
    static Literal* probe(Literal* instance, LiteralListNode* arguments) {
        // The process is taken from the global current state, because a built-in function receives
        // only its instance and arguments.
        DalProcess* p = current.process;
        probe_seen.depth_before = p->call_stack_size;
        probe_seen.saved_before = p->saved_instruction;
        probe_seen.current_before = current.instruction;
        // The nested run takes place inside this call. Whatever is read before it and after it
        // must match, or the outer program would go on from the wrong place.
        Literal* result = apply(instance, arguments);
        probe_seen.depth_after = p->call_stack_size;
        probe_seen.saved_after = p->saved_instruction;
        probe_seen.current_after = current.instruction;
        probe_seen.yield_after = vm::yield_execution;
        return result;
    }
    static Literal* count_bridges(Literal*, LiteralListNode* arguments) {
        // The argument list belongs to the called function. The probe passes it on to apply, but
        // here nothing else would release it.
        free_literal_list(arguments);
        probe_seen.bridges_inside = vm::active_bridges();
        // Zero keeps the sum in the procedure unchanged, so 7 * 7 + 0 still prints as 49.
        return int4(0);
    }
};

TEST_F(BridgeTest, interrupted_program_goes_on_from_its_place) {
    probe_seen = BridgeProbe{};
    declare_builtin("$probe", {"name", "x"}, kTypeGeneric, probe);
    declare_builtin("$bridges", {}, 0x400D, count_bridges);
    const RunOutcome out = run_text(
        "PROCEDURE sq(n) RETURNS INTEGER; { RETURN n * n + $bridges(); } PRINT $probe('sq', 7), 1;",
        false);
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(out.lines, std::vector<std::string>{"49 1"});
    // The count is taken by $bridges while sq runs within the bridge opened by $probe, and nothing
    // else is nested there.
    EXPECT_EQ(probe_seen.bridges_inside, 1);
    EXPECT_EQ(probe_seen.depth_after, probe_seen.depth_before) << "frames back at their depth";
    EXPECT_EQ(probe_seen.saved_after, probe_seen.saved_before);
    EXPECT_EQ(probe_seen.current_after, probe_seen.current_before);
    EXPECT_EQ(probe_seen.yield_after, 0);
}

TEST_F(VmTest, bridge_from_an_idle_process_leaves_it_idle_with_no_frame) {
    declare_builtins();
    const std::string text = "PROCEDURE twice(n) RETURNS INTEGER; { RETURN n + n; }";
    // This run only declares the procedure. Its symbol stays among the globals when the process is
    // idle again, so it can be called from outside below.
    EXPECT_EQ(run_text(text, false).error, 0);
    ASSERT_EQ(proc->state, kProcessIdle);
    Symbol* symbol = vm::find_global_symbol(proc->globals, "twice");
    ASSERT_NE(symbol, nullptr);
    // The argument list is handed over, and the results come back as a list that the caller frees.
    // The declared single result gives one node: 20 + 20 = 40.
    LiteralListNode* results = vm::execute_function(
        symbol->procedure, nullptr, 0, append_literal_list(nullptr, int4(20)), nullptr);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(value_text(results->literal), "40");
    EXPECT_EQ(results->next, nullptr);
    free_literal_list(results);
    EXPECT_EQ(proc->state, kProcessIdle);
    // The bridge had to push frames for the call, and none may be left, as no outer program is
    // there to go on.
    EXPECT_EQ(proc->frame, nullptr);
    EXPECT_EQ(proc->saved_instruction, nullptr);
    EXPECT_EQ(proc->stack.count, 0u);
    // The conversion form takes one value and returns one literal instead of a list, so 4 gives 8
    // and is freed by itself.
    Literal* converted = vm::execute_conversion(symbol->procedure, nullptr, int4(4));
    EXPECT_EQ(value_text(converted), "8");
    free_literal(converted);
}

TEST_F(VmTest, bridge_aborts_a_waiting_process_without_an_sql_client) {
    declare_builtins();
    Symbol* symbol = vm::find_global_symbol(proc->globals, "$twice");
    ASSERT_NE(symbol, nullptr);
    // This value belongs to the interrupted work. It is there so that the empty stack at the end
    // shows the abort dropped it.
    vm::push_value_stack(int4(1));
    proc->state = kProcessWaiting;
    // A waiting process would first have to be finished, which cannot happen without an SQL
    // client. The call gives no result and leaves the process idle.
    EXPECT_EQ(vm::execute_function(symbol->procedure, nullptr, 0,
                                   append_literal_list(nullptr, int4(2)), nullptr),
              nullptr);
    EXPECT_EQ(proc->state, kProcessIdle);
    EXPECT_EQ(proc->stack.count, 0u) << "aborted";
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

TEST_F(VmTest, native_procedure_body_names_its_built_in_function) {
    DalLibraryServices library{};
    // The body of a native procedure is a name, and it is looked up through this service. Any name
    // but impl gives null, so the run succeeds only if the name from the body was passed on.
    library.find_system_method = [](const char* name) -> NativeFunction {
        return std::string(name) == "impl" ? twice : nullptr;
    };
    ScopedDalLibraryServices scoped(library);
    const RunOutcome out =
        run_text("NATIVE PROCEDURE n(a) RETURNS INTEGER; impl; PRINT n(4);", false);
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(out.lines, std::vector<std::string>{"8"});
    Symbol* n = vm::find_global_symbol(proc->globals, "n");
    ASSERT_NE(n, nullptr);
    // The code object holds the function pointer in place of instructions, so the call n(4) goes
    // straight to twice and prints 8.
    EXPECT_EQ(n->procedure->code->first, nullptr) << "the body was not kept";
    EXPECT_EQ(n->procedure->code->native, &twice);
}

}  // namespace
}  // namespace qx::test
