/*
 * Tests the conversion between clock readings, Unix seconds, tick counts and local date and time.
 * Some tests bracket a reading between two readings of the system clock, others install a
 * ScopedClockSource so that time or ticks come from a function of the test. Results depend on the
 * time zone, so the fixture holds UTC for each test and one test overrides it.
 */
#include "common/time/clock.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "common/process/ticks_and_wait.h"
#include "tests/common/date_test_support.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

int64_t centiseconds(const DateTime& value) {
    return get_datetime_in_seconds(&value) * 100 + value.time.hundredths;
}

// Microseconds are cut, not rounded, to hundredths: 456789 gives 45.
int64_t wall_centiseconds() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return int64_t{now.tv_sec} * 100 + now.tv_usec / 10000;
}

class Clock : public test::TempInstallTest {
  protected:
    test::ScopedTimeZone zone_{"UTC"};
};

TEST_F(Clock, current_time_carries_hundredths_of_the_system_clock) {
    for (int i = 0; i < 20; ++i) {
        int64_t before = wall_centiseconds();
        DateTime now;
        get_datetime(&now);
        int64_t after = wall_centiseconds();
        EXPECT_GE(centiseconds(now), before);
        EXPECT_LE(centiseconds(now), after);
    }
    Date today;
    bksgetdate(&today);
    DateTime now;
    get_datetime(&now);
    EXPECT_EQ(today.year, now.date.year);
}

void fixed_wall_clock(int64_t* seconds, int32_t* microseconds) {
    *seconds = 1719828000;  // 2024-07-01 10:00:00 UTC
    *microseconds = 456789;
}

TEST_F(Clock, a_fixed_wall_clock_gives_every_reading_until_its_scope_ends) {
    {
        ScopedClockSource clock({.now = fixed_wall_clock});
        DateTime now;
        get_datetime(&now);
        EXPECT_EQ(get_datetime_in_seconds(&now), 1719828000);
        EXPECT_EQ(now.time.hundredths, 45);
        EXPECT_EQ(wall_clock_seconds(), 1719828000);
        Time time;
        bksgettime(&time);
        EXPECT_EQ(time.hour, 10);
    }
    // Whole seconds can lie up to 99 hundredths behind the finer reading, hence the allowance of
    // 100.
    EXPECT_GE(wall_clock_seconds() * 100, wall_centiseconds() - 100) << "the system clock is back";
}

TEST_F(Clock, unix_seconds_convert_both_ways_in_local_time) {
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    DateTime summer{{2024, 7, 1}, {12, 0, 0, 0}};
    // In July this zone is two hours ahead of UTC, so noon local time is 10:00 UTC.
    EXPECT_EQ(get_datetime_in_seconds(&summer), 1719828000);  // 10:00 UTC
    DateTime back;
    get_datetime_from_seconds(&back, 1719828000);
    EXPECT_EQ(std::memcmp(&back, &summer, 8), 0);
    DateTime old{{1899, 12, 31}, {0, 0, 0, 0}};
    // A date before 1970 gives 0 rather than a negative count.
    EXPECT_EQ(get_datetime_in_seconds(&old), 0);
    DateTime untouched{{2000, 1, 1}, {1, 1, 1, 1}};
    get_datetime_from_seconds(&untouched, INT64_MAX);
    DateTime zero{};
    EXPECT_EQ(std::memcmp(&untouched, &zero, 8), 0) << "an unconvertible time gives zeros";
}

uint32_t test_ticks = 0;
uint32_t read_test_ticks() {
    return test_ticks;
}

// Moves the test's tick count at least 2^31 ms away from any earlier
// synchronisation, so the next conversion synchronises afresh.
void jump_ticks() {
    // Unsigned addition wraps, so two jumps in a row bring the count back to where it was.
    test_ticks += 0x80000000u;
}

TEST_F(Clock, ticks_convert_relative_to_the_synchronised_second) {
    ScopedClockSource clock({.ticks = read_test_ticks});
    jump_ticks();
    uint32_t t = test_ticks;
    int64_t before = wall_centiseconds() / 100;
    DateTime later = ticks_to_datetime(t + 1500);
    int64_t after = wall_centiseconds() / 100;
    // The first conversion pairs tick t with the start of a wall-clock second S. t + 1500 is then
    // S + 1.5 s, so its whole seconds are S + 1 and its hundredths 50.
    int64_t synchronised = get_datetime_in_seconds(&later) - 1;
    EXPECT_GT(synchronised, before) << "waits for the next second";
    EXPECT_LE(synchronised, after);
    EXPECT_EQ(later.time.hundredths, 50);

    DateTime earlier = ticks_to_datetime(t - 1500);  // 1.5 s before the second
    // Times before S round down to the whole second: S - 1.5 s is S - 2 with 50 hundredths.
    EXPECT_EQ(get_datetime_in_seconds(&earlier), synchronised - 2);
    EXPECT_EQ(earlier.time.hundredths, 50);
    DateTime exact = ticks_to_datetime(t - 2000);
    EXPECT_EQ(get_datetime_in_seconds(&exact), synchronised - 2);
    EXPECT_EQ(exact.time.hundredths, 0);
}

TEST_F(Clock, ticks_long_after_synchronising_still_give_the_wall_clock) {
    ScopedClockSource clock({.ticks = read_test_ticks});
    jump_ticks();
    // Called for its side effect, the synchronisation that the next conversion finds outdated.
    ticks_to_datetime(test_ticks);
    // 2,160,000,000 ms is more than 2^31 (2,147,483,648), so a signed 32-bit difference from the
    // synchronised tick would have the wrong sign.
    test_ticks += 25u * 24 * 3600 * 1000;  // 25 days later
    int64_t expected = wall_centiseconds() - 150;
    DateTime recent = ticks_to_datetime(test_ticks - 1500);
    // The tolerance of 2 s leaves room for a new synchronisation, which may wait for the next
    // second.
    EXPECT_LE(std::llabs(centiseconds(recent) - expected), 200);
}

}  // namespace
}  // namespace qx
