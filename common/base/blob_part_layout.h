// A blob part (statement code 0, sub-code 4) and its answers, beside the statement
// header (statement_header.h): the request's fields from byte 48 in the sender's byte
// order, the BlobReference (values/blob_reference.h, big-endian) at 64, data from 128.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::blob_part {

// Request.
inline constexpr uint8_t kSubCode = 4;
inline constexpr size_t kOperation = 48;  // u32: 0 new (first part), 1 read, 2 write
inline constexpr size_t kOffset = 56;     // u32: offset in the blob
inline constexpr size_t kCount = 60;      // u32: bytes to read or written
inline constexpr size_t kReference = 64;  // 64 bytes
inline constexpr size_t kData = 128;      // the bytes of a write
inline constexpr uint32_t kNew = 0;
inline constexpr uint32_t kRead = 1;
inline constexpr uint32_t kWrite = 2;

// Answers of type 7.
inline constexpr size_t kSubtype = 24;        // u8: 0 new, 1 read (absent for a write)
inline constexpr size_t kNewReference = 32;   // the server's reference of a new blob
inline constexpr size_t kNewAnswerSize = 96;
inline constexpr size_t kPieceLength = 32;    // u32: bytes read
inline constexpr size_t kPiece = 36;          // the bytes read
inline constexpr size_t kWriteAnswerRoom = 100;  // what a writer holds ready

}  // namespace qx::blob_part
