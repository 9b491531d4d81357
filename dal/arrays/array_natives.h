// The natives of the system class Array: its hooks and the methods setLength,
// getSlot and removeSlot.
#pragma once

#include "dal/literals/literal_lists.h"
#include "dal/objects/dal_object.h"

namespace qx::vm {

// Hooks: init makes an indexed payload of no elements of the generic type (kind 4);
// final releases the element type, every key and value and the payload; clone copies
// the payload (object values shared and counted); reach and fixup take the element
// type's class and every key and value.
int sys_init_array(DalObject* object);
void sys_final_array(DalObject* object);
DalObject* sys_clone_array(DalObject* copy, DalObject* source);
void sys_reach_array(DalObject* object);
void sys_fixup_array(DalObject* object);

// setLength (integer size): a non-NULL INTEGER (-10150), not negative (-12400).
Literal* setlength_array(Literal* instance, LiteralListNode* arguments);
// getSlot (integer index): the key of that pair (-16023 outside the bounds, -12385 on
// an indexed array or a pair without key).
Literal* getslot_array(Literal* instance, LiteralListNode* arguments);
// removeSlot (generic value): an integer names a position (-16023 outside the
// bounds); any other value a key, and an absent key (or a key on an indexed array)
// removes nothing.
Literal* removeslot_array(Literal* instance, LiteralListNode* arguments);

// A class object whose instances are arrays.
bool is_array_class(const DalObject* object);

}  // namespace qx::vm
