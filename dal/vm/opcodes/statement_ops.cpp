// Statement opcodes, one handler per op, each starting and ending as every statement
// does (dal/vm/statement_executors.h):
//   4 eval   the executor of the StatementCode (the sub-code) over the token list
//            (operand b); its result is ignored.
//   5 exec   EXECUTE; continues in the program it pushed, which returns after it.
//   6 send   the token list goes to the process's current connection (send_stat).
//   7 try    the executor: 0 done; 1 it pushed an executable, which runs next and
//            returns after the statement (the statement's values stay below it until
//            that return ends the statement, frame_ops.cpp); 2 it
//            waits: the same instruction runs again with nothing cleaned up; else a
//            connection, to which the statement is sent.
//   8 doit   the executor; its result is ignored.
//   9 rest   the executor again until it reports the statement finished.
//   14 creat the executor with the statement's source text (operand b); a non-zero
//            result is the connection to which the statement is sent.
//   15 each  one step of a cursor loop (operand a the token list, b the loop's end).
//   11 proc  declares the procedure whose header is its token list (operand a).
// Ops 6, 7, 8 and 14 set $sqlcode to 0 and clear the query database, op 9 too unless
// its code is 64; ops 6, 7 and 8 first prepare the cursor operand a names (a16), and
// skip the statement when that fails.
#include "dal/execute/execute_statement.h"
#include "dal/procedures/executable.h"
#include "dal/procedures/procedure_statement.h"
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "dal/statements/send_statement.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/statement_executors.h"
#include "values/literal.h"

namespace qx::vm {

namespace {

constexpr intptr_t kEachNext = 0;
constexpr intptr_t kEachEnd = 1;
constexpr intptr_t kEachAgain = 2;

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

// The start shared by ops 6, 7, 8 and 14.
void start_sql_statement(Instruction* instruction, const uint8_t* tokens) {
    begin_statement(instruction, tokens);
    clear_sqlcode();
    current.query_database = nullptr;
}

// The cursor a16 names; false when it could not be prepared (the statement is skipped).
bool cursor_ready(const Instruction* instruction) {
    return operand_a16(instruction) == 0 || prepare_current_cursor() != 0;
}

DbmsConnection* as_connection(intptr_t result) {
    return reinterpret_cast<DbmsConnection*>(result);
}

}  // namespace

Instruction* int_cmd_eval() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->b));
    command(instruction->sub)(nullptr);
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

Instruction* int_cmd_send() {
    Instruction* instruction = current.instruction;
    start_sql_statement(instruction, operand_pointer<uint8_t>(instruction->b));
    if (cursor_ready(instruction))
        send_stat(current.process->current_connection, kSendMarkerStatement,
                  operand_a8(instruction));
    end_statement();
    return instruction->next;
}

Instruction* int_cmd_try() {
    Instruction* instruction = current.instruction;
    start_sql_statement(instruction, operand_pointer<uint8_t>(instruction->b));
    if (!cursor_ready(instruction)) {
        end_statement();
        return instruction->next;
    }
    const StatementExecutor executor = command(instruction->sub);
    const intptr_t result = executor(nullptr);
    if (is_default_executor(executor) || result == kExecutorDone) {
        end_statement();
        return instruction->next;
    }
    if (result == kExecutorAgain) return instruction;
    if (result == kExecutorPushed) {
        DalProcess* p = current.process;
        CallFrame* frame = p->frame;
        Executable* executable = frame != nullptr ? frame_executable(frame) : nullptr;
        current.token = nullptr;
        current.cursor = nullptr;
        current.cursor_object = nullptr;
        if (executable == nullptr) return instruction->next;
        frame->value_base = static_cast<int32_t>(p->stack.count);
        frame->return_instruction = instruction->next;
        frame->ends_statement = 1;
        p->saved_instruction = executable->first;
        return executable->first;
    }
    send_stat(as_connection(result), kSendMarkerStatement, operand_a8(instruction));
    end_statement();
    return instruction->next;
}

Instruction* int_cmd_doit() {
    Instruction* instruction = current.instruction;
    start_sql_statement(instruction, operand_pointer<uint8_t>(instruction->b));
    if (cursor_ready(instruction)) command(instruction->sub)(nullptr);
    end_statement();
    return instruction->next;
}

Instruction* int_cmd_rest() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->b));
    if (instruction->sub != kStatementExtract) clear_sqlcode();
    const StatementExecutor executor = command(instruction->sub);
    const intptr_t result = executor(nullptr);
    // Not finished: the same instruction runs again with its values kept.
    if (result == 0 && !is_default_executor(executor) && current.process->state != kProcessIdle)
        return instruction;
    end_statement();
    return instruction->next;
}

Instruction* int_cmd_creat() {
    Instruction* instruction = current.instruction;
    start_sql_statement(instruction, operand_pointer<uint8_t>(instruction->a));
    const StatementExecutor executor = command(instruction->sub);
    const intptr_t result = executor(operand_pointer<const char>(instruction->b));
    if (result != kExecutorDone && !is_default_executor(executor))
        send_stat(as_connection(result), kSendMarkerStatement, 0);
    end_statement();
    return instruction->next;
}

Instruction* int_cmd_each() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->a));
    const StatementExecutor executor = command(instruction->sub);
    intptr_t result = executor(nullptr);
    if (is_default_executor(executor)) result = kEachEnd;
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
