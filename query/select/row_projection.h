// Building output rows: computing a projection, copying columns by offset, and the
// one-child operators Projecting (kind 11) and Restriction_Filter (kind 12).
//
// 1. Rows whose columns are all NULL are delivered like any other row: -12891 is left
//    to the row tests that reject a row on purpose.
// 2. A column that is NULL has its value bytes filled with its indicator's value,
//    computed, stored or moved by offset alike: no row carries bytes it did not set.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/process/result_description.h"

namespace qx {

// The output row of a Selection from its row buffer: the expressions of a projection
// node, or for scans (kinds 4, 5, 6, 17) the columns of the stored-row layout; other
// kinds -12457. An evaluation error returns its calc_error.
ResultCode calc_projection(Selection* selection, uint8_t* destination);

// How many leading bytes of the row buffer calc_projection reads: for scans without
// a projection node the end of the last stored column it copies, else the row length.
uint32_t projection_read_length(const Selection* selection);

// Copies `count` columns bound by offset from `source` to `destination`; a NULL value's
// bytes are filled with its indicator (rule 2). Always 0 (rule 1).
ResultCode move_row(const ResultColumn* columns, uint16_t count, const uint8_t* source,
                    uint8_t* destination);

// The move function of a column type.
MoveFunction choose_move_func(TypeWord type);
void move_VARCHAR(const ResultColumn* column, const uint8_t* source, uint8_t* destination);
void move_WORD_1(const ResultColumn* column, const uint8_t* source, uint8_t* destination);
void move_WORD_2(const ResultColumn* column, const uint8_t* source, uint8_t* destination);
void move_WORD_4(const ResultColumn* column, const uint8_t* source, uint8_t* destination);
void move_BIN(const ResultColumn* column, const uint8_t* source, uint8_t* destination);

// Row functions of kinds 11 and 12.
ResultCode project_row(Selection* selection, uint8_t* destination);
ResultCode restrict_row(Selection* selection, uint8_t* destination);

}  // namespace qx
