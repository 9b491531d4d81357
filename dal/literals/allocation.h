// The DAL runtime's allocations: blocks of the small-object allocator (freed with
// free_memory), the raising forms that report -10112 "Out of memory" on the running
// process, and heap copies of bytes, strings and object names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// A block of n bytes (zero-filled for zallocate), or null after raising -10112.
void* allocate(size_t n);
void* zallocate(size_t n);

// A copy of n bytes. copy raises nothing and sets *error to -10112 on failure;
// copy_mem raises through allocate.
void* copy(const void* source, size_t n, int16_t* error);
void* copy_mem(const void* source, size_t n);

// Heap copies of a NUL-terminated string and of an object name (at most 31
// characters); null after raising -10112 (a null source gives null).
char* duplicate_string(const char* text);
char* duplicate_name(const char* name);

}  // namespace qx
