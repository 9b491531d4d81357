// The data server's record of one request, with the memory of its statement.
//
// Execution reads and writes this record far more than the server does, so it is
// declared here, below the server; the server keeps its life cycle, states and queues
// and adds their fields to this record.
#pragma once

#include <cstddef>

#include "query/process/process_arena.h"

namespace qx {

struct ServerProcess {
    ProcessArena arena;  // the statement area and the heap blocks of the request
};

// The NodeAllocator pair of a process being prepared: memory from the arena of the
// current ServerProcess (null without one, or when the heap is exhausted); freeing
// does nothing, the memory goes with the next reset of the process.
void* proc_alloc(size_t n);
void proc_free(void* memory);

}  // namespace qx
