// What a join asks of a side read through an index, and the row function of a
// Record_Access Selection fed with record ids by a join's left side. Both belong to
// index access; until it is built they answer -12457.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

struct GroupPosition;

// Positions the index of a side (0 right, 1 left) at the other side's current key.
ResultCode set_join_index(Selection* join, int32_t side);
// The position of the group of equal keys an index side is reading.
ResultCode get_index_group(Selection* index, GroupPosition* position, uint32_t key_count);
// Rows of a Record_Access Selection: the stored row of each record id its child names.
ResultCode record_join_row(Selection* access, uint8_t* destination);

}  // namespace qx
