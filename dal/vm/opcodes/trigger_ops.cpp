// The trigger programs' run-time ops (dal/vm/trigger_records.h has their operands).
// None of them touches the value stack beyond reading its top: the cursors a trigger
// program keeps there stay across the statements it sends.
#include <cstring>

#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/trigger_records.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

namespace {

// The rows of the program's statement, counted after each send and made the value of
// $rowsaffected at the end, whatever the trigger's own statements left there.
void count_rows(StatCommand* command) {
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
