// Blocks a process frees later (after the next data-server answer is processed, or
// when the process goes), and the running session's number.
#pragma once

#include <cstdint>

namespace qx {

struct DalProcess;

}  // namespace qx

namespace qx::vm {

// Links a block from the DAL allocator onto the process's chain (it is taken over).
// The block must hold at least a pointer: the chain runs through its first bytes.
void free_later(DalProcess* process, void* block);
// Frees every block of the chain.
void service_free_later(DalProcess* process);
// The running process's slot + 1 (16 bits); 0 without one.
uint16_t get_session_nr();

}  // namespace qx::vm
