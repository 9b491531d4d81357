// Literals that refer to objects: object literals (an instance, or a class, with the
// class the literal is typed with) and array literals. Both keep the value layer's
// 16-byte reference area: the instance or array at offset 8, the class (object
// literals and arrays of objects) at offset 16, type word 0 for objects.
#pragma once

#include <cstdint>

#include "dal/objects/dal_object.h"
#include "values/literal.h"

namespace qx::vm {

// With an instance: the instance (counted) typed as the class, or as its own class
// when none is given. Without: a NULL object literal of the class, or of the running
// process's class Class. Null after -10112.
Literal* new_object_literal(DalObject* class_object, DalObject* instance);
// n < 0: a NULL array literal of the element type; else a new array of n empty
// positions. Null after an error (the array released).
Literal* new_array_literal(const DeclaredType* element_type, int32_t n);
// The literal a method hands back for an object: an array literal of its element type
// for an array, an object literal of its own class otherwise. Null after -10112.
Literal* literal_of_object(DalObject* object);

}  // namespace qx::vm
