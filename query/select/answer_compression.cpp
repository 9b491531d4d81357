/*
 * Takes one row from the child operator into the Selection's row buffer, overwrites the bytes that
 * carry no value, and compresses the result into the caller's destination.
 */
#include "query/select/answer_compression.h"

#include <cstring>

#include "common/base/codes.h"
#include "isam/compression/record_compression.h"
#include "query/process/result_description.h"
#include "query/select/selection_run.h"

namespace qx {

namespace {

void clear_unused_bytes(const ResultDescription* d, uint8_t* row) {
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ResultColumn& c = d->columns[i];
        const uint32_t length = type_length(c.type);
        uint8_t* value = row + c.value_offset;
        const uint8_t indicator = row[c.indicator_offset];
        // A non-zero indicator marks NULL; repeating it over the field removes whatever an earlier
        // row left there.
        if (indicator != 0) {
            std::memset(value, indicator, length);
            continue;
        }
        const uint32_t code = type_code(c.type);
        if ((code == kTypeVarchar || code == kTypeVarbin) && length >= 2) {
            uint16_t prefix = 0;
            std::memcpy(&prefix, value, 2);
            // Text of 5 bytes in a 12-byte column leaves 12 - 5 - 2 = 5 bytes to zero; a full
            // column leaves none.
            if (uint32_t{prefix} + 2 < length)
                std::memset(value + prefix + 2, 0, length - prefix - 2);
        }
    }
}

}  // namespace

ResultCode compress_row(Selection* selection, uint8_t* destination) {
    const ResultCode status = fetch_selection(selection->first, selection->row_buffer);
    if (status != 0) return status;
    clear_unused_bytes(selection->description, selection->row_buffer);
    ++selection->rows;
    const uint32_t length = selection->output_row_length;
    // The length is narrowed to 16 bits below, so a longer row must stop here.
    if (length > 65535) return kDecompressedRowTooLarge;
    uint16_t size = DSmaxlen(length);
    const ResultCode code =
        DScomp(selection->row_buffer, static_cast<uint16_t>(length), destination, &size);
    selection->current_row_length = size;
    return code;
}

}  // namespace qx
