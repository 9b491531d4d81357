// The container driver keeps every table and buffer it allocates (header and inode
// table, free list, file headers, directory caches, open-file records, handles, the
// mount list) in server memory. SqlVector is a std::vector over sql_malloc; its
// failure surfaces as std::bad_alloc, which never leaves the step that grows a table:
// qxfs_reserve and qxfs_allocating turn it into -10112 ("Out of memory") at once, so
// every driver entry point answers a shortage with that code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "common/files/file_api.h"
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

// Runs a step that allocates through SqlVector: 0, or -10112 when the heap is short.
template <typename Step>
int qxfs_allocating(Step&& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    return 0;
}

// Makes room for `more` elements, growing by half at least, so that the next `more`
// insertions cannot fail. 0 or -10112.
template <typename T>
int qxfs_reserve(SqlVector<T>& v, size_t more) {
    if (more > SIZE_MAX - v.size()) return kOutOfMemory;
    size_t need = v.size() + more;
    if (need <= v.capacity()) return 0;
    size_t ample = v.capacity() + v.capacity() / 2;
    return qxfs_allocating([&] { v.reserve(std::max(need, ample)); });
}

// One record built in server memory; null when the heap is short.
template <typename T, typename... Args>
T* qxfs_new_record(Args&&... args) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    void* p = sql_malloc(sizeof(T));
    return p != nullptr ? new (p) T{std::forward<Args>(args)...} : nullptr;
}

template <typename T>
void qxfs_free_record(T* p) {
    if (p == nullptr) return;
    p->~T();
    sql_free(p);
}

}  // namespace qx
