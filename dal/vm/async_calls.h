// The asynchronous bridge: a built-in method (of a system class) that wants a DAL
// method or constructor to run, and its own work to go on with the results afterwards.
//
// Rules:
// 1. A stub program of three instructions (expr 0, async_call with the continuation,
//    halt) runs in a call frame whose owner is the given object and whose return
//    instruction is the instruction that called the built-in method; the DAL method
//    returns into the stub's async_call.
// 2. async_call takes the values above the stub frame's base as the results, ends the
//    stub as halt does, and hands object and results to the continuation, whose result
//    (when not null) becomes the result of the instruction that called the built-in
//    method; execution goes on after that instruction.
// 3. The stub is named by the name of the calling instruction (ops 17 to 19), else
//    "[???]()".
#pragma once

#include "dal/literals/literal_lists.h"
#include "dal/objects/dal_object.h"

namespace qx {

// (the stub frame's owner object, the results, consumed) -> a new literal or null.
using AsyncContinuation = Literal* (*)(DalObject* object, LiteralListNode* results);

}  // namespace qx

namespace qx::vm {

// Arranges for the target's method of that name (found for the arguments, which are
// consumed) to run once the current built-in function returns. 1, or 0 after an error
// (-10004 unknown, -12488 not code; the stub frame is gone again).
int async_call_method(DalObject* owner, DalObject* target, const char* method_name,
                      LiteralListNode* arguments, AsyncContinuation continuation);
// The same for a new instance of the named class and its constructor (-16022 when
// arguments have no constructor that takes them); without a constructor the new
// object goes straight to the continuation.
int async_call_constructor(DalObject* owner, const char* class_name, LiteralListNode* arguments,
                           AsyncContinuation continuation);

}  // namespace qx::vm
