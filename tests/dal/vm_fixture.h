// Virtual-machine tests: a real process made with create_current_process, the
// machine's raisers registered and the shared constants made; a driver that compiles
// DAL text and runs it to its end (run_text), printing through the process's direct
// output callback into lines and with two built-in test functions declared; a small
// instruction builder for hand-made code, and readers of globals as text. The literal
// fixture checks that every literal was freed.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/literal_constants.h"
#include "dal/output/output_queue.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/process_lifecycle.h"
#include "dal/process/product_lock.h"
#include "dal/scheduler/process_states.h"
#include "dal/process/process_table.h"
#include "dal/services/client_services.h"
#include "dal/symbols/global_access.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/dispatch.h"
#include "dal/vm/function_bridge.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/value_stack.h"
#include "tests/dal/compiler_fixture.h"
#include "values/literal_algebra.h"

namespace qx::test {

// What a run left: the session's error record (copied), the process state and the
// stack height when the run ended (before the driver's clean-up).
struct RunOutcome {
    int16_t error = 0;
    int16_t secondary = 0;
    int16_t error_class = 0;
    uint16_t line = 0;
    std::string item1;
    std::string program_name;
    int16_t state = 0;
    uint32_t stack_left = 0;
    std::vector<std::string> lines;  // printed through the direct callback
};

// One value the direct output callback received.
struct Delivered {
    int32_t type = 0;
    uint32_t flags = 0;
    std::string bytes;
};

// Hand-made instruction lists: stable records linked in order.
class Code {
  public:
    Instruction* add(uint8_t op, uint8_t sub = 0, int64_t a = 0, const void* b = nullptr) {
        list_.push_back(Instruction{});
        Instruction* i = &list_.back();
        i->op = op;
        i->sub = sub;
        i->line = static_cast<uint16_t>(list_.size());
        i->a = value_operand(a);
        i->b = pointer_operand(const_cast<void*>(b));
        if (list_.size() > 1) list_[list_.size() - 2].next = i;
        return i;
    }
    Instruction* at(size_t n) { return &list_[n]; }

  private:
    std::deque<Instruction> list_;
};

class VmTest : public CompilerTest {
  protected:
    DalProcess* proc = nullptr;
    // What the direct callback received, and the lines it made (values as text, a
    // blank between them, a line ended at flag 0x01).
    static inline std::vector<Delivered> delivered;
    static inline std::vector<std::string> lines;
    static inline std::string open_line;
    // The callback's answer for the n-th value (from 0); 0 for every other.
    static inline int answer_at = -1;
    static inline int answer = 0;
    static inline int lib_state_inside = -1;
    // The error stack's page as the fixture's set_cursor kept it.
    static inline uint8_t* kept_page = nullptr;
    static inline int cursor_calls = 0;

    void SetUp() override {
        CompilerTest::SetUp();
        vm::init_interpreter();
        vm::yield_execution = 0;
        global_access_count = 0;
        ASSERT_EQ(init_literal_contants(), kOk);
        ASSERT_EQ(create_current_process(0), kOk);
        proc = current.process;
        delivered.clear();
        lines.clear();
        open_line.clear();
        answer_at = -1;
        answer = 0;
        lib_state_inside = -1;
        kept_page = nullptr;
        cursor_calls = 0;
    }

    void TearDown() override {
        current.process = proc;
        current.instruction = nullptr;
        free_current_process();
        free_memory(kept_page);
        kept_page = nullptr;
        global_access_count = 0;
        vm::yield_execution = 0;
        current.process = &process;
        exit_literal_contants();
        CompilerTest::TearDown();
    }

    static int capture(uint32_t, int32_t type, uint32_t length, int32_t, uint32_t flags,
                       const uint8_t* data, int32_t) {
        lib_state_inside = lib_is_in_use;
        Delivered d;
        d.type = type;
        d.flags = flags;
        if (data != nullptr) d.bytes.assign(reinterpret_cast<const char*>(data), length);
        delivered.push_back(d);
        if (!open_line.empty()) open_line += " ";
        open_line += d.bytes;
        if (flags & kOutputEndOfLine) {
            lines.push_back(open_line);
            open_line.clear();
        }
        return static_cast<int>(delivered.size()) - 1 == answer_at ? answer : 0;
    }

    // Forgets the recorded error and lets the process run again.
    void clear_error() {
        free_session_result(&proc->result);
        proc->result = SessionResult{};
        proc->state = kProcessRunning;
        vm::yield_execution = 0;
    }

    static Literal* int4(int32_t v) { return new_int4_literal(v); }
    static Literal* text(const char* s) { return new_varchar_literal(s, -1); }
    static DeclaredType basic(TypeWord type) {
        DeclaredType t{};
        t.kind = kDeclaredBasic;
        t.type = type;
        return t;
    }

    // A global variable (GLOBAL flag added) of the type holding the value.
    static Symbol* global(const char* name, TypeWord type, Literal* value, uint16_t flags = 0) {
        const DeclaredType t = basic(type);
        return vm::declare_data_symbol(name, flags | kSymbolGlobal, &t, value);
    }

    // The value of a global as text ("<none>" when there is no such global, "<empty>"
    // when it holds nothing).
    std::string global_text(const char* name) {
        Symbol* symbol = vm::find_global_symbol(proc->globals, name);
        if (symbol == nullptr) return "<none>";
        return symbol->value != nullptr ? value_text(symbol->value) : "<empty>";
    }

    static std::string value_text(const Literal* literal) {
        if (literal == nullptr) return "null";
        if (literal_is_null(literal)) return "NULL";
        const uint8_t* value = literal_value(literal);
        switch (type_code(literal->type)) {
            case kTypeInt:
                switch (type_length(literal->type)) {
                    case 1: return std::to_string(load_value<int8_t>(value));
                    case 2: return std::to_string(load_value<int16_t>(value));
                    default: return std::to_string(load_value<int32_t>(value));
                }
            case kTypeWord:
                return std::to_string(load_value<uint8_t>(value));
            case kTypeVarchar:
                return "'" + std::string(reinterpret_cast<const char*>(value) + 2,
                                         load_value<uint16_t>(value)) + "'";
            default:
                return literal_text(literal);
        }
    }

    // The stack from the bottom, as text.
    std::string stack_text() {
        std::string out;
        for (uint32_t n = proc->stack.count; n >= 1; --n)
            out += (out.empty() ? "" : " ") + value_text(vm::get_top_value(n));
        return out;
    }

    // Runs one instruction's handler; its next instruction.
    static Instruction* step(Instruction* instruction) {
        current.instruction = instruction;
        return vm::int_cmd[instruction->op]();
    }

    // Declares the system variables a program row needs and points the cache at them.
    void declare_system_variables() {
        const DeclaredType generic = basic(kTypeGeneric);
        Symbol* switch_symbol = vm::declare_data_symbol("$switch", 0x106, &generic, nullptr);
        Symbol* errorctl = global("$errorctl", 0x400D, int4(0), 0x106);
        Symbol* sqlcode = global("$sqlcode", 0x400D, int4(0), 0x106);
        Symbol* sqlcode2 = global("$sqlcode2", 0x400D, int4(0), 0x106);
        ASSERT_NE(switch_symbol, nullptr);
        ASSERT_NE(errorctl, nullptr);
        ASSERT_NE(sqlcode, nullptr);
        ASSERT_NE(sqlcode2, nullptr);
        proc->system.switch_value = &switch_symbol->value;
        proc->system.errorctl = literal_value(errorctl->value);
        proc->system.sqlcode = &sqlcode->value;
        proc->system.sqlcode2 = &sqlcode2->value;
    }

    // $twice(x): 2 x as INTEGER.
    static Literal* twice(Literal*, LiteralListNode* arguments) {
        Literal* x = get_literal_list(&arguments);
        free_literal_list(arguments);
        int32_t n = 0;
        if (x == nullptr || literal_is_null(x)) {
            free_literal(x);
            return nullptr;
        }
        return vm::integer_value(x, &n) ? new_int4_literal(2 * n) : nullptr;
    }

    // $apply(name, x): the first result of the DAL procedure of that name run on x
    // through the bridge.
    static Literal* apply(Literal*, LiteralListNode* arguments) {
        Literal* name = get_literal_list(&arguments);
        const std::string text =
            name != nullptr && type_code(name->type) == kTypeVarchar
                ? std::string(reinterpret_cast<const char*>(literal_value(name)) + 2,
                              load_value<uint16_t>(literal_value(name)))
                : "";
        free_literal(name);
        Symbol* symbol = vm::find_method(0, text.c_str(), nullptr, nullptr);
        if (symbol == nullptr || symbol->kind != kSymbolCode) {
            free_literal_list(arguments);
            vm::i_error_with_item(kNoSuchSymbol, text.c_str());
            return nullptr;
        }
        LiteralListNode* results =
            vm::execute_function(symbol->procedure, nullptr, 0, arguments, nullptr);
        Literal* first = get_literal_list(&results);
        free_literal_list(results);
        return first;
    }

    // A global code symbol of a built-in function with one parameter per name and one
    // result of the type.
    static void declare_builtin(const char* name, std::initializer_list<const char*> parameters,
                                TypeWord result, NativeFunction function) {
        const DeclaredType generic = basic(kTypeGeneric);
        const DeclaredType out = basic(result);
        InputListNode* inputs = nullptr;
        InputListNode* last = nullptr;
        for (const char* parameter : parameters) {
            last = vm::append_input_list(last, &generic, parameter);
            if (inputs == nullptr) inputs = last;
        }
        SharedProcedure* procedure = vm::store_procedure(
            name, nullptr, inputs, vm::append_output_list(nullptr, &out), nullptr, function);
        ASSERT_NE(procedure, nullptr);
        Symbol* symbol = vm::new_code_symbol(name, kSymbolGlobal, procedure, nullptr);
        ASSERT_NE(vm::declare_symbol(1, symbol), nullptr);
    }

    void declare_builtins() {
        declare_builtin("$twice", {"x"}, 0x400D, twice);
        declare_builtin("$apply", {"name", "x"}, kTypeGeneric, apply);
    }

    // A set_cursor that keeps the page.
    static void* keep_cursor(Symbol*, CallFrame*, int32_t, uint32_t, ColumnDescriptor* descriptors,
                             int, uint8_t* page, uint32_t) {
        ++cursor_calls;
        free_memory(descriptors);
        free_memory(kept_page);
        kept_page = page;
        return page;
    }
    void register_error_stack() {
        Symbol* stack = global("$errorstack", kTypeGeneric, nullptr, 0);
        ASSERT_NE(stack, nullptr);
        proc->errorstack_symbol = stack;
        DalClientServices client{};
        client.set_cursor = keep_cursor;
        register_dal_client_services(client);
    }

    // Compiles the text as the API program "[API]" and runs it in a kind-2 top-level
    // frame without code, in slices as the scheduler runs them (the saved instruction
    // kept between them), its output buffered, until the process ends or nothing is
    // left; then empties the stack and the frames as the end of a run does.
    RunOutcome run_text(const std::string& source, bool strict) {
        // A second run in one test finds them declared.
        if (proc->system.sqlcode == nullptr) {
            declare_system_variables();
            declare_builtins();
        }
        free_program(proc->api_program);
        proc->api_program = nullptr;
        proc->output_callback = capture;
        proc->control_flags |= kControlBufferingOutput;
        Program* program = create_program("[API]", -1, 1);
        send_text(proc, program, source.data(), static_cast<int32_t>(source.size()), 0);
        proc->api_program = program;
        RunOutcome out;
        if (compile_program(proc, program, strict ? 1 : 0) == 1) {
            EXPECT_EQ(
                vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0),
                1);
            proc->state = kProcessRunning;
            current.process = proc;
            proc->saved_instruction = program->first_instruction;
            for (int slices = 0; slices < 1000 && proc->state != kProcessIdle &&
                                 proc->saved_instruction != nullptr;
                 ++slices) {
                vm::yield_execution = 0;
                current.instruction = proc->saved_instruction;
                vm::dispatch();
                proc->saved_instruction = current.instruction;
            }
        }
        const SessionResult& r = proc->result;
        out.error = r.error;
        out.secondary = r.secondary;
        out.error_class = r.error_class;
        out.line = r.line;
        out.item1 = r.item1;
        out.program_name = r.program_name;
        out.state = proc->state;
        out.stack_left = proc->stack.count;
        out.lines = lines;
        vm::empty_value_stack();
        while (vm::pop_symbol_stack(nullptr) != 0) continue;
        current.instruction = nullptr;
        proc->saved_instruction = nullptr;
        return out;
    }
};

}  // namespace qx::test
