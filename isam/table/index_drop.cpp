/*
 * Deletes the blocks of one index's tree depth first, in slices that can stop and go on, then
 * takes the index out of the table's descriptors. Each tree level has a frame with its state, item
 * number, block and a copy of its node, so the place reached outlives the recursion through
 * RunDropIndex. A call after kSliceUsedUp enters at frame 0 again and descends through the
 * unfinished frames to where work stopped. StartDropIndex must come first and EndDropIndex last,
 * because the latter frees the state.
 */
#include "isam/table/index_drop.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/process/ticks_and_wait.h"
#include "isam/blocks/block_file.h"
#include "isam/btree/btree.h"
#include "isam/btree/key_forms.h"
#include "isam/btree/node_format.h"
#include "isam/descriptors/descriptor_item.h"
#include "isam/descriptors/index_description.h"
#include "isam/errors/isam_errors.h"
#include "isam/lists/list_format.h"
#include "isam/table/table_memory.h"
#include "trans/hooks/server_services.h"

namespace qx {

namespace {

constexpr uint8_t kNodeType = 10;

// With no deadline set the walk is not interrupted. The signed difference stays right when the
// tick counter wraps: ticks 5 against deadline 0xFFFFFFFE gives 7, which is past; equal values are
// not.
bool deadline_passed() {
    uint32_t deadline = 0;
    if (!time_slice_deadline(&deadline)) return false;
    return static_cast<int32_t>(get_ticks() - deadline) > 0;
}

// Rounds up to a multiple of 4 so that the level buffers cut from one allocation keep their
// alignment: 1021 gives 1024, 1024 stays.
uint32_t node_room(const IsamTable* table) {
    return (table->node_size + 3u) & ~3u;
}

void free_state(IndexDropState* s) {
    if (s == nullptr) return;
    table_free(s->list_buffer);
    // This one allocation serves all levels; the other frames' node pointers point into it and
    // must not be freed.
    table_free(s->frames[0].node);
    table_free(s);
}

// The next frame, when it has finished its previous node, takes the child.
void hand_down(IndexDropState* s, int32_t child) {
    // At the deepest level nothing is handed down; the RunDropIndex call that follows answers
    // kRecordInconsistent.
    if (s->current + 1 >= kPathLevels) return;
    DropFrame& next = s->frames[s->current + 1];
    // After an interruption the parent offers the same child again. A frame in another state is
    // already inside that child, and its block may by now be a position in a duplicate list, so it
    // is left alone.
    if (next.state == kDropReadNode) next.block = child;
}

ResultCode read_and_delete(IndexDropState* s, DropFrame* f) {
    IsamTable* t = s->table;
    uint32_t length = 0;
    ResultCode code = BLK_read(t->index_file, static_cast<uint32_t>(f->block), t->node_size, f->node, &length,
                               kNodeType);
    // The checks come before blkdelet, so a node that fails them keeps its block. Once the block
    // is deleted, the copy in f->node is what the walk reads.
    if (code == 0 && length != t->node_size) code = kRecordInconsistent;
    if (code == 0) {
        // The count is signed, so 0xFFFF reads as -1 and is refused. At 8 bytes or more an item, a
        // node of 1000 bytes may claim 125 items but not 126.
        const int count = static_cast<int16_t>(load_le16(f->node + btfmt::kCount));
        if (count < 0 || static_cast<uint32_t>(count) * 8u > t->node_size) code = kRecordInconsistent;
    }
    if (code == 0) code = blkdelet(t->index_file, static_cast<uint32_t>(f->block));
    return code;
}

ResultCode walk_items(IndexDropState* s, DropFrame* f) {
    IsamTable* t = s->table;
    const int count = static_cast<int16_t>(load_le16(f->node + btfmt::kCount));
    const bool words = is_word_index(t, s->index);
    while (f->item < count) {
        const uint8_t* item = GetNodeItem(t, s->index, f->node, f->item);
        if (item == nullptr || item < f->node || item + btfmt::kItemKey > f->node + t->node_size) {
            return kRecordInconsistent;
        }
        // A frame resumed in kDropList has finished this item's child, so it skips straight to the
        // rest of the list.
        if (f->state == kDropItems) {
            const int32_t child = static_cast<int32_t>(load_le32(item + btfmt::kItemChild));
            if (child != -1) {
                hand_down(s, child);
                const ResultCode code = RunDropIndex(s);
                if (code != 0) return code;
            }
            const int32_t record = static_cast<int32_t>(load_le32(item + btfmt::kItemRecord));
            if (record < 0) {
                if (words) {
                    const int32_t cluster = static_cast<int32_t>(load_le32(item + btfmt::kWordCluster));
                    if (cluster != -1) {
                        const ResultCode code = blkdelet(t->index_file, static_cast<uint32_t>(cluster));
                        if (code != 0) return code;
                    }
                } else {
                    // A negative record is the negated block of the list's first item: -250 leads
                    // to block 250. The frame's block field is free for this, since the node's own
                    // block is already deleted.
                    f->block = -record;
                    f->state = kDropList;
                }
            }
        }
        if (f->state == kDropList) {
            const ResultCode code = drop_dup_chain(s);
            if (code != 0) return code;
        }
        // The item counts as done only after its subtree and its list or cluster, so an
        // interrupted walk returns to the same item.
        ++f->item;
    }
    // Back in this state the frame can take the next child from its parent; block -1 makes a walk
    // without one end at once.
    f->state = kDropReadNode;
    f->block = -1;
    return 0;
}

ResultCode walk_frame(IndexDropState* s, DropFrame* f) {
    switch (f->state) {
        case kDropReadNode: {
            // An empty index has root -1 and ends here with nothing deleted.
            if (f->block == -1) return 0;
            const ResultCode code = read_and_delete(s, f);
            if (code != 0) return code;
            // The state moves on before the deadline test, so a resumed call works from the buffer
            // and does not read the deleted block again.
            f->state = kDropNodeRead;
            if (deadline_passed()) return kSliceUsedUp;
            [[fallthrough]];
        }
        case kDropNodeRead: {
            const int32_t leftmost = static_cast<int32_t>(load_le32(f->node + btfmt::kLeftmost));
            if (leftmost != -1) {
                hand_down(s, leftmost);
                const ResultCode code = RunDropIndex(s);
                if (code != 0) return code;
            }
            f->state = kDropItems;
            f->item = 0;
            return walk_items(s, f);
        }
        case kDropList:
        case kDropItems:
            return walk_items(s, f);
        default:
            return 0;
    }
}

}  // namespace

ResultCode StartDropIndex(IndexDropState** state, IsamTable* table, int index) {
    *state = nullptr;
    // The roots are reloaded before the range check and before frame 0 takes its root below, so
    // the walk starts from the current one.
    ResultCode code = BTroot(table);
    if (code != 0) return code;
    if (index < 0 || index >= table->index_count) {
        SetIsErr(kFnDropIndex, kBadIndexNumber);
        return kBadIndexNumber;
    }
    auto* s = static_cast<IndexDropState*>(table_alloc(1, sizeof(IndexDropState)));
    if (s != nullptr) {
        s->list_buffer = static_cast<uint8_t*>(table_alloc(1, listfmt::kItemSize));
        s->frames[0].node = static_cast<uint8_t*>(table_alloc(kPathLevels, node_room(table)));
    }
    if (s == nullptr || s->list_buffer == nullptr || s->frames[0].node == nullptr) {
        free_state(s);
        return kIsamNoMemory;
    }
    s->table = table;
    s->index = static_cast<uint16_t>(index);
    s->type = table->indexes[index].type;
    s->key_length = static_cast<uint16_t>(type_length(s->type));
    s->current = -1;
    for (int i = 0; i < kPathLevels; ++i) {
        s->frames[i].state = kDropReadNode;
        s->frames[i].item = 0;
        s->frames[i].block = -1;
        // Level i starts i rooms into the shared allocation: with a room of 1024, level 3 starts
        // at byte 3072.
        s->frames[i].node = s->frames[0].node + static_cast<size_t>(i) * node_room(table);
    }
    s->frames[0].block = table->indexes[index].root;
    *state = s;
    return 0;
}

ResultCode RunDropIndex(IndexDropState* s) {
    if (s->current + 1 >= kPathLevels) return kRecordInconsistent;  // deeper than a tree may be
    ++s->current;
    // The level is given back on each outcome, kSliceUsedUp included, so current is -1 again
    // between the caller's calls and the next one starts at the root's frame.
    const ResultCode code = walk_frame(s, &s->frames[s->current]);
    --s->current;
    return code;
}

ResultCode drop_dup_chain(IndexDropState* s) {
    DropFrame* f = &s->frames[s->current];
    IsamTable* t = s->table;
    while (f->block != -1) {
        uint32_t length = 0;
        ResultCode code = BLK_read(t->index_file, static_cast<uint32_t>(f->block), listfmt::kItemSize,
                                   s->list_buffer, &length, kNodeType);
        if (code == 0 && length != listfmt::kItemSize) code = kRecordInconsistent;
        if (code == 0) code = blkdelet(t->index_file, static_cast<uint32_t>(f->block));
        if (code != 0) return code;
        // The next block is saved in the frame before the deadline test, so each slice removes at
        // least one item and resumes at the following one. After the last item there is no stop,
        // and the state can return to kDropItems.
        f->block = static_cast<int32_t>(load_le32(s->list_buffer + listfmt::kNext));
        if (f->block != -1 && deadline_passed()) return kSliceUsedUp;
    }
    f->state = kDropItems;
    return 0;
}

ResultCode EndDropIndex(IndexDropState* s, int apply) {
    if (s == nullptr) return 0;
    ResultCode code = 0;
    if (apply != 0) {
        IsamTable* t = s->table;
        const int i = s->index;
        IndexDescriptor& d = t->indexes[i];
        if (d.collation_block != -1) code = blkdelet(t->index_file, static_cast<uint32_t>(d.collation_block));
        if (code == 0 && IsStructType(d.type) != 0 && d.components != nullptr) {
            // For a composite key column_offset is the number of components, not an offset.
            for (int j = 0; j < d.column_offset && code == 0; ++j) {
                if (d.components[j].collation_block != -1) {
                    code = blkdelet(t->index_file, static_cast<uint32_t>(d.components[j].collation_block));
                }
            }
        }
        if (code == 0) {
            // The descriptors are touched only once the collation deletions have succeeded. The
            // entry's own resources go first, because the move overwrites its pointers.
            FreeIndDesc(t, i, 1);
            const int later = t->index_count - i - 1;
            // With 5 indexes and i = 1, later is 3 and entries 2 to 4 move to 1 to 3. null_marks
            // runs parallel to indexes and must shift with it.
            std::memmove(&t->indexes[i], &t->indexes[i + 1], sizeof(IndexDescriptor) * static_cast<size_t>(later));
            std::memmove(&t->null_marks[i], &t->null_marks[i + 1], static_cast<size_t>(later));
            --t->index_count;
            // The vacated last slot still holds copies of the pointers moved down; clearing it
            // leaves them one holder. The root is then set to -1, since 0 would not mean empty.
            std::memset(&t->indexes[t->index_count], 0, sizeof(IndexDescriptor));
            t->indexes[t->index_count].root = -1;
            // The position's index number may now name another index or none, so it is forgotten.
            t->position.index = -1;
            t->position.dup_slot = -1;
            code = BTidxnew(t);
        }
    }
    free_state(s);
    return code;
}

}  // namespace qx
