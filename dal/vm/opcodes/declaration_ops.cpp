// Declarations and types: ops 0 declare, 1 decl_local and 2 conv. Each takes its
// initial or converted value off the stack first; the size and scale values the type
// reads lie below it and are popped afterwards when the sub-code says so.
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/run_time_types.h"
#include "dal/vm/value_stack.h"
#include "values/dal_services.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

const DeclarationRecord* record_of(const Instruction* instruction) {
    return operand_pointer<DeclarationRecord>(instruction->a);
}

// Runs after the type is built, because generate_type reads the sizes where they lie on the stack.
// A sub-code of 0 means there are none to pop.
void drop_sizes(const Instruction* instruction) {
    if (instruction->sub != 0) free_stack_top(size_values(record_of(instruction)));
}

}  // namespace

Instruction* int_cmd_declare() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const DeclarationRecord* record = record_of(instruction);
    const char* name = operand_pointer<char>(instruction->b);
    // The initialiser lies above the sizes, so it has to come off first for generate_type to find
    // them on top.
    Literal* value = record->initialiser ? fast_pop(p) : nullptr;
    DeclaredType type{};
    const int typed = generate_type(record, &type);
    drop_sizes(instruction);
    // Without a type nothing is declared, but the stack is already level: the initialiser and the
    // sizes are both gone.
    if (!typed) {
        free_literal(value);
        return instruction->next;
    }
    // A negative slot number marks a symbol that belongs to no numbered local slot; from 0 up the
    // symbol is tied to that slot of the frame.
    if (record->slot < 0)
        declare_data_symbol(name, record->modifiers, &type, value);
    else
        declare_local_data_symbol(name, record->modifiers, &type, value, record->slot);
    return instruction->next;
}

// Fills a slot without creating a symbol or calling generate_type: the type comes straight from
// the record, so sizes on the stack are dropped unread.
Instruction* int_cmd_decl_local() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const DeclarationRecord* record = record_of(instruction);
    Literal* value = record->initialiser ? fast_pop(p) : nullptr;
    drop_sizes(instruction);
    CallFrame* frame = p->frame;
    // Slots run from 0 to slot_count - 1. The check comes before any write, and the initialiser,
    // already off the stack, must be freed here.
    if (frame == nullptr || record->slot < 0 || record->slot >= frame->slot_count) {
        free_literal(value);
        i_error_with_item(kNoSuchSymbol, operand_pointer<char>(instruction->b));
        return instruction->next;
    }
    LocalSlot* slot = &frame_slots(frame)[record->slot];
    slot->flags = record->modifiers;
    // A declaration inside a loop meets its slot already typed; the old type gives up what it
    // refers to before it is overwritten.
    if (slot->typed) dereference_type(&slot->type);
    slot->typed = 1;
    slot->type = DeclaredType{};
    slot->type.kind = kDeclaredBasic;
    slot->type.array = record->array != 0 ? 1 : 0;
    slot->type.type = record->type;
    if (value != nullptr) {
        value = ext_convert_literal(&slot->type, value);
        if (value != nullptr) {
            // The slot takes its own count on the new value before the old one is released, so the
            // slot points to a live literal when the old one goes.
            count_literal(value);
            Literal* old = slot->value;
            slot->value = value;
            remove_referenced_literal(&old);
        }
    }
    return instruction->next;
}

// Pushes one entry for the one it popped, null when the type or the conversion fails, so code
// after it finds the stack at the planned height.
Instruction* int_cmd_conv() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* value = fast_pop(p);
    DeclaredType type{};
    const int typed = generate_type(record_of(instruction), &type);
    drop_sizes(instruction);
    if (!typed) {
        free_literal(value);
        value = nullptr;
    } else if (value != nullptr) {
        value = ext_convert_literal(&type, value);
    }
    fast_push(p, value);
    return instruction->next;
}

}  // namespace qx::vm
