// Class statements: 10 class declares a class when its definition runs (on failure
// execution goes on after the class body, operand b); 12 meth and 13 cons declare a
// method or constructor of the class being declared (its body cut out into the
// procedure store on the first run, dal/procedures/procedure_statement.h); 61
// pop_class ends the body.
#include "dal/classes/class_declarations.h"
#include "dal/process/dal_process.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/statement_executors.h"

namespace qx::vm {

namespace {

// After a definition: past the body (whose first run moved it out of the program and
// inserted its op 91), or past the body still in place after a failure.
Instruction* after_definition(const Instruction* instruction) {
    const Instruction* final_return = operand_target(instruction->b);
    return final_return != nullptr ? final_return->next : instruction->next;
}

}  // namespace

Instruction* int_cmd_class() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->a));
    const int declared = oo_declare_class_stat(instruction->sub);
    end_statement();
    if (declared) return instruction->next;
    Instruction* after = operand_target(instruction->b);
    return after != nullptr ? after : instruction->next;
}

Instruction* int_cmd_meth() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->a));
    oo_declare_method_stat(instruction->sub, instruction);
    end_statement();
    return after_definition(instruction);
}

Instruction* int_cmd_cons() {
    Instruction* instruction = current.instruction;
    begin_statement(instruction, operand_pointer<uint8_t>(instruction->a));
    oo_declare_contructor_stat(instruction->sub, instruction);
    end_statement();
    return after_definition(instruction);
}

Instruction* int_cmd_pop_class() {
    pop_class();
    return current.instruction->next;
}

}  // namespace qx::vm
