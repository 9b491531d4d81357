/*
 * Gives code without a process argument the current server process's arena memory, its login name
 * and the databases of its table set.
 */
#include "query/process/server_process.h"

#include "query/process/query_server_services.h"
#include "query/process/query_tables.h"
#include "trans/hooks/server_services.h"

namespace qx {

void* proc_alloc(size_t n) {
    ServerProcess* process = current_server_process();
    return process != nullptr ? arena_alloc(&process->arena, n) : nullptr;
}

void proc_free(void*) {}

void login_name(char* name, size_t size) {
    if (size == 0) return;
    name[0] = 0;
    server_login_name(name, size);
    // Keeps the buffer terminated even when the name fills it.
    name[size - 1] = 0;
}

uint32_t relation_database(int16_t relation) {
    const ServerProcess* process = current_server_process();
    const QueryTableSet* set = process != nullptr ? process->table_list : nullptr;
    if (set == nullptr || set->entries == nullptr || set->count <= 0) return 0;
    // With a count of 3, relation 2 reads entry 2, while 3 or -1 reads entry 0.
    const int16_t index = relation >= 0 && relation < set->count ? relation : 0;
    return static_cast<uint32_t>(set->entries[index].database);
}

}  // namespace qx
