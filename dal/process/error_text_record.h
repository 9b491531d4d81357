// The error-text record a session keeps beside its SessionResult when an error has a
// free text or an item too long for the result's fields. Memory only, one flat block
// from the DAL allocator:
//   offset 0   40-byte header, zero but for:
//   offset 0   u32 size of the whole record (the readers check the offsets against it)
//   offset 34  u16 offset of item 1 in the string area
//   offset 36  u16 offset of item 2
//   offset 38  u16 offset of the message text
//   offset 40  the string area: item 1, item 2 and the text, each NUL-terminated
// Each string is cut to kErrorTextPieceMax bytes, so the offsets always fit 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct ErrorTextRecord {
    uint8_t header[40];
};

inline constexpr size_t kErrorTextHeader = 40;
inline constexpr size_t kErrorTextSizeAt = 0;
inline constexpr size_t kErrorTextItem1At = 34;
inline constexpr size_t kErrorTextItem2At = 36;
inline constexpr size_t kErrorTextMessageAt = 38;
inline constexpr size_t kErrorTextPieceMax = 4095;

// A record of the three texts (null counts as empty); null without memory.
ErrorTextRecord* build_error_text_record(const char* item1, const char* item2, const char* text);
// Item 1 (0), item 2 (1) or the message (2) of a record.
const char* error_text_piece(const ErrorTextRecord* record, int which);
// Replaces the running session's record (the old one freed); the record is taken over.
void set_error_result(ErrorTextRecord* record);

}  // namespace qx
