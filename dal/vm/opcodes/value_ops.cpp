// Values: ops 16 push, 40 expr, 56 pop, 64 dup and 91 code.
#include "dal/literals/duplicate_literal.h"
#include "dal/process/dal_process.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

Instruction* int_cmd_push() {
    Instruction* instruction = current.instruction;
    fast_push(current.process, operand_pointer<Literal>(instruction->a));
    return instruction->next;
}

Instruction* int_cmd_expr() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const int64_t height = int64_t{frame_base()} + operand_value(instruction->a);
    while (p->stack.count < height) {
        const uint32_t before = p->stack.count;
        fast_push(p, nullptr);
        if (p->stack.count == before) break;  // no memory: raised, the process stops
    }
    cut_value_stack(static_cast<uint32_t>(height < 0 ? 0 : height));
    return instruction->next;
}

Instruction* int_cmd_pop() {
    free_literal(fast_pop(current.process));
    return current.instruction->next;
}

Instruction* int_cmd_dup() {
    DalProcess* p = current.process;
    // A null top has nothing to duplicate: a null entry stands for the copy.
    fast_push(p, duplicate_literal(get_top_value(1)));
    return current.instruction->next;
}

Instruction* int_cmd_code() {
    return current.instruction->next;
}

}  // namespace qx::vm
