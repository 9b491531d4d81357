// Instances of classes and the class of object values.
#pragma once

#include "dal/objects/dal_object.h"
#include "values/literal.h"

namespace qx::vm {

// A new instance of a complete, concrete class (-16025, -16026 with the class name):
// its slots take the initial values of the instance attributes from the super classes
// down (object and array values as copies of their literals), then call_initialize.
// The instance with the caller's reference, or null after an error (the instance
// released).
DalObject* new_instance(DalObject* class_object, int run_constructor);
// For a non-NULL object or array literal whose object has the class on its class
// chain: the literal becomes an object literal of that class (an object literal of
// that class already is left alone), 1. Otherwise 0, raising with report -12478 for
// the Cursor class, else -16015 (with the item when given). Installed as the value
// layer's convert_class.
int convert_object_class(int report, Literal* literal, DalObject* class_object, const char* item);
// An object literal of the super class of a class value, or of the super class of the
// class an instance literal is typed with; null after -10112.
Literal* super_of(const Literal* literal);
// The class an object value is typed with: the literal's class, or the object's own.
DalObject* typed_class(const Literal* literal);

}  // namespace qx::vm
