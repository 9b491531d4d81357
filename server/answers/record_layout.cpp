/*
 * Places a record's columns in order, each with one indicator byte, which goes into the padding
 * before the data where there is some and otherwise right behind the data.
 */
#include "server/answers/record_layout.h"

namespace qx {
namespace {

// Alignment of a column placed on its own boundary; 0 for the even-offset rule.
int64_t alignment(const ColumnLayout& column) {
    bool numeric = column.type >= 12 && column.type <= 14;
    // A numeric of any other length follows the even-offset rule.
    if (numeric && (column.length == 4 || column.length == 8)) return column.length;
    if (column.type == 19 || column.type == 20) return 4;
    return 0;
}

}  // namespace

int64_t calc_record_size(ColumnLayout* columns, size_t count) {
    int64_t offset = 0;
    int64_t largest = 2;
    for (size_t i = 0; i < count; ++i) {
        ColumnLayout& column = columns[i];
        int64_t align = alignment(column);
        if (align != 0) {
            if (align > largest) largest = align;
            // Length 4 at offset 5: pad 3, indicator at 7, data at 8, next offset 12. At offset 8
            // the data stays there and the indicator goes to 12.
            int64_t pad = (align - offset % align) % align;
            if (pad > 0) {
                column.indicator_offset = offset + pad - 1;
                column.data_offset = offset + pad;
                offset = column.data_offset + column.length;
            } else {
                column.data_offset = offset;
                column.indicator_offset = offset + column.length;
                offset = column.indicator_offset + 1;
            }
        } else if (offset % 2 != 0) {
            column.indicator_offset = offset;
            column.data_offset = offset + 1;
            offset = column.data_offset + column.length;
        } else {
            column.data_offset = offset;
            column.indicator_offset = offset + column.length;
            offset = column.indicator_offset + 1;
        }
    }
    // An offset of 13 with largest 4 gives 16, which keeps consecutive records aligned.
    return (offset + largest - 1) / largest * largest;
}

}  // namespace qx
