// Global access indexes: numbers that let optimised code reach a global by index
// (ops 28 and 31) instead of by name.
//
// Rules:
// 1. global_access_count is one counter for the whole program, so an index means the
//    same name in every process and in the clone; indexes are never reused.
// 2. A process's access table holds, at entry index - 1, the global that carries that
//    index while it is in the directory; entries without one are null.
// 3. A global declared again over an existing one takes over its index.
#pragma once

#include <cstdint>

#include "dal/symbols/symbol.h"

namespace qx {

struct DalProcess;

extern uint32_t global_access_count;

}  // namespace qx

namespace qx::vm {

// Enters a symbol with an index in the running process's table (grown with nulls as
// needed). 1 (also for a symbol without index), or 0 after -10112.
int add_g_access(DalProcess* process, Symbol* symbol);
// Clears the running process's entry of the symbol's index.
void remove_g_access(Symbol* symbol);
// Gives the process's global of that name the index and records it; 1 when the process
// has such a global, 0 when not or after -10112.
int g_access(DalProcess* process, const char* name, uint32_t index);
// Numbers the global of that name in the clone, in every process of the table and in
// the running process; the new index.
uint32_t prepare_global_access(const char* name);
// Whether the clone has a global of that name.
int global_access_possible(const char* name);
// The global of access index i of the running process, or null.
Symbol* global_by_index(int64_t index);

}  // namespace qx::vm
