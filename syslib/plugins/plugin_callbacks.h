// The callbacks a plug-in reaches its call through (PluginCallbackTable): argument and
// result descriptions, argument values, result buffers, NULL results, DAL text to run
// and errors to raise.
//
// Rules:
// 1. Every callback crosses back into the program first and into the plug-in last
//    (plugin_crossing.h), on every path; an invalid handle is answered with the lock
//    held for the look-up only.
// 2. A value handed to the plug-in lies in a literal of the call's lists: an argument
//    converted for it replaces the argument, a result buffer of another type replaces
//    the result. Pointers stay valid until the next callback on that argument or
//    result, or the call's end.
// 3. RaiseError raises once per environment; later calls change nothing.
#pragma once

#include "syslib/plugins/plugin_api.h"

namespace qx::syslib {

// The table handed to QXNInit (a copy is made for each call).
PluginCallbackTable plugin_callback_table();

// The TypeWord of a value type 1..8 (types 3 and 4 of parameters: open length), 0
// outside.
uint32_t plugin_parameter_type(int32_t type);

}  // namespace qx::syslib
