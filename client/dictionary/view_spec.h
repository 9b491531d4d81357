// A view's stored query as a native tree with its result description, for the
// translation to merge or keep (a view named in FROM).
#pragma once

#include <cstdint>

#include "client/dictionary/dictionary_accessors.h"
#include "query/tree/tree_nodes.h"

namespace qx::client {

// A new QueryHeader built from the view's stored tree image by the checked decoder
// (small-object nodes), with a new QuerySupport: composite domain null, nested count
// 0, the view's computed count, its columns as descriptors (names, the view's name as
// qualifier, TypeWords, row layout) and entries {stored ColumnReference of column i,
// the column's domain}. Null after raising: -12823 for a damaged tree (nothing built),
// -12034 for an unknown view and for a view that reads a table no longer there (DROP
// TABLE leaves the views over it) naming the view (database!creator.name with the
// database's name given), -10112 when memory fails.
QueryHeader* view_query_spec(Dictionary dictionary, uint32_t view, const char* database = "");

}  // namespace qx::client
