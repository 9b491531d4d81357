// The state of a Join Selection (kind 9): one record per join, from the process
// arena, named by the Selection's `state`.
//
// Row buffer: the left row at 0, the right row at the left output row length rounded
// up to a multiple of 8.
//
// 1. A fetch answered -12892 or -12890 changes no side: the next call repeats it.
// 2. A side's row is given up once: a row that never joined is emitted at most once
//    as an outer row, and a row with a NULL key never joins. A row joined only when a
//    joined row was made with it (a key match whose residual is not true is no join).
// 5. A merge join whose right side is outer has no residual: a right row re-read for
//    the next left row of its key forgets whether it joined (join_prep.h).
// 3. The right group position is set only while a group of equal right keys is being
//    read that may have to be read again for the next left row; it keeps a copy of
//    the group's first row, which each new left row is compared with.
//    An index label that finds the next key different records no group: the right
//    row is then the only one of its key and stays for the next left rows
//    (right_alone, until the right side reads again).
// 4. When the right input's rows can be read again, every key match records its right
//    group, whatever the one-row-per-key flags say: rows taken as unique may repeat
//    (a select flag takes every relation as unique). Only a right input that cannot
//    be read again relies on the flags.
#pragma once

#include <cstdint>

#include "query/process/compare_item.h"
#include "query/process/query_tables.h"
#include "query/join/group_position.h"

namespace qx {

struct ExpressionNode;

// What a side holds.
enum class SideState : int8_t { kNeedsRow = 1, kHoldsRow = 2, kEnded = 4, kFailed = -1 };

// Loop states of the cartesian product and the single-tuple join.
inline constexpr int32_t kLoopScanRight = 0;
inline constexpr int32_t kLoopRewindRight = 1;
inline constexpr int32_t kLoopNextLeft = 2;
inline constexpr int32_t kLoopRedeliver = 3;
// The cartesian product's pass for a right outer side, once the left input has ended:
// each right row is paired with every left row again and emitted padded when none
// joined it (4 rewind the right input, 5 next right row, 6 rewind the left input, 7
// scan it, 8 ended).
inline constexpr int32_t kLoopOuterRewindRight = 4;
inline constexpr int32_t kLoopOuterNextRight = 5;
inline constexpr int32_t kLoopOuterRewindLeft = 6;
inline constexpr int32_t kLoopOuterScanLeft = 7;
inline constexpr int32_t kLoopOuterEnded = 8;

struct JoinSide {
    SideState state;
    bool matched;       // the current row has been joined
    bool one_per_key;   // at most one row per key
    bool outer;         // unmatched rows are emitted padded with NULLs
    bool single_tuple;  // the side yields one row
    bool index_side;    // read through an index positioned by the other side
    ResultCode failure; // the code that failed the side
    CompareItem* keys;  // the first join-key items of the child's order
    uint8_t* row;       // in the join's row buffer
    bool counted;       // the row has a duplicate count column
    uint32_t count_indicator;
    uint32_t count_value;
};

struct JoinState {
    JoinSide left;
    JoinSide right;
    ExpressionNode* residual;   // null: every key match joins
    uint16_t key_count;
    uint16_t left_columns;      // leading output columns taken from the left row
    GroupPosition group;        // the right group to read again
    bool right_alone;           // the right row is the only one of its key (no group)
    int32_t loop_state;         // modes 1 and 2
    bool paired;                // mode 2: a pair was built since the start
    bool rewindable;            // the inputs keep their sort pages at the end
    bool right_readable;        // the right input's groups can be read again
    bool released;              // the inputs' sort pages were released
    int32_t output_count_column;  // index of the duplicate count column, -1 none
};

inline JoinState* join_state(const Selection* join) {
    return static_cast<JoinState*>(join->state);
}

// Where the right row starts in a join's row buffer.
inline uint32_t join_right_offset(const Selection* join) {
    const uint32_t left = join->first != nullptr ? join->first->output_row_length : 0;
    return (left + 7u) & ~7u;
}

}  // namespace qx
