// The first piece of a flattened statement: which StatementCodes are flattened and
// how many bytes their record takes, from the counts it holds (little-endian).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Whether statements of the code travel with pieces beyond their record.
bool is_flattened_statement(uint8_t code);

// The bytes of the statement record (header and fixed body with its entries) of a
// flattened kind, read from the `available` bytes at `record`; 0 when the fields its
// size depends on, or the fields its kind reads, lie outside them. The record
// includes every field the kind reads.
uint64_t first_piece_size(const uint8_t* record, size_t available);

}  // namespace qx
