// The row layout of a prepared relation: its ResultDescription and ResultColumns. The
// projection pass builds one for every node; the Selections read their rows, and bind
// their columns, through it.
//
// Native records: the column array is a pointer, offsets are 32-bit so rows may pass
// 64 KB, and a column carries both of its bindings (the expression that computes it,
// or the source offsets and move function that copy it from a child's row); the
// Selection's flags say which one applies.
#pragma once

#include <cstdint>

#include "values/type_word.h"

namespace qx {

struct ExpressionNode;
struct ResultColumn;

// Copies one present value from a child's row into an output row.
using MoveFunction = void (*)(const ResultColumn* column, const uint8_t* source,
                              uint8_t* destination);

// Byte 2 of the node word (access flags).
inline constexpr uint8_t kDescOneRowPerKey = 0x01;
inline constexpr uint8_t kDescOuterSide = 0x02;
inline constexpr uint8_t kDescRecordAccessSide = 0x04;
inline constexpr uint8_t kDescIndexSide = 0x08;
inline constexpr uint8_t kDescUniqueRows = 0x40;
inline constexpr uint8_t kDescNoColumns = 0x80;
// Byte 3 of the node word (result flags).
inline constexpr uint8_t kDescIndexCovers = 0x04;
// An index relation whose table is needed for its key columns alone (a record id aside).
inline constexpr uint8_t kDescIndexKeysOnly = 0x20;
inline constexpr uint8_t kDescEmpty = 0x08;
inline constexpr uint8_t kDescAtMostOneRow = 0x10;
inline constexpr uint8_t kDescRewindable = 0x80;

// Columns of relation -1 that no expression computes: the duplicate count of a row
// and the record id of table t at column 256 + t.
inline constexpr int16_t kComputedRelation = -1;
inline constexpr int16_t kDuplicateCountColumn = 255;
inline constexpr int16_t kRecordIdColumnBase = 256;
inline constexpr TypeWord kCountType = 16397;  // 4-byte signed integer

inline constexpr bool is_duplicate_count(int16_t relation, int16_t column) {
    return relation == kComputedRelation && column == kDuplicateCountColumn;
}

struct ResultColumn {
    int16_t relation;           // table columns: the QueryObject index; computed: negative
    int16_t column;
    uint32_t indicator_offset;  // of the NULL indicator byte in the output row
    uint32_t value_offset;
    TypeWord type;
    ExpressionNode* expression;  // bound by expression (Selection flag 0x40)
    MoveFunction move;           // bound by offset (Selection flag 0x20)
    uint32_t source_indicator_offset;
    uint32_t source_value_offset;
};

struct ResultDescription {
    // The node word, copied from the RelationNode and then extended.
    uint8_t join_keys;     // join-key columns at the start of the row
    uint8_t relation;      // relation number (255, 254, ... for derived relations)
    uint8_t access_flags;  // kDesc* of byte 2
    uint8_t result_flags;  // kDesc* of byte 3
    uint32_t row_length;   // rounded up to the row's largest alignment (at least 2)
    uint16_t column_count;
    ResultColumn* columns;  // follow the record in the same allocation
};

// The first column with this relation and column number, or null.
inline ResultColumn* find_res_column(const ResultDescription* description, int16_t relation,
                                     int16_t column) {
    if (description == nullptr) return nullptr;
    for (uint16_t i = 0; i < description->column_count; ++i) {
        ResultColumn* c = &description->columns[i];
        if (c->relation == relation && c->column == column) return c;
    }
    return nullptr;
}

}  // namespace qx
