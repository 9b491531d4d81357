/*
 * Works out the port of the administration web server from two settings, answers the
 * cluster-manager calls with fixed results, and passes the sx_ memory calls straight on to the
 * sql_ allocator.
 */
#include "syslib/webgateway/http_port.h"

#include <cstdio>

#include "common/hooks/settings_access.h"
#include "common/memory/server_memory.h"
#include "common/text/strings.h"
#include "comms/tcp/tcp_service_names.h"

namespace qx::syslib {

namespace {

constexpr int32_t kOwnPort = 1;
constexpr int32_t kNoWebServer = 2;

}  // namespace

int GetHTTPPort(char* name, size_t name_size, char* service, size_t service_size,
                int32_t* port) {
    *port = 0;
    if (service_size > 0) service[0] = '\0';
    const int32_t usage = setting_value(kItemHttpUsage, 0);
    if (usage == kNoWebServer) return 0;
    if (usage == kOwnPort) {
        // The mask keeps the value within a port's range: a setting of 70000 becomes 4464, and -1
        // becomes 65535.
        const uint32_t configured = static_cast<uint32_t>(setting_value(kItemHttpPort, 0)) & 0xFFFF;
        std::snprintf(name, name_size, "%u", configured);
    } else {
        // On this path the name is left as the caller filled it, and the lookup below uses it
        // together with the service.
        max_strcpy(static_cast<int64_t>(service_size), service, "HTTP");
    }
    *port = service_name2port(name, service);
    return 1;
}

int init_cluster_manager() {
    return -1;
}

void set_cluster_manager_pid(int32_t) {}

int attach_cluster_manager() {
    return -1;
}

int cluster_server_lookup() {
    return 0;
}

// Blocks from these wrappers belong to the sql_ allocator, so they go back through sx_free or
// sql_free and not through the C library's free.
void* sx_malloc(size_t size) {
    return sql_malloc(size);
}

void sx_free(void* block) {
    sql_free(block);
}

void* sx_realloc(void* block, size_t size) {
    return sql_realloc(block, size);
}

void* sx_calloc(size_t count, size_t size) {
    return sql_calloc(count, size);
}

int64_t sx_getsize(const void* block) {
    return sql_getsize(block);
}

int sx_grow(void** array, size_t old_size, size_t added) {
    return sql_grow(array, old_size, added);
}

}  // namespace qx::syslib
