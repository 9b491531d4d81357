// The system class Executable: an object whose payload is a compiled program (an
// Executable, dal/procedures/executable.h, counted by the object and by the frames
// that run it), with the methods compile, optimize and run, and the frame that EXECUTE
// FROM pushes for it.
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"
#include "dal/objects/dal_object.h"

namespace qx {

struct Executable;
struct Instruction;
struct Program;

}  // namespace qx

namespace qx::vm {

// Hooks: init gives kind 32 and no code; final releases the code; clone shares it;
// reach and fixup have nothing to do.
int sys_init_exec(DalObject* object);
void sys_final_exec(DalObject* object);
DalObject* sys_clone_exec(DalObject* copy, DalObject* source);
void sys_reach_exec(DalObject* object);
void sys_fixup_exec(DalObject* object);

// compile (generic program): one string or binary argument (codes 2 to 7: -10018,
// -10150), compiled strictly as a program named after its text; the object's code is
// replaced, a compile error raised. optimize (integer ignore): the first call marks the
// code optimized (the code runs as compiled until the optimiser rewrites it), later
// calls do nothing. run (): a frame running the code (call mode 2); the caller goes on
// after it. An object without code raises -12217.
Literal* compile_executable(Literal* instance, LiteralListNode* arguments);
Literal* optimize_executable(Literal* instance, LiteralListNode* arguments);
Literal* run_executable(Literal* instance, LiteralListNode* arguments);

// A frame running the object's code, pushed with call mode 2 (mode set: a scope of its
// own) or 0 (transparent), returning to the return instruction; 1, or 0 after an error
// (-12217 without code).
int execute_system_object(DalObject* object, int mode, Instruction* return_instruction);
// An executable taking over a compiled program's instructions (the program is freed);
// null after -10112.
Executable* create_executable(Program* program);
// A zeroed instruction of the op; null without memory.
Instruction* new_command(uint8_t op);

}  // namespace qx::vm
