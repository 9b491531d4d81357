// Turning literals and symbols into the objects they hold, for code that needs an
// object of a given kind (each raises its error only when asked to report).
#pragma once

#include <cstdint>

#include "dal/objects/dal_object.h"
#include "values/literal.h"

namespace qx {

struct Symbol;

}  // namespace qx

namespace qx::vm {

// The object of a non-NULL object or array literal, else null (no error).
inline DalObject* this_object(const Literal* literal) {
    return literal != nullptr && literal_holds_reference(literal) && !literal_is_null(literal)
               ? literal_object(literal)
               : nullptr;
}

// The object of an object or array literal whose kind is in the mask (kinds are single
// bits, so a mask ORs them); a NULL literal -12385, anything else -16015. A literal no
// holder counts is freed (the object then stays with its other holders).
DalObject* use_object_literal(int report, Literal* literal, uint32_t kind_mask);
// The same on a symbol's current value (the instance for an attribute).
DalObject* use_system_object(int report, Symbol* symbol, Literal* owner, uint32_t kind_mask);
// The class named by a symbol: the local scope first, or the globals only; an unknown
// name raises -10004, a symbol that holds no class -16015.
DalObject* use_class_symbol(const char* name);
DalObject* use_global_class_symbol(const char* name);
// The cursor (an object of kind 8) of a cursor literal: a value that is no cursor
// -12478, a NULL cursor -10020 (item: the name, when given). The literal stays the
// caller's.
DalObject* use_cursor_literal(int report, const Literal* literal, const char* name = nullptr);
// The same on a symbol's value, the errors naming the symbol.
DalObject* use_cursor_object(int report, Symbol* symbol, Literal* owner);
// The same on the variable of that name (-10004 when unknown).
DalObject* use_cursor_symbol(const char* name);

}  // namespace qx::vm
