// The deep copy behind the machine's DUP.
#pragma once

#include "values/literal.h"

namespace qx {

// A copy of the literal (count 0); null in gives null. For a non-NULL object or array
// the object is cloned by its class (call_clone): the clone goes to the literal passed
// in, which lets go of the object it held, and the returned copy keeps that object.
// Null after an error (nothing changed).
Literal* duplicate_literal(Literal* literal);

}  // namespace qx
