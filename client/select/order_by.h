// ORDER BY over a select list: positions, names matched to the items, columns of the
// query appended as hidden items, and the sort node that carries the order.
//
// 1. A position counts the select list as written (1-based); hidden items appended by
//    earlier ORDER BY items do not count.
// 2. A name is matched to the items first (same name, and same qualifier when one is
//    written); an unmatched name is a column of the query, sorted through an item of
//    its reference when there is one, else through a hidden item appended once; a
//    composite column stands for its components. Without an open SELECT block (the
//    result of a set operation) an unmatched name is an unknown column.
// 3. An item whose domain names a collating sequence sorts by that sequence.
#pragma once

#include <cstdint>
#include <vector>

#include "client/translation/query_support.h"
#include "client/translation/select_items.h"
#include "query/tree/tree_nodes.h"

namespace qx {

using SelectItems = std::vector<translate::SelectItem>;

// The current token is ORDER. A sort node (kind 12) over a null child; *hidden gets
// the number of items appended. Null after the error was raised (-125, -206, -12239,
// -10112); the items appended so far stay in the list (the caller frees it).
SortNode* order_by(SelectItems* items, int16_t* hidden);
// One ORDER BY item appended to `order`; `written` is the length of the list as
// written. 1, or 0 after the error was raised.
int sort_spec(std::vector<OrderItem>* order, SelectItems* items, size_t written);
// The result columns of a query as select items without expressions.
SelectItems make_column_list(const QuerySupport* support);

}  // namespace qx
