// Variables: loads push the variable's literal with one more reference (no copy);
// stores convert the popped value to the declared type. The sub-code of the stores
// 29, 31 and 34: 0 an assignment inside an expression (the stored literal is pushed
// as its value); otherwise a statement (nothing pushed, the stack cut back to the
// frame base afterwards), and with bit 1 (written "=") the stack is first cut to frame
// base + 1 so that the first of several values is stored.
//
// Ops 24, 25 and 29 resolve their name at run time even when the compiler knew a slot:
// a lenient body's variables are run-time names. Ops 28, 31 and 33 to 35 are the
// optimiser's, with a resolved index or slot.
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/symbols/frame_locals.h"
#include "dal/symbols/global_access.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

constexpr uint8_t kStoreFirstOfMany = 0x02;

const char* name_of(const Instruction* instruction) {
    return operand_pointer<char>(instruction->b);
}

int32_t delta_of(const Instruction* instruction) {
    return instruction->sub == 1 ? 1 : -1;
}

void push_symbol_value(DalProcess* p, Symbol* symbol, Literal* owner) {
    fast_push(p, get_symbol_data(1, symbol, owner));
}

void push_unknown(DalProcess* p, const Instruction* instruction) {
    i_error_with_item(kNoSuchSymbol, name_of(instruction));
    fast_push(p, nullptr);
}

// The value a store takes, after the cut of bit 1.
Literal* store_operand(DalProcess* p, uint8_t sub) {
    if (sub & kStoreFirstOfMany) free_stack_frame(1);
    return fast_pop(p);
}

// What a store leaves: the stored literal inside an expression, a cut stack after a
// statement.
Instruction* finish_store(DalProcess* p, const Instruction* instruction, Literal* stored) {
    if (instruction->sub == 0)
        fast_push(p, stored);
    else
        free_stack_frame(0);
    return instruction->next;
}

Instruction* store_into(Symbol* symbol, Literal* owner) {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* value = store_operand(p, instruction->sub);
    return finish_store(p, instruction, assign_symbol(symbol, value, owner));
}

// An unknown target: a statement still cuts the stack; inside an expression the value
// stays as the expression's value.
Instruction* store_unknown() {
    Instruction* instruction = current.instruction;
    i_error_with_item(kNoSuchSymbol, name_of(instruction));
    if (instruction->sub != 0) free_stack_frame(0);
    return instruction->next;
}

// Slot a of the top frame, or null after -10004.
LocalSlot* local_slot(const Instruction* instruction) {
    CallFrame* frame = current.process->frame;
    const int64_t slot = operand_value(instruction->a);
    if (frame == nullptr || slot < 0 || slot >= frame->slot_count) {
        i_error_with_item(kNoSuchSymbol, name_of(instruction));
        return nullptr;
    }
    return &frame_slots(frame)[slot];
}

// Puts a value into an anonymous slot with one reference.
Literal* keep_in_slot(LocalSlot* slot, Literal* value) {
    count_literal(value);
    Literal* old = slot->value;
    slot->value = value;
    remove_referenced_literal(&old);
    return value;
}

// Converts and stores into an anonymous slot; a final slot takes only its first value.
Literal* store_anonymous(LocalSlot* slot, Literal* value, const char* name) {
    if ((slot->flags & kSymbolFinal) && slot->value != nullptr) {
        free_literal(value);
        i_error_with_item(kSymbolNotWritable, name);
        return nullptr;
    }
    if (slot->typed) value = ext_convert_literal(&slot->type, value);
    return value != nullptr ? keep_in_slot(slot, value) : nullptr;
}

}  // namespace

Instruction* int_cmd_load() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* owner = nullptr;
    Symbol* symbol = find_symbol(0, name_of(instruction), &owner, nullptr);
    if (symbol == nullptr)
        push_unknown(p, instruction);
    else
        push_symbol_value(p, symbol, owner);
    return instruction->next;
}

Instruction* int_cmd_adj_var() {
    Instruction* instruction = current.instruction;
    alter_symbol(name_of(instruction), delta_of(instruction));
    return instruction->next;
}

Instruction* int_cmd_load_colvar() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* owner = nullptr;
    Symbol* symbol = find_symbol(0, name_of(instruction), &owner, nullptr);
    if (symbol != nullptr) {
        push_symbol_value(p, symbol, owner);
        return instruction->next;
    }
    Literal* column = current_cursor_column(name_of(instruction));
    if (column == nullptr)
        push_unknown(p, instruction);
    else
        fast_push(p, column);
    return instruction->next;
}

namespace {

// The global of the instruction's index; by name when the running process gave its
// global no index (declared after the index was given out).
Symbol* global_of(const Instruction* instruction) {
    Symbol* symbol = global_by_index(operand_value(instruction->a));
    if (symbol == nullptr && name_of(instruction) != nullptr)
        symbol = find_global_symbol(current.process->globals, name_of(instruction));
    return symbol;
}

}  // namespace

Instruction* int_cmd_load_globalvar() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Symbol* symbol = global_of(instruction);
    if (symbol == nullptr)
        push_unknown(p, instruction);
    else
        push_symbol_value(p, symbol, nullptr);
    return instruction->next;
}

Instruction* int_cmd_set_var() {
    Literal* owner = nullptr;
    Symbol* symbol = find_symbol(0, name_of(current.instruction), &owner, nullptr);
    return symbol != nullptr ? store_into(symbol, owner) : store_unknown();
}

Instruction* int_cmd_set_globalvar() {
    Symbol* symbol = global_of(current.instruction);
    return symbol != nullptr ? store_into(symbol, nullptr) : store_unknown();
}

Instruction* int_cmd_load_localvar() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const LocalSlot* slot = local_slot(instruction);
    Literal* value = slot != nullptr ? slot_value(slot) : nullptr;
    if (slot != nullptr && value == nullptr)
        value = generate_null(static_cast<int32_t>(operand_value(instruction->a)), name_of(instruction));
    fast_push(p, value);
    return instruction->next;
}

Instruction* int_cmd_set_localvar() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* value = store_operand(p, instruction->sub);
    LocalSlot* slot = local_slot(instruction);
    Literal* stored = nullptr;
    if (slot == nullptr)
        free_literal(value);
    else if (slot->symbol != nullptr)
        stored = assign_symbol(slot->symbol, value, nullptr);
    else if (value != nullptr)
        stored = store_anonymous(slot, value, name_of(instruction));
    return finish_store(p, instruction, stored);
}

Instruction* int_cmd_adj_localvar() {
    Instruction* instruction = current.instruction;
    LocalSlot* slot = local_slot(instruction);
    if (slot == nullptr) return instruction->next;
    if (slot_flags(slot) & kSymbolFinal) {
        i_error_with_item(kSymbolNotWritable, name_of(instruction));
        return instruction->next;
    }
    Literal* value = slot_value(slot);
    if (value == nullptr) {
        generate_null(static_cast<int32_t>(operand_value(instruction->a)), name_of(instruction));
        return instruction->next;
    }
    Literal* altered = alter_literal(value, delta_of(instruction));
    if (altered != nullptr && altered != value) {
        if (slot->symbol != nullptr)
            assign_symbol(slot->symbol, altered, nullptr);
        else
            keep_in_slot(slot, altered);
    }
    return instruction->next;
}

}  // namespace qx::vm
