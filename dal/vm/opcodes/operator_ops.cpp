// The generic operators, evaluated by the value layer for any operand types: 46 ucalc
// pops one value, 47 calc pops right and left; operand a is the operator word. A null
// entry among the operands gives null without a further error.
#include "dal/process/dal_process.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"

namespace qx::vm {

Instruction* int_cmd_ucalc() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* operand = fast_pop(p);
    const auto op = static_cast<OperatorWord>(operand_value(instruction->a));
    fast_push(p, operand != nullptr ? unary_calc_literal(op, operand) : nullptr);
    return instruction->next;
}

Instruction* int_cmd_calc() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* right = fast_pop(p);
    Literal* left = fast_pop(p);
    Literal* result = nullptr;
    if (left != nullptr && right != nullptr) {
        result = binary_calc_literal(static_cast<OperatorWord>(operand_value(instruction->a)), left,
                                     right);
    } else {
        free_literal(left);
        free_literal(right);
    }
    fast_push(p, result);
    return instruction->next;
}

}  // namespace qx::vm
