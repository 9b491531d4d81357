// The container driver keeps its tables (header and inode table, free list, file
// headers, directory caches) in server memory: an allocator over sql_malloc whose
// failure surfaces as std::bad_alloc, which the driver turns into -10112 where it grows
// a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "common/memory/server_memory.h"

namespace qx {

template <typename T>
struct SqlAllocator {
    using value_type = T;
    SqlAllocator() = default;
    template <typename U>
    SqlAllocator(const SqlAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = sql_malloc(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { sql_free(p); }
    template <typename U>
    bool operator==(const SqlAllocator<U>&) const {
        return true;
    }
};

template <typename T>
using SqlVector = std::vector<T, SqlAllocator<T>>;

}  // namespace qx
