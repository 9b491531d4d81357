// Type keywords read from a statement's token list at run time (RETURNS of a
// PROCEDURE header, and the statements that name types).
//
// Modes of data_type: 0 declarations (sizes in brackets are embedded values, read
// and checked), 1 procedure results (the compiler checks the sizes of a header and
// keeps no values for them: brackets are passed over and the size stays open), 2 the
// keyword alone. DECIMAL and MONEY without a size are length 0 with scale 63 (not
// given) in modes 1 and 2, and DECIMAL (0, 0) or MONEY (5 bytes, 2) in mode 0.
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx::vm {

// The type word of the type keyword at the current token, which is passed. 1, or 0
// after -10114 (no type keyword; the type word's code is 0) or a size error.
int data_type(int mode, TypeWord* type);
// A type keyword (CURSOR excepted) through data_type(1) as kind 1, or a class name
// among the global classes as kind 2 (not counted); "[" "]" after it makes an array.
// 1, or 0 after an error (-10004 for an unknown class).
int extended_data_type(DeclaredType* type);
// The next embedded value as a size, 1 to 0xFFFFF: 0 raises -12398, a negative size
// -12400, a larger one -12399. 1, or 0 after an error.
int data_type_size(int32_t* size);

}  // namespace qx::vm
