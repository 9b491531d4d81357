// The fields of the INSERT, UPDATE and DELETE statements the data server reads, as
// offsets from the start of the statement (they match the image layout the client's
// statement builder writes). Every offset is named here once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::dml_fields {

inline constexpr size_t kTarget = 48;            // global object id: u32 database, ObjectWord
inline constexpr size_t kTargetObjectWord = 52;

// UPDATE (61).
inline constexpr size_t kUpdateQuery = 56;       // reference: QueryHeader (mode 0)
inline constexpr size_t kUpdateMode = 60;        // i16: 0 rows of the query, 1 every row
inline constexpr size_t kUpdateCount = 62;       // u16 n assignments
inline constexpr size_t kUpdateEntries = 64;     // n entries of 8 bytes
inline constexpr size_t kUpdateEntrySize = 8;
inline constexpr size_t kAssignmentColumn = 0;   // i16: column number from 1
inline constexpr size_t kAssignmentWord = 2;     // u16: of the first entry, the sub-transaction request
inline constexpr size_t kAssignmentValue = 4;    // reference: ExpressionNode
inline constexpr size_t kUpdateSubTransaction = 66;

// DELETE (62).
inline constexpr size_t kDeleteMode = 56;        // i16: 0 rows of the query, 1 every row
inline constexpr size_t kDeleteSubTransaction = 58;  // u16: 1 asks for a sub-transaction
inline constexpr size_t kDeleteQuery = 60;       // reference: QueryHeader (mode 0)
inline constexpr size_t kDeleteSize = 64;

// INSERT (63).
inline constexpr size_t kInsertMode = 56;        // i16: 0 one row of values, 1 rows of a query
inline constexpr size_t kInsertSubTransaction = 58;  // u16: 1 asks for a sub-transaction
inline constexpr size_t kInsertQuery = 60;       // mode 1: reference: QueryHeader
inline constexpr size_t kInsertTargetCount = 64; // mode 1: u16 m target columns
inline constexpr size_t kInsertTargetColumns = 66;  // mode 1: m u16 column numbers
inline constexpr size_t kInsertCompressed = 60;  // mode 0: u16 1 the row is compressed
inline constexpr size_t kInsertReturnCount = 62; // mode 0: u16 r returned columns
inline constexpr size_t kInsertReturnColumns = 64;  // mode 0: reference: r u16 column numbers
inline constexpr size_t kInsertItem = 68;        // mode 0: the row as a stored item
inline constexpr size_t kInsertItemLength = 72;  // u16: stored length + 9
inline constexpr size_t kInsertRow = 76;         // the row's bytes
inline constexpr size_t kInsertValuesFixed = 68; // mode 0: pieces follow the row rounded to 32
inline constexpr size_t kInsertRowRounding = 32;
inline constexpr uint32_t kItemOverhead = 9;

// The first piece of a statement follows its record, at a multiple of 8.
inline constexpr size_t first_piece(size_t record) {
    return (record + 7) & ~size_t{7};
}

}  // namespace qx::dml_fields
