// The idle functions of the main loop (ten slots), and the idle routines the
// communications layer and the DAL use while they wait on a connection.
#pragma once

#include <cstdint>

namespace qx {

using IdleFunction = int (*)();

inline constexpr int kIdleSlots = 10;
inline constexpr int kNoIdleSlot = -1;

// The slot of the function: the one it has when already present, else the next free
// one; kNoIdleSlot when all ten are taken (nothing is stored then).
int add_idle_function(IdleFunction function);
// Removes the function and closes the gap.
void remove_idle_function(IdleFunction function);
// From the slot after the one served last, calls the functions (at most as many as
// are registered) until one does work; its result, else 0.
int32_t ServiceDoIdle();
// Forgets every function.
void drop_idle_functions();

// Polls the communications layer without waiting; always 0.
int idle_time();
// idle_time for a connection whose protocol is tcp, ppc, ipc or adm (numbers 2, 3, 4
// and 10), whose completions come from outside the process; null for the others.
IdleFunction prepare_idle_func(int32_t connection);
// Calls idle_time for those protocol numbers.
void yield_processor(int32_t protocol_number);

}  // namespace qx
