// Virtual-machine tests: a real process made with create_current_process and the
// machine's raisers registered, a driver that compiles DAL text and runs it to its
// end (run_text), a small instruction builder for hand-made code, and readers of
// globals as text. The literal fixture checks that every literal was freed.
#pragma once

#include <deque>
#include <string>

#include "common/base/result_code.h"
#include "dal/process/process_lifecycle.h"
#include "dal/process/process_table.h"
#include "dal/services/client_services.h"
#include "dal/symbols/global_access.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/dispatch.h"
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

    void SetUp() override {
        CompilerTest::SetUp();
        vm::init_interpreter();
        vm::yield_execution = 0;
        global_access_count = 0;
        ASSERT_EQ(create_current_process(0), kOk);
        proc = current.process;
    }

    void TearDown() override {
        current.process = proc;
        current.instruction = nullptr;
        free_current_process();
        unregister_dal_client_services();
        global_access_count = 0;
        vm::yield_execution = 0;
        current.process = &process;
        CompilerTest::TearDown();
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
        ASSERT_NE(switch_symbol, nullptr);
        ASSERT_NE(errorctl, nullptr);
        proc->system.switch_value = &switch_symbol->value;
        proc->system.errorctl = literal_value(errorctl->value);
    }

    // Compiles the text as the API program "[API]" and runs it in a kind-2 top-level
    // frame until the process ends or nothing is left; then empties the stack and the
    // frames as the end of a run does.
    RunOutcome run_text(const std::string& source, bool strict) {
        declare_system_variables();
        Program* program = create_program("[API]", -1, 1);
        send_text(proc, program, source.data(), static_cast<int32_t>(source.size()), 0);
        proc->api_program = program;
        RunOutcome out;
        if (compile_program(proc, program, strict ? 1 : 0) == 1) {
            EXPECT_EQ(vm::push_symbol_stack(0, nullptr, kFrameTopLevel, 0, nullptr, 0), 1);
            proc->state = kProcessRunning;
            current.process = proc;
            current.instruction = program->first_instruction;
            for (int slices = 0; slices < 1000 && proc->state != kProcessIdle &&
                                 current.instruction != nullptr;
                 ++slices) {
                vm::yield_execution = 0;
                vm::dispatch();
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
        vm::empty_value_stack();
        while (vm::pop_symbol_stack(nullptr) != 0) continue;
        current.instruction = nullptr;
        return out;
    }
};

}  // namespace qx::test
