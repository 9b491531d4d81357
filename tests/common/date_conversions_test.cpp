/*
 * Runs the date, time and timestamp conversion cells on hand-picked values and checks the return
 * code, the reported length and the raw destination bytes. Each test goes through run(), which
 * wraps a cell call and returns an Output; as_int() and as() then reread those bytes as a number
 * or a struct. The integer tables cover both directions, and the tests for reals add rounding,
 * non-finite input and round trips. The expectations are exact: a failing table case must report
 * length 0, and a result must stay inside its width.
 */
#include "common/time/date_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/base/conversion_cell.h"
#include "common/time/date_time.h"
#include "tests/common/date_test_support.h"

namespace qx {
namespace {

// What one cell call left behind. The 16 bytes exceed the widest result expected here, 8, so there
// is room behind a result to see whether the cell wrote too far.
struct Output {
    int16_t code;
    uint32_t length;
    unsigned char bytes[16];
};

// Runs a cell with destination capacity `capacity` over `source` of `source_length`
// bytes; the destination starts filled with 0xEE.
Output run(ConversionCell cell, uint32_t capacity, const void* source, uint32_t source_length) {
    Output out{};
    std::memset(out.bytes, 0xEE, sizeof out.bytes);
    // The length works in both directions: the cell finds the capacity here and replaces it with
    // the size of its result, or with 0 on the failures the tables check.
    out.length = capacity;
    out.code = cell(&out.length, 0, out.bytes, source_length, 0, source);
    return out;
}

// Picks the integer type from the reported length, so it is meant for successful results of 1, 2
// or 4 bytes; any other length is read as 4 bytes. The signed types keep negative results such as
// -1 intact.
int64_t as_int(const Output& out) {
    if (out.length == 1) return static_cast<int8_t>(out.bytes[0]);
    if (out.length == 2) {
        int16_t v;
        std::memcpy(&v, out.bytes, 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, out.bytes, 4);
    return v;
}

// Copies the bytes out instead of casting the pointer, which avoids alignment and aliasing
// trouble. It ignores out.length, so check the code first.
template <typename T>
T as(const Output& out) {
    T value;
    std::memcpy(&value, out.bytes, sizeof value);
    return value;
}

// Pins the zone to UTC for each test, because the integer form of a timestamp counts from 1970:
// one second before that midnight must give exactly -1 on any machine.
class DateConversions : public ::testing::Test {
  protected:
    test::ScopedTimeZone zone_{"UTC"};
};

TEST_F(DateConversions, values_to_integers_of_each_width) {
    Date epoch{1970, 1, 1};
    // 24:00:00.00 is the last time accepted and gives 86400 seconds; a single hundredth more, as
    // in the next value, is out of range.
    Time midnight_end{24, 0, 0, 0};
    Time late{24, 0, 0, 1};
    // 1 * 3600 + 1 * 60 + 1 = 3661. The 99 hundredths are dropped, not rounded up.
    Time t3661{1, 1, 1, 99};
    DateTime dt{{1970, 1, 1}, {0, 0, 10, 0}};
    // This lies 2208988801 seconds before 1970 and the 2040 value 2208988800 after it, both
    // outside a signed 32-bit integer. They are expected to give -12137, the range code, and not
    // the -413 of a result too wide for its destination.
    DateTime y1899{{1899, 12, 31}, {23, 59, 59, 0}};
    DateTime y2040{{2040, 1, 1}, {0, 0, 0, 0}};
    Date zero{0, 0, 0};
    DateTime before_epoch{{1969, 12, 31}, {23, 59, 59, 0}};
    // The width is both the destination capacity and the size of the integer wanted. Day 719163
    // does not fit 2 bytes, which gives -413, while widths that are no supported integer size,
    // here 0, 3 and 8, give -12130.
    struct Case {
        const char* name;
        ConversionCell cell;
        const void* source;
        uint32_t width;
        int16_t code;
        int64_t value;
    } cases[] = {
        {"date 1970 in 4", date_to_int, &epoch, 4, 0, 719163},
        {"date 1970 in 2", date_to_int, &epoch, 2, -413, 0},
        {"date 1970 in 8", date_to_int, &epoch, 8, -12130, 0},
        {"date 1970 in 3", date_to_int, &epoch, 3, -12130, 0},
        {"date zero", date_to_int, &zero, 4, -10002, 0},
        {"time 24:00", time_to_int, &midnight_end, 4, 0, 86400},
        {"time 24:00:00.01", time_to_int, &late, 4, -12137, 0},
        {"time 01:01:01.99", time_to_int, &t3661, 2, 0, 3661},
        {"time 01:01:01 in 1", time_to_int, &t3661, 1, -413, 0},
        {"datetime 10 s in 1", datetime_to_int, &dt, 1, 0, 10},
        {"datetime one second before 1970", datetime_to_int, &before_epoch, 4, 0, -1},
        {"datetime 1899", datetime_to_int, &y1899, 4, -12137, 0},
        {"datetime 2040 in 4", datetime_to_int, &y2040, 4, -12137, 0},
        {"datetime in 0", datetime_to_int, &dt, 0, -12130, 0},
    };
    for (const Case& c : cases) {
        Output out = run(c.cell, c.width, c.source, 4);
        EXPECT_EQ(out.code, c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(out.length, c.width) << c.name;
            EXPECT_EQ(as_int(out), c.value) << c.name;
            // The first byte behind the result must still hold the 0xEE fill from run().
            EXPECT_EQ(out.bytes[c.width], 0xEE) << c.name << ": written past the width";
        } else {
            EXPECT_EQ(out.length, 0u) << c.name;
        }
    }
}

TEST_F(DateConversions, integers_to_values) {
    int8_t one = 1;
    int16_t hour = 3661;
    int32_t zero = 0, negative = -1, day_end = 86400, past_end = 86401, huge = 0x7FFFFFFF;
    // Day 1 is 0001-01-01, so the last day of year 65535 is 65535 * 365 + 16383 - 655 + 163 =
    // 23936166, the three corrections being the leap days by the rules for 4, 100 and 400 years.
    int32_t last_day = 23936166, a_day = 86400;
    // Here the width is the size of the source integer. Sizes 0, 3 and 8 give -12131, a different
    // code from the one for a bad destination width.
    struct Case {
        const char* name;
        ConversionCell cell;
        const void* source;
        uint32_t width;
        int16_t code;
        const char* expected;
    } cases[] = {
        {"day 1", int_to_date, &one, 1, 0, "0001-01-01"},
        {"day 0", int_to_date, &zero, 4, -12137, ""},
        {"day -1", int_to_date, &negative, 4, -12137, ""},
        {"day max int", int_to_date, &huge, 4, -12137, ""},
        {"last day", int_to_date, &last_day, 4, 0, "65535-12-31"},
        {"day width 3", int_to_date, &zero, 3, -12131, ""},
        {"3661 s", int_to_time, &hour, 2, 0, "01:01:01.00"},
        {"86400 s", int_to_time, &day_end, 4, 0, "24:00:00.00"},
        {"86401 s", int_to_time, &past_end, 4, -12137, ""},
        {"-1 s", int_to_time, &negative, 4, -12137, ""},
        {"seconds width 8", int_to_time, &hour, 8, -12131, ""},
        {"unix one day", int_to_datetime, &a_day, 4, 0, "1970-01-02 00:00:00.00"},
        {"unix width 0", int_to_datetime, &a_day, 0, -12131, ""},
    };
    for (const Case& c : cases) {
        // A capacity of 8 holds the largest result, a timestamp. A date or time must still report
        // 4, which shows that the length comes from the result and not from the capacity.
        Output out = run(c.cell, 8, c.source, c.width);
        EXPECT_EQ(out.code, c.code) << c.name;
        // Stays empty when the cell fails, so that it matches the empty expected text of the
        // failing cases.
        char got[40] = "";
        if (out.code == 0 && c.cell == int_to_date) {
            Date d = as<Date>(out);
            snprintf(got, sizeof got, "%04u-%02u-%02u", d.year, d.month, d.day);
            EXPECT_EQ(out.length, 4u);
        } else if (out.code == 0 && c.cell == int_to_time) {
            Time t = as<Time>(out);
            snprintf(got, sizeof got, "%02u:%02u:%02u.%02u", t.hour, t.minute, t.second,
                     t.hundredths);
            EXPECT_EQ(out.length, 4u);
        } else if (out.code == 0) {
            DateTime v = as<DateTime>(out);
            snprintf(got, sizeof got, "%04u-%02u-%02u %02u:%02u:%02u.%02u", v.date.year,
                     v.date.month, v.date.day, v.time.hour, v.time.minute, v.time.second,
                     v.time.hundredths);
            EXPECT_EQ(out.length, 8u);
        } else {
            EXPECT_EQ(out.length, 0u) << c.name;
        }
        EXPECT_STREQ(got, c.expected) << c.name;
    }
}

TEST_F(DateConversions, reals_to_values_reject_non_finite_and_huge_values) {
    // The two large values are finite but far beyond any date or time, so a test for NaN and
    // infinity alone would not reject them.
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e300, -1e300};
    for (ConversionCell cell : {real_to_date, real_to_time, real_to_datetime}) {
        for (double x : bad) {
            Output out = run(cell, 8, &x, 8);
            EXPECT_EQ(out.code, -12137) << x;
            EXPECT_EQ(out.length, 0u);
        }
        // A real source is 4 or 8 bytes wide; 2 must be refused with its own code, -12138.
        double x = 100;
        EXPECT_EQ(run(cell, 8, &x, 2).code, -12138);
    }
    float f = std::numeric_limits<float>::infinity();
    EXPECT_EQ(run(real_to_date, 4, &f, 4).code, -12137);
}

TEST_F(DateConversions, reals_to_times_round_hundredths_without_carrying) {
    // 3661.994 has 99.4 hundredths and gives 99. 59.999 has 99.9, which rounds to 100 and is
    // stored as 0, while the second stays 59 instead of moving on to the next minute.
    struct Case {
        double x;
        int16_t code;
        Time expected;
    } cases[] = {
        {3661.994, 0, {1, 1, 1, 99}}, {59.999, 0, {0, 0, 59, 0}}, {0.5, 0, {0, 0, 0, 50}},
        {86400, 0, {24, 0, 0, 0}},    {86400.5, -12137, {}},      {-0.5, -12137, {}},
    };
    for (const Case& c : cases) {
        Output out = run(real_to_time, 4, &c.x, 8);
        EXPECT_EQ(out.code, c.code) << c.x;
        if (c.code == 0) {
            EXPECT_EQ(std::memcmp(out.bytes, &c.expected, 4), 0) << c.x;
        }
    }
    // One half is exact in binary, so the 4-byte float must yield exactly 50 hundredths.
    float f = 3661.5f;
    Output out = run(real_to_time, 4, &f, 4);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(as<Time>(out).hundredths, 50);
}

TEST_F(DateConversions, values_to_reals_and_back) {
    Date epoch{1970, 1, 1};
    Time t{1, 1, 1, 50};
    DateTime dt{{1970, 1, 1}, {0, 0, 1, 25}};
    Output day = run(date_to_real, 8, &epoch, 4);
    ASSERT_EQ(day.code, 0);
    EXPECT_EQ(as<double>(day), 719163.0);
    Output seconds = run(time_to_real, 4, &t, 4);
    ASSERT_EQ(seconds.code, 0);
    EXPECT_EQ(as<float>(seconds), 3661.5f);
    Output stamp = run(datetime_to_real, 8, &dt, 8);
    ASSERT_EQ(stamp.code, 0);
    double x = as<double>(stamp);
    // As a real, a timestamp is the day number times 86400 plus the seconds of the day, unlike the
    // integer form, which counts from 1970. The sum, 62135683201.25, is exact in a double, so
    // plain equality works here and the way back restores every byte.
    EXPECT_EQ(x, 719163.0 * 86400 + 1.25);
    Output back = run(real_to_datetime, 8, &x, 8);
    ASSERT_EQ(back.code, 0);
    EXPECT_EQ(back.length, 8u);
    EXPECT_EQ(std::memcmp(back.bytes, &dt, 8), 0);
    Output date_back = run(real_to_date, 4, &day.bytes, 8);
    EXPECT_EQ(std::memcmp(date_back.bytes, &epoch, 4), 0);

    // None of these is the size of a float or a double, so all three cells must refuse them as
    // destinations.
    for (uint32_t width : {0u, 2u, 16u}) {
        EXPECT_EQ(run(date_to_real, width, &epoch, 4).code, -12138) << width;
        EXPECT_EQ(run(time_to_real, width, &t, 4).code, -12138) << width;
        EXPECT_EQ(run(datetime_to_real, width, &dt, 8).code, -12138) << width;
    }
    Time invalid{25, 0, 0, 0};
    EXPECT_EQ(run(time_to_real, 8, &invalid, 4).code, -12137);
}

TEST_F(DateConversions, halves_of_a_timestamp) {
    DateTime dt{{2024, 2, 29}, {13, 14, 15, 16}};
    Output date = run(datetime_to_date, 4, &dt, 8);
    EXPECT_EQ(date.length, 4u);
    EXPECT_EQ(std::memcmp(date.bytes, &dt.date, 4), 0);
    Output time = run(datetime_to_time, 4, &dt, 8);
    EXPECT_EQ(std::memcmp(time.bytes, &dt.time, 4), 0);
    Output from_date = run(date_to_datetime, 8, &dt.date, 4);
    EXPECT_EQ(from_date.length, 8u);
    DateTime expected{dt.date, {0, 0, 0, 0}};
    // A date becomes a timestamp at midnight; the other way round, a time gets the all-zero date,
    // not today's.
    EXPECT_EQ(std::memcmp(from_date.bytes, &expected, 8), 0);
    Output from_time = run(time_to_datetime, 8, &dt.time, 4);
    expected = DateTime{{0, 0, 0}, dt.time};
    EXPECT_EQ(std::memcmp(from_time.bytes, &expected, 8), 0);

    // A timestamp needs 8 bytes. With room for only 4 the cell must fail before it writes, rather
    // than store the date half.
    Output small = run(date_to_datetime, 4, &dt.date, 4);
    EXPECT_EQ(small.code, -413);
    EXPECT_EQ(small.bytes[0], 0xEE) << "nothing written into a too small destination";
}

}  // namespace
}  // namespace qx
