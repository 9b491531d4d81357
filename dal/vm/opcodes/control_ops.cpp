// Control flow: jumps, branches on truth values, SWITCH's case tests, the tests of
// passed parameters, RAISE, the voluntary end of a slice and the ERRORCTL 0/1
// shortcuts.
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "dal/symbols/frame_locals.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

// The same word as kIntegerEq in integer_operators.h; int_cmd_case gives it to the value layer, so
// labels of other types can be compared too.
constexpr OperatorWord kEquals = 0x18120000;
constexpr int kTrue = 1;

// A missing literal and an SQL NULL both count as not true, so an unknown comparison takes the
// same way as a false one.
bool is_true_boolean(const Literal* literal) {
    return literal != nullptr && !literal_is_null(literal) && literal_value(literal)[0] == kTrue;
}

// Keeps the ERRORCTL variable and the process's flag bit in step. The bit is changed even when the
// process has no such variable.
void set_error_switch_1(int on) {
    DalProcess* p = current.process;
    if (p->system.errorctl != nullptr) store_value<int32_t>(p->system.errorctl, on);
    if (on)
        p->control_flags |= kControlErrorSwitch1;
    else
        p->control_flags &= static_cast<uint8_t>(~kControlErrorSwitch1);
}

}  // namespace

Instruction* int_cmd_jump() {
    return operand_target(current.instruction->a);
}

Instruction* int_cmd_fbr() {
    Instruction* instruction = current.instruction;
    // Whatever bool_value gives other than kTrue takes the jump to operand a, so a condition that
    // is not plainly true skips its branch.
    const int truth = bool_value(fast_pop(current.process));
    return truth == kTrue ? instruction->next : operand_target(instruction->a);
}

Instruction* int_cmd_fbr_bool() {
    Instruction* instruction = current.instruction;
    Literal* value = fast_pop(current.process);
    // The truth is read before the literal is freed, because its value bytes go with it.
    const bool go_on = is_true_boolean(value);
    free_literal(value);
    return go_on ? instruction->next : operand_target(instruction->a);
}

Instruction* int_cmd_case() {
    Instruction* instruction = current.instruction;
    Literal* label = fast_pop(current.process);
    // The switch value stays on the stack: the calculation does not free a counted literal.
    Literal* switch_value = get_local_value(0, 1);
    Literal* equal = nullptr;
    if (label != nullptr && switch_value != nullptr)
        equal = binary_calc_literal(kEquals, switch_value, label);
    else
        free_literal(label);
    const bool matched = is_true_boolean(equal);
    free_literal(equal);
    // With a switch value of 3, label 2 jumps to operand a and leaves 3 on the stack for the next
    // test; label 3 drops the switch value and enters the branch.
    if (!matched) return operand_target(instruction->a);
    free_stack_top(1);
    return instruction->next;
}

// Records the switch value in the process's system variable. The value itself stays on the stack,
// where int_cmd_case compares it with each label.
Instruction* int_cmd_swit() {
    DalProcess* p = current.process;
    Literal* value = get_local_value(0, 1);
    if (value != nullptr && literal_holds_reference(value)) {
        i_error(kIllegalOperationType);
    } else if (Literal** slot = p->system.switch_value) {
        // Counted before the old literal is released, so storing the literal the slot already
        // holds cannot free it.
        count_literal(value);
        Literal* old = *slot;
        *slot = value;
        remove_referenced_literal(&old);
    }
    return current.instruction->next;
}

Instruction* int_cmd_itest() {
    Instruction* instruction = current.instruction;
    const CallFrame* frame = current.process->frame;
    const int64_t slot = operand_value(instruction->a);
    // In a frame of 3 slots, operand 3 is out of range and counts as not passed, just like a slot
    // without a value. The jump is in operand b, since a holds the slot number.
    const bool passed = frame != nullptr && slot >= 0 && slot < frame->slot_count &&
                        slot_value(&frame_slots(const_cast<CallFrame*>(frame))[slot]) != nullptr;
    return passed ? instruction->next : operand_target(instruction->b);
}

Instruction* int_cmd_raise() {
    Instruction* instruction = current.instruction;
    i_sql_error(static_cast<int32_t>(operand_value(instruction->a)), kErrorClassClient);
    return instruction->next;
}

Instruction* int_cmd_blk() {
    yield_process();
    return current.instruction->next;
}

Instruction* int_cmd_errctl_0() {
    set_error_switch_1(0);
    return current.instruction->next;
}

Instruction* int_cmd_errctl_1() {
    set_error_switch_1(1);
    return current.instruction->next;
}

}  // namespace qx::vm
