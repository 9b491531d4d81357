// The ResultDescription of a prepared RelationNode: the columns the node delivers and
// where each lies in its rows. The projection pass builds one for every node; the
// Selections read their rows, and bind their parents' expressions, through it.
#pragma once

#include <cstdint>

#include "values/type_word.h"

namespace qx {

// Byte 2 of the node word (access flags).
inline constexpr uint8_t kDescOneRowPerKey = 0x01;
inline constexpr uint8_t kDescOuterSide = 0x02;
inline constexpr uint8_t kDescRecordAccessSide = 0x04;
inline constexpr uint8_t kDescIndexSide = 0x08;
inline constexpr uint8_t kDescUniqueRows = 0x40;
inline constexpr uint8_t kDescNoColumns = 0x80;
// Byte 3 of the node word (result flags).
inline constexpr uint8_t kDescIndexCovers = 0x04;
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
    int16_t relation;    // table columns: the QueryObject index; computed: negative
    int16_t column;
    uint32_t indicator;  // offset of the NULL indicator byte in the row
    uint32_t value;      // offset of the value
    TypeWord type;
    void* expression;    // the column's expression or move function, set by binding
    uint32_t spare;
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

}  // namespace qx
