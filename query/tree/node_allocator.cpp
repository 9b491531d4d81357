/*
 * Holds one allocate and free pair for the program and routes node creation and release through
 * it. A node must be freed while the pair that made it is installed, because free_node uses
 * whichever pair is current.
 */
#include "query/tree/node_allocator.h"

#include <cstring>

#include "common/memory/small_objects.h"

namespace qx {

namespace {

constexpr NodeAllocator kDefaultAllocator = {alloc_memory, free_memory};

NodeAllocator installed = kDefaultAllocator;

}  // namespace

void set_new_node_func(NodeAllocateFn allocate, NodeFreeFn free) {
    installed = allocate != nullptr && free != nullptr ? NodeAllocator{allocate, free}
                                                       : kDefaultAllocator;
}

NodeAllocator new_node_func() {
    return installed;
}

void* new_node(size_t size) {
    void* node = installed.allocate(size);
    if (node != nullptr) std::memset(node, 0, size);
    return node;
}

void free_node(void* node) {
    if (node != nullptr) installed.free(node);
}

}  // namespace qx
