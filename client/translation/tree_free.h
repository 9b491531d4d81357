// The client's release of query trees under their documented names: the release walk
// of query/tree/ with the small-object allocator that built the client's nodes (the
// translation's builders, the copies and the optimiser's constructors alike), whatever
// NodeAllocator the data server of this process has installed. A node of an unknown
// kind (a database variable, kind 7, included) is reported with the assertion "FALSE"
// and kept with everything under it.
#pragma once

#include "client/translation/query_support.h"
#include "query/tree/tree_nodes.h"

namespace qx {

void free_expression(ExpressionNode* node);
void free_relation(RelationNode* node);
// The relation tree, then the header (its QuerySupport is freed separately).
void free_query(QueryHeader* query);
// The query and its QuerySupport.
void free_client_query(QueryHeader* query);

}  // namespace qx
