// First-fit allocation from the free-space tree: the leftmost subtree first, then the
// entries in ascending order, each extent of the node or its separator's subtree
// (invariants 1 and 4 of free_space.h).
#include "common/memory/server_memory.h"
#include "isam/freespace/node_access.h"

namespace qx {

namespace {

// A child reported that it was emptied: in this node's copy the pointer to it takes
// the replacement (its own leftmost child); a separator left without a child goes.
void unlink_child(uint8_t* node, int entry_index, int32_t replacement) {
    if (entry_index < 0) {
        set_node_leftmost(node, replacement);
    } else if (replacement == fsfmt::kNoChild) {
        delete_item(node, entry_index);
    } else {
        FreeEntry e = read_entry(node, entry_index);
        e.child = replacement;
        write_entry(node, entry_index, e);
    }
}

ResultCode search(BlockFile* file, int32_t* node, uint32_t need, uint32_t* first, int* state,
                  EmptiedNodes* emptied, int depth, uint8_t* buffer);

// Searches the child reached through entry_index (-1: the leftmost) of the node in the
// buffer; when the child was emptied, its pointer is replaced in the buffer (*unlinked).
ResultCode search_child(BlockFile* file, uint8_t* buffer, int entry_index, int32_t child,
                        uint32_t need, uint32_t* first, int* state, EmptiedNodes* emptied,
                        int depth, bool* unlinked) {
    *unlinked = false;
    auto* below = static_cast<uint8_t*>(sql_malloc(file->block1_payload));
    if (below == nullptr) return kIsamNoMemory;
    int child_state = kNothingFound;
    ResultCode code = search(file, &child, need, first, &child_state, emptied, depth + 1, below);
    sql_free(below);
    if (code != 0 || child_state == kNothingFound) return code;
    *state = kFound;
    if (child_state == kFoundEmptied) {
        unlink_child(buffer, entry_index, child);
        *unlinked = true;
    }
    return kOk;
}

// The node in the buffer after a find below it: unchanged, rewritten with the pointer
// to an emptied child replaced, or (invariant 4) itself out of the tree when that left
// it with nothing at all.
ResultCode after_find_below(BlockFile* file, int32_t* node, uint8_t* buffer, bool unlinked,
                            int* state, EmptiedNodes* emptied) {
    if (!unlinked) return kOk;
    const int32_t block = *node;
    if (block != 1 && node_count(buffer) == 0 && node_leftmost(buffer) == fsfmt::kNoChild) {
        emptied->blocks[emptied->count++] = block;
        *node = fsfmt::kNoChild;
        *state = kFoundEmptied;
        return kOk;
    }
    return write_node(file, block, buffer);
}

ResultCode search(BlockFile* file, int32_t* node, uint32_t need, uint32_t* first, int* state,
                  EmptiedNodes* emptied, int depth, uint8_t* buffer) {
    *state = kNothingFound;
    const int32_t block = *node;
    ResultCode code = read_node(file, block, buffer, depth);
    if (code != 0) return code;
    bool unlinked = false;
    const int32_t leftmost = node_leftmost(buffer);
    if (leftmost != fsfmt::kNoChild) {
        code = search_child(file, buffer, -1, leftmost, need, first, state, emptied, depth, &unlinked);
        if (code != 0) return code;
        if (*state != kNothingFound) return after_find_below(file, node, buffer, unlinked, state, emptied);
    }
    for (int i = 0; i < node_count(buffer); ++i) {
        FreeEntry e = read_entry(buffer, i);
        if (e.child != fsfmt::kNoChild) {
            code = search_child(file, buffer, i, e.child, need, first, state, emptied, depth, &unlinked);
            if (code != 0) return code;
            if (*state != kNothingFound) return after_find_below(file, node, buffer, unlinked, state, emptied);
            continue;
        }
        if (e.count < 0 || static_cast<uint32_t>(e.count) < need) continue;
        *first = static_cast<uint32_t>(e.first);
        if (static_cast<uint32_t>(e.count) == need) {
            delete_item(buffer, i);
        } else {
            e.first += static_cast<int32_t>(need);
            e.count -= static_cast<int32_t>(need);
            write_entry(buffer, i, e);
        }
        code = write_node(file, block, buffer);
        if (code != 0) return code;
        if (node_count(buffer) == 0 && block != 1) {
            // Invariant 4: out of the tree now, deleted by the caller.
            emptied->blocks[emptied->count++] = block;
            *node = node_leftmost(buffer);
            *state = kFoundEmptied;
        } else {
            *state = kFound;
        }
        return kOk;
    }
    return kOk;
}

}  // namespace

ResultCode BLKblock(BlockFile* file, int32_t* node, uint32_t need, uint32_t* first, int* state,
                    EmptiedNodes* emptied) {
    emptied->count = 0;
    auto* buffer = static_cast<uint8_t*>(sql_malloc(file->block1_payload));
    if (buffer == nullptr) return kIsamNoMemory;
    const ResultCode code = search(file, node, need, first, state, emptied, 0, buffer);
    sql_free(buffer);
    // The root is never emptied (block 1 stays), so no state 2 leaves here.
    if (*state == kFoundEmptied) *state = kFound;
    return code;
}

}  // namespace qx
