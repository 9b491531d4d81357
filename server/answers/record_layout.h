// The layout of a table's record: each column's data offset and the offset of its
// indicator byte, and the record size. Used by the storage layer's reorganisation and
// row code through the dictionary's descriptions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct ColumnLayout {
    uint8_t type;               // type code
    int32_t length;             // data bytes
    int64_t data_offset;        // out
    int64_t indicator_offset;   // out
};

// Fills the offsets in column order; returns the record size (the final offset
// rounded up to the largest alignment used, at least 2).
int64_t calc_record_size(ColumnLayout* columns, size_t count);

}  // namespace qx
