// Running a class's methods for the runtime: constructors, finalize and clone methods,
// and any method built-in code calls on an object.
//
// Rules:
// 1. A method runs in the process that owns the object (the clone when that process
//    is gone) through the synchronous bridge, so built-in code gets its result back;
//    the interpreter context is the caller's again afterwards.
// 2. A native method runs its function directly; a dummy (a class without a method of
//    its own) runs nothing.
// 3. No finalize method runs in a process that is being freed: its end ran those that
//    were due while its globals were still there (garbage_collector.h, invariant 5).
#pragma once

#include "dal/objects/dal_object.h"
#include "values/literal.h"

namespace qx {

struct Symbol;

// What call_finalize did.
inline constexpr int kFinalizeResurrected = 0;
inline constexpr int kFinalizeNothingRan = 1;
inline constexpr int kFinalizeRanCode = 2;

}  // namespace qx

namespace qx::vm {

// The method with the object as "this" (rule 1): its first result (the caller's), or
// null.
Literal* internal_call_method(Symbol* method, DalObject* object);
// The sys_init chain, then, with run_constructor, the initialize method. 1, or 0 after
// an error.
int call_initialize(DalObject* object, int run_constructor);
// The finalize method: kFinalizeResurrected when the object gained references
// meanwhile (and the check is on), else whether DAL code ran.
int call_finalize(DalObject* object, int resurrection_check);
// The object's class's clone method (the sys_clone chain when it is the native one or
// missing): the new object with one reference, or null after a failure.
DalObject* call_clone(DalObject* object);

}  // namespace qx::vm
