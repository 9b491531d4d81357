// The retry loop of every cache operation (page_cache.h, invariant 7).
#pragma once

#include "common/base/result_code.h"
#include "trans/cache/page_cache.h"
#include "trans/manager/transaction_manager.h"
#include "trans/sets/data_set.h"

namespace qx {

// The attempt runs with manipulating_cache raised; the set (if any) is marked busy
// so that no set-file closer closes it under the attempt. An attempt that fails with
// bytes needed is run again once cache memory was made available; one that fails
// without, or when no memory could be found, ends the operation.
// An operation whose attempts keep asking for memory gives up after a few rounds:
// an attempt that itself holds memory the purge frees could otherwise go on forever.
inline constexpr int kCacheMemoryRounds = 8;

template <typename Attempt>
bool run_cache_operation(DataSet* set, Attempt attempt) {
    if (set != nullptr) ++set->cache_busy;
    bool done = false;
    for (int round = 0;; ++round) {
        int64_t needed = 0;
        ++manipulating_cache;
        done = attempt(&needed);
        --manipulating_cache;
        if (done || needed == 0) break;
        if (round == kCacheMemoryRounds) {
            tm_global_error = kTransNoMemory;
            break;
        }
        if (!make_memory_available(&needed)) break;
    }
    if (set != nullptr) --set->cache_busy;
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
    if (cache_checks_each_operation && manipulating_cache == 0) check_cache_structure();
#endif
    return done;
}

}  // namespace qx
