// The trigger programs' run-time ops (dal/vm/trigger_records.h has their operands).
// None of them touches the value stack beyond reading its top: the cursors a trigger
// program keeps there stay across the statements it sends.
#include <cstring>

#include "dal/errors/error_control.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/services/client_services.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/trigger_records.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

namespace {

// An error reported (a negative result that let the program go on) kept in the tally.
void note_error(StatCommand* tally) {
    const SessionResult* result = running_result();
    if (tally == nullptr || result->error >= 0) return;
    tally->code = result->error;
    tally->secondary = result->secondary;
}

// The end of the program: the statement's own result again, as without a trigger (the
// end of the rows loop, a trigger's warning), unless an error was reported meanwhile.
void end_statement_result(const StatCommand* command) {
    SessionResult* result = running_result();
    const StatCommand* tally = command->tally;
    if (result->error >= 0 && tally != nullptr && tally->code < 0) {
        result->error = tally->code;
        result->secondary = tally->secondary;
    }
    // $sqlcode too (the generated COMMIT cleared it).
    if (result->error < 0) {
        write_sqlcodes(result->error, result->secondary);
        return;
    }
    if (command->code == 0) {
        free_session_result(result);
        *result = SessionResult{};
    }
    result->error = command->code;
    result->secondary = command->secondary;
    write_sqlcodes(0, command->sqlcode2);
}

// The rows of the program's statement, counted after each send and made the value of
// $rowsaffected at the end, whatever the trigger's own statements left there.
void count_rows(StatCommand* command) {
    if (command->cursor_kind == kStatAddRows) note_error(command);
    if (command->cursor_kind == kStatNoteError) note_error(command->tally);
    if (command->cursor_kind == kStatSetRows) end_statement_result(command);
    uint8_t* value = current.process != nullptr ? current.process->system.rowsaffected : nullptr;
    if (value == nullptr) return;
    uint32_t rows = 0;
    if (command->cursor_kind == kStatAddRows) {
        std::memcpy(&rows, value, 4);
        command->rows += rows;
    } else if (command->cursor_kind == kStatSetRows && command->tally != nullptr) {
        rows = command->tally->rows;
        std::memcpy(value, &rows, 4);
    }
}

}  // namespace

Instruction* int_cmd_stat() {
    Instruction* instruction = current.instruction;
    current.line = instruction->line;
    void* statement = instruction->a.pointer;
    if (statement == nullptr) {
        if (auto* command = operand_pointer<StatCommand>(instruction->b)) count_rows(command);
        return instruction->next;
    }
    instruction->a.pointer = nullptr;  // sent once
    do_stat_command(statement, operand_pointer<StatCommand>(instruction->b));
    return instruction->next;
}

Instruction* int_cmd_strig() {
    Instruction* instruction = current.instruction;
    current.line = instruction->line;
    const auto* command = operand_pointer<StatCommand>(instruction->a);
    Instruction* send = instruction->next;
    if (command == nullptr || send == nullptr || send->op != kOpStat) return send;
    void* statement = generate_insert_stat(command, instruction->b.pointer);
    free_trigger_statement(send->a.pointer);
    send->a.pointer = statement;
    return send;
}

Instruction* int_cmd_itrig() {
    Instruction* instruction = current.instruction;
    current.line = instruction->line;
    if (const auto* record = operand_pointer<ItrigRecord>(instruction->b))
        insert_after_cursor(record->cursor, record->count, record->ids);
    return instruction->next;
}

Instruction* int_cmd_utrig() {
    Instruction* instruction = current.instruction;
    current.line = instruction->line;
    update_after_cursor(instruction->a.pointer, get_top_value(1));
    return instruction->next;
}

}  // namespace qx::vm
