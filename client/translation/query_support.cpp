/*
 * Builds and releases a query's result-column description as two blocks: the zeroed record with
 * its entries inline, and a separate descriptor array.
 */
#include "client/translation/query_support.h"

#include <cstring>

#include "common/memory/small_objects.h"
#include "query/tree/node_storage.h"

namespace qx {

QuerySupport* new_query_support(uint16_t items) {
    const size_t bytes = node_bytes<QuerySupport, QuerySupportEntry>(items);
    auto* support = static_cast<QuerySupport*>(alloc_memory(bytes));
    if (support == nullptr) return nullptr;
    std::memset(static_cast<void*>(support), 0, bytes);
    support->item_count = items;
    // With no columns there is no descriptor block, and both array pointers stay null from the
    // memset.
    if (items == 0) return support;
    support->entries = reinterpret_cast<QuerySupportEntry*>(
        reinterpret_cast<uint8_t*>(support) + items_offset<QuerySupport, QuerySupportEntry>());
    support->descriptors =
        static_cast<ColumnDescriptor*>(calloc_memory(items, sizeof(ColumnDescriptor)));
    if (support->descriptors == nullptr) {
        free_memory(support);
        return nullptr;
    }
    return support;
}

void free_query_support(QuerySupport* support) {
    if (support == nullptr) return;
    // The descriptor pointer lives in the record, so its block has to go first.
    free_memory(support->descriptors);
    free_memory(support);
}

}  // namespace qx
