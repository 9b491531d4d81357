// The allocation-failure switch of the dictionary tests: while it lives the system heap
// is the host's allocator, except that the allocation armed with `fail_at(n)`, the nth
// request (plain, zeroed or resized) after arming, is refused.
#pragma once

#include <cstdlib>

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

  private:
    struct State {
        int countdown = 0;  // 0: disarmed
        int refused = 0;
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
    static void* allocate(size_t size) { return refuse() ? nullptr : std::malloc(size); }
    static void* allocate_zeroed(size_t count, size_t size) {
        return refuse() ? nullptr : std::calloc(count, size);
    }
    static void* reallocate(void* block, size_t size) { return refuse() ? nullptr : std::realloc(block, size); }
    static void release(void* block) { std::free(block); }
};

}  // namespace qx::test
