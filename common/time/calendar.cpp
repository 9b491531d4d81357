/*
 * Maps a date to a running day number and back; validity, month ends, weekdays and shifts by days
 * are then plain arithmetic on that number.
 */
#include "common/time/calendar.h"

namespace qx {
namespace {

bool is_leap_year(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

int32_t dayabs(const Date* date) {
    // Integer division truncates toward zero, as the formula requires.
    int32_t a = date->month - 14;
    // Years run from March, so January and February count to the year before: 1 January 2000 has a
    // / 12 = -1 and b = 6799, and the result is 2451545.
    int32_t b = date->year + a / 12 + 4800;
    return date->day + (1461 * b) / 4 + (367 * (a % 12) + 4404) / 12 - (3 * ((b + 100) / 100)) / 4 -
           32075;
}

int dateabs(Date* date, int64_t jdn) {
    int64_t l = jdn + 68569;
    int64_t n = 4 * l / 146097;
    l = l - (146097 * n + 3) / 4;
    int64_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    int64_t k = 80 * l / 2447;
    int64_t d = l - 2447 * k / 80;
    l = k / 11;
    int64_t m = k + 2 - 12 * l;
    int64_t y = 100 * (n - 49) + i + l;
    // Checked before the first write, since y is narrowed to 16 bits below.
    if (y < 1 || y > 65535) return 0;
    date->year = static_cast<uint16_t>(y);
    date->month = static_cast<uint8_t>(m);
    date->day = static_cast<uint8_t>(d);
    return 1;
}

int32_t daynxtmo(const Date* date) {
    Date next{date->year, static_cast<uint8_t>(date->month + 1), 1};
    return dayabs(&next) - dayabs(date);
}

int datechk(const Date* date) {
    if (date->day < 1 || date->day > 31 || date->month < 1 || date->month > 12) return 0;
    // 30 February 2023 counts as 2 March, one day past 1 March, so daynxtmo gives -1.
    return daynxtmo(date) > 0 ? 1 : 0;
}

int daylast(const Date* date) {
    return daynxtmo(date) == 1 ? 1 : 0;
}

void dayyear(const Date* date, int16_t* day_of_year) {
    // The term gives 0, 31 and 61 days before January, February and March, as if February had 30;
    // the next line takes the excess off: 1 March 2023 is 1 + 61 - 2 = 60.
    int32_t day = date->day + (3055 * (date->month + 2)) / 100 - 91;
    if (date->month >= 3) day -= is_leap_year(date->year) ? 1 : 2;
    *day_of_year = static_cast<int16_t>(day);
}

void dayname(const Date* date, int16_t* weekday) {
    *weekday = static_cast<int16_t>(dayabs(date) % 7 + 1);
}

int dateadd(Date* date, int16_t days) {
    dateabs(date, int64_t{dayabs(date)} + days);
    return 1;
}

int timechk(const Time* time) {
    if (time->hour == 24) {
        return time->minute == 0 && time->second == 0 && time->hundredths == 0 ? 1 : 0;
    }
    return time->hour <= 23 && time->minute <= 59 && time->second <= 59 && time->hundredths <= 99
               ? 1
               : 0;
}

int32_t time_seconds(const Time* time) {
    return time->hour * 3600 + time->minute * 60 + time->second;
}

}  // namespace qx
