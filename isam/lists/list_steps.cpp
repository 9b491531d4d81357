// Stepping through a duplicate list (ITdnext, ITdprev). The position is the list item
// in the table's 503-byte buffer, the slot in it (position.dup_slot) and the ordinal of
// the record from the list's start (position.dup_ordinal, 1 for the first record).
#include "isam/lists/duplicate_lists.h"
#include "isam/lists/list_items.h"

namespace qx {

using namespace duplicates;

namespace {

ResultCode leave(IsamTable* table, int32_t* record, int* found) {
    table->position.dup_slot = -1;
    table->position.dup_ordinal = 0;
    *record = -1;
    *found = 0;
    return kOk;
}

ResultCode land(IsamTable* table, int slot, int32_t* record, int* found) {
    BtreePosition& p = table->position;
    p.dup_slot = static_cast<int16_t>(slot);
    *record = list_slot(p.duplicate_buffer, slot);
    *found = 1;
    return kOk;
}

// Reads the item into the position's buffer.
ResultCode load(IsamTable* table, int32_t block, bool head) {
    return read_list_item(table, block, table->position.duplicate_buffer, head);
}

}  // namespace

ResultCode ITdnext(IsamTable* table, int32_t head_block, int32_t* record, int* found) {
    BtreePosition& p = table->position;
    *found = 0;
    if (p.duplicate_buffer == nullptr) return kBadIsamHandle;
    uint8_t* item = p.duplicate_buffer;
    if (p.dup_slot < 0) {
        const ResultCode code = load(table, head_block, true);
        if (code != 0) return code;
        p.dup_ordinal = 1;
        return land(table, 1, record, found);
    }
    int slot = p.dup_slot + 1;
    if (slot >= list_count(item)) {
        const int32_t next = list_next(item);
        if (next == -1) return leave(table, record, found);
        // Rule 3: more records than the file's items can hold is a cycle.
        if (int64_t{p.dup_ordinal} > int64_t{table->index_file->items} * listfmt::kSlotCount) {
            return damaged_item(table, next);
        }
        const ResultCode code = load(table, next, false);
        if (code != 0) return code;
        slot = 0;
    }
    ++p.dup_ordinal;
    return land(table, slot, record, found);
}

ResultCode ITdprev(IsamTable* table, int32_t head_block, int32_t* record, int* found) {
    BtreePosition& p = table->position;
    *found = 0;
    if (p.duplicate_buffer == nullptr) return kBadIsamHandle;
    uint8_t* item = p.duplicate_buffer;
    if (p.dup_slot < 0) {
        // Along the chain to its last item, counting the records (rule 3 bounds it).
        ResultCode code = load(table, head_block, true);
        if (code != 0) return code;
        int32_t records = list_count(item) - 1;
        const int32_t last = list_slot(item, 0);
        const uint32_t limit = table->index_file->items;
        uint32_t steps = 0;
        int32_t final_block = head_block;
        for (int32_t at = list_next(item); at != -1; at = list_next(item)) {
            if (++steps > limit) return damaged_item(table, at);
            code = load(table, at, false);
            if (code != 0) return code;
            records += list_count(item);
            final_block = at;
        }
        // The head's last-item slot must name where the chain ends.
        if (final_block != (last == -1 ? head_block : last)) return damaged_item(table, head_block);
        p.dup_ordinal = records;
        return land(table, list_count(item) - 1, record, found);
    }
    int slot = p.dup_slot - 1;
    if (slot < first_record_slot(item)) {
        if (is_head(item)) return leave(table, record, found);
        const int32_t previous = list_previous(item);
        // The head's records come before any item: an ordinal of 1 here is a cycle.
        if (p.dup_ordinal <= 1) return damaged_item(table, previous);
        const ResultCode code = load(table, previous, previous == head_block);
        if (code != 0) return code;
        slot = list_count(item) - 1;
    }
    --p.dup_ordinal;
    return land(table, slot, record, found);
}

}  // namespace qx
