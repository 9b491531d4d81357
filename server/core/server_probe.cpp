/*
 * Answers one numbered question of the control layer by filling a fixed array of 32-bit words.
 * Probe_Server clears the array, then either copies figures from the memory, cache and transaction
 * parts or acts first, by stopping the transaction manager or dropping remote connections, and
 * runs one service pass to move that along. The stopping and dropping probes do not wait for
 * completion, so the caller repeats them until word 0 is 1. The cache probe keeps the last counts
 * in static variables, so all its callers share one starting point.
 */
#include "server/core/server_probe.h"

#include <algorithm>
#include <cstring>

#include "common/log/error_registry.h"
#include "common/memory/page_store.h"
#include "common/memory/server_memory.h"
#include "common/memory/system_heap.h"
#include "server/connections/server_com.h"
#include "server/core/server_life.h"
#include "server/core/service_pass.h"
#include "server/core/service_report.h"
#include "trans/cache/page_cache.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/settings/trans_settings.h"

namespace qx {
namespace {

constexpr int kManagerRunning = 1;

uint32_t hits_seen = 0;
uint32_t misses_seen = 0;

// Larger figures are cut to the 32-bit range and stored as an unsigned bit pattern: 3000000000
// arrives as -1294967296, so the reader must cast back to uint32_t. Negative figures become 0.
int32_t word(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX)));
}

// The crash error as primary code with the secondary in the high half.
int32_t crash_error() {
    if (tm_crash_error == 0) return 0;
    const ResultCode crash = rm_down_error();
    return make_result(static_cast<ResultCode>(primary_error(crash)),
                       static_cast<ResultCode>(secondary_error(crash)));
}

void memory_words(int32_t* w) {
    const SqlMemoryFigures f = sqlmem_figures();
    int32_t sizes = 0;
    int64_t smallest = 0;
    int64_t largest = 0;
    sqlmem_info(&sizes, &smallest, &largest);
    const VirtualMemoryStatistics vm = VM_Statistics();
    w[0] = f.max_blocks;
    w[1] = word(init_block_size());
    w[2] = word(f.grow_block_size);
    w[3] = word(sql_size_map.bytes_managed);
    w[4] = word(sql_size_map.bytes_in_use);
    w[5] = f.grow_blocks_in_use;
    w[6] = word(largest);
    w[7] = word(smallest);
    w[8] = sizes;
    w[9] = word(f.last_failed_request);
    w[10] = word(system_heap_last_failure());
    w[11] = word(trans_settings.cache_size);
    w[12] = word(cache_allocated);
    w[13] = word(cache_dir_mem_use);
    w[14] = word(cache_mem_dirty);
    w[15] = word(vm.limit);
    w[16] = word(vm.resident);
}

}  // namespace

void Probe_Server(int code, int32_t* words) {
    if (words == nullptr) return;
    // The caller's array must hold kProbeWords words whatever the code, since all of them are
    // cleared, even for an unknown code.
    std::memset(words, 0, sizeof(int32_t) * kProbeWords);
    switch (code) {
        case kProbeMemory:
            memory_words(words);
            break;
        case kProbeTmState:
            if (rm_state == kManagerRunning) {
                words[0] = 1;
            } else {
                words[1] = crash_error();
            }
            break;
        case kProbeStopTm:
            // Only a manager that runs and is not yet going down is asked to stop: the
            // shut-down repeats this probe until it has stopped, and asking again would
            // cut its going down short.
            if (rm_state == kManagerRunning) rm_shutdown(0);
            Service_Server(nullptr);
            // Tests the low bit rather than the running value 1, so a state such as 3 is neither
            // asked to stop again nor reported as stopped.
            if ((rm_state & 1) == 0) {
                words[0] = 1;
                words[1] = crash_error();
            }
            break;
        case kProbeDropRemote:
            DropRemoteConnections(0);
            words[0] = Service_Server(nullptr) == 0 ? 1 : 0;
            break;
        case kProbeCacheCounts:
            // The difference is taken before the marks move. Being unsigned, it stays right when a
            // counter wraps between two probes.
            words[0] = static_cast<int32_t>(cache_hit - hits_seen);
            words[1] = static_cast<int32_t>(cache_miss - misses_seen);
            hits_seen = cache_hit;
            misses_seen = cache_miss;
            break;
        default:
            break;
    }
}

}  // namespace qx
