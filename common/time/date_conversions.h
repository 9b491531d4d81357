// Conversions between dates, times and timestamps and integers and reals, in the
// form of conversion cells (common/conversion_cell.h).
//
// Integers are host-order values of exactly 1, 2 or 4 bytes; reals are host
// floats (4) or doubles (8). On failure the length becomes 0. A result that does
// not fit its integer width fails: Unix times with -12137, day numbers and
// seconds with -413. A destination capacity below the result's size gives -413.
#pragma once

#include <cstdint>

namespace qx {

// Day number into an integer of width *length (else -12130); invalid date -10002.
int16_t date_to_int(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src);

// Seconds since midnight into an integer; invalid time -12137; width as above.
int16_t time_to_int(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src);

// Unix time of the value as local time into an integer; before 1900 or not
// representable -12137; width as above.
int16_t datetime_to_int(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t src_scale, const void* src);

// From a day number of width src_length (else -12131); 0 or less -12137.
int16_t int_to_date(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src);

// From seconds since midnight, 0 to 86400 (else -12137); width as above.
int16_t int_to_time(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src);

// From a Unix time, as local time; not convertible -10002; width as above.
int16_t int_to_datetime(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t src_scale, const void* src);

// Day number into a real of width *length (4 or 8, else -12138).
int16_t date_to_real(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                     int32_t src_scale, const void* src);

// Seconds since midnight plus hundredths / 100 into a real; invalid time -12137.
int16_t time_to_real(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                     int32_t src_scale, const void* src);

// Day number * 86400 plus the seconds of the day (from day 0, not from 1970).
int16_t datetime_to_real(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                         int32_t src_scale, const void* src);

// From a real of width src_length (4 or 8, else -12138): the day number floor(x).
// NaN, infinities and values out of range give -12137 (so for the real cells below).
int16_t real_to_date(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                     int32_t src_scale, const void* src);

// From a real: seconds floor(x), hundredths from the fraction (rounded by 0.005).
int16_t real_to_time(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                     int32_t src_scale, const void* src);

// From a real: the date from x / 86400, the time from the rest.
int16_t real_to_datetime(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                         int32_t src_scale, const void* src);

// The value with the other half zero (length 8).
int16_t date_to_datetime(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                         int32_t src_scale, const void* src);
int16_t time_to_datetime(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                         int32_t src_scale, const void* src);

// The respective half of a timestamp (length 4).
int16_t datetime_to_date(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                         int32_t src_scale, const void* src);
int16_t datetime_to_time(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                         int32_t src_scale, const void* src);

}  // namespace qx
