// Working lists of the optimiser whose storage is kept for the next statement.
//
// 1. A ScratchVector takes an emptied vector from a pool, or a new one when
//    the pool is empty; nested users (a FROM part inside a derived table) take others.
// 2. It is given back emptied, with its storage, while the pool has room; the pool's
//    room is reserved when a vector is first taken, so giving back never allocates.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace qx {

// Process-wide like the rest of the optimiser's working state (opt_state.h).
template <typename T>
inline std::vector<std::vector<T>> scratch_spare;

// An emptied vector of the pool, or a new one (1).
template <typename T>
std::vector<T> take_scratch() {
    std::vector<std::vector<T>>& spare = scratch_spare<T>;
    if (spare.empty()) {
        if (spare.capacity() == 0) spare.reserve(16);  // 2
        return {};
    }
    std::vector<T> items = std::move(spare.back());
    spare.pop_back();
    return items;
}

// Empties *items and keeps its storage while the pool has room (2).
template <typename T>
void give_scratch(std::vector<T>* items) {
    items->clear();
    if (items->capacity() == 0) return;
    std::vector<std::vector<T>>& spare = scratch_spare<T>;
    if (spare.size() < spare.capacity()) spare.push_back(std::move(*items));
}

template <typename T>
class ScratchVector {
  public:
    ScratchVector() : items_(take_scratch<T>()) {}
    ~ScratchVector() { give_scratch(&items_); }
    ScratchVector(const ScratchVector&) = delete;
    ScratchVector& operator=(const ScratchVector&) = delete;

    std::vector<T>& operator*() { return items_; }
    std::vector<T>* operator->() { return &items_; }

  private:
    std::vector<T> items_;
};

}  // namespace qx
