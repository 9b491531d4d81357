// The locals of call frames: named locals (a symbol in the slot, found by checksum and
// name) and anonymous slots numbered by the optimiser. Slot layout and the rules that
// frames move are in dal/vm/call_frames.h.
#pragma once

#include <cstdint>

#include "dal/symbols/symbol.h"
#include "dal/vm/call_frames.h"

namespace qx::vm {

// Selects a slot of the frame for a named local and empties it: slot >= 0 that slot
// (the frame grows when it has fewer), otherwise the slot of that name or a new one at
// the end. The slot index, or -1 after an error. The frame may move (invariant 3).
int32_t add_local_symbol(CallFrame* frame, const char* name, int32_t slot);
// The slot of the named local, searched from the last slot back, or -1.
int32_t find_local_symbol(CallFrame* frame, const char* name);
// Empties the named local's slot, else slot `slot`.
void remove_local_symbol(CallFrame* frame, const char* name, int32_t slot);
// Stores the value (consumed) into slot `slot` of the top frame: a named local through
// assign_symbol, an anonymous slot converted to its type. 1, or 0 after an error
// (-10004 beyond the count).
int set_local_symbol(int32_t slot, Literal* value);
// The value of the named local or slot of the top frame, made by generate_null when
// empty.
Literal* use_local_symbol(const char* name, int32_t slot);
// The NULL value an empty array or class variable receives (stored in the slot or its
// named local); other types raise -10016 with the name.
Literal* generate_null(int32_t slot, const char* name);

// The value a slot holds (its named local's or its own).
inline Literal* slot_value(const LocalSlot* slot) {
    return slot->symbol != nullptr ? slot->symbol->value : slot->value;
}
inline uint16_t slot_flags(const LocalSlot* slot) {
    return slot->symbol != nullptr ? slot->symbol->flags : slot->flags;
}

}  // namespace qx::vm
