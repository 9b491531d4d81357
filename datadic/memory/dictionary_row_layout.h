// The row layout of a table of the memory dictionary: its simple columns placed by the
// one rule of values/row_layout.h, written into the table's TableStatEntry.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx {

// Places the simple columns of the table (head at `table`) in number order and writes
// each column's value and indicator offsets and the row size into its TableStatEntry,
// which must have room for them (24 + 4 per column). 0, or kDictionaryLoadFailed when
// the table has no entry or its row would not fit 16 bits.
ResultCode calc_col_offsets(MemoryDictionary* dictionary, DicAddress table);

}  // namespace qx
