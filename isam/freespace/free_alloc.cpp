// First-fit allocation from the free-space tree: the leftmost subtree first, then the
// entries in ascending order, each extent of the node or its separator's subtree
// (invariants 1 and 4 of free_space.h).
#include "common/memory/server_memory.h"
#include "isam/freespace/node_access.h"

namespace qx {

namespace {

// A child reported that it was emptied: its pointer (at *pointer in this node's copy)
// already names its own leftmost child; a separator left without a child goes.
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
                  int32_t* emptied, int depth, uint8_t* buffer);

// Searches the child reached through entry_index (-1: the leftmost) of the node in
// the buffer; on a find below, this node is written when the child was emptied.
ResultCode search_child(BlockFile* file, int32_t block, uint8_t* buffer, int entry_index,
                        int32_t child, uint32_t need, uint32_t* first, int* state,
                        int32_t* emptied, int depth) {
    auto* below = static_cast<uint8_t*>(sql_malloc(file->block1_payload));
    if (below == nullptr) return kIsamNoMemory;
    int child_state = kNothingFound;
    ResultCode code = search(file, &child, need, first, &child_state, emptied, depth + 1, below);
    sql_free(below);
    if (code != 0 || child_state == kNothingFound) return code;
    *state = kFound;
    if (child_state != kFoundEmptied) return kOk;
    unlink_child(buffer, entry_index, child);
    return write_node(file, block, buffer);
}

ResultCode search(BlockFile* file, int32_t* node, uint32_t need, uint32_t* first, int* state,
                  int32_t* emptied, int depth, uint8_t* buffer) {
    *state = kNothingFound;
    const int32_t block = *node;
    ResultCode code = read_node(file, block, buffer, depth);
    if (code != 0) return code;
    const int32_t leftmost = node_leftmost(buffer);
    if (leftmost != fsfmt::kNoChild) {
        code = search_child(file, block, buffer, -1, leftmost, need, first, state, emptied, depth);
        if (code != 0 || *state != kNothingFound) return code;
    }
    for (int i = 0; i < node_count(buffer); ++i) {
        FreeEntry e = read_entry(buffer, i);
        if (e.child != fsfmt::kNoChild) {
            code = search_child(file, block, buffer, i, e.child, need, first, state, emptied, depth);
            if (code != 0 || *state != kNothingFound) return code;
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
            *emptied = block;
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
                    int32_t* emptied) {
    auto* buffer = static_cast<uint8_t*>(sql_malloc(file->block1_payload));
    if (buffer == nullptr) return kIsamNoMemory;
    const ResultCode code = search(file, node, need, first, state, emptied, 0, buffer);
    sql_free(buffer);
    // The root is never emptied (block 1 stays), so no state 2 leaves here.
    if (*state == kFoundEmptied) *state = kFound;
    return code;
}

}  // namespace qx
