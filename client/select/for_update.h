// FOR UPDATE over a translated query: the checks, the hidden key columns and the
// UpdateDescriptor that positioned UPDATE and DELETE use later.
#pragma once

#include "client/dictionary/dictionary_accessors.h"
#include "client/select/select_statement.h"
#include "query/tree/tree_nodes.h"

namespace qx {


// The query must be one table's plain columns under a project (or a sort over one);
// key columns not selected are appended as hidden columns; when "(" or OF follows,
// the columns named (with the UPDATE privilege) are the ones that may change. *update
// gets the new descriptor (the caller's). 1, or 0 after the error was raised (-12254,
// -12240, -12247, -10112, column_id_group's codes).
int update_mode(QueryHeader* query, client::Dictionary dictionary, UpdateDescriptor** update);

}  // namespace qx
