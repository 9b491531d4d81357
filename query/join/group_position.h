// The position of a group of equal right keys that a merge join may read again.
#pragma once

#include <cstdint>

namespace qx {

struct Selection;

// A read position of the Selection that holds a side's rows (a real sort).
struct LabelPosition {
    uint32_t page;
    uint32_t offset;
};

struct GroupPosition {
    bool active;       // a group is being read and may be read again
    Selection* label;  // the right side's row holder
    LabelPosition start;  // the group's first row
};

}  // namespace qx
