// Date and time arithmetic of the operators. Operands and results travel by
// value; every call sets calc_error (0, or the error below).
#pragma once

#include <cstdint>

#include "common/time/date_time.h"

namespace qx {

// The date moved by the signed 16-bit low half of `days` (outside -32768..32767
// it wraps). -12137 and the date unchanged when the result leaves years 1 to 65535.
Date date_add(Date date, int32_t days);
// Days from b to a; -12128 when either date is not valid.
int32_t date_sub(Date a, Date b);
// Seconds since midnight plus `seconds`, hundredths 0; -12137 and the time
// unchanged when the time or the result is not valid.
Time time_add(Time time, int32_t seconds);
// Seconds since midnight of a minus those of b; -12137 when either is not valid.
int32_t time_sub(Time a, Time b);
// Unix time of the value (local time) plus `seconds`, back as local time with
// hundredths 0; -12137 and the value unchanged when it cannot be converted.
DateTime datetime_add(DateTime value, int32_t seconds);
// a minus b in seconds of Unix time; -12137 when either value cannot be converted
// or the difference does not fit 32 bits.
int32_t datetime_sub(DateTime a, DateTime b);

}  // namespace qx
