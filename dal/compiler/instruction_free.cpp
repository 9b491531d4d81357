// Freeing compiled code: which operands each operation owns.
//
// | ops            | owned                                          |
// |----------------|------------------------------------------------|
// | 0 to 3         | a (declaration record) and b (name)            |
// | 4 to 9         | b (token list)                                 |
// | 10 to 13, 15   | a (token list)                                 |
// | 14             | a (token list) and b (source text)             |
// | 16             | a (one reference on a literal)                 |
// | 17 to 19       | a (name)                                       |
// | 24 to 36       | b (name)                                       |
// | 71             | a (the client's statement) and b (StatCommand)  |
// | 72             | a (StatCommand) and b (the client's statement)  |
// | 73             | b (ItrigRecord and its ids)                     |
// | 91             | a (one reference on a shared code)             |
// Op 63 borrows its UPDATE record from the op 71 that sends it.
#include "common/memory/small_objects.h"
#include "dal/compiler/instruction.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/services/client_services.h"
#include "dal/vm/trigger_records.h"
#include "dal/program/program.h"
#include "dal/tokens/token_list.h"

namespace qx {

void free_operands(Instruction* instruction) {
    const uint8_t op = instruction->op;
    if (op <= kOpNewArray) {
        free_memory(instruction->a.pointer);
        free_memory(instruction->b.pointer);
    } else if (op >= kOpEval && op <= kOpRest) {
        free_tokens(operand_pointer<uint8_t>(instruction->b));
    } else if ((op >= kOpClass && op <= kOpCons) || op == kOpEach) {
        free_tokens(operand_pointer<uint8_t>(instruction->a));
    } else if (op == kOpCreat) {
        free_tokens(operand_pointer<uint8_t>(instruction->a));
        free_memory(instruction->b.pointer);
    } else if (op == kOpPush) {
        Literal* literal = operand_pointer<Literal>(instruction->a);
        remove_referenced_literal(&literal);
    } else if (op >= kOpCallMeth && op <= kOpCallCons) {
        free_memory(instruction->a.pointer);
    } else if (op >= kOpLoad && op <= kOpLastNamed) {
        free_memory(instruction->b.pointer);
    } else if (op == kOpStat) {
        free_trigger_statement(instruction->a.pointer);
        free_memory(instruction->b.pointer);
    } else if (op == kOpStrig) {
        free_memory(instruction->a.pointer);
        free_trigger_statement(instruction->b.pointer);
    } else if (op == kOpItrig) {
        if (auto* record = operand_pointer<vm::ItrigRecord>(instruction->b)) free_memory(record->ids);
        free_memory(instruction->b.pointer);
    } else if (op == kOpCode) {
        vm::deref_code(operand_pointer<SharedCode>(instruction->a));
    }
    instruction->a.value = 0;
    instruction->b.value = 0;
}

void free_commands(Instruction* first) {
    while (first != nullptr) {
        Instruction* next = first->next;
        free_operands(first);
        free_memory(first);
        first = next;
    }
}

void free_program_commands(Program* program) {
    if (program == nullptr) return;
    free_commands(program->first_instruction);
    program->first_instruction = nullptr;
}

}  // namespace qx
