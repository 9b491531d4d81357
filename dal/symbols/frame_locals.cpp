/*
 * Keeps the local variables of call frames in numbered slots, each holding either a named symbol
 * or a bare value. Adding and removing work on the frame they are given, while setting and reading
 * go to the top frame of the running process, so current.process must be set for them. A read that
 * meets an empty slot passes to generate_null, which either builds and stores a value or raises an
 * error.
 */
#include "dal/symbols/frame_locals.h"

#include "common/base/result_code.h"
#include "common/text/case_compare.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"

namespace qx::vm {

int32_t add_local_symbol(CallFrame* frame, const char* name, int32_t slot) {
    // Growing can move the frame, so only its offset is kept across grow_frame, and the pointer is
    // worked out again from it before the slot is cleared.
    const size_t offset = frame_offset(frame);
    if (slot < 0) slot = find_local_symbol(frame, name);
    if (slot < 0) slot = frame->slot_count;
    if (slot >= kMaxFrameSlots) {
        i_error(kCallStackOverflow);
        return -1;
    }
    if (slot >= frame->slot_count && !grow_frame(offset, slot + 1)) return -1;
    clear_slot(&frame_slots(frame_at(offset))[slot]);
    return slot;
}

int32_t find_local_symbol(CallFrame* frame, const char* name) {
    const uint32_t checksum = name_checksum(name);
    const LocalSlot* slots = frame_slots(frame);
    for (int32_t i = frame->slot_count - 1; i >= 0; --i) {
        // Anonymous slots have no symbol and are passed over; match_name runs only for names that
        // agree in length and character sum.
        const Symbol* symbol = slots[i].symbol;
        if (symbol != nullptr && symbol->access == checksum && match_name(name, symbol->name) == 0)
            return i;
    }
    return -1;
}

void remove_local_symbol(CallFrame* frame, const char* name, int32_t slot) {
    // The slot number is only the fallback for a name that is not found; with neither a match nor
    // a slot in range nothing changes.
    const int32_t named = name != nullptr ? find_local_symbol(frame, name) : -1;
    if (named >= 0) slot = named;
    if (slot >= 0 && slot < frame->slot_count) clear_slot(&frame_slots(frame)[slot]);
}

int set_local_symbol(int32_t slot, Literal* value) {
    CallFrame* frame = current.process->frame;
    if (frame == nullptr || slot < 0 || slot >= frame->slot_count) {
        free_literal(value);
        i_error(kNoSuchSymbol);
        return 0;
    }
    LocalSlot* s = &frame_slots(frame)[slot];
    if (s->symbol != nullptr) return assign_symbol(s->symbol, value, nullptr) != nullptr;
    // A final anonymous slot takes its first value and refuses later ones.
    if ((s->flags & kSymbolFinal) && s->value != nullptr) {
        free_literal(value);
        i_error(kSymbolNotWritable);
        return 0;
    }
    if (s->typed) value = ext_convert_literal(&s->type, value);
    // A failed conversion leaves the old value in the slot.
    if (value == nullptr) return 0;
    // The new value is counted before the old one is released, so storing the literal the slot
    // already holds cannot drop its last reference.
    count_literal(value);
    Literal* old = s->value;
    s->value = value;
    remove_referenced_literal(&old);
    return 1;
}

Literal* use_local_symbol(const char* name, int32_t slot) {
    CallFrame* frame = current.process->frame;
    if (frame != nullptr && name != nullptr) {
        const int32_t named = find_local_symbol(frame, name);
        if (named >= 0) slot = named;
    }
    if (frame == nullptr || slot < 0 || slot >= frame->slot_count) {
        i_error_with_item(kNoSuchSymbol, name);
        return nullptr;
    }
    Literal* value = slot_value(&frame_slots(frame)[slot]);
    return value != nullptr ? value : generate_null(slot, name);
}

Literal* generate_null(int32_t slot, const char* name) {
    CallFrame* frame = current.process->frame;
    if (frame != nullptr && slot >= 0 && slot < frame->slot_count) {
        LocalSlot* s = &frame_slots(frame)[slot];
        const DeclaredType* type =
            s->symbol != nullptr ? &s->symbol->type : (s->typed ? &s->type : nullptr);
        if (name == nullptr && s->symbol != nullptr) name = s->symbol->name;
        if (type != nullptr && (type->kind == kDeclaredClass || type->array != 0)) {
            DeclaredType t = *type;
            Literal* value = new_literal(&t);
            if (value == nullptr) return nullptr;
            // The value goes where slot_value will look for it, so the next read finds it and does
            // not come back here.
            Literal** cell = s->symbol != nullptr ? &s->symbol->value : &s->value;
            count_literal(value);
            Literal* old = *cell;
            *cell = value;
            remove_referenced_literal(&old);
            return value;
        }
    }
    i_error_with_item(kSymbolNotInitialized, name);
    return nullptr;
}

}  // namespace qx::vm
