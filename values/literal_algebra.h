// The calculator on literals: operand and result typing for every operator,
// relabelling, conversion of a literal to a TypeWord or a declared type, the two
// calculation entries on literals, and the hand-over of the value engine's pending
// code to the DAL program as a run-time error.
//
// Every entry that takes a literal consumes it: the literal is returned, or freed
// (free_literal frees it only when no holder counts it).
#pragma once

#include <cstdint>

#include "values/literal.h"
#include "values/operator_word.h"
#include "values/type_word.h"

namespace qx {

// Reports a pending calc_error with i_error; a warning is kept in calc_warning (an
// error clears it); calc_error is cleared. 1 when the code was an error, else 0.
int set_calc_error();

}  // namespace qx
