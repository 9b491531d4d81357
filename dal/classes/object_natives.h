// The natives of the system classes Object and Class: their hooks (the runtime's own
// behaviour of every object and every class, dal/classes/hook_chains.h rule 1) and
// the methods clone, getClass and getName.
#pragma once

#include "dal/literals/literal_lists.h"
#include "dal/objects/dal_object.h"

namespace qx::vm {

// Object: kind 1 without payload; finalization moves the object to junk_list and
// releases its class and slot values; a clone is a new object of the same class and
// slot count whose slots hold copies (objects shared); reach and fixup take the class
// and the slot values.
int sys_init_object(DalObject* object);
void sys_final_object(DalObject* object);
DalObject* sys_clone_object(DalObject* copy, DalObject* source);
void sys_reach_object(DalObject* object);
void sys_fixup_object(DalObject* object);

// Class: a zeroed ClassRecord (instance kind 1) and kind 2; finalization releases the
// super class and frees the members; a clone copies the record (name, instance kind,
// flags, slot count, hooks, the super class counted, copies of the members, and the
// initialize, finalize and clone methods found again among the copies); reach and
// fixup take the super class and the members, and relocation points every static
// attribute at its own value or at the super class attribute that owns it.
int sys_init_class(DalObject* object);
void sys_final_class(DalObject* object);
DalObject* sys_clone_class(DalObject* copy, DalObject* source);
void sys_reach_class(DalObject* object);
void sys_fixup_class(DalObject* object);

// Methods (native functions: this literal, arguments consumed).
Literal* clone_object(Literal* instance, LiteralListNode* arguments);
Literal* class_of_object(Literal* instance, LiteralListNode* arguments);
Literal* Class_getName(Literal* instance, LiteralListNode* arguments);

}  // namespace qx::vm
