// Converting statements, answers and rows between this host's byte order and the
// other one, in place. A client of the other order converts every StatementImage
// before it sends it, and every answer and result page after it received them; the
// data server converts only a login record that came in the other order.
//
// Every bound is checked against the length the caller received before the first
// byte changes: a refused record is left as it came.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "values/row_layout.h"

namespace qx {

// Converts a StatementImage as it travels (the sender's reserve correction made: its
// references name the recorded address - 8 + offset): the header words at 12, 16, 20,
// 24, 32, 36 and 40 (28 stays), the body by StatementCode and every record its
// references lead to. The SQL client sends with (0, 0); the data server converts a
// login record of the other order with (0, 1). 0, kQueryStructureBad (a reference,
// record, count or text outside the bytes) or kQueryStructureUnknown (an unknown node).
ResultCode byte_swap_statement(uint8_t* statement, size_t bytes, int use_nr_after_swap,
                               int swap_bytes_first);

// Converts a received ServerAnswer by its answer type (byte 22, else 23). 0, or
// kBadServerReply when a field it names lies outside the bytes received.
ResultCode byte_swap_result(uint8_t* answer, size_t bytes);

// Converts the values of one row; each descriptor's TypeWord and value offset. 0, or
// kBadServerReply when a value ends past the row.
ResultCode byte_swap_row(int32_t count, const ColumnDescriptor* columns, uint8_t* row,
                         size_t row_length);

// Converts every row of a result page: row count the u16 at 10, row length the u32 at
// 12 (both already in this host's order), rows from 16. 0, or kBadServerReply when the
// rows pass the page or a value ends past its row.
ResultCode byte_swap_page(int32_t count, const ColumnDescriptor* columns, uint8_t* page,
                          size_t page_length);

}  // namespace qx
