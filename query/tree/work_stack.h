// A stack of pending work for the walks over query trees, which must not recurse: a
// tree from outside may nest as deep as its bytes allow. Room for the usual depth is
// inline; deeper trees grow it on the server heap.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "common/memory/server_memory.h"

namespace qx {

template <class T, size_t Inline = 64>
class WorkStack {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    WorkStack() = default;
    WorkStack(const WorkStack&) = delete;
    WorkStack& operator=(const WorkStack&) = delete;
    ~WorkStack() { sql_free(heap_); }

    // False when the stack could not grow.
    bool push(const T& item) {
        if (size_ == capacity_ && !grow()) return false;
        items_[size_++] = item;
        return true;
    }
    bool empty() const { return size_ == 0; }
    T pop() { return items_[--size_]; }

  private:
    bool grow() {
        if (capacity_ > SIZE_MAX / (2 * sizeof(T))) return false;
        const size_t capacity = capacity_ * 2;
        auto* heap = static_cast<T*>(sql_malloc(capacity * sizeof(T)));
        if (heap == nullptr) return false;
        std::memcpy(static_cast<void*>(heap), items_, size_ * sizeof(T));
        sql_free(heap_);
        heap_ = heap;
        items_ = heap;
        capacity_ = capacity;
        return true;
    }

    T inline_[Inline];
    T* heap_ = nullptr;
    T* items_ = inline_;
    size_t size_ = 0;
    size_t capacity_ = Inline;
};

}  // namespace qx
