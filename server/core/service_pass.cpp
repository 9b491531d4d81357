/*
 * Runs the data server in short passes, each called from outside. One pass serves the network,
 * drains the statement queue, admits slot waiters, runs one process, and then lets the
 * transaction, dictionary, blob and page-store services work. A running work count links these
 * steps: it tells later services whether the pass is idle so far, and it decides whether busy
 * ticks are added. Passes can nest, so a depth counter decides when blocks put aside by
 * ServerMemFreeLater may really be freed.
 */
#include "server/core/service_pass.h"

#include <algorithm>
#include <cstring>

#include "common/memory/page_store.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "datadic/connections/dictionary_statements.h"
#include "isam/blobs/blob_store.h"
#include "server/connections/server_com.h"
#include "server/core/server_global.h"
#include "server/dispatch/slot_waits.h"
#include "server/dispatch/statement_dispatch.h"
#include "server/plans/process_traces.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "server/statements/statement_queue.h"
#include "trans/cache/page_cache.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"

namespace qx {
namespace {

int pass_depth = 0;
void* free_later = nullptr;
uint64_t busy_reported = 0;

uint32_t clamp32(int64_t value) {
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX));
}

void trace(ServerProcess* process, int from_queue, Result32 result) {
    if (result != 0) show_process(process, from_queue, 0, "");
}

}  // namespace

void ServerMemFreeLater(void* block) {
    if (block == nullptr) return;
    // The link overwrites the start of the block, so the block must hold at least a pointer and
    // its content is lost at once. The newest block becomes the head: giving A, then B, frees B
    // first. A block must not be given twice, as it would then link to itself or close a ring.
    std::memcpy(block, &free_later, sizeof free_later);
    free_later = block;
}

void ServerMemFreeService() {
    while (free_later != nullptr) {
        void* block = free_later;
        // The link is read before sql_free, as the block may not be touched afterwards.
        std::memcpy(&free_later, block, sizeof free_later);
        sql_free(block);
    }
}

void reset_service_report() {
    busy_reported = server_global.busy_ticks;
}

int32_t Service_Server(ServiceReport* report, uint8_t follows) {
    ServerGlobal& g = server_global;
    const uint32_t start = get_ticks();
    cc = g.conversion;  // invariant 1
    ++pass_depth;
    int32_t work = ServiceCom(start, (follows & kWaitPollsTcp) != 0);
    g.current_process = nullptr;
    if (pass_depth == 1) ServerMemFreeService();  // invariant 3
    // All waiting statements are taken, but below only one process, so a process with much left to
    // do does not keep the network waiting for more than one do_process.
    while (StatementEntry* entry = get_statement_queue_entry()) {
        ++work;
        trace(entry->process, 1, process_statement_queue_entry(entry));
    }
    if (slot_waiters_queued() > 0) work += serve_slot_waiters(get_ticks(), run_admitted_entry);
    if (ServerProcess* process = get_process_queue_entry()) {
        ++work;
        trace(process, 0, do_process(process));
    }
    g.current_process = nullptr;  // invariant 2
    // Invariant 5: the clock is read again when the pass did any work (a login, a
    // dropped client or a statement may have stamped a slot after `start`).
    const uint32_t now = work != 0 ? get_ticks() : start;
    // The first argument says whether nothing has been done so far; work found here makes the
    // dictionary service see a busy pass.
    work += tm_service(work == 0, now, (follows & kWaitEndsSync) != 0);
    work += dd::dd_service(work == 0, now);
    work += ds_poll_blobs();
    work = VM_Service(work, start);
    const int64_t held = cache_held();
    // Writes pages out once more than seven eighths of the held cache is dirty: with 800 held,
    // from 701 on.
    if (static_cast<int64_t>(cache_mem_dirty) > held - held / 8) flush_some_cache();
    if (work != 0) g.busy_ticks += get_ticks() - start;  // invariant 4
    if (report != nullptr) {
        report->flags = g.service_flags;
        report->heap_held = clamp32(sql_size_map.bytes_managed);
        report->heap_used = clamp32(sql_size_map.bytes_in_use);
        report->busy_ticks = clamp32(static_cast<int64_t>(g.busy_ticks - busy_reported));
        busy_reported = g.busy_ticks;
        // Only a pass with a report clears the flags, so those raised during passes without one
        // wait for the next report.
        g.service_flags = 0;
    }
    --pass_depth;
    return std::min<int32_t>(work, INT16_MAX);
}

void yield_to_server() {
    if (Check_Server()) Service_Server(nullptr);
}

}  // namespace qx
