// The deep copy behind the machine's DUP.
#pragma once

#include "values/literal.h"

namespace qx {

// A copy of the literal (count 0); null in gives null. Objects and arrays are cloned
// by their classes, which come with the object model: until then duplicating a
// non-NULL object or array raises -10114 and gives null.
Literal* duplicate_literal(Literal* literal);

}  // namespace qx
