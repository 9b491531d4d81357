// Dropping an index of an open table: its B-tree deleted node by node over as many
// time slices as needed (StartDropIndex, RunDropIndex), then the index taken out of the
// table's descriptors (EndDropIndex).
//
// Rules:
// 1. Every node, duplicate-list item and word-cluster item of the index is deleted
//    exactly once: a node's block is deleted as soon as it is read, a child is handed
//    down only to a level that has finished its previous node, and a walk interrupted
//    by the deadline (-12892) or an error resumes where each level stood.
// 2. The table's descriptors change only in EndDropIndex with apply 1, after the walk;
//    the deletions before it belong to the caller's transaction, whose rollback makes
//    the index whole again.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"

namespace qx {

// Frame states.
inline constexpr int16_t kDropReadNode = 1;   // block: the node to read, -1 nothing to do
inline constexpr int16_t kDropNodeRead = 2;   // node read and its block deleted
inline constexpr int16_t kDropList = 3;       // deleting a duplicate list, block its next item
inline constexpr int16_t kDropItems = 4;      // walking the node's items

struct DropFrame {
    int16_t state;
    int16_t item;    // items of the node done
    int32_t block;
    uint8_t* node;   // the level's node buffer
};

struct IndexDropState {
    IsamTable* table;
    uint16_t index;
    TypeWord type;
    uint16_t key_length;
    uint8_t* list_buffer;      // 503 bytes
    int current;               // the frame being walked; -1 before the walk
    DropFrame frames[kPathLevels];
};

// Reloads the roots and makes the state of a drop of index `index` (*state). -11444
// (function code 54229 in the ISAM error state) for an index the table lacks; -11001
// when the state or its buffers cannot be had, after freeing what was taken.
ResultCode StartDropIndex(IndexDropState** state, IsamTable* table, int index);
// Walks on from where the walk stands: 0 when every node is deleted, -12892 when the
// time slice's deadline passed (call again), or the error.
ResultCode RunDropIndex(IndexDropState* state);
// Deletes the rest of the duplicate list the current frame stands on.
ResultCode drop_dup_chain(IndexDropState* state);
// apply 1: deletes the index's collation items, takes it out of the descriptors (later
// indexes move down), rewrites the descriptor item and header; apply 0 only frees. The
// state is freed in both cases; a null state gives 0.
ResultCode EndDropIndex(IndexDropState* state, int apply);

}  // namespace qx
