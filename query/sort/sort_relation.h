// Sorting (Selection kind 8, made from sort nodes, kind 12): its preparation, its
// rows by state, its release and the installation of both.
//
// States: 0 collecting rows into run pages (each full page sorted in place, kept
// filling while at most half full after its sort); 1 input or group ended: sort the
// last page, open a merge over several; 2 merging; 3 delivering the sorted pages;
// 4 delivering from the output of the last merge while it is produced (never for a
// rewindable sort); 5 dropping duplicates of input already in order; 6 passing rows
// through; 7 ended.
//
// 1. -12892 and -12890 keep every position: the repeated call continues exactly.
// 2. The transaction of the current process is checked after every sorted page; an
//    inactive one ends the sort with tm_active's code.
// 3. NULLs sort after values in both directions.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Prepares the child and the sort over it (kind 8): -12457 for a child that
// delivers compressed rows, -12830 for rows over 65536 bytes, the codes of
// prep_resultOrder, -12595 or the page store's code for the first page.
ResultCode prep_sort_relation(RelationNode* node, Selection** out);

ResultCode sort_relation_row(Selection* selection, uint8_t* destination);

// Forgets the order items, frees every page, the page table and the merge; the sort
// then answers -12893.
ResultCode free_sort_relation(Selection* selection);

}  // namespace qx
