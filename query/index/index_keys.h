// Key descriptions of a new index: the IndexDescription entries the ISAM layer builds
// an index from (isam/descriptors/index_description.h), made from the index's
// definition and the table's description.
//
// The definition is the CREATE INDEX body from statement byte 48 on (offsets below are
// from its start): database id, index kind, flags, uniqueness, the table's ObjectWord,
// the column count n and the column numbers in key order.
//
// Rules:
// 1. Every column number is checked against the table's simple columns before it is
//    used (-12457), not only the first.
// 2. Binary, variable-binary and binary-blob columns are refused (-11403), and so is a
//    text blob among several columns.
// 3. The collations of the entries are heap blocks handed to the ISAM layer with the
//    entries; a failure part way closes those made so far (CloseIndSeq).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/descriptors/index_description.h"

namespace qx {

struct TableColumns;
struct StoredColumn;

namespace index_def {
inline constexpr int kDatabase = 0;       // u32
inline constexpr int kKind = 72;          // u8: 1 an index on table columns
inline constexpr int kFlags = 73;         // u8 x 2
inline constexpr int kUnique = 75;        // u8: 1 unique, 2 text, else settled
inline constexpr int kTableType = 76;     // u32: first word of the index-table record
inline constexpr int kTable = 80;         // u32 the table's ObjectWord
inline constexpr int kCount = 84;         // u16 n
inline constexpr int kColumns = 86;       // n x u16
inline constexpr int kStatementOffset = 48;  // where the definition starts in the image
}  // namespace index_def

inline constexpr uint8_t kIndexOnColumns = 1;
inline constexpr uint8_t kIndexUnique = 1;
inline constexpr uint8_t kIndexText = 2;

// The table as the key builder reads it: the dictionary's column types, nullability,
// sequences and keys, and the stored row layout (column c at c - 1).
struct IndexTable {
    const TableColumns* columns;
    const StoredColumn* stored;
};

// Entries the index needs: 1 for one NOT NULL column, else 2n + 1. A column number
// outside the table gives -12457 (count 3).
ResultCode index_desc_cnt(const uint8_t* definition, const IndexTable& table, int* count);
// Fills `count` entries (index_desc_cnt's): simple or composite key, collations, kind,
// the composite key's layout. -11403, -11003, -12659, -12596, -12457.
ResultCode prep_index_desc(const uint8_t* definition, const IndexTable& table, IndexDescription* descriptions,
                           int count);

// The key offsets of a composite key of the entries (the layout passes); its length.
uint32_t lay_out_key(IndexDescription* descriptions, int columns);

}  // namespace qx
