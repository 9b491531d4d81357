// The row transforms of scans: a stored row (flat or compressed) becomes an output row
// (projected or moved whole, flat or compressed). Variant = 4 x compressed input +
// 2 x move + compressed output; a description without columns gives empty rows.
//
// 1. A stored row shorter than the row length is padded with bytes of value 1, so
//    columns added after it was written read as NULL.
// 2. A flat stored row longer than the row length is refused with -12660.
// 3. Compressed output leaves its length in the Selection's current_row_length; the
//    compression buffer (cbuf_malloc) is the Selection's until it is closed.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

// Sets the Selection's row transform; variants that need it get the compression buffer.
ResultCode choose_project_func(Selection* selection, bool compressed_input, bool move,
                               bool compressed_output, bool no_columns);

// Gives the Selection a compression buffer of max(DSmaxlen(row length), output row
// length) bytes: -12660 when the row length cannot be compressed into 65535 bytes,
// -12596 when growing fails (the old buffer is then freed).
ResultCode cbuf_malloc(Selection* selection);

// The whole stored row into the row buffer, expanded when rows are stored compressed and
// padded to the row length (rules 1 and 2).
ResultCode load_stored_row(Selection* selection, const uint8_t* stored, uint32_t stored_length);
// The row in the row buffer delivered by the Selection's flags: projected or moved whole,
// flat or compressed (rule 3).
ResultCode deliver_loaded_row(Selection* selection, uint8_t* destination);

ResultCode fetch_degree_zero(Selection* selection, const uint8_t* stored,
                             uint32_t stored_length, uint8_t* destination);
ResultCode fetch_flatin_proj_flatout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination);
ResultCode fetch_flatin_proj_compout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination);
ResultCode fetch_flatin_move_flatout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination);
ResultCode fetch_flatin_move_compout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination);
ResultCode fetch_compin_proj_flatout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination);
ResultCode fetch_compin_proj_compout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination);
// fetch_compin_proj_flatout for a row buffer that only the projection reads: the stored
// row is expanded up to `read_length` bytes (projection_read_length) and checked to its
// end, so a damaged row gives the same code.
ResultCode fetch_compin_part_flatout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination,
                                     uint32_t read_length);
ResultCode fetch_compin_move_flatout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination);
ResultCode fetch_compin_move_compout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination);

}  // namespace qx
