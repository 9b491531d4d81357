// What a join asks of a side read through an index (query/index/index_access.h):
// set_join_index, get_index_group, set_index_position, and record_join_row of the
// Record_Access Selection fed with record ids by a join's left side.
#pragma once

#include "query/index/index_access.h"
