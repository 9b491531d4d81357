// The state of a merging set operation (kinds 18, 19, 20): one record per Selection,
// made by preparation and read by the merge's row function. Memory record only.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/compare_item.h"

namespace qx {

struct ResultDescription;

// Where a side stands between calls.
enum MergeSideState : int8_t {
    kSideNeedsRow = 1,
    kSideHoldsRow = 2,
    kSideEnded = 4,
    kSideFailed = -1,
};

// Where a duplicate count column lies in a row; `present` false when the row has none.
struct CountColumn {
    bool present;
    uint32_t indicator_offset;
    uint32_t value_offset;
};

struct MergeSide {
    int8_t state;           // MergeSideState
    bool matched;           // the current row has found an equal row
    bool unique;            // the input delivers distinct rows
    bool distinct;          // a DISTINCT operand: each row stands for one, whatever its count
    bool single_tuple;      // the input gives at most one row
    bool index_side;        // the input is read through an index
    bool same_layout;       // its rows lie as the output's: copied whole
    const uint16_t* column_map;  // otherwise: its column for each output column
    uint8_t* row;           // the current row, inside the Selection's row buffer
    uint32_t row_length;    // the input's output row length
    int64_t remaining;      // rows the current row still stands for (its count, or 1)
    CountColumn count;
    const ResultDescription* description;
    const CompareItem* items;  // the input's order, compared against the other side's
};

struct MergeState {
    MergeSide left;
    MergeSide right;
    bool emit_left_only;   // UNION, MINUS
    bool emit_right_only;  // UNION
    bool all_rows;         // the node's ALL flag: bag rules
    bool ended;            // -12893 given; sort pages released
    ResultCode failure;    // the error an input ended the merge with, 0 none
    uint16_t item_count;   // keys compared: every column but the duplicate count
    const ResultDescription* output;  // the node's description: the rows written
    CountColumn output_count;
    // Copies still owed of the row last emitted when the output carries no count.
    int64_t pending_copies;
    MergeSide* pending_side;
};

}  // namespace qx
