// The synchronous bridge: built-in code (output conversions, class hooks, system
// functions) runs a DAL procedure and takes its results.
//
// Rules:
// 1. The call stack goes back to the depth it had and the interrupted program keeps
//    its saved instruction: a "-" program frame below the procedure's carries it as
//    its return instruction. The interpreter context and yield_execution are as
//    before unless the procedure stopped the process (yield_execution then stays set,
//    so the interrupted program stops too).
// 2. At most kMaxBridges bridges are active at once; the next raises -12600 and gives
//    null, so nested bridges cannot exhaust the C stack.
// 3. A process waiting for a data server or holding its answer is first brought back
//    to running through the SQL client; without one it is aborted and null returned.
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"

namespace qx {

struct DalObject;
struct SharedProcedure;

inline constexpr int kMaxBridges = 256;

}  // namespace qx

namespace qx::vm {

// The procedure's results, converted to its declared result types, as a list (the
// caller's); null when it has none or when the process stopped. The arguments are
// consumed.
LiteralListNode* execute_function(SharedProcedure* procedure, DalObject* class_object,
                                  int16_t method_flags, LiteralListNode* arguments,
                                  Literal* instance);
// One argument, the first result (count 0, the caller's); a class calls a static
// method of it.
Literal* execute_conversion(SharedProcedure* procedure, DalObject* class_object, Literal* value);
// Bridges active now (rule 2).
int active_bridges();

}  // namespace qx::vm
