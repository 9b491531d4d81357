// Preparing a base relation (node kind 0): a Selection over the node's QueryObject by
// its access kind.
//
//   access 0, stored file      kind 5 Sequential_Scan, the block scan opened
//   access 0, no stored file   kind 17 Virtual_Scan, its scan from init_virtual_scan
//   access 1                   kind 4 Record_Access
//   access 2                   kind 13 Base_Count_Lookup, rows of 8 bytes; without a
//                              stored file it counts the rows of its virtual scan
//   other                      -12457, nothing made
//
// 1. Row buffer, row length and layout are the QueryObject's; the relation id is its
//    index; flag 0x08 set, 0x02 only for a positioned UPDATE or DELETE.
// 2. Locks: a full scan raises the second mode unless the process works with row
//    locks or in a transaction of its own, and always the first; a record-id read
//    raises nothing under row locks, else the second unless in an own transaction, and
//    the first; a count raises what a full scan does, nothing without a stored file.
// 3. The row transform is chosen from the stored file's compression, the flags and
//    whether the node's description has no columns.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

inline constexpr int16_t kAccessReadAll = 0;
inline constexpr int16_t kAccessByRecordId = 1;
inline constexpr int16_t kAccessCount = 2;

ResultCode prep_base_relation(RelationNode* node, Selection** out);

}  // namespace qx
