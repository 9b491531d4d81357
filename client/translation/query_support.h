// QuerySupport: the client's description of a query's result columns, which the
// translation builds beside the QueryHeader and the cursor keeps. It never travels:
// the copy inside a kind-13 node and the encoded image carry no pointer to it.
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"
#include "values/row_layout.h"

namespace qx {

// One result column: where its value comes from and its dictionary domain (a
// description in the dictionary block), or null.
struct QuerySupportEntry {
    ColumnReference column;
    const uint8_t* domain;
};

struct QuerySupport {
    // The composite domain of a lone unaliased composite select item, else null.
    const uint8_t* composite_domain;
    int16_t nested_count;    // nested query relations (numbers below -1) consumed
    int16_t computed_count;  // computed columns (relation -1) numbered
    uint16_t item_count;     // m result columns
    int16_t hidden_count;    // ORDER BY columns appended last
    uint32_t row_length;     // calc_offsets' row length of the descriptors
    ColumnDescriptor* descriptors;  // m entries, a block of its own
    QuerySupportEntry* entries;     // m entries, inline after the record
};

// A zeroed QuerySupport for m columns (descriptors and entries zeroed), from the
// small-object allocator; null when memory fails.
QuerySupport* new_query_support(uint16_t items);
// The descriptor block, then the record; null is ignored.
void free_query_support(QuerySupport* support);

}  // namespace qx
