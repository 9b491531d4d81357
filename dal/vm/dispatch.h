// The virtual machine: the opcode table and the dispatch loop.
//
// Rules:
// 1. Every one of the 93 slots of the fixed table int_cmd holds a handler; opcodes
//    whose handlers belong to later work (and the empty slot 23) hold the guard, which
//    raises -10114 and keeps the stack height the compiler planned.
// 2. A handler reads its operands from current.instruction, works on the running
//    process's value stack and frames, and returns the next instruction (null when
//    nothing is to run). It never loops over other instructions and never blocks.
// 3. dispatch runs handlers until yield_execution is set or a handler returns null;
//    the instruction to run next is left in current.instruction. Budgets and timers
//    belong to the scheduler, which clears yield_execution and calls dispatch.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>

#include "dal/compiler/instruction.h"

namespace qx::vm {

using OpcodeHandler = Instruction* (*)();

extern const std::array<OpcodeHandler, kOpCount> int_cmd;
// Set by the timer's signal handler, by the process-state moves and by the ends of
// programs; read after every instruction.
extern volatile std::sig_atomic_t yield_execution;
// The instruction a finished top-level program parks on while its output waits.
extern Instruction halt_cmd;

// Registers the machine's raisers with the value layer (i_error, i_sql_error).
void init_interpreter();
// Runs current.instruction and its successors (rule 3).
void dispatch();
// The same, also stopping after the first instruction at which get_ticks() is at or
// past the deadline (compared signed, so the tick count may wrap): the slices of a
// process when no timer can cut them.
void dispatch_until(uint32_t deadline);

}  // namespace qx::vm
