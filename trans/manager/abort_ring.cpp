// The abort-info ring: why recent transactions ended, so that a stale handle answers
// the code that ended its transaction (invariant 3 of transaction_manager.h).
//
// Capacity: twice the configured maximum number of transactions. A change of that
// maximum resizes the ring at the next save: growing keeps every entry (the new room
// lies between the newest and the oldest entry), shrinking keeps the newest entries
// and restarts the write position at 0. When the new ring cannot be had the old one
// stays in use.
#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/manager/transaction_manager.h"
#include "trans/settings/trans_settings.h"

namespace qx {

AbortInfo* abort_info = nullptr;
uint32_t abort_max = 0;
uint32_t abort_pos = 0;

namespace {

void resize_ring(uint32_t capacity) {
    auto* ring = static_cast<AbortInfo*>(sql_calloc(capacity, sizeof(AbortInfo)));
    if (ring == nullptr) return;
    if (abort_info != nullptr) {
        if (capacity >= abort_max) {
            // Oldest part [pos, max) goes to the end of the new ring; newest [0, pos)
            // stays at the front, so the write position stays too.
            std::memcpy(ring, abort_info, abort_pos * sizeof(AbortInfo));
            const uint32_t tail = abort_max - abort_pos;
            std::memcpy(ring + capacity - tail, abort_info + abort_pos, tail * sizeof(AbortInfo));
        } else {
            // The newest `capacity` entries, oldest first; writing starts again at 0.
            for (uint32_t i = 0; i < capacity; ++i) {
                const uint32_t from = (abort_pos + abort_max - capacity + i) % abort_max;
                ring[i] = abort_info[from];
            }
            abort_pos = 0;
        }
        sql_free(abort_info);
    }
    abort_info = ring;
    abort_max = capacity;
}

}  // namespace

void save_abort_info(TransactionHandle handle, ResultCode code) {
    const uint32_t wanted = 2u * static_cast<uint32_t>(trans_settings.max_transactions);
    if (abort_info == nullptr || wanted != abort_max) {
        resize_ring(wanted);
        if (abort_info == nullptr) return;
    }
    abort_info[abort_pos] = AbortInfo{handle, code};
    abort_pos = (abort_pos + 1) % abort_max;
}

ResultCode find_abort_info(TransactionHandle handle) {
    if (handle_slot(handle) >= (tran != nullptr ? tran->slot_count : 0) ||
        handle_number(handle) == 0) {
        return kBadTransactionId;
    }
    for (uint32_t i = 0; i < abort_max && abort_info != nullptr; ++i) {
        const AbortInfo& entry = abort_info[(abort_pos + abort_max - 1 - i) % abort_max];
        if (entry.handle != 0 && entry.handle == handle) {
            return static_cast<ResultCode>(entry.code);
        }
    }
    return kTransactionAborted;
}

void free_abort_info() {
    sql_free(abort_info);
    abort_info = nullptr;
    abort_max = abort_pos = 0;
}

}  // namespace qx
