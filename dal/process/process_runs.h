// Pushing a compiled program as the running process's code and the helpers that run
// a process in the modes its callers need (dal/scheduler/time_slices.h runs them).
//
//   run to block       flags 0x01 0x02 0x04 set, one 120000 ms run; ended: aborted
//   run to completion  the three cleared, 3600000 ms runs until idle, then aborted
//   buffer output      the three cleared and control flag 0x02 set, 3600000 ms runs
//                      until idle; stopped by an error: aborted; output stays queued
//   discard output     the items consumed unread while they come, until none and idle
#pragma once

#include <cstdint>

namespace qx {

struct DalProcess;
struct Program;

}  // namespace qx

namespace qx::vm {

// Wraps the program's instructions in an executable named after it (the program is
// freed) and pushes a frame for it: call mode 2 when flag is set, else 0; the
// frame's value base is the stack height. 1, or 0 after the error was raised.
int push_executable(Program* program, int flag);

}  // namespace qx::vm

namespace qx {

void cl_run_to_block(int32_t slot);
void cl_run_to_completion(int32_t slot);
void run_and_buffer_output(DalProcess* process);
// The last result of the reading (-12894 when nothing was left).
int16_t run_and_discard_output(DalProcess* process);
int16_t cl_discard_output(int32_t slot);

}  // namespace qx
