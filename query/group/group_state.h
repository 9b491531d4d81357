// The records of Grouping (kind 15) and Applying (kind 10) that a Selection points to
// through its `state`: memory records from the process arena, made at preparation.
#pragma once

#include <cstdint>

#include "values/type_word.h"

namespace qx {

struct ExpressionNode;

// Grouping: stamps each row of its sorted input with the id of its group.
struct GroupState {
    uint32_t id_indicator_offset;  // the group-id column in the output row
    uint32_t id_value_offset;
    int32_t group_id;              // the current group, from 1
    uint16_t keys;                 // grouping columns: the child's first order items
    bool first_row;                // no row seen yet
};

// Aggregate kinds of an AggregateState (the node's function codes).
inline constexpr int16_t kAggregateKindPass = 0;  // the group's plain column
inline constexpr int16_t kAggregateKindCount = 1;
inline constexpr int16_t kAggregateKindMax = 2;
inline constexpr int16_t kAggregateKindMin = 3;
inline constexpr int16_t kAggregateKindAvg = 4;
inline constexpr int16_t kAggregateKindSum = 5;
inline constexpr int16_t kAggregateKindUnsupported = 7;  // prepared, refused per row

// One aggregate: its argument read from the input row, its result kept in the
// aggregate row.
struct AggregateState {
    int16_t kind;
    bool weighted;               // counts by the input's duplicate count
    bool distinct;               // equal consecutive values count once
    ExpressionNode* argument;    // null for COUNT(*)
    uint32_t indicator_offset;   // the result in the aggregate row
    uint32_t value_offset;
    TypeWord type;               // the result's type
    int32_t counter;             // values added (AVG divides by it)
    const void* sequence;        // MAX and MIN: the argument's collating argument
    uint8_t* previous;           // DISTINCT: the last value counted (argument length)
    bool has_previous;
    uint8_t* scratch;            // SUM and AVG: a value being multiplied by its weight
    uint8_t* wide_sum;           // AVG of a short MONEY or DECIMAL: the sum (averages_wide)
    uint8_t* wide_value;         // and the value widened
};

// ApplyState flags.
inline constexpr uint8_t kApplyExhausted = 0x01;  // the input has ended
inline constexpr uint8_t kApplyHasRows = 0x02;    // a row was accumulated since the last output

struct ApplyState {
    uint8_t* aggregate_row;          // output row length
    int32_t group_id;                // 0 for a plain apply, else the group being accumulated
    uint32_t id_indicator_offset;    // the group-id column in the input row (per group)
    uint32_t id_value_offset;
    bool has_count;                  // the input carries the duplicate count column
    uint32_t count_indicator_offset;
    uint32_t count_value_offset;
    uint16_t count;                  // aggregates
    uint8_t flags;                   // kApply*
    AggregateState* aggregates;
};

}  // namespace qx
