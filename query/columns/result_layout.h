// Row layouts: the working description a node's columns are collected in, and
// `calc_result_offsets`, which places them and keeps the finished ResultDescription.
//
// Columns are placed by the one row-layout rule of values/row_layout.h: 4- and 8-byte
// numbers align to their length, blob references to 4, others to 2; at an aligned
// offset the value comes first, otherwise the indicator takes the byte before the
// next aligned offset. The row length is rounded up to the largest alignment.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/result_description.h"
#include "query/tree/tree_nodes.h"

namespace qx {

inline constexpr uint16_t kMaxWorkingColumns = 512;

// Rows longer than this are never sorted for uniqueness.
inline constexpr uint32_t kMaxSortableRow = 65535;

struct WorkingDescription {
    ResultDescription head;  // its `columns` is unused while working
    ResultColumn columns[kMaxWorkingColumns];
    // The statement keeps equal rows: a relation without columns yields an empty row
    // for each of its rows (a cartesian product multiplies by them), not at most one.
    bool rows_counted = false;
};

// Empties the description and copies the node word of `node`.
void start_description(WorkingDescription* work, const RelationNode* node);

// Appends a column; false (nothing added) once the description holds 512 columns.
bool set_column(WorkingDescription* work, int16_t relation, int16_t column, TypeWord type);

// Places the columns by the row-layout rule and sets the row length.
void place_columns(WorkingDescription* work);

// Places the columns, sets kDescUniqueRows when `unique` (or when the row is too long
// to sort), and copies the result into the current process's arena. A description
// without columns is flagged kDescNoColumns and, unless kDescEmpty or its rows are
// counted, at most one row.
// Null with kServerNoMemory when the arena has no room.
ResultDescription* calc_result_offsets(WorkingDescription* work, bool unique, ResultCode* error);

}  // namespace qx
