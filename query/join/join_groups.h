// Reading a group of equal right keys again for the next left row with the same key:
// the Selection that holds a side's rows (its label), positions in it, and the group
// a merge join records.
//
// 1. The group's first row is kept as the right child delivered it, so the next left
//    row is compared with it without reading the label's pages.
// 2. Only the label's position moves; the Selections between the join and its label
//    (Record_Access, Projecting, Restriction_Filter, Grouping, pass-through sorts) read
//    through from wherever it stands.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/sort/sort_positions.h"

namespace qx {

// From a join's child down to the Selection that holds its rows: an Index or a sort
// that sorted; null when there is none.
Selection* find_label(Selection* selection);

// The position of the row the label delivered last, and moving there: sort positions;
// an index label answers -12457 (index access).
ResultCode get_current_position(Selection* label, SortPosition* out);
ResultCode set_position(Selection* label, SortPosition position);

// True when the right input's rows can be read again: its label is a sort that keeps
// its pages.
bool right_group_readable(Selection* join);

// Records the current right row as the first row of a group (-12457 when the right
// child has no label; an index label's group comes from index access).
ResultCode get_group(Selection* join);

// After a new left row: when it has the recorded group's key, the right input moves
// back to the group's first row and the right side needs a row; otherwise the group
// is dropped.
ResultCode rewind_group_label(Selection* join);

// At the end of a join that is not rewindable: the sorts that hold both inputs' rows
// give their pages back (once).
void release_join_inputs(Selection* join);

}  // namespace qx
