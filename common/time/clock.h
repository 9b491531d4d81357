// The system clock: the current local date and time, local time to and from Unix
// time, and the date and time at which the tick counter had a given value.
#pragma once

#include <cstdint>

#include "common/time/clock_source.h"
#include "common/time/date_time.h"

namespace qx {

// Every reading of the wall clock goes through wall_clock_now, the clock seam
// (clock_source.point), whose default is the system clock; tests fix the time there.

// Seconds since the epoch of the wall clock (`time`).
int64_t wall_clock_seconds();
// The current local date and time; hundredths are the clock's microseconds / 10000.
void get_datetime(DateTime* value);
// Today's local date.
void bksgetdate(Date* date);
// The time half of get_datetime.
void bksgettime(Time* time);

// The local date and time at which get_ticks() had the value `ticks`.
//
// The first call synchronises: it waits (up to a second) for the wall-clock second
// to change and records that second with the tick count. A tick count or a wall
// clock 2^30 ms or more past the recorded pair synchronises again, so that the
// signed 32-bit distance to the pair stays meaningful however long the process runs.
DateTime ticks_to_datetime(uint32_t ticks);

// Unix time of the value read as local time (daylight saving decided by the
// system). false when the year is before 1900 or the system cannot represent it.
bool local_datetime_to_unix(const DateTime* value, int64_t* seconds);
// The local date and time of a Unix time, hundredths 0. false when the system
// cannot convert it or the year is outside 1 to 65535.
bool unix_to_local_datetime(int64_t seconds, DateTime* value);

// Unix time of the value as local time, 0 when it cannot be converted.
int64_t get_datetime_in_seconds(const DateTime* value);
// The local value of a Unix time (hundredths 0); all zero when it cannot be converted.
void get_datetime_from_seconds(DateTime* value, int64_t seconds);

}  // namespace qx
