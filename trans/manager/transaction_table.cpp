// Transaction tables: allocation, the free list, and the swap to a table prepared by a
// change of the maximum (invariant 6 of transaction_manager.h).
#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

// The signed comparison sends zero and negative requests to 32 before the cast. A request of 33
// becomes 40; 250 rounds up to 256 and is cut to 255, so slot indexes end at 254 and 255 stays
// free as the end mark.
uint32_t trans_slot_count(int32_t requested) {
    uint32_t count = requested <= 31 ? 32u : static_cast<uint32_t>(requested);
    count = (count + 7) / 8 * 8;
    return count > 255 ? 255u : count;
}

TransactionTable* alloc_trans_table(int32_t requested) {
    const uint32_t count = trans_slot_count(requested);
    auto* table = static_cast<TransactionTable*>(sql_calloc(1, sizeof(TransactionTable)));
    if (table == nullptr) {
        tm_global_error = kTransNoMemory;
        return nullptr;
    }
    table->slots = static_cast<TransactionSlot*>(sql_calloc(count, sizeof(TransactionSlot)));
    if (table->slots == nullptr) {
        // Frees the half-built table, so a null return leaves nothing for the caller to release.
        sql_free(table);
        tm_global_error = kTransNoMemory;
        return nullptr;
    }
    table->slot_count = count;
    table->bitmap_bytes = static_cast<uint16_t>((count + 7) / 8);
    for (uint32_t i = 0; i < count; ++i) {
        TransactionSlot& slot = table->slots[i];
        slot.slot_index = static_cast<uint8_t>(i);
        // With 32 slots, slot 0 links to 1 and slot 31 holds 255, the end of the list.
        slot.start_tick = i + 1 < count ? i + 1 : kNoTransactionSlot;
        slot.queue_next = slot.queue_previous = kNotQueued;
    }
    table->free_head = 0;
    return table;
}

// Whatever the slots still point to, such as save points or deferred images, is not released here.
void free_trans_table(TransactionTable* table) {
    if (table == nullptr) return;
    sql_free(table->slots);
    sql_free(table);
}

}  // namespace qx
