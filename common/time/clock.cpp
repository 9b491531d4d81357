/*
 * Turns Unix seconds into local DateTime values and back through localtime_r and mktime, and dates
 * tick counts. For ticks it keeps one shared pair, sync_second and sync_tick, which synchronise
 * sets and ticks_to_datetime measures from. unix_to_local_datetime and local_datetime_to_unix
 * report a failed conversion; the routines built on them turn it into zero values.
 */
#include "common/time/clock.h"

#include <sys/time.h>
#include <time.h>

#include "common/process/ticks_and_wait.h"

namespace qx {
namespace {

// The synchronisation point of the tick conversion: a wall-clock second and the
// tick count read as that second began.
bool synchronised = false;
int64_t sync_second = 0;
uint32_t sync_tick = 0;

// About 12.4 days, half of the 2^31 ms that a signed 32-bit distance can span.
constexpr uint32_t kResyncDistance = uint32_t{1} << 30;  // milliseconds

void fill_from_tm(const struct tm& tm, DateTime* value) {
    value->date.year = static_cast<uint16_t>(tm.tm_year + 1900);
    value->date.month = static_cast<uint8_t>(tm.tm_mon + 1);
    value->date.day = static_cast<uint8_t>(tm.tm_mday);
    value->time.hour = static_cast<uint8_t>(tm.tm_hour);
    value->time.minute = static_cast<uint8_t>(tm.tm_min);
    value->time.second = static_cast<uint8_t>(tm.tm_sec);
    value->time.hundredths = 0;
}

void synchronise() {
    struct timeval start;
    ::gettimeofday(&start, nullptr);
    struct timeval now = start;
    // The loop polls about once a millisecond, so the tick count is read shortly after the new
    // second begins.
    while (now.tv_sec == start.tv_sec) {
        // Not go_to_sleep: that would use up a wake-up meant for the main loop.
        struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
        ::gettimeofday(&now, nullptr);
    }
    sync_tick = get_ticks();
    sync_second = now.tv_sec;
    synchronised = true;
}

}  // namespace

bool unix_to_local_datetime(int64_t seconds, DateTime* value) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (::localtime_r(&t, &tm) == nullptr) return false;
    // Tested before fill_from_tm narrows the year to 16 bits.
    if (tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 65535) return false;
    fill_from_tm(tm, value);
    return true;
}

bool local_datetime_to_unix(const DateTime* value, int64_t* seconds) {
    if (value->date.year < 1900) return false;
    struct tm tm {};
    tm.tm_year = value->date.year - 1900;
    tm.tm_mon = value->date.month - 1;
    tm.tm_mday = value->date.day;
    tm.tm_hour = value->time.hour;
    tm.tm_min = value->time.minute;
    tm.tm_sec = value->time.second;
    tm.tm_isdst = -1;
    // mktime also normalises fields that are out of range, so 30 February 2023 succeeds as 2
    // March; the validity of the date is not tested here.
    time_t t = ::mktime(&tm);
    if (t == static_cast<time_t>(-1)) {
        // -1 is also one second before 1970: a success has normalised tm to exactly
        // that moment.
        struct tm check;
        if (::localtime_r(&t, &check) == nullptr || check.tm_year != tm.tm_year ||
            check.tm_mon != tm.tm_mon || check.tm_mday != tm.tm_mday ||
            check.tm_hour != tm.tm_hour || check.tm_min != tm.tm_min || check.tm_sec != tm.tm_sec) {
            return false;
        }
    }
    *seconds = static_cast<int64_t>(t);
    return true;
}

int64_t wall_clock_seconds() {
    int64_t seconds;
    int32_t microseconds;
    wall_clock_now(&seconds, &microseconds);
    return seconds;
}

void get_datetime(DateTime* value) {
    int64_t seconds;
    int32_t microseconds;
    wall_clock_now(&seconds, &microseconds);
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    ::localtime_r(&t, &tm);
    fill_from_tm(tm, value);
    value->time.hundredths = static_cast<uint8_t>(microseconds / 10000);
}

// Reads the clock on its own, as bksgettime does: two calls can fall on either side of midnight,
// so use get_datetime when date and time must match.
void bksgetdate(Date* date) {
    DateTime now;
    get_datetime(&now);
    *date = now.date;
}

void bksgettime(Time* time) {
    DateTime now;
    get_datetime(&now);
    *time = now.time;
}

DateTime ticks_to_datetime(uint32_t ticks) {
    if (!synchronised) {
        synchronise();
    } else {
        // Unsigned subtraction stays right across a wrap of the counter.
        uint32_t tick_distance = get_ticks() - sync_tick;
        // After 2^32 ms, about 49.7 days, the tick distance starts again from 0 and would look
        // small; the wall clock catches that case.
        int64_t wall_distance_ms = (static_cast<int64_t>(::time(nullptr)) - sync_second) * 1000;
        if (tick_distance >= kResyncDistance || wall_distance_ms >= int64_t{kResyncDistance}) {
            synchronise();
        }
    }
    // Ticks wrap: the signed 32-bit distance says whether the moment lies before or
    // after the synchronisation point.
    int64_t offset_ms = static_cast<int32_t>(ticks - sync_tick);
    int64_t total_ms = sync_second * 1000 + offset_ms;
    int64_t second = total_ms / 1000;
    int64_t ms = total_ms % 1000;
    // Before 1970 the division truncates toward zero: -1500 ms gives second -1 and ms -500,
    // corrected to -2 and 500.
    if (ms < 0) {
        ms += 1000;
        --second;
    }
    DateTime value{};
    if (unix_to_local_datetime(second, &value)) {
        value.time.hundredths = static_cast<uint8_t>(ms / 10);
    }
    return value;
}

int64_t get_datetime_in_seconds(const DateTime* value) {
    int64_t seconds = 0;
    // The result 0 can also be a true value, the epoch itself.
    return local_datetime_to_unix(value, &seconds) ? seconds : 0;
}

void get_datetime_from_seconds(DateTime* value, int64_t seconds) {
    DateTime converted{};
    if (!unix_to_local_datetime(seconds, &converted)) converted = DateTime{};
    *value = converted;
}

}  // namespace qx
