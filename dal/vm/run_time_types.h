// Types built at run time: the DeclaredType of a declaration, cast or NEW from its
// DeclarationRecord and the size and scale values the compiler pushed for it.
#pragma once

#include <cstdint>

#include "dal/compiler/instruction.h"
#include "values/literal.h"

namespace qx::vm {

// The type of the record: a fixed type word, or one whose length and scale come from
// the values on top of the stack (read, not popped: the size, or the size below the
// scale, or the scale). 1, or 0 after an error. A class type raises -10004 with the
// class name until classes exist.
int generate_type(const DeclarationRecord* record, DeclaredType* type);
// How many size and scale values the record's size kind has on the stack.
uint32_t size_values(const DeclarationRecord* record);
// The byte length of a type of that code for the size value (not consumed); the
// count in *count. 1, or 0 after -12385, -12398, -12399 or -12400.
int get_size(Literal* value, uint32_t* length, int32_t* count, uint32_t code);
// The scale (0 for a NULL value) checked against the precision when one is given. 1,
// or 0 after -12396 or -12397.
int get_scale(Literal* value, uint32_t* scale, int32_t precision);

}  // namespace qx::vm
