// A semaphore of the resource space held for one scope.
//
// Lock order across the family's processes (a process holding the second never
// takes the first): 0 (queues) before 1 (block pool); 4 (consoles) and 5 (engines)
// before 3 (services). Nothing else is held together. A pair taken in one call
// (ResourceLock with two) holds neither while it waits, so it keeps the order.
#pragma once

#include <cstdint>

#include "comms/space/resource_space.h"

namespace qx {

// With a second semaphore (-1: none) both are taken and given back in one call each;
// the second may be let go of for a while and taken back (the first stays held).
class ResourceLock {
  public:
    explicit ResourceLock(int semaphore, int second = -1)
        : semaphore_(semaphore),
          second_(second),
          status_(second < 0 ? lock_resource(semaphore) : lock_resource_pair(semaphore, second)),
          second_held_(second >= 0 && status_ == 0) {}
    ~ResourceLock() {
        if (status_ != 0) return;
        if (second_held_) {
            unlock_resource_pair(semaphore_, second_);
        } else {
            unlock_resource(semaphore_);
        }
    }
    ResourceLock(const ResourceLock&) = delete;
    ResourceLock& operator=(const ResourceLock&) = delete;

    bool held() const { return status_ == 0; }
    // 0, or the code of the failed lock.
    int16_t status() const { return status_; }

    // The second semaphore let go of (for a call that takes it itself) and taken back;
    // false when it is not held (or not taken back).
    bool release_second() {
        if (!second_held_) return false;
        second_held_ = unlock_resource(second_) != 0;
        return !second_held_;
    }
    bool take_second() {
        if (status_ != 0 || second_ < 0 || second_held_) return false;
        second_held_ = lock_resource(second_) == 0;
        return second_held_;
    }

  private:
    int semaphore_;
    int second_;
    int16_t status_;
    bool second_held_;
};

// The semaphores by what they guard.
inline constexpr int kQueueSemaphore = 0;
inline constexpr int kPoolSemaphore = 1;
inline constexpr int kServiceSemaphore = 3;
inline constexpr int kConsoleSemaphore = 4;
inline constexpr int kEngineSemaphore = 5;

}  // namespace qx
