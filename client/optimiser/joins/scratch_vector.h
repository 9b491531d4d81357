// Working lists of the join trees whose storage is kept for the next statement.
//
// 1. A ScratchVector takes an emptied vector from a per-thread pool, or a new one when
//    the pool is empty; nested users (a FROM part inside a derived table) take others.
// 2. It is given back emptied, with its storage, while the pool has room; the pool's
//    room is reserved when it is made, so giving back never allocates.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace qx {

template <typename T>
class ScratchVector {
  public:
    ScratchVector() {
        std::vector<std::vector<T>>& spare = pool();
        if (!spare.empty()) {
            items_ = std::move(spare.back());
            spare.pop_back();
        }
    }
    ~ScratchVector() {
        items_.clear();
        std::vector<std::vector<T>>& spare = pool();
        if (spare.size() < spare.capacity()) spare.push_back(std::move(items_));  // 2
    }
    ScratchVector(const ScratchVector&) = delete;
    ScratchVector& operator=(const ScratchVector&) = delete;

    std::vector<T>& operator*() { return items_; }
    std::vector<T>* operator->() { return &items_; }

  private:
    static constexpr size_t kPoolRoom = 8;
    static std::vector<std::vector<T>>& pool() {
        thread_local std::vector<std::vector<T>> spare = [] {
            std::vector<std::vector<T>> made;
            made.reserve(kPoolRoom);
            return made;
        }();
        return spare;
    }

    std::vector<T> items_;
};

}  // namespace qx
