// The server memory manager: one server heap of variable-size chunks in 128-byte
// units. Before the heap exists, and for pointers that did not come from it, every
// entry point is the system heap's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// The figures of the size map: slots of the size table in use, bytes in use and
// bytes managed (both count the 800-byte size table itself).
struct SqlSizeMap {
    int32_t occupied_slots = 0;
    int64_t bytes_in_use = 0;
    int64_t bytes_managed = 0;
};
extern const SqlSizeMap& sql_size_map;

// Allocation. A failed allocation returns null with last error -620, after one
// grow-or-purge step when the server heap exists.
void* sql_malloc(size_t size);
// Null with -620 when count x size overflows.
void* sql_calloc(size_t count, size_t size);
// Null pointer: sql_malloc. On failure null, the old area stays valid.
void* sql_realloc(void* pointer, size_t size);
void sql_free(void* pointer);
// Usable bytes of a server-heap chunk; -1 for any other pointer.
int64_t sql_getsize(const void* pointer);
int64_t get_ptr_size(const void* pointer);
// Resizes *array from old_bytes to old_bytes + added, zeroing the added bytes (a
// null *array is allocated zeroed). 1, or 0 with the array unchanged.
int sql_grow(void** array, size_t old_bytes, size_t added);

// 0, -620 or -888 from the last operation of the manager.
ResultCode sql_mem_error();

// Figures of the free chunks: distinct sizes, smallest and largest in bytes; all 0
// without a server heap or a free chunk.
void sqlmem_info(int32_t* count, int64_t* smallest, int64_t* largest);

// The manager's configuration and use, for the data server's memory probe.
struct SqlMemoryFigures {
    int32_t max_blocks = 0;            // grow blocks the budget allows
    int64_t grow_block_size = 0;       // bytes of one grow block
    int32_t grow_blocks_in_use = 0;    // grow blocks (in block equivalents) in use
    int64_t last_failed_request = 0;   // bytes of the last request refused, 0 none
};
SqlMemoryFigures sqlmem_figures();

// Heap set-up. `area` of sql_init_mem holds sql_init_size() bytes, 4-byte aligned.
void sql_init_mem(void* area);
// 1, or 0 with last error -620.
int sql_mem_block(size_t size, void* area);
// Adds a system-heap area as a grow block, given back when it is entirely free.
int sql_tmp_mem_block(size_t size, void* area);
void sql_mem_exit();
size_t mem_block_size();
size_t sql_init_size();

// Configuration through items 309, 311 and 312. Result 0.
ResultCode configure_memory(int64_t* size);
// 1, or 0 when the block table could not be enlarged.
int auto_config_mem(int64_t size, int32_t blocks);
ResultCode set_mem_block_size(int32_t size);
ResultCode set_max_mem_blocks(int32_t count);

// Space defaults by program kind (`sql_what_am_i`).
int64_t app_total_code_space();
int64_t app_front_end_space();

// The data server's heap: a system-heap block of `size` bytes whose first 800 bytes
// are the size table and the rest permanent blocks. 0 or -12788.
ResultCode create_server_heap(int64_t size);
void destroy_server_heap();

}  // namespace qx
