// Counting objects: creation, references and the deletion of an object whose last
// holder let go (dal/objects/dal_object.h has the invariants).
//
// The counting operations themselves are the value layer's reference_object,
// dereference_object, reference_type and dereference_type (values/dal_services.h):
// install_object_model puts this runtime's object model behind them (and behind
// convert_class) when the runtime starts, remove_object_model takes it away when it
// stops; every caller in this library goes through those names too.
#pragma once

#include <cstdint>

#include "dal/objects/dal_object.h"

namespace qx::vm {

// A zeroed object of that many slots and the class (counted), owned by the running
// process (-1 without one), kind 1, on allocated_list, with the caller's reference.
// Null after -10112 (also for a slot count beyond kMaxObjectSlots).
DalObject* new_object(uint32_t slot_count, DalObject* class_object);
// Condemns a live object and deletes the garbage; objects the collector already
// handles are left alone.
void delete_object(DalObject* object);
// Moves a live object to garbage_list (state 2).
void kill_object(DalObject* object);

void install_object_model();
void remove_object_model();

}  // namespace qx::vm
