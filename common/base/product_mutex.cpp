/*
 * Implements a recursive lock as an owner and a depth. The guard is held just long enough to read
 * or change these two, not while the caller owns the product mutex. Waiters sleep until the depth
 * returns to 0.
 */
#include "common/base/product_mutex.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/base/app_type.h"
#include "common/base/result_code.h"

namespace qx {

namespace {

// The owner and its depth, guarded by `guard`; `released` wakes the waiters.
struct ProductMutex {
    std::mutex guard;
    std::condition_variable released;
    std::thread::id owner;
    uint32_t depth = 0;
};

// Built at first use, which is why init_qxmutex has nothing to prepare.
ProductMutex& product_mutex() {
    static ProductMutex mutex;
    return mutex;
}

}  // namespace

int16_t init_qxmutex() {
    return 0;
}

void deinit_qxmutex() {}

int16_t lock_qxmutex() {
    if (sql_what_am_i == 0) return kInternalError;
    ProductMutex& m = product_mutex();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(m.guard);
    if (m.depth != 0 && m.owner == self) {
        ++m.depth;
        return 0;
    }
    // Waiting gives up the guard, so the owner can get in to unlock.
    m.released.wait(hold, [&m] { return m.depth == 0; });
    m.owner = self;
    m.depth = 1;
    return 0;
}

int16_t unlock_qxmutex() {
    ProductMutex& m = product_mutex();
    std::unique_lock<std::mutex> hold(m.guard);
    if (m.depth == 0 || m.owner != std::this_thread::get_id()) return 0;  // rule 3
    if (--m.depth == 0) {
        m.owner = std::thread::id();
        // Released before notifying, so the woken thread needn't block on the guard again.
        hold.unlock();
        m.released.notify_one();
    }
    return 0;
}

bool qxmutex_held() {
    ProductMutex& m = product_mutex();
    std::lock_guard<std::mutex> hold(m.guard);
    return m.depth != 0 && m.owner == std::this_thread::get_id();
}

}  // namespace qx
