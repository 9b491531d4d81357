// A semaphore of the resource space held for one scope.
//
// Lock order across the family's processes (a process holding the second never
// takes the first): 0 (queues) before 1 (block pool); 4 (consoles) and 5 (engines)
// before 3 (services). Nothing else is held together.
#pragma once

#include <cstdint>

#include "comms/space/resource_space.h"

namespace qx {

class ResourceLock {
  public:
    explicit ResourceLock(int semaphore)
        : semaphore_(semaphore), status_(lock_resource(semaphore)) {}
    ~ResourceLock() {
        if (status_ == 0) unlock_resource(semaphore_);
    }
    ResourceLock(const ResourceLock&) = delete;
    ResourceLock& operator=(const ResourceLock&) = delete;

    bool held() const { return status_ == 0; }
    // 0, or the code of the failed lock.
    int16_t status() const { return status_; }

  private:
    int semaphore_;
    int16_t status_;
};

// The semaphores by what they guard.
inline constexpr int kQueueSemaphore = 0;
inline constexpr int kPoolSemaphore = 1;
inline constexpr int kServiceSemaphore = 3;
inline constexpr int kConsoleSemaphore = 4;
inline constexpr int kEngineSemaphore = 5;

}  // namespace qx
