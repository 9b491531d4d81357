/*
 * Each operation clears the shared calc_error, turns its operands into a count (day number,
 * seconds of the day or Unix seconds), and on failure sets the error and returns the operand
 * unchanged or 0, so callers must read calc_error before the next call.
 */
#include "common/time/date_arithmetic.h"

#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "common/time/calendar.h"
#include "common/time/clock.h"

namespace qx {

Date date_add(Date date, int32_t days) {
    calc_error = 0;
    Date moved = date;
    // The cast wraps: 40000 days becomes -25536.
    if (!dateabs(&moved, int64_t{dayabs(&date)} + static_cast<int16_t>(days))) {
        calc_error = kDateOutOfRange;
        return date;
    }
    return moved;
}

int32_t date_sub(Date a, Date b) {
    calc_error = 0;
    if (!datechk(&a) || !datechk(&b)) {
        calc_error = kDateCalculationError;
        return 0;
    }
    return dayabs(&a) - dayabs(&b);
}

Time time_add(Time time, int32_t seconds) {
    calc_error = 0;
    if (!timechk(&time)) {
        calc_error = kDateOutOfRange;
        return time;
    }
    int64_t total = int64_t{time_seconds(&time)} + seconds;
    // 86400 is let through, so 23:59:59 plus 1 gives 24:00:00 and not 00:00:00.
    if (total < 0 || total > 86400) {
        calc_error = kDateOutOfRange;
        return time;
    }
    return Time{static_cast<uint8_t>(total / 3600), static_cast<uint8_t>(total / 60 % 60),
                static_cast<uint8_t>(total % 60), 0};
}

int32_t time_sub(Time a, Time b) {
    calc_error = 0;
    if (!timechk(&a) || !timechk(&b)) {
        calc_error = kDateOutOfRange;
        return 0;
    }
    return time_seconds(&a) - time_seconds(&b);
}

DateTime datetime_add(DateTime value, int32_t seconds) {
    calc_error = 0;
    int64_t unix_time = 0;
    DateTime moved{};
    // The seconds are added in Unix time, so across a daylight saving change the local clock
    // reading moves by a different amount than `seconds`.
    if (!local_datetime_to_unix(&value, &unix_time) ||
        !unix_to_local_datetime(unix_time + seconds, &moved)) {
        calc_error = kDateOutOfRange;
        return value;
    }
    return moved;
}

int32_t datetime_sub(DateTime a, DateTime b) {
    calc_error = 0;
    int64_t unix_a = 0;
    int64_t unix_b = 0;
    if (!local_datetime_to_unix(&a, &unix_a) || !local_datetime_to_unix(&b, &unix_b)) {
        calc_error = kDateOutOfRange;
        return 0;
    }
    int64_t difference = unix_a - unix_b;
    // Subtracted in 64 bits first, as two values more than about 68 years apart do not fit int32.
    if (difference < INT32_MIN || difference > INT32_MAX) {
        calc_error = kDateOutOfRange;
        return 0;
    }
    return static_cast<int32_t>(difference);
}

}  // namespace qx
