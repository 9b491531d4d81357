// The protocol's records live on the server heap (the system heap before it exists).
// Kept apart: the server heap's header names codes that codes.h names too.
#include "common/memory/server_memory.h"
#include "comms/gen/ipc_channels.h"

namespace qx::gen {

void* my_malloc(size_t size) {
    return sql_malloc(size);
}

void my_free(void* memory) {
    sql_free(memory);
}

void* my_calloc(size_t count, size_t size) {
    return sql_calloc(count, size);
}

void* my_realloc(void* memory, size_t size) {
    return sql_realloc(memory, size);
}

}  // namespace qx::gen
