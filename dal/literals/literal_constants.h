// The shared constant literals of the DAL runtime: TRUE, FALSE, MAYBE, a NULL varchar
// and a NULL INT4. Each holds one reference of its own from init_literal_contants on,
// so no free_literal anywhere frees it; exit_literal_contants takes the references
// back. They are shared by every process and never changed.
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx {

extern Literal* litconst_true;
extern Literal* litconst_false;
extern Literal* litconst_maybe;
extern Literal* litconst_vchar_null;  // TypeWord 0x3007, NULL
extern Literal* litconst_int4_null;   // INT4 0, NULL

// 0, or -10112 with none of the constants left.
int16_t init_literal_contants();
void exit_literal_contants();

}  // namespace qx
