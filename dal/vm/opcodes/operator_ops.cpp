// The generic operators, evaluated by the value layer for any operand types: 46 ucalc
// pops one value, 47 calc pops right and left; operand a is the operator word. A null
// entry among the operands gives null without a further error. Two plain INTEGERs
// under an integer operator take the inline path of the specialised operators, which
// gives what the value layer gives (integer_operators.h).
#include "dal/process/dal_process.h"
#include "dal/vm/opcodes/integer_operators.h"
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
    const auto word = static_cast<OperatorWord>(operand_value(instruction->a));
    if (plain_integer(left) && plain_integer(right) &&
        integer_operator(word, load_value<int32_t>(literal_value(left)),
                         load_value<int32_t>(literal_value(right)), &result)) {
        free_literal(left);
        free_literal(right);
    } else if (left != nullptr && right != nullptr) {
        result = binary_calc_literal(word, left, right);
    } else {
        free_literal(left);
        free_literal(right);
    }
    fast_push(p, result);
    return instruction->next;
}

}  // namespace qx::vm
