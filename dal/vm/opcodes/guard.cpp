// The guard: the handler of slot 23 (which no instruction carries) and of every opcode
// whose handler comes later (the statements that reach the SQL client and data
// servers, cursors). It raises -10114 and, for a
// program that error control lets go on, leaves the stack as the compiler planned: it
// releases what the opcode takes off the stack and pushes a null entry where the
// opcode owes a value.
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/run_time_types.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

namespace {

struct StackEffect {
    uint32_t pops;
    uint32_t pushes;
};

uint32_t count_operand(const Operand& operand) {
    const int64_t n = operand_value(operand);
    return n > 0 && n < INT32_MAX ? static_cast<uint32_t>(n) : 0;
}

StackEffect effect_of(const Instruction* instruction) {
    const uint8_t op = instruction->op;
    if (op >= kOpFirstSpecialised && op <= kOpLastBinarySpecialised) return {2, 1};
    switch (op) {
        case kOpNewArray: {
            const auto* record = operand_pointer<DeclarationRecord>(instruction->a);
            return {1 + (instruction->sub != 0 ? size_values(record) : 0), 1};
        }
        case kOpCallMeth:
        case kOpVirMeth:
            return {count_operand(instruction->b) + 1, 1};
        case kOpCallFunc:
        case kOpCallCons:
        case kOpSysCall:
        case kOpThisMeth:
            return {count_operand(instruction->b), 1};
        case kOpLoadObject:
        case kOpSuperOf:
        case kOpIsNull:
        case kOpIsNotNull:
            return {1, 1};
        case kOpSetObject:
        case kOpLoadArray:
        case kOpInstanceof:
            return {2, 1};
        case kOpSetArray:
            return {3, 1};
        case kOpLoadThisvar:
        case kOpThis:
        case kOpSuper:
            return {0, 1};
        case kOpSetThisvar:
            return {instruction->sub == 0 ? 1u : 0u, instruction->sub == 0 ? 1u : 0u};
        case kOpPrint:
        case kOpPrintVchar:
            return {count_operand(instruction->a), 0};
        default:
            return {0, 0};
    }
}

// Where a program goes on: statements drop their values; definitions skip their body;
// a loop over rows ends.
Instruction* continuation(const Instruction* instruction) {
    const uint8_t op = instruction->op;
    if ((op >= kOpEval && op <= kOpRest) || op == kOpCreat || op == kOpSetThisvar) {
        if (op != kOpSetThisvar || instruction->sub != 0) free_stack_frame(0);
        return instruction->next;
    }
    if (op == kOpClass || op == kOpEach) {
        Instruction* after = operand_target(instruction->b);
        return after != nullptr ? after : instruction->next;
    }
    if (op >= kOpProc && op <= kOpCons) {
        const Instruction* final_return = operand_target(instruction->b);
        return final_return != nullptr ? final_return->next : instruction->next;
    }
    return instruction->next;
}

}  // namespace

Instruction* int_cmd_guard() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    i_error(kFunctionNotImplemented);
    const StackEffect effect = effect_of(instruction);
    free_stack_top(effect.pops);
    for (uint32_t i = 0; i < effect.pushes; ++i) fast_push(p, nullptr);
    return continuation(instruction);
}

}  // namespace qx::vm
