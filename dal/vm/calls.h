// Calling DAL procedures and built-in functions: one routine, call_function, checks
// the call mode, pushes the frame and binds the arguments.
//
// Rules:
// 1. Call mode (the sub-code of the call opcodes): 0x08 do not check; otherwise 1 the
//    code declares no results, 2 exactly one, 4 at least one; a built-in function
//    counts as returning one (modes 2 and 4). A mismatch raises -10019.
// 2. Every call error releases the arguments, pushes one null entry as the call's
//    result and continues at the return instruction.
// 3. DAL code runs in a kind-1 frame whose value base is the stack height after the
//    arguments were taken off; argument i becomes the named local of parameter i, of
//    its type; missing arguments leave their slots empty, surplus ones are released.
//    Its results are left at that base for the caller.
// 4. A built-in function runs at once: a null placeholder is pushed for its result
//    when one is wanted and replaced by what the function returns; execution goes on
//    at the process's saved instruction, which the function may have moved to a frame
//    it pushed.
// 5. A method (a class given) runs with an owner ("this"): the class alone for a static
//    method, else the instance typed as the class.
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"

namespace qx {

struct DalObject;
struct Instruction;
struct SharedProcedure;

inline constexpr uint8_t kCallNoCheck = 0x08;
inline constexpr uint8_t kCallNoResult = 1;
inline constexpr uint8_t kCallOneResult = 2;
inline constexpr uint8_t kCallSomeResults = 4;

}  // namespace qx

namespace qx::vm {

// Rule 1: whether a call in that mode fits the procedure's results.
bool check_call_mode(uint8_t mode, const SharedProcedure* procedure);

// The instruction at which execution continues: the code's first instruction (also
// made the process's saved instruction) for DAL code, else the return instruction (or
// what a built-in function made the saved instruction). The arguments are consumed;
// the instance stays the caller's.
Instruction* call_function(Instruction* return_instruction, SharedProcedure* procedure,
                           DalObject* class_object, int16_t method_flags,
                           LiteralListNode* arguments, Literal* instance, uint8_t mode);

}  // namespace qx::vm
