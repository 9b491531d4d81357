// The Compression operator (kind 14) on top of a SELECT whose root does not compress
// its own rows: unused bytes of each row are cleared, then the row is compressed.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

// Row function of kind 14: NULL values filled with their indicator, VARCHAR and VARBIN
// bytes past their text zeroed, so rows that differ only there compress alike; the
// compressed length is left in current_row_length.
ResultCode compress_row(Selection* selection, uint8_t* destination);

}  // namespace qx
