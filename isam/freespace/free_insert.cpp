// Inserting free extents: the recursive descent, merging with neighbouring extents of
// a node, node splits and the root split (invariants 1 to 3 of free_space.h).
#include <cstring>

#include "common/base/crash_point.h"
#include "common/memory/server_memory.h"
#include "isam/blocks/block_format.h"
#include "isam/blocks/block_internal.h"
#include "isam/freespace/node_access.h"

namespace qx {

namespace {

// Registered -11005 against the node's item.
ResultCode node_error(BlockFile* file, int32_t block) {
    const uint64_t offset = block >= 1 ? item_offset(file, static_cast<uint32_t>(block)) : 0;
    return item_error(file, kRecordInconsistent, offset, file->block1_payload + blkfmt::kItemOverhead);
}

}  // namespace

ResultCode read_node(BlockFile* file, int32_t block, uint8_t* buffer, int depth) {
    if (depth > kMaxTreeDepth || block < 1) return node_error(file, block);
    uint32_t length = 0;
    const ResultCode code = BLK_read(file, static_cast<uint32_t>(block), file->block1_payload, buffer,
                                     &length, blkfmt::kItemFreeNode);
    if (code != 0) return code;
    const int count = length >= fsfmt::kEntries ? node_count(buffer) : -1;
    if (count < 0 || count > node_capacity(file) ||
        static_cast<uint32_t>(fsfmt::kEntries + count * fsfmt::kEntrySize) > length) {
        return node_error(file, block);
    }
    if (length < file->block1_payload) std::memset(buffer + length, 0, file->block1_payload - length);
    // The reading rule, kept in the copy so that a rewrite of the node stores it.
    set_node_leftmost(buffer, effective_leftmost(buffer));
    return kOk;
}

ResultCode write_node(BlockFile* file, int32_t block, const uint8_t* buffer) {
    uint32_t at = static_cast<uint32_t>(block);
    const ResultCode code = BLK_write(file, &at, buffer, file->block1_payload, blkfmt::kItemFreeNode);
    // A node always fits its own granules: it never moves.
    QX_BLOCK_CHECK(code != 0 || at == static_cast<uint32_t>(block));
    return code;
}

void delete_item(uint8_t* node, int index) {
    const int count = node_count(node);
    if (index < 0 || index >= count) return;
    std::memmove(node_entry(node, index), node_entry(node, index + 1),
                 static_cast<size_t>(count - index - 1) * fsfmt::kEntrySize);
    std::memset(node_entry(node, count - 1), 0, fsfmt::kEntrySize);
    set_node_count(node, count - 1);
}

ResultCode BLKinsert(BlockFile* file, int32_t node, FreeEntry* entry, int position,
                     uint8_t* buffer, int* insert) {
    // Deeper levels used the buffer: read the node again.
    ResultCode code = read_node(file, node, buffer, 0);
    if (code != 0) return code;
    const int count = node_count(buffer);
    const int capacity = node_capacity(file);
    if (position < 0 || position > count) return node_error(file, node);
    if (count < capacity) {
        std::memmove(node_entry(buffer, position + 1), node_entry(buffer, position),
                     static_cast<size_t>(count - position) * fsfmt::kEntrySize);
        write_entry(buffer, position, *entry);
        set_node_count(buffer, count + 1);
        *insert = 0;
        return write_node(file, node, buffer);
    }
    // Split the K + 1 entries (the present ones with the new one at its position). The
    // node keeps the first `kept`; the rest go in order to a new node, the first of them
    // (the median) as its entry 0. The new entry is the median when it would be entry H
    // - 1 or H; otherwise the median is the present entry H - 1 or H.
    const int half = fsfmt::split_point(file->block1_payload);
    const int kept = position == half - 1 ? half - 1 : half;
    auto* all = static_cast<FreeEntry*>(sql_malloc(static_cast<size_t>(count + 1) * sizeof(FreeEntry)));
    auto* right = static_cast<uint8_t*>(sql_calloc(1, file->block1_payload));
    if (all == nullptr || right == nullptr) {
        sql_free(all);
        sql_free(right);
        return kIsamNoMemory;
    }
    for (int i = 0, j = 0; i <= count; ++i) {
        all[i] = i == position ? *entry : read_entry(buffer, j++);
    }
    set_node_leftmost(right, fsfmt::kNoChild);
    set_node_count(right, count + 1 - kept);
    for (int i = kept; i <= count; ++i) write_entry(right, i - kept, all[i]);
    std::memset(node_entry(buffer, 0), 0, static_cast<size_t>(count) * fsfmt::kEntrySize);
    for (int i = 0; i < kept; ++i) write_entry(buffer, i, all[i]);
    set_node_count(buffer, kept);
    code = write_node(file, node, buffer);
    uint32_t made = 0;
    if (code == 0) code = BLK_new(file, &made, right, file->block1_payload, blkfmt::kItemFreeNode);
    const int32_t median = all[kept].first;
    sql_free(right);
    sql_free(all);
    if (code != 0) return code;
    QX_CRASH_POINT("freespace.split.after_new_node");
    *entry = {static_cast<int32_t>(made), median, 0};
    *insert = 1;
    return kOk;
}

ResultCode BLKsrch(BlockFile* file, int32_t node, FreeEntry* entry, uint8_t* buffer,
                   int* insert, int depth) {
    *insert = 0;
    if (node == fsfmt::kNoChild) {
        // A leaf position: the parent takes the extent as an entry of its own.
        entry->child = fsfmt::kNoChild;
        *insert = 1;
        return kOk;
    }
    ResultCode code = read_node(file, node, buffer, depth);
    if (code != 0) return code;
    const int count = node_count(buffer);
    const int32_t leftmost = node_leftmost(buffer);
    const int64_t first = entry->first;
    const int64_t end = first + entry->count;
    // Where the extent goes below this node (position -1: nowhere yet).
    int32_t child = fsfmt::kNoChild;
    int position = -1;
    if (count == 0) {
        if (leftmost == fsfmt::kNoChild) {
            write_entry(buffer, 0, {fsfmt::kNoChild, entry->first, entry->count});
            set_node_count(buffer, 1);
            return write_node(file, node, buffer);
        }
        // An inner node that lost its separators: its leftmost child holds the range.
        child = leftmost;
        position = 0;
    }
    for (int i = 0; position < 0 && i < count; ++i) {
        FreeEntry e = read_entry(buffer, i);
        if (e.child == fsfmt::kNoChild) {
            const int64_t e_end = int64_t{e.first} + e.count;
            if (first < e_end && end > e.first) return node_error(file, node);  // freed twice
            if (e_end == first) {
                e.count += entry->count;
                // Invariant 2: only an extent of this node merges, never a separator.
                if (i + 1 < count) {
                    const FreeEntry next = read_entry(buffer, i + 1);
                    if (next.child == fsfmt::kNoChild && int64_t{e.first} + e.count == next.first) {
                        e.count += next.count;
                        delete_item(buffer, i + 1);
                    }
                }
                write_entry(buffer, i, e);
                return write_node(file, node, buffer);
            }
            if (end == e.first) {
                e.first = entry->first;
                e.count += entry->count;
                write_entry(buffer, i, e);
                return write_node(file, node, buffer);
            }
        }
        if (first < e.first) {
            child = i == 0 ? leftmost : read_entry(buffer, i - 1).child;
            position = i;
        } else if (i == count - 1) {
            child = e.child;
            position = i + 1;
        }
    }
    if (position < 0) return node_error(file, node);
    code = BLKsrch(file, child, entry, buffer, insert, depth + 1);
    if (code != 0 || !*insert) return code;
    return BLKinsert(file, node, entry, position, buffer, insert);
}

ResultCode BLKfsnew(BlockFile* file, uint32_t first, uint32_t count) {
    if (count == 0) return kOk;
    if (first < 1 || uint64_t{first} - 1 + count > file->used) {
        return item_error(file, kRecordInconsistent, item_offset(file, first), uint64_t{count} << file->shift);
    }
    auto* buffer = static_cast<uint8_t*>(sql_calloc(1, file->block1_payload));
    if (buffer == nullptr) return kIsamNoMemory;
    FreeEntry entry{fsfmt::kNoChild, static_cast<int32_t>(first), static_cast<int32_t>(count)};
    int insert = 0;
    ResultCode code = BLKsrch(file, 1, &entry, buffer, &insert, 0);
    if (code == 0 && insert) {
        // Block 1 split (invariant 3): its left half moves to a new node.
        code = read_node(file, 1, buffer, 0);
        uint32_t left = 0;
        if (code == 0) code = BLK_new(file, &left, buffer, file->block1_payload, blkfmt::kItemFreeNode);
        if (code == 0) {
            QX_CRASH_POINT("freespace.rootsplit.after_left_copy");
            std::memset(buffer, 0, file->block1_payload);
            set_node_leftmost(buffer, static_cast<int32_t>(left));
            write_entry(buffer, 0, entry);
            set_node_count(buffer, 1);
            code = write_node(file, 1, buffer);
        }
    }
    sql_free(buffer);
    return code;
}

}  // namespace qx
