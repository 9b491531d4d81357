// The one rule that places the columns of a row: every column is its value and a
// one-byte null indicator (0 present, 1 NULL). The dictionary's row descriptions,
// execution's result descriptions, cursors and result pages all lay rows out by it,
// so a row written by one is read by the others.
//
// Columns go in order with a running offset (from 0) and a row alignment (from 2).
// A column of code 12, 13 or 14 whose length is 4 or 8 aligns to its length, a blob
// reference (codes 19, 20) to 4, every other column to 2. At an aligned offset the
// value goes there and the indicator right after it; otherwise the indicator takes
// the byte before the next aligned offset and the value starts at that offset. The
// row length is the final offset rounded up to the largest alignment met.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "values/type_word.h"

namespace qx {

// One result column of a cursor, a page or a DESCRIBE result. Memory only; the two
// offsets are filled by calc_offsets.
struct ColumnDescriptor {
    char name[kObjectNameSize];       // NUL-terminated, at most 31 characters
    char qualifier[kObjectNameSize];  // correlation or table name; empty when none
    TypeWord type;
    uint32_t value_offset;  // of the value in a row
    uint32_t null_offset;   // of the null-indicator byte in a row (non-zero: NULL)
};

// The running state of one row's layout.
struct RowPlacement {
    uint64_t offset = 0;     // next free byte
    uint32_t alignment = 2;  // largest alignment met
};

// The alignment of a column of the type: 4 or 8 for 4- and 8-byte numbers, 4 for blob
// references, else 2.
uint32_t column_alignment(TypeWord type);

// Places one column: its value and indicator offsets; the placement moves past it.
void place_column(RowPlacement* row, TypeWord type, uint64_t* value_offset,
                  uint64_t* null_offset);

// The row length of what was placed: the offset rounded up to the row alignment.
uint64_t row_length(const RowPlacement& row);

// Writes the value and indicator offsets of the n columns and returns the row length;
// 0 for no columns. A row whose length would not fit 32 bits is not laid out (0, no
// offset written).
uint32_t calc_offsets(int32_t n, ColumnDescriptor* columns);

// The printed width of a value of the type with no value, as to_ascii_size gives it
// under the current conversion control; 0 for a code without a printed form (the
// engine's error state is left as it was).
uint32_t internal_type_cl1_width(TypeWord type);

}  // namespace qx
