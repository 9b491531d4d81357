// Adding records to and removing them from duplicate lists (ITdnew, ITddel). The head
// knows the chain's last item (slot 0), so appending never walks; removal walks from
// the head when the record is not in it.
#include <cstring>

#include "common/base/crash_point.h"
#include "isam/blocks/block_file.h"
#include "isam/btree/node_items.h"
#include "isam/btree/tree_internal.h"
#include "isam/lists/duplicate_lists.h"
#include "isam/lists/list_items.h"

namespace qx {

using namespace duplicates;

namespace {

// A new item {previous, next -1, count 1, slot 0 = record}; its block.
ResultCode new_tail(IsamTable* table, int32_t previous, int32_t record, int32_t* block) {
    uint8_t item[listfmt::kItemSize];
    blank_list_item(item, previous);
    set_list_count(item, 1);
    set_list_slot(item, 0, record);
    const ResultCode code = new_list_item(table, item, block);
    QX_CRASH_POINT("isam.list.after_new_item");
    return code;
}

// The slot of the record among the item's records, -1 when it is not there.
int find_slot(const uint8_t* item, int32_t record) {
    for (int s = first_record_slot(item); s < list_count(item); ++s) {
        if (list_slot(item, s) == record) return s;
    }
    return -1;
}

// The head left with one record takes records of its next item Y: all of them when Y
// holds fewer than 121 (Y is unlinked and deleted), else 120 (Y keeps the rest).
ResultCode refill_head(IsamTable* table, uint8_t* head) {
    const int32_t y_block = list_next(head);
    uint8_t y[listfmt::kItemSize];
    ResultCode code = read_list_item(table, y_block, y, false);
    if (code != 0) return code;
    const int y_count = list_count(y);
    const int moved = y_count < listfmt::kRefillAll ? y_count : listfmt::kRefillPart;
    int count = list_count(head);
    for (int s = 0; s < moved; ++s) set_list_slot(head, count++, list_slot(y, s));
    set_list_count(head, count);
    if (moved < y_count) {
        for (int s = 0; s < moved; ++s) remove_slot(y, 0);
        return write_list_item(table, y_block, y);
    }
    const int32_t after = list_next(y);
    set_list_next(head, after);
    if (after == -1) {
        set_list_slot(head, 0, -1);
    } else {
        uint8_t z[listfmt::kItemSize];
        code = read_list_item(table, after, z, false);
        if (code != 0) return code;
        set_list_previous(z, list_previous(y));
        code = write_list_item(table, after, z);
        if (code != 0) return code;
    }
    return blkdelet(table->index_file, static_cast<uint32_t>(y_block));
}

// An emptied continuation item X leaves the chain: its neighbours are linked to each
// other and the head's last-item slot follows when X was last. The head image changes
// in memory (the caller writes it); other neighbours are written here.
ResultCode unlink_item(IsamTable* table, int32_t head_block, uint8_t* head, int32_t x_block, const uint8_t* x) {
    const int32_t previous = list_previous(x);
    const int32_t next = list_next(x);
    ResultCode code = 0;
    if (previous == head_block) {
        set_list_next(head, next);
    } else {
        uint8_t p[listfmt::kItemSize];
        code = read_list_item(table, previous, p, false);
        if (code != 0) return code;
        set_list_next(p, next);
        code = write_list_item(table, previous, p);
        if (code != 0) return code;
    }
    if (next != -1) {
        uint8_t n[listfmt::kItemSize];
        code = read_list_item(table, next, n, false);
        if (code != 0) return code;
        set_list_previous(n, previous);
        code = write_list_item(table, next, n);
        if (code != 0) return code;
    } else {
        set_list_slot(head, 0, previous == head_block ? -1 : previous);
    }
    return blkdelet(table->index_file, static_cast<uint32_t>(x_block));
}

}  // namespace

ResultCode ITdnew(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord, int32_t record) {
    const int32_t reference = item_record(item);
    ResultCode code = 0;
    if (reference >= 0) {
        // The second record of the key: a head {-1, -1, 3, -1, first, second}.
        uint8_t head[listfmt::kItemSize];
        blank_list_item(head, -1);
        set_list_count(head, 3);
        set_list_slot(head, 0, -1);
        set_list_slot(head, 1, reference);
        set_list_slot(head, 2, record);
        int32_t block = -1;
        code = new_list_item(table, head, &block);
        if (code != 0) return code;
        QX_CRASH_POINT("isam.list.after_new_item");
        set_item_record(item, -block);
        return write_node(table, node_block, node);
    }
    const int32_t head_block = -reference;
    uint8_t head[listfmt::kItemSize];
    code = read_list_item(table, head_block, head, true);
    if (code != 0) return code;
    const int32_t last = list_slot(head, 0);
    if (last == -1) {
        const int count = list_count(head);
        if (count < listfmt::kSlotCount) {
            set_list_slot(head, count, record);
            set_list_count(head, count + 1);
            return write_list_item(table, head_block, head);
        }
        int32_t z = -1;
        code = new_tail(table, head_block, record, &z);
        if (code != 0) return code;
        set_list_next(head, z);
        set_list_slot(head, 0, z);
        return write_list_item(table, head_block, head);
    }
    uint8_t tail[listfmt::kItemSize];
    code = read_list_item(table, last, tail, false);
    if (code != 0) return code;
    if (list_next(tail) != -1) return damaged_item(table, last);
    const int count = list_count(tail);
    if (count < listfmt::kSlotCount) {
        set_list_slot(tail, count, record);
        set_list_count(tail, count + 1);
        return write_list_item(table, last, tail);
    }
    int32_t z = -1;
    code = new_tail(table, last, record, &z);
    if (code != 0) return code;
    set_list_next(tail, z);
    code = write_list_item(table, last, tail);
    if (code != 0) return code;
    set_list_slot(head, 0, z);
    return write_list_item(table, head_block, head);
}

ResultCode ITddel(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord, int32_t record) {
    const int32_t reference = item_record(item);
    if (reference >= 0) return kOk;  // no list
    const int32_t head_block = -reference;
    uint8_t head[listfmt::kItemSize];
    ResultCode code = read_list_item(table, head_block, head, true);
    if (code != 0) return code;
    const int in_head = find_slot(head, record);
    if (in_head >= 0) {
        remove_slot(head, in_head);
        if (list_count(head) == 2) {
            if (list_next(head) == -1) {
                // One record left: it goes back into the B-tree item (rule 6).
                set_item_record(item, list_slot(head, 1));
                code = write_node(table, node_block, node);
                if (code != 0) return code;
                return blkdelet(table->index_file, static_cast<uint32_t>(head_block));
            }
            code = refill_head(table, head);
            if (code != 0) return code;
        }
        return write_list_item(table, head_block, head);
    }
    // Not in the head: along the chain (rule 3 bounds the walk).
    const uint32_t limit = table->index_file->items;
    int32_t at = list_next(head);
    uint8_t x[listfmt::kItemSize];
    for (uint32_t steps = 0; at != -1; ++steps) {
        if (steps > limit) return damaged_item(table, at);
        code = read_list_item(table, at, x, false);
        if (code != 0) return code;
        const int slot = find_slot(x, record);
        if (slot < 0) {
            at = list_next(x);
            continue;
        }
        remove_slot(x, slot);
        if (list_count(x) > 0) return write_list_item(table, at, x);
        code = unlink_item(table, head_block, head, at, x);
        if (code != 0) return code;
        return write_list_item(table, head_block, head);
    }
    return kOk;  // not in the list (rule 4)
}

}  // namespace qx
