// The scan of a table without a stored file: the rows come from a producer that the
// layer owning the table registers (init_virtual_scan), one per call.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct VirtualTableScan;
using VirtualScanStep = ResultCode (*)(VirtualTableScan* scan);

struct VirtualTableScan {
    uint32_t database;     // the table object: database id
    uint32_t object;       // and object word
    void* state;           // the producer's own record
    uint8_t* row;          // the row the producer fills, laid out as the table's rows
    uint32_t row_size;
    int32_t* row_counter;  // the current row's id (the record id of its pseudo-columns)
    VirtualScanStep produce;   // 0 with a row, -12893 at the end, or an error
    VirtualScanStep rewind;    // null: the scan cannot be rewound
    VirtualScanStep terminate; // null: nothing to end
};

}  // namespace qx
