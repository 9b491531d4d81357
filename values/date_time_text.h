// Dates, times and date-times as text, by the pictures, names and designators of `cc`.
// Conversions follow the cell convention (in/out length, scale, destination, source
// length, scale, source).
#pragma once

#include <cstdint>

namespace qx {

// Format the 4-, 4- or 8-byte value; -413 with length 0 when the text does not fit.
int16_t date_to_ascii(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                      int32_t src_scale, const void* src);
int16_t time_to_ascii(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                      int32_t src_scale, const void* src);
int16_t datetime_to_ascii(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                          int32_t src_scale, const void* src);

// Parse at most src_length characters (a NUL ends the text earlier); -10002 with length
// 0 when the text does not match the picture or gives no valid value, -413 with length
// 0 when the destination is shorter than the 4-, 4- or 8-byte value.
int16_t ascii_to_date(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                      int32_t src_scale, const void* src);
int16_t ascii_to_time(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                      int32_t src_scale, const void* src);
int16_t ascii_to_datetime(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                          int32_t src_scale, const void* src);

}  // namespace qx
