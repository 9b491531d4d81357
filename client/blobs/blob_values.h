// The blob operations of values and programs: reading a blob value (client or server
// blob), a VARCHAR or VARBINARY prefix, conversion between LONGBIN and LONGCHAR,
// writing a range to a work file, copying a range and concatenating into new client
// blobs. References are 64-byte BlobReferences (values/blob_reference.h).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "values/type_word.h"

namespace qx {
struct Literal;
struct WorkFile;
}

namespace qx::client {

// The ConversionControl blob reader: *length in the capacity, out the bytes available
// from the offset; 12106 when they did not fit, or a negative error.
int16_t get_client_blob_data(const void* reference, uint32_t offset, void* buffer,
                             uint32_t* length);
// Exactly `length` bytes from the offset (the caller keeps within the blob).
Result32 read_blob_data(const uint8_t* reference, uint32_t offset, uint32_t length,
                        uint8_t* buffer, int16_t* error_class);
Literal* extract_var_literal(int binary, const void* reference, uint32_t offset, uint32_t count);
Literal* convert_blob_2_blob(TypeWord target, Literal* literal);
// 1, or 0 after the error was raised.
int blob_write(WorkFile* file, const uint8_t* reference, uint32_t offset, uint32_t length,
               int64_t position);
// A new client blob in *new_reference; on failure its length is 0 and no blob is
// left.
Result32 blob_copy(uint8_t* new_reference, const uint8_t* reference, uint32_t offset,
                   uint32_t count, int16_t* error_class);
// The ConversionControl concatenation: the error class goes to *error_class.
int32_t blob_add(void* new_reference, const void* first, const void* second,
                 int32_t* error_class);

}  // namespace qx::client
