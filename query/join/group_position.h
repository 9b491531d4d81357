// The group of equal right keys that a merge join may have to read again.
#pragma once

#include <cstdint>

#include "query/sort/sort_positions.h"

namespace qx {

struct Selection;

struct GroupPosition {
    bool active;          // a group is being read and may be read again
    Selection* label;     // the Selection that holds the right side's rows
    SortPosition start;   // the group's first row
    uint8_t* first_row;   // a copy of that row as the right child delivered it
};

}  // namespace qx
