// The parameter syntax that ERRORCTL, PRINTCTL and QXCTL share: a comma list of
// specifications, the n-th either empty (skipped), a value (for parameter n) or
// "m = value" (for parameter m). A value is an integer expression or an integer
// variable; in PRINTCTL a name stands for the procedure that converts the output.
// The statement with the single value 0 and nothing else restores the defaults.
#pragma once

#include <cstdint>

namespace qx::vm {

// Applies value (or, with names as procedures, the code symbol named) to parameter n:
// 1 taken, 0 refused after raising its own error, -1 unknown parameter (raised here
// as -12419), -2 a value out of range (-12420).
using ControlSetter = int (*)(int32_t n, int32_t value, void* procedure);

// Reads the running statement's parameters (the token stream at the statement's
// keyword) and applies them. Stops at the first error.
void control_parameters(ControlSetter setter, void (*restore_defaults)(), bool names_are_procedures);

}  // namespace qx::vm
