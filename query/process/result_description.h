// The row layout of a prepared relation: its ResultDescription and ResultColumns, as
// the projection pass makes them and execution binds and reads them.
//
// Native records: the column array is a pointer, and a column carries both of its
// bindings (the expression that computes it, or the source offsets and move function
// that copy it from a child's row); the Selection's flags say which one applies.
#pragma once

#include <cstdint>

#include "values/type_word.h"

namespace qx {

struct ExpressionNode;
struct ResultColumn;

// Copies one present value from a child's row into an output row.
using MoveFunction = void (*)(const ResultColumn* column, const uint8_t* source,
                              uint8_t* destination);

struct ResultColumn {
    int16_t relation;           // table columns: the QueryObject index; computed: negative
    int16_t column;             // -1 with 255: duplicate count; 256 + table: record id
    uint16_t indicator_offset;  // in the output row
    uint16_t value_offset;
    TypeWord type;
    ExpressionNode* expression;  // bound by expression (Selection flag 0x40)
    MoveFunction move;           // bound by offset (Selection flag 0x20)
    uint16_t source_indicator_offset;
    uint16_t source_value_offset;
};

// Byte 2 of the node word.
inline constexpr uint8_t kDescribeOneRowPerKey = 0x01;
inline constexpr uint8_t kDescribeUnique = 0x40;
inline constexpr uint8_t kDescribeNoColumns = 0x80;
// Byte 3 of the node word.
inline constexpr uint8_t kDescribeIndexCovers = 0x04;
inline constexpr uint8_t kDescribeEmpty = 0x08;
inline constexpr uint8_t kDescribeAtMostOneRow = 0x10;
inline constexpr uint8_t kDescribeRewindable = 0x80;

struct ResultDescription {
    uint8_t join_keys;   // byte 0: join-key columns at the start of the row
    uint8_t relation;    // byte 1: relation number
    uint8_t flags2;      // byte 2: kDescribe* (one row per key, unique, no columns)
    uint8_t flags3;      // byte 3: kDescribe* (covering index, empty, one row, rewindable)
    uint32_t row_length;
    uint16_t count;
    ResultColumn* columns;
};

// The duplicate-count pseudo-column (relation -1) and the first record-id column.
inline constexpr int16_t kDuplicateCountColumn = 255;
inline constexpr int16_t kRecordIdColumnBase = 256;

// The first column with this relation and column number, or null.
inline ResultColumn* find_res_column(const ResultDescription* description, int16_t relation,
                                     int16_t column) {
    if (description == nullptr) return nullptr;
    for (uint16_t i = 0; i < description->count; ++i) {
        ResultColumn* c = &description->columns[i];
        if (c->relation == relation && c->column == column) return c;
    }
    return nullptr;
}

}  // namespace qx
