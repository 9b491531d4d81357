#include "query/process/server_process.h"

#include "trans/hooks/server_services.h"

namespace qx {

void* proc_alloc(size_t n) {
    ServerProcess* process = current_server_process();
    return process != nullptr ? arena_alloc(&process->arena, n) : nullptr;
}

void proc_free(void*) {}

}  // namespace qx
