// The trigger programs' run-time ops (dal/vm/trigger_records.h has their operands).
// None of them touches the value stack beyond reading its top: the cursors a trigger
// program keeps there stay across the statements it sends.
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/trigger_records.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

Instruction* int_cmd_stat() {
    Instruction* instruction = current.instruction;
    current.line = instruction->line;
    void* statement = instruction->a.pointer;
    if (statement == nullptr) return instruction->next;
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
