/*
 * Checks the calendar functions and the date, time and timestamp arithmetic built around them,
 * mostly with tables of cases. The text helpers turn results into strings, so one comparison
 * covers all the fields and a failure is readable. The calendar functions answer through their
 * return value or an output argument, while the arithmetic reports errors in calc_error, which a
 * test must read before the next call changes it.
 */
#include "common/time/calendar.h"

#include <gtest/gtest.h>

#include "common/base/calc_error.h"
#include "common/time/date_arithmetic.h"
#include "tests/common/date_test_support.h"

namespace qx {
namespace {

// The fields are printed as they are, without a validity check, so rejected dates can be shown
// too. Four digits is a minimum width: the year 65535 prints in full.
std::string text(const Date& d) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", d.year, d.month, d.day);
    return buffer;
}

std::string text(const Time& t) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%02u", t.hour, t.minute, t.second,
             t.hundredths);
    return buffer;
}

TEST(Calendar, validity_follows_the_gregorian_rule) {
    struct Case {
        Date date;
        int valid;
    } cases[] = {
        {{2000, 2, 29}, 1}, {{1900, 2, 29}, 0},  {{2024, 4, 31}, 0}, {{2024, 4, 30}, 1},
        {{2023, 2, 29}, 0}, {{2024, 12, 31}, 1}, {{2024, 13, 1}, 0}, {{2024, 0, 1}, 0},
        {{2024, 1, 0}, 0},  {{2024, 1, 32}, 0},  {{0, 0, 0}, 0},     {{1, 1, 1}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(datechk(&c.date), c.valid) << text(c.date);
}

// Weekdays run from 1 for Monday to 7 for Sunday. The distance to the next month counts to its
// first day, so it is 1 on a month's last day. The leap day shows in 1 March, which is day 60 in
// 2023 and 61 in 2024.
TEST(Calendar, month_ends_day_of_year_and_weekday) {
    struct Case {
        Date date;
        int last;
        int32_t to_next_month;
        int16_t day_of_year;
        int16_t weekday;
    } cases[] = {
        {{2000, 1, 1}, 0, 31, 1, 6},    {{2024, 2, 29}, 1, 1, 60, 4},
        {{2024, 2, 28}, 0, 2, 59, 3},   {{2023, 3, 1}, 0, 31, 60, 3},
        {{2024, 3, 1}, 0, 31, 61, 5},   {{2024, 12, 31}, 1, 1, 366, 2},
        {{2023, 12, 31}, 1, 1, 365, 7}, {{1970, 1, 1}, 0, 31, 1, 4},
    };
    for (const Case& c : cases) {
        int16_t day_of_year = 0, weekday = 0;
        dayyear(&c.date, &day_of_year);
        dayname(&c.date, &weekday);
        EXPECT_EQ(daylast(&c.date), c.last) << text(c.date);
        EXPECT_EQ(daynxtmo(&c.date), c.to_next_month) << text(c.date);
        EXPECT_EQ(day_of_year, c.day_of_year) << text(c.date);
        EXPECT_EQ(weekday, c.weekday) << text(c.date);
    }
}

TEST(Calendar, day_numbers_and_dates_convert_both_ways_over_the_whole_range) {
    Date first{1, 1, 1};
    EXPECT_EQ(dayabs(&first) - kDayNumberOffset, 1);
    Date epoch{1970, 1, 1};
    EXPECT_EQ(dayabs(&epoch) - kDayNumberOffset, 719163);
    Date last{65535, 12, 31};
    int32_t last_jdn = dayabs(&last);
    // A step of 997 days samples about 24,000 dates up to the end of year 65535 and keeps landing
    // on different days and months.
    for (int64_t jdn = dayabs(&first); jdn <= last_jdn; jdn += 997) {
        Date d{};
        ASSERT_EQ(dateabs(&d, jdn), 1) << jdn;
        ASSERT_EQ(datechk(&d), 1) << jdn << " " << text(d);
        ASSERT_EQ(dayabs(&d), jdn) << text(d);
    }
    // One day past either end is refused with 0, and the date passed in keeps its old value.
    Date unchanged{2024, 5, 6};
    EXPECT_EQ(dateabs(&unchanged, last_jdn + 1), 0);
    EXPECT_EQ(dateabs(&unchanged, dayabs(&first) - 1), 0);
    EXPECT_EQ(text(unchanged), "2024-05-06");
}

TEST(Calendar, dateadd_moves_across_months_and_years) {
    Date d{2024, 1, 31};
    EXPECT_EQ(dateadd(&d, 29), 1);
    EXPECT_EQ(text(d), "2024-02-29");
    // From 29 February it is 59 days back to 1 January 2024 and 365 more to 1 January 2023,
    // together 424.
    EXPECT_EQ(dateadd(&d, -424), 1);
    EXPECT_EQ(text(d), "2023-01-01");
}

TEST(DateArithmetic, dates_move_by_wrapped_day_counts_and_subtract) {
    struct Case {
        Date date;
        int32_t days;
        const char* expected;
        int16_t error;
    } cases[] = {
        {{2024, 1, 31}, 29, "2024-02-29", 0},        {{2024, 3, 1}, -1, "2024-02-29", 0},
        {{2024, 1, 1}, 65536 + 1, "2024-01-02", 0},  // only the low 16 bits count
        {{2024, 1, 1}, 32768, "1934-04-15", 0},      // wraps to -32768
        {{65535, 12, 31}, 1, "65535-12-31", -12137}, {{1, 1, 1}, -1, "0001-01-01", -12137},
    };
    for (const Case& c : cases) {
        // 99 is neither success nor an expected error, so a call that failed to set calc_error
        // would be noticed.
        calc_error = 99;
        EXPECT_EQ(text(date_add(c.date, c.days)), c.expected) << text(c.date) << " + " << c.days;
        EXPECT_EQ(calc_error, c.error);
    }
    calc_error = 99;
    EXPECT_EQ(date_sub({2024, 3, 1}, {2024, 2, 1}), 29);
    EXPECT_EQ(calc_error, 0);
    EXPECT_EQ(date_sub({2024, 2, 1}, {2024, 3, 1}), -29);
    // An invalid operand on either side gives -12128, a different code from the -12137 of a result
    // out of range.
    date_sub({0, 0, 0}, {2024, 3, 1});
    EXPECT_EQ(calc_error, -12128);
    date_sub({2024, 3, 1}, {2024, 2, 30});
    EXPECT_EQ(calc_error, -12128);
}

// 24:00:00.00 is accepted as the end of the day, and the half second of 23:59:59.50 does not
// appear in that result. Anything later is an error and returns the time unchanged, as does an
// invalid time even when 0 seconds are added.
TEST(DateArithmetic, times_add_within_the_day_and_subtract) {
    struct Case {
        Time time;
        int32_t seconds;
        const char* expected;
        int16_t error;
    } cases[] = {
        {{23, 59, 59, 50}, 1, "24:00:00.00", 0},     {{10, 0, 0, 0}, -3600, "09:00:00.00", 0},
        {{23, 59, 59, 0}, 2, "23:59:59.00", -12137}, {{0, 0, 0, 0}, -1, "00:00:00.00", -12137},
        {{24, 0, 0, 1}, 0, "24:00:00.01", -12137},   {{12, 60, 0, 0}, 0, "12:60:00.00", -12137},
    };
    for (const Case& c : cases) {
        calc_error = 99;
        EXPECT_EQ(text(time_add(c.time, c.seconds)), c.expected) << text(c.time);
        EXPECT_EQ(calc_error, c.error) << text(c.time);
    }
    EXPECT_EQ(time_sub({10, 0, 0, 0}, {9, 59, 30, 0}), 30);
    EXPECT_EQ(calc_error, 0);
    time_sub({10, 0, 0, 0}, {9, 59, 30, 100});
    EXPECT_EQ(calc_error, -12137);
}

TEST(DateArithmetic, timestamps_follow_local_time_with_daylight_saving) {
    // The rule puts the zone one hour ahead of UTC, with summer time from the last Sunday of
    // March, which is 31 March in 2024.
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    DateTime before{{2024, 3, 30}, {12, 0, 0, 75}};
    DateTime after{{2024, 3, 31}, {12, 0, 0, 0}};
    EXPECT_EQ(datetime_sub(after, before), 23 * 3600);  // the night lost an hour
    EXPECT_EQ(calc_error, 0);
    // A full 24 hours therefore ends at 13:00 on the clock. The 75 hundredths of the start are
    // dropped here, and they did not shorten the difference above either.
    DateTime moved = datetime_add(before, 24 * 3600);
    EXPECT_EQ(calc_error, 0);
    EXPECT_EQ(text(moved.date), "2024-03-31");
    EXPECT_EQ(text(moved.time), "13:00:00.00");

    // For this date the subtraction gives 0 and the addition returns its input, both with the
    // error set.
    DateTime old{{1899, 12, 31}, {23, 0, 0, 0}};
    EXPECT_EQ(datetime_sub(after, old), 0);
    EXPECT_EQ(calc_error, -12137);
    DateTime same = datetime_add(old, 60);
    EXPECT_EQ(calc_error, -12137);
    EXPECT_EQ(text(same.time), "23:00:00.00");
    DateTime far{{2100, 1, 1}, {0, 0, 0, 0}};
    datetime_sub(far, after);
    EXPECT_EQ(calc_error, -12137) << "the difference does not fit 32 bits";
}

}  // namespace
}  // namespace qx
