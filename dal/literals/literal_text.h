// Literals made from the text or bytes of other literals: the hexadecimal digits of
// a value, a NUL-terminated string, and the concatenation of two values.
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx {

// The bytes of a value as a varchar of hexadecimal digits ("%02X" when upper is set),
// at most max digits when max > 0 and never more than 65534; "$NULL" for a NULL
// literal; null for none. Integers of up to 4 bytes show their most significant byte
// first and lose their most significant bytes to the limit. The literal is not consumed.
Literal* make_hex_literal(int upper, int32_t max, const Literal* literal);

// The literal converted to a NUL-terminated string; a NULL literal is freed and an
// empty string (TypeWord 0x1005) returned. Consumes the literal.
Literal* to_cstring_literal(Literal* literal);

// Concatenation (the calculator's add of texts); consumes both operands.
Literal* cat_literal(Literal* first, Literal* second);

}  // namespace qx
