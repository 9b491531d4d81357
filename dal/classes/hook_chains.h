// The native hooks of an object's class chain (dal/classes/class_record.h rule 3).
//
// Rules:
// 1. The root class (Object) and the class Class carry the runtime's own behaviour
//    for every object and every class: when their hooks are bound (by their system
//    class texts) that is what runs; when the library left them unbound, the same
//    behaviour runs in their place, so objects and classes always keep their records.
// 2. Reaching and relocation also take an object's class and slot values themselves,
//    whatever the hooks do: both are harmless when repeated, and nothing a root holds
//    can be swept.
#pragma once

#include "dal/objects/dal_object.h"

namespace qx::vm {

// sys_init chain, super classes first; 1, or 0 when a hook failed.
int call_sys_init(DalObject* object);
// sys_final chain, the class's own first; the object ends on junk_list.
void call_sys_finalize(DalObject* object);
// sys_clone chain, super classes first, from no copy: the copy with one reference,
// or null after a failure (what was made released).
DalObject* call_sys_clone(DalObject* source);
// Marks what the object refers to (the collector's walk of one object).
void reach_object_references(DalObject* object);
// Relocates what a copied object refers to (dal/objects/clone_index.h).
void call_fixup(DalObject* object);

}  // namespace qx::vm
