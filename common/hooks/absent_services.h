// Hooks for a linked-in runtime server and a direct-access cursor interface, which
// this program does not have: callers take their ordinary paths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Runtime-server hooks.
int am_i_runtime();  // 0: the data server is never a linked-in runtime server
int init_runtime_server();
int restart_runtime_server();
void exit_runtime_server();
void service_runtime_server();
void set_runtime_cwd(const char* path);
// Stores an empty text.
void runtime_cwd(char* buffer, size_t size);

// Direct-access cursor hooks.
void free_all_da_cursors();
void free_da_cursor(void* cursor);
void check_da_cursors();
void* create_da_cursor(void* statement);  // null
int32_t find_da_cursor(void* cursor);     // 0

}  // namespace qx
