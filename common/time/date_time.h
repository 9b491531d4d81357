// The date and time values: DATE, TIME and TIMESTAMP as they travel inside the
// server, in rows and in answers. Each is copied as a whole (4 or 8 bytes), so the
// year's two bytes are little-endian in rows and answers alike; the static_assert
// below keeps the build to hosts where that is the native order.
#pragma once

#include <bit>
#include <cstdint>

namespace qx {

struct Date {
    uint16_t year;  // offset 0
    uint8_t month;  // offset 2, 1 to 12
    uint8_t day;    // offset 3, 1 to 31
};

struct Time {
    uint8_t hour;        // offset 0, 0 to 23 (24 only in 24:00:00.00)
    uint8_t minute;      // offset 1
    uint8_t second;      // offset 2
    uint8_t hundredths;  // offset 3
};

struct DateTime {
    Date date;  // offset 0
    Time time;  // offset 4
};

static_assert(sizeof(Date) == 4 && sizeof(Time) == 4 && sizeof(DateTime) == 8);
static_assert(std::endian::native == std::endian::little, "the year is stored little-endian");

// Day number 1 is 1 January of year 1 (proleptic Gregorian): the Julian Day
// Number minus this offset.
inline constexpr int32_t kDayNumberOffset = 1721425;

}  // namespace qx
