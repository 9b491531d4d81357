// Gregorian calendar arithmetic on Julian Day Numbers, and validity of dates and
// times.
#pragma once

#include <cstdint>

#include "common/time/date_time.h"

namespace qx {

// The Julian Day Number of the date. Total: month 13 reads as January of the
// next year, which the validity check relies on.
int32_t dayabs(const Date* date);

// The date of a Julian Day Number. 1 when it lies in the years 1 to 65535; else 0
// and the date is left unchanged.
int dateabs(Date* date, int64_t jdn);

// 1 when the date is valid (the day exists in that month), else 0.
int datechk(const Date* date);
// 1 when the date is the last day of its month.
int daylast(const Date* date);
// Days from the date to the first day of the following month.
int32_t daynxtmo(const Date* date);
// Day of the year, 1 for 1 January.
void dayyear(const Date* date, int16_t* day_of_year);
// ISO weekday, 1 Monday to 7 Sunday.
void dayname(const Date* date, int16_t* weekday);
// Moves the date by a number of days (left unchanged when the result would leave
// the years 1 to 65535). Returns 1.
int dateadd(Date* date, int16_t days);

// 1 when the time is valid: hour <= 23, minute and second <= 59, hundredths <= 99,
// or exactly 24:00:00.00.
int timechk(const Time* time);
// Seconds since midnight (hundredths dropped).
int32_t time_seconds(const Time* time);

}  // namespace qx
