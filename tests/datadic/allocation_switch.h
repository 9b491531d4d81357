// The allocation-failure switch of the dictionary tests: while it lives the system heap
// is the host's allocator, except that the allocation armed with `fail_at(n)`, the nth
// request (plain, zeroed or resized) after arming, is refused. The blocks it gave and
// that are not freed yet are counted.
#pragma once

#include <cstdlib>
#include <unordered_set>

#include "common/memory/system_heap.h"

namespace qx::test {

class AllocationSwitch {
  public:
    AllocationSwitch() {
        state() = State{};
        register_system_heap({allocate, allocate_zeroed, reallocate, release});
    }
    ~AllocationSwitch() { unregister_system_heap(); }
    AllocationSwitch(const AllocationSwitch&) = delete;
    AllocationSwitch& operator=(const AllocationSwitch&) = delete;

    void fail_at(int n) { state().countdown = n; }
    // Requests refused so far.
    int refused() const { return state().refused; }
    // Blocks given while the switch lives and not freed.
    size_t live() const { return state().live.size(); }

  private:
    struct State {
        int countdown = 0;  // 0: disarmed
        int refused = 0;
        std::unordered_set<void*> live;
    };
    static State& state() {
        static State value;
        return value;
    }
    static bool refuse() {
        State& s = state();
        if (s.countdown == 0 || --s.countdown != 0) return false;
        ++s.refused;
        return true;
    }
    static void* noted(void* block) {
        if (block != nullptr) state().live.insert(block);
        return block;
    }
    static void* allocate(size_t size) { return refuse() ? nullptr : noted(std::malloc(size)); }
    static void* allocate_zeroed(size_t count, size_t size) {
        return refuse() ? nullptr : noted(std::calloc(count, size));
    }
    static void* reallocate(void* block, size_t size) {
        if (refuse()) return nullptr;
        void* moved = std::realloc(block, size);
        if (moved != nullptr || size == 0) state().live.erase(block);
        return noted(moved);
    }
    static void release(void* block) {
        state().live.erase(block);
        std::free(block);
    }
};

}  // namespace qx::test
