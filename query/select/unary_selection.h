// A one-child Selection (Projecting, Restriction_Filter, Compression) from the process
// arena, reading its child's rows into a row buffer of its own.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

// Kind, child, relation id and row length from the child's output, and a row buffer
// of that length; -12596 when the arena has no room (*out then null).
ResultCode new_unary_selection(int32_t kind, Selection* child, Selection** out);

}  // namespace qx
