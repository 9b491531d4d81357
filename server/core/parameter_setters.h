// The setters of the system parameters as the data server serves them to the
// dictionary's `set_sys_parameter` (the point parameter_setters): each id of the
// parameter table reaches the setting of server/, the transaction system or common/.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/ddl/variables/parameter_setters.h"

namespace qx {

// Applies the value to the setting of the parameter id; an id without a setter
// -12457. Parameter 25 runs with the current process's transaction.
Result32 apply_server_parameter(int32_t id, const ParameterValue* value);

}  // namespace qx
