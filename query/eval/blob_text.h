// LONGCHAR texts of the string built-ins, read from their blob files through the data
// server's blob reader (`cc.blob_reader`) in pieces, never whole.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "values/blob_reference.h"

namespace qx {

struct BlobText {
    BlobReference reference;  // a copy carrying the database of the column's table
    uint32_t length = 0;      // bytes of the blob
};

// The blob of a LONGCHAR value, to be read from `database`.
void open_blob_text(const uint8_t* value, uint32_t database, BlobText* out);

// n bytes from the offset (inside the blob) into dest.
ResultCode read_blob_text(const BlobText& blob, uint32_t offset, uint32_t n, uint8_t* dest);

// The 0-based position of the k-th match of the sought bytes (k < 0: the |k|-th from
// the end), -1 for none, searched in windows of the whole blob up to 32767 bytes,
// else of twice the sought length and at least 32768 bytes, overlapping by the
// sought length - 1.
ResultCode find_blob_string(const BlobText& blob, const uint8_t* sought, uint32_t n, int64_t k,
                            const uint8_t* table, int64_t* at);

}  // namespace qx
