/*
 * Computes where each column's value and null byte lie in a row. calc_offsets runs place_column
 * over the columns in order, with one RowPlacement carrying offset and alignment from call to
 * call, and row_length then closes the row. The offsets therefore depend on column order.
 */
#include "values/row_layout.h"

#include "common/base/calc_error.h"

namespace qx {

uint32_t column_alignment(TypeWord type) {
    const uint32_t code = type_code(type);
    const uint32_t length = type_length(type);
    if ((code == kTypeWord || code == kTypeInt || code == kTypeReal) && (length == 4 || length == 8))
        return length;
    if (code == kTypeLongbin || code == kTypeLongchar) return 4;
    return 2;
}

void place_column(RowPlacement* row, TypeWord type, uint64_t* value_offset,
                  uint64_t* null_offset) {
    const uint32_t align = column_alignment(type);
    const uint64_t length = type_length(type);
    if (align > row->alignment) row->alignment = align;
    const uint64_t misfit = row->offset % align;
    if (misfit == 0) {
        *value_offset = row->offset;
        *null_offset = row->offset + length;
        row->offset += length + 1;
    } else {
        // The misfit is at least 1, so aligned - 1 is a free byte. With two 4-byte integers the
        // first gets value 0 and null 4, leaving offset 5; the second gets null 7 and value 8,
        // leaving offset 12.
        const uint64_t aligned = row->offset + (align - misfit);
        *null_offset = aligned - 1;
        *value_offset = aligned;
        row->offset = aligned + length;
    }
}

uint64_t row_length(const RowPlacement& row) {
    const uint64_t a = row.alignment;
    return (row.offset + a - 1) / a * a;
}

uint32_t calc_offsets(int32_t n, ColumnDescriptor* columns) {
    if (n <= 0 || columns == nullptr) return 0;
    // A first pass finds the length, so that a row too long for 32 bits writes nothing.
    RowPlacement row;
    uint64_t value = 0;
    uint64_t null = 0;
    for (int32_t i = 0; i < n; ++i) place_column(&row, columns[i].type, &value, &null);
    const uint64_t length = row_length(row);
    if (length > UINT32_MAX) return 0;
    // Without this reset the second pass would place the columns behind those of the first.
    row = RowPlacement{};
    for (int32_t i = 0; i < n; ++i) {
        place_column(&row, columns[i].type, &value, &null);
        columns[i].value_offset = static_cast<uint32_t>(value);
        columns[i].null_offset = static_cast<uint32_t>(null);
    }
    return static_cast<uint32_t>(length);
}

uint32_t internal_type_cl1_width(TypeWord type) {
    const int16_t saved = calc_error;
    const uint32_t width = to_ascii_size(type, 0, nullptr);
    calc_error = saved;
    return width;
}

}  // namespace qx
