// Statement opcodes: 4 eval runs the executor of its StatementCode (the sub-code) over
// the statement's token list (operand b) and ignores its result; 5 exec runs EXECUTE
// and continues in the program it pushed, which returns after it; 8 doit does the same
// after the statement's cursor is prepared; 9 rest runs its executor again until it
// reports the statement finished; 15 each steps a cursor loop (operand a the token
// list, b the end of the loop); 11 proc declares the procedure whose header is its
// token list (operand a). All start and end as every statement does
// (dal/vm/statement_executors.h).
#include "dal/execute/execute_statement.h"
#include "dal/procedures/executable.h"
#include "dal/procedures/procedure_statement.h"
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/statement_executors.h"
#include "values/literal.h"

namespace qx::vm {

namespace {

constexpr int kEachNext = 0;
constexpr int kEachEnd = 1;
constexpr int kEachAgain = 2;

StatementExecutor executor_of(uint8_t code) {
    return code < kStatementCodes ? command[code] : statement_guard;
}

// $sqlcode := 0 (the statements that start a new SQL result).
void clear_sqlcode() {
    DalProcess* p = current.process;
    if (Literal** slot = p->system.sqlcode) {
        Literal* zero = new_int4_literal(0);
        if (zero == nullptr) return;
        set_literal_count(zero, 1);
        Literal* old = *slot;
        *slot = zero;
        remove_referenced_literal(&old);
    }
}

}  // namespace

Instruction* int_cmd_eval() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->b));
    executor_of(instruction->sub)();
    end_statement();
    return instruction->next;
}

Instruction* int_cmd_exec() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->b));
    const int pushed = execute_stat(operand_a8(instruction));
    end_statement();
    if (!pushed) return instruction->next;
    CallFrame* frame = current.process->frame;
    frame->return_instruction = instruction->next;
    Instruction* first = frame_executable(frame)->first;
    current.process->saved_instruction = first;
    return first;
}

Instruction* int_cmd_doit() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->b));
    clear_sqlcode();
    current.query_database = nullptr;
    executor_of(instruction->sub)();
    end_statement();
    return instruction->next;
}

Instruction* int_cmd_rest() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->b));
    if (instruction->sub != kStatementExtract) clear_sqlcode();
    const StatementExecutor executor = executor_of(instruction->sub);
    const int result = executor();
    // Not finished: the same instruction runs again with its values kept.
    if (result == 0 && executor != statement_guard && current.process->state != kProcessIdle)
        return instruction;
    end_statement();
    return instruction->next;
}

Instruction* int_cmd_each() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->a));
    const StatementExecutor executor = executor_of(instruction->sub);
    int result = executor();
    if (executor == statement_guard) result = kEachEnd;
    if (result == kEachAgain && current.process->state != kProcessIdle) return instruction;
    end_statement();
    switch (result) {
        case kEachNext:
            return instruction->next;
        case kEachEnd:
        case kEachAgain:
            return operand_target(instruction->b);
        default:
            terminate_process();
            return nullptr;
    }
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
