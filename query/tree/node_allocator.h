// The NodeAllocator: the pair of entries through which every query-tree constructor
// and the tree decoder take their nodes. Whoever builds nodes next installs its own
// pair first (the optimiser the small-object allocator, the data server the arena of
// the process it prepares).
#pragma once

#include <cstddef>

namespace qx {

using NodeAllocateFn = void* (*)(size_t size);
using NodeFreeFn = void (*)(void* node);

struct NodeAllocator {
    NodeAllocateFn allocate;
    NodeFreeFn free;
};

// Installs the pair; a null entry restores the default of both, the small-object
// allocator (alloc_memory, free_memory).
void set_new_node_func(NodeAllocateFn allocate, NodeFreeFn free);
// The installed pair.
NodeAllocator new_node_func();

// A zero-filled node of `size` bytes from the installed allocator, or null.
void* new_node(size_t size);
// Gives a node back to the installed allocator; null is ignored.
void free_node(void* node);

}  // namespace qx
