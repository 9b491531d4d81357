// Statement opcodes: 4 eval runs the executor of its StatementCode (the sub-code) over
// the statement's token list (operand b) and ignores its result; 11 proc declares the
// procedure whose header is its token list (operand a). Both start and end as every
// statement does (dal/vm/statement_executors.h).
#include "dal/procedures/procedure_statement.h"
#include "dal/process/dal_process.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/statement_executors.h"

namespace qx::vm {

Instruction* int_cmd_eval() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->b));
    const uint8_t code = instruction->sub;
    (code < kStatementCodes ? command[code] : statement_guard)();
    end_statement();
    return instruction->next;
}

Instruction* int_cmd_proc() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->a));
    procedure_stat(instruction->sub, instruction);
    end_statement();
    // After a first execution the next instruction is the inserted op 91, then the
    // instruction after the body; a header that failed leaves the body in place, and
    // it is passed over.
    const Instruction* final_return = operand_target(instruction->b);
    return final_return != nullptr ? final_return->next : instruction->next;
}

}  // namespace qx::vm
