// Sequential_Scan (kind 5): every live stored row of a table once, in file order,
// through the data file's block scan and the Selection's row transform.
// Restrict_Seq_Scan (kind 6): the same rows loaded whole, tested with the predicate and
// delivered by the Selection's flags (projected or moved, flat or compressed).
//
// 1. The slice is checked before each read, and by a restricted scan after each row
//    its predicate rejects; -12892 leaves the scan on the next row. A relation flagged
//    empty gives a restricted scan -12893 at once.
// 2. The end of the block scan (-11708) is the end of the rows (-12893); any other
//    failure of the block scan (a rolled-back transaction among them) is returned.
// 3. -12660 and -11005 from the transform of a plain scan are registered against the data file at the
//    stored row's position, (block - 1) x G + 512, with its stored length.
// 4. The current record id is the stored row's block.
// 5. Records of the QueryObject's `skipped` set (the rows a running INSERT or UPDATE
//    made in the table) are not delivered.
#pragma once

#include "common/base/result_code.h"
#include "isam/blocks/block_file.h"
#include "query/process/query_tables.h"

namespace qx {

// The scan area of a table scan; its storage is the caller's (the process arena).
struct TableScan {
    BlockScan blocks;
    bool started;
    // Compressed rows of a plain projecting scan: the stored-row bytes its projection
    // reads, found at the first row.
    bool read_length_known;
    uint32_t read_length;
};

// Starts the scan of the Selection's table (its QueryObject's open table) in `scan`,
// which becomes the Selection's state; no I/O.
void open_table_scan(Selection* selection, TableScan* scan);

ResultCode seq_read_project_row(Selection* selection, uint8_t* destination);
ResultCode seq_restrict_project_row(Selection* selection, uint8_t* destination);
ResultCode rewind_table_scan(Selection* selection);
ResultCode close_table_scan(Selection* selection);

}  // namespace qx
