// The web server of the administration, the cluster-manager entry points (this
// program has no cluster manager) and the server-memory entry points of the gateway
// client.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::syslib {

// 1 with the port, 0 when no web server is configured (item 2501 = 2). Item 2501 = 1:
// the port of item 2500 (its low 16 bits), written as decimal text over the name,
// with an empty service name; any other value: the service name "HTTP". The port is
// then service_name2port(name, service). Both buffers are the caller's, with their
// sizes (the name's must hold the port's text, 6 bytes).
int GetHTTPPort(char* name, size_t name_size, char* service, size_t service_size,
                int32_t* port);

int init_cluster_manager();               // -1
void set_cluster_manager_pid(int32_t pid);  // nothing
int attach_cluster_manager();             // -1
int cluster_server_lookup();              // 0

// The server memory manager under the gateway client's names.
void* sx_malloc(size_t size);
void sx_free(void* block);
void* sx_realloc(void* block, size_t size);
void* sx_calloc(size_t count, size_t size);
int64_t sx_getsize(const void* block);
int sx_grow(void** array, size_t old_size, size_t added);

}  // namespace qx::syslib
