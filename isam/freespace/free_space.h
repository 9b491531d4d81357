// The free-space tree of a block file: its free granules as extents in type-2 items
// of the same file, rooted at block 1. Deleting an item or shrinking it by whole
// granules inserts an extent (BLKfsnew); allocation takes the first extent large
// enough in ascending granule order (BLKblock). Nodes are read, written, made and
// deleted with the item operations of block_file.h, so the two are one recursive
// piece: _getblkid -> blkdelet (an emptied node) -> BLKfsnew -> BLK_new (a split node,
// taken from the end, never from the tree).
//
// A node (node_format.h) has a leftmost child and n entries ascending by first
// granule; an entry with child -1 is an extent (count > 0), any other a separator
// (count 0) whose child holds the extents from its first granule up to the next
// entry's. A node whose leftmost child equals its first entry's child is read as having
// none.
//
// Invariants (code cites them by number):
// 1. In-order (leftmost subtree, then each entry: its extent or its child's subtree)
//    the extents ascend and are disjoint; their sum is the header's free count.
// 2. An extent merges only with extents of the same node: never with a separator, so
//    no separator ever carries granules.
// 3. Block 1 stays the root: a root split copies block 1 to a new left node and leaves
//    block 1 with one separator and that node as its leftmost child.
// 4. A node emptied by an allocation (not block 1) leaves the tree before it is deleted:
//    the pointer to it takes its own leftmost child, and a separator left without a
//    child goes; its own subtree is never lost. An inner node that this leaves with
//    neither separators nor a leftmost child holds nothing and leaves the tree the same
//    way, so no empty node stays on the path of every later search.
// 5. Nodes come only from fresh granules at the end of the file (BLK_new of type 2),
//    so an allocation inside the tree never recurses into the tree.
// 6. A node whose count lies outside 0..K, or a descent deeper than 64 nodes, is the
//    registered -11005 before anything is written.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/blocks/block_file.h"

namespace qx {

struct FreeEntry {
    int32_t child;  // -1: an extent of the node
    int32_t first;  // first granule
    int32_t count;  // granules; 0 for a separator
};

// BLKblock's state.
enum FreeSearchState : int {
    kNothingFound = 0,
    kFound = 1,
    kFoundEmptied = 2,  // found, and the node it came from is now empty (internal)
};

inline constexpr int kMaxTreeDepth = 64;

// Inserts the free extent (first, count) into the tree; 0 or a code. The caller adds
// the granules to the free count and writes the header.
ResultCode BLKfsnew(BlockFile* file, uint32_t first, uint32_t count);

// The nodes one allocation took out of the tree: the emptied leaf first, then the
// inner nodes above it that it left empty (at most one per level).
struct EmptiedNodes {
    int count;
    int32_t blocks[kMaxTreeDepth + 1];
};

// First-fit allocation of `need` granules below the node (called with block 1 and
// state 0). On return *state is kNothingFound or kFound (kFoundEmptied only between
// levels) with *first set, and *emptied lists the non-root nodes that the allocation
// emptied and took out of the tree (invariant 4); the caller deletes them (blkdelet).
ResultCode BLKblock(BlockFile* file, int32_t* node, uint32_t need, uint32_t* first, int* state,
                    EmptiedNodes* emptied);

// The recursive insertion below the node, in one node buffer of the block-1 payload
// size that every level rereads. When the node hands back an entry (*insert 1: a leaf
// position, or a separator after a split), the caller inserts it.
ResultCode BLKsrch(BlockFile* file, int32_t node, FreeEntry* entry, uint8_t* buffer,
                   int* insert, int depth);
// Inserts the entry at the position of the node, splitting a full node; a split hands
// back the new node's separator in *entry with *insert 1.
ResultCode BLKinsert(BlockFile* file, int32_t node, FreeEntry* entry, int position,
                     uint8_t* buffer, int* insert);
// Removes entry i of a node payload: the entries behind it move down, the freed slot
// is zeroed, the count drops by one.
void delete_item(uint8_t* node, int index);

}  // namespace qx
