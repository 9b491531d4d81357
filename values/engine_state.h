// Process-wide state of the value engine beside `calc_error` (common/calc_error.h).
#pragma once

#include <cstdint>

#include "common/base/calc_error.h"

namespace qx {

// The last warning kept by the literal layer; `convert` clears it.
extern int16_t calc_warning;

}  // namespace qx
