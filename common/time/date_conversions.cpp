/*
 * Converts dates, times and datetimes to and from integers and floating-point numbers, and between
 * one another. A converter checks the width where a number is involved, copies the source into a
 * local value, computes there and stores last, so dest stays untouched on failure. *length goes in
 * as the size of dest and comes out as the bytes written, or 0 after fail. Datetimes have two
 * scales: datetime_to_int gives Unix seconds, while datetime_to_real gives day numbers times 86400
 * plus the time of day, with no time zone involved.
 */
#include "common/time/date_conversions.h"

#include <cmath>
#include <cstring>

#include "common/base/result_code.h"
#include "common/time/calendar.h"
#include "common/time/clock.h"
#include "common/time/date_time.h"

namespace qx {
namespace {

// The last day number of year 65535 (31 December).
constexpr int64_t kLastDayNumber = 23936166;

int16_t fail(uint32_t* length, int16_t code) {
    *length = 0;
    return code;
}

bool is_int_width(uint32_t width) {
    return width == 1 || width == 2 || width == 4;
}

bool is_real_width(uint32_t width) {
    return width == 4 || width == 8;
}

// Stores a host-order integer of the width in *length (already checked); a value
// that does not fit gives `overflow`.
int16_t store_int(uint32_t* length, void* dest, int64_t value, int16_t overflow) {
    switch (*length) {
        case 1: {
            // Tested before the cast, which would drop the high bits: 200 kept in one byte would
            // read back as -56.
            if (value < INT8_MIN || value > INT8_MAX) return fail(length, overflow);
            int8_t v = static_cast<int8_t>(value);
            std::memcpy(dest, &v, 1);
            return 0;
        }
        // Seconds of the day fit 2 bytes up to 32767, which is 09:06:07; one second later gives
        // `overflow`.
        case 2: {
            if (value < INT16_MIN || value > INT16_MAX) return fail(length, overflow);
            int16_t v = static_cast<int16_t>(value);
            std::memcpy(dest, &v, 2);
            return 0;
        }
        default: {
            if (value < INT32_MIN || value > INT32_MAX) return fail(length, overflow);
            int32_t v = static_cast<int32_t>(value);
            std::memcpy(dest, &v, 4);
            return 0;
        }
    }
}

// A width other than 1 or 2 is read as 4 bytes, so callers test is_int_width first. Narrow values
// are sign-extended: the byte 0xFF loads as -1.
int64_t load_int(uint32_t width, const void* src) {
    if (width == 1) return *static_cast<const int8_t*>(src);
    if (width == 2) {
        int16_t v;
        std::memcpy(&v, src, 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, src, 4);
    return v;
}

// A width other than 4 reads 8 bytes, so is_real_width has to come first.
double load_real(uint32_t width, const void* src) {
    if (width == 4) {
        float f;
        std::memcpy(&f, src, 4);
        return f;
    }
    double d;
    std::memcpy(&d, src, 8);
    return d;
}

void store_real(uint32_t width, void* dest, double value) {
    if (width == 4) {
        // A float holds 24 significant bits, so whole seconds above 16777216, about 194 days, may
        // be rounded.
        float f = static_cast<float>(value);
        std::memcpy(dest, &f, 4);
    } else {
        std::memcpy(dest, &value, 8);
    }
}

int16_t day_number_to_date(int64_t number, Date* date) {
    if (number <= 0 || number > kLastDayNumber) return kDateOutOfRange;
    if (!dateabs(date, number + kDayNumberOffset)) return kDateOutOfRange;
    if (!datechk(date)) return kInvalidDateTimeLiteral;
    return 0;
}

int16_t seconds_to_time(int64_t seconds, Time* time) {
    // 86400 is allowed and becomes 24:00:00, the end of the day, which timechk accepts.
    if (seconds < 0 || seconds > 86400) return kDateOutOfRange;
    *time = Time{static_cast<uint8_t>(seconds / 3600), static_cast<uint8_t>(seconds / 60 % 60),
                 static_cast<uint8_t>(seconds % 60), 0};
    return 0;
}

// Seconds from floor(x), hundredths from the fraction of x + 0.005 (rounding to
// the nearest hundredth without carrying into the seconds).
int16_t real_seconds_to_time(double x, Time* time) {
    // Range first: no float-to-integer conversion of a value that does not fit.
    if (!std::isfinite(x) || x < 0 || x >= 86401) return kDateOutOfRange;
    double whole = std::floor(x);
    int16_t code = seconds_to_time(static_cast<int64_t>(whole), time);
    if (code != 0) return code;
    // For 12.346 the sum is about 12.351, whose fraction gives 35 hundredths.
    double shifted = x + 0.00500000000001;
    time->hundredths = static_cast<uint8_t>((shifted - std::floor(shifted)) * 100);
    // Matters for hour 24, which needs hundredths 0: 86400.5 gets 50 and is refused here, while
    // 86400.003 gets 0 and is accepted.
    return timechk(time) ? 0 : kDateOutOfRange;
}

int16_t real_days_to_date(double days, Date* date) {
    // The upper bound is one past the last day, since floor drops a fraction within that day. The
    // comparison must precede the cast, whose result is undefined for a value that does not fit.
    if (!std::isfinite(days) || days < 1 || days >= kLastDayNumber + 1) return kDateOutOfRange;
    return day_number_to_date(static_cast<int64_t>(std::floor(days)), date);
}

template <typename T>
int16_t store_value(uint32_t* length, void* dest, const T& value) {
    // Here *length is a capacity: a larger buffer is accepted, and the bytes really used are
    // reported back.
    if (*length < sizeof value) return fail(length, kDataTypeSizeOverflow);
    std::memcpy(dest, &value, sizeof value);
    *length = sizeof value;
    return 0;
}

template <typename T>
T load_value(const void* src) {
    T value;
    std::memcpy(&value, src, sizeof value);
    return value;
}

}  // namespace

int16_t date_to_int(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    if (!is_int_width(*length)) return fail(length, kIllegalTypeInConversion);
    Date date = load_value<Date>(src);
    // Without this test 30 February would yield the number of a day in March.
    if (!datechk(&date)) return fail(length, kInvalidDateTimeLiteral);
    return store_int(length, dest, int64_t{dayabs(&date)} - kDayNumberOffset,
                     kDataTypeSizeOverflow);
}

int16_t time_to_int(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    if (!is_int_width(*length)) return fail(length, kIllegalTypeInConversion);
    Time time = load_value<Time>(src);
    if (!timechk(&time)) return fail(length, kDateOutOfRange);
    return store_int(length, dest, time_seconds(&time), kDataTypeSizeOverflow);
}

int16_t datetime_to_int(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    if (!is_int_width(*length)) return fail(length, kIllegalTypeInConversion);
    DateTime value = load_value<DateTime>(src);
    int64_t seconds = 0;
    // Reads the value as local time, so the number depends on the system's time zone.
    if (!local_datetime_to_unix(&value, &seconds)) return fail(length, kDateOutOfRange);
    // Four bytes hold Unix seconds up to 2147483647, in January 2038; beyond that the error is
    // kDateOutOfRange, not the size overflow code that dates and times use.
    return store_int(length, dest, seconds, kDateOutOfRange);
}

int16_t int_to_date(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    if (!is_int_width(src_length)) return fail(length, kIllegalConversion);
    Date date{};
    int16_t code = day_number_to_date(load_int(src_length, src), &date);
    if (code != 0) return fail(length, code);
    return store_value(length, dest, date);
}

int16_t int_to_time(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    if (!is_int_width(src_length)) return fail(length, kIllegalConversion);
    Time time{};
    int16_t code = seconds_to_time(load_int(src_length, src), &time);
    if (code != 0) return fail(length, code);
    return store_value(length, dest, time);
}

int16_t int_to_datetime(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                        const void* src) {
    if (!is_int_width(src_length)) return fail(length, kIllegalConversion);
    DateTime value{};
    // Reverses datetime_to_int except for the hundredths, which come back as 0.
    if (!unix_to_local_datetime(load_int(src_length, src), &value)) {
        return fail(length, kInvalidDateTimeLiteral);
    }
    return store_value(length, dest, value);
}

int16_t date_to_real(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    if (!is_real_width(*length)) return fail(length, kInvalidFloatLiteral);
    Date date = load_value<Date>(src);
    // The date is taken as it stands, without datechk. Day numbers up to 16777216 are exact in a
    // 4-byte float.
    store_real(*length, dest, static_cast<double>(dayabs(&date) - kDayNumberOffset));
    return 0;
}

int16_t time_to_real(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    if (!is_real_width(*length)) return fail(length, kInvalidFloatLiteral);
    Time time = load_value<Time>(src);
    if (!timechk(&time)) return fail(length, kDateOutOfRange);
    // Dividing by 100.0 keeps the fraction: 12:00:00.50 gives 43200.5.
    store_real(*length, dest, time_seconds(&time) + time.hundredths / 100.0);
    return 0;
}

int16_t datetime_to_real(uint32_t* length, int32_t, void* dest, uint32_t, int32_t,
                         const void* src) {
    if (!is_real_width(*length)) return fail(length, kInvalidFloatLiteral);
    DateTime value = load_value<DateTime>(src);
    // Built from day numbers rather than Unix time, so years before 1900 convert too, which
    // local_datetime_to_unix refuses.
    double days = dayabs(&value.date) - kDayNumberOffset;
    store_real(*length, dest,
               days * 86400.0 + time_seconds(&value.time) + value.time.hundredths / 100.0);
    return 0;
}

int16_t real_to_date(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    if (!is_real_width(src_length)) return fail(length, kInvalidFloatLiteral);
    Date date{};
    int16_t code = real_days_to_date(load_real(src_length, src), &date);
    if (code != 0) return fail(length, code);
    return store_value(length, dest, date);
}

int16_t real_to_time(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    if (!is_real_width(src_length)) return fail(length, kInvalidFloatLiteral);
    Time time{};
    int16_t code = real_seconds_to_time(load_real(src_length, src), &time);
    if (code != 0) return fail(length, code);
    return store_value(length, dest, time);
}

int16_t real_to_datetime(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                         const void* src) {
    if (!is_real_width(src_length)) return fail(length, kInvalidFloatLiteral);
    double x = load_real(src_length, src);
    if (!std::isfinite(x)) return fail(length, kDateOutOfRange);
    // For 176461.5 days is 2 and the rest 3661.5 seconds, giving 01:01:01.50. A negative x gives a
    // negative day, which real_days_to_date refuses.
    double days = std::floor(x / 86400);
    DateTime value{};
    int16_t code = real_days_to_date(days, &value.date);
    if (code == 0) code = real_seconds_to_time(x - days * 86400, &value.time);
    if (code != 0) return fail(length, code);
    return store_value(length, dest, value);
}

int16_t date_to_datetime(uint32_t* length, int32_t, void* dest, uint32_t, int32_t,
                         const void* src) {
    // An all-zero Time is midnight; the date is passed on without a validity check.
    DateTime value{load_value<Date>(src), Time{}};
    return store_value(length, dest, value);
}

int16_t time_to_datetime(uint32_t* length, int32_t, void* dest, uint32_t, int32_t,
                         const void* src) {
    // The date half stays all zero. local_datetime_to_unix refuses its year 0, so datetime_to_int
    // fails on such a value.
    DateTime value{Date{}, load_value<Time>(src)};
    return store_value(length, dest, value);
}

int16_t datetime_to_date(uint32_t* length, int32_t, void* dest, uint32_t, int32_t,
                         const void* src) {
    // The time of day is dropped, not rounded: 23:59:59 stays on the same date.
    return store_value(length, dest, load_value<DateTime>(src).date);
}

int16_t datetime_to_time(uint32_t* length, int32_t, void* dest, uint32_t, int32_t,
                         const void* src) {
    // The date half is not looked at, so a value made by time_to_datetime gives its time back.
    return store_value(length, dest, load_value<DateTime>(src).time);
}

}  // namespace qx
