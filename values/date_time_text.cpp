// Formatting and parsing of dates and times by picture. The picture language itself is
// in date_picture.cpp.
#include "values/date_time_text.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "common/base/result_code.h"
#include "common/time/calendar.h"
#include "common/text/char_classes.h"
#include "common/time/clock.h"
#include "common/base/conversion_cell.h"
#include "common/time/date_time.h"
#include "values/conversion_control.h"
#include "values/date_picture.h"
#include "values/type_word.h"

namespace qx {

namespace {

// One picture applied in one mode; a date-time without its own picture is two.
struct Segment {
    const char* picture;
    int mode;
};

// --- formatting ------------------------------------------------------------

struct Writer {
    char* dest;
    uint32_t capacity;
    uint32_t used = 0;
    // Once false it stays false, so later writes are dropped and finish reports the overflow.
    bool ok = true;
    void put(char c) {
        if (!ok || used >= capacity) {
            ok = false;
            return;
        }
        dest[used++] = c;
    }
    void text(const char* s) {
        if (s == nullptr) return;
        const size_t n = std::strlen(s);
        // A string goes in whole or not at all.
        if (!ok || used + n > capacity) {
            ok = false;
            return;
        }
        std::memcpy(dest + used, s, n);
        used += static_cast<uint32_t>(n);
    }
    void digits(uint32_t value, int width) {
        // Callers reduce the value to at most width digits, and width is at most 4, so the text
        // and its terminator fit.
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%0*u", width, value);
        text(buffer);
    }
    // The last two decimal digits without a leading zero, character by character.
    void short_number(uint32_t value) {
        value %= 100;
        if (value >= 10) put(static_cast<char>('0' + value / 10));
        put(static_cast<char>('0' + value % 10));
    }
    void cased(const char* s, bool upper) {
        if (s == nullptr) return;
        for (; *s; ++s) put(static_cast<char>(upper ? sql_toupper(*s) : sql_tolower(*s)));
    }
};

// The hour shown and the half (0 AM, 1 PM) under the 12-hour rule.
struct ShownHour {
    uint32_t hour;
    int half;
};

// The half is worked out for 24-hour display too, because a picture may still ask for AM or PM.
// Under the 12-hour rule 0 gives 12 AM, 12 gives 12 PM and 13 gives 1 PM.
ShownHour shown_hour(uint32_t hour, bool twelve_hour) {
    const int half = hour >= 12 ? 1 : 0;
    if (!twelve_hour) return {hour, half};
    if (hour == 0) return {12, 0};
    if (hour <= 12) return {hour, half};
    return {hour - 12, 1};
}

// Writes each field of the picture from d, t or h, and stops at the first write that does not fit.
// Hours come from h and not from t, so the caller has to apply the 12-hour rule beforehand. A null
// picture writes nothing.
void format_segment(Writer& w, const Segment& s, const Date& d, const Time& t, ShownHour h) {
    if (s.picture == nullptr) return;
    PictureReader reader(s.picture, s.mode);
    PictureElement e;
    while (w.ok && reader.next(&e)) {
        switch (e.field) {
            case kFieldLiteral:
                w.put(e.literal);
                break;
            case kFieldYear4:
                w.digits(d.year % 10000u, 4);
                break;
            case kFieldYear2:
                w.digits(d.year % 100u, 2);
                break;
            case kFieldMonthName:
                // A month outside 1 to 12, or one whose name is not set, prints a question mark;
                // the range test comes first because it guards the index.
                w.text(d.month >= 1 && d.month <= 12 && cc.month_names[d.month - 1] != nullptr
                           ? cc.month_names[d.month - 1]
                           : "?");
                break;
            case kFieldMonth2:
                w.digits(d.month % 100u, 2);
                break;
            case kFieldMonth:
                w.short_number(d.month);
                break;
            case kFieldDayName:
                // The first day name stands for the whole set: when it is null, DDD means the day
                // of the year in three digits, so 5 February prints 036. Parser::element makes the
                // same test, and the two must agree for printed text to be read back.
                if (cc.day_names[0] != nullptr) {
                    int16_t weekday = 1;
                    dayname(&d, &weekday);
                    w.text(weekday >= 1 && weekday <= 7 ? cc.day_names[weekday - 1] : "?");
                } else {
                    int16_t day_of_year = 0;
                    dayyear(&d, &day_of_year);
                    w.digits(static_cast<uint32_t>(day_of_year) % 1000u, 3);
                }
                break;
            case kFieldDay2:
                w.digits(d.day % 100u, 2);
                break;
            case kFieldDay:
                w.short_number(d.day);
                break;
            case kFieldHour2:
                w.digits(h.hour % 100u, 2);
                break;
            case kFieldHour:
                w.short_number(h.hour);
                break;
            case kFieldMinute2:
                w.digits(t.minute % 100u, 2);
                break;
            case kFieldMinute:
                w.short_number(t.minute);
                break;
            case kFieldSecond2:
                w.digits(t.second % 100u, 2);
                break;
            case kFieldSecond:
                w.short_number(t.second);
                break;
            case kFieldHundredths:
                w.digits(t.hundredths % 100u, 2);
                break;
            case kFieldTenths:
                // Cut, not rounded: 79 hundredths print as 7.
                w.put(static_cast<char>('0' + (t.hundredths / 10) % 10));
                break;
            case kFieldAmPmUpper:
            case kFieldAmPmLower:
                w.cased(h.half ? cc.pm_designator : cc.am_designator, e.field == kFieldAmPmUpper);
                break;
            case kFieldDottedUpper:
            case kFieldDottedLower: {
                const bool upper = e.field == kFieldDottedUpper;
                w.put(h.half ? (upper ? 'P' : 'p') : (upper ? 'A' : 'a'));
                w.text(upper ? ".M." : ".m.");
                break;
            }
        }
    }
}

// On success *length becomes the bytes written without the terminator, which is added only when a
// byte is left over. Text that fills the buffer exactly still succeeds, so readers must go by the
// length.
int16_t finish(Writer& w, uint32_t* length) {
    if (!w.ok) {
        *length = 0;
        return kDataTypeSizeOverflow;
    }
    if (w.used < w.capacity) w.dest[w.used] = '\0';
    *length = w.used;
    return 0;
}

// --- parsing ---------------------------------------------------------------

struct Parser {
    // Points into the caller's source, which has to outlive the parser.
    const char* text;
    uint32_t length;
    uint32_t pos = 0;
    // Fields that the text does not supply keep these values, so a date without a day is the first
    // of the month and a missing time is midnight.
    Date date{1, 1, 1};
    Time time{0, 0, 0, 0};
    // Set by DDD while no day names are set; above 0 it replaces the month and day in finish.
    int64_t day_of_year = 0;
    int half = -1;  // -1 none, 0 AM, 1 PM
    bool failed = false;

    // Answers a zero byte past the end, which lets the scanners look ahead without bounds tests. A
    // zero byte inside the text also counts as the end, because more goes by this value.
    char at(uint32_t p) const { return p < length ? text[p] : '\0'; }
    bool more() const { return at(pos) != '\0'; }
    static bool blank(char c) {
        return (ctype_sql[static_cast<unsigned char>(c)] & (kCharSpaceControl | kCharBlank)) != 0;
    }
    void skip_blanks() {
        while (more() && blank(at(pos))) ++pos;
    }
    // Leading '0' characters, then digits, both within `limit` characters (0: any).
    int64_t number(uint32_t limit, uint32_t* used) {
        // Leading zeros use up the limit like other digits: with limit 2, 007 yields 0 and leaves
        // the 7 unread. Text without digits yields 0 and a used count of 0.
        const uint32_t start = pos;
        auto room = [&]() { return limit == 0 || pos - start < limit; };
        while (room() && at(pos) == '0') ++pos;
        int64_t v = 0;
        while (room() && at(pos) >= '0' && at(pos) <= '9') {
            // After nine significant digits the rest are consumed but not added, which keeps v
            // below 1000000000.
            if (v < 100000000) v = v * 10 + (at(pos) - '0');
            ++pos;
        }
        if (used != nullptr) *used = pos - start;
        return v;
    }
    // The first of the names matching the longest text read; -1 when none matches.
    int lookup(const char* const* names, int count) {
        // Tries longer and longer prefixes until no name starts with the text, so abbreviations
        // match. With English months, Ma alone finds March, the earlier entry, while May goes on
        // to a third letter and finds May. Without a match pos stays where it was.
        int best = -1;
        uint32_t best_length = 0;
        for (uint32_t n = 1; more() && pos + n <= length; ++n) {
            int first = -1;
            for (int k = 0; k < count && first < 0; ++k) {
                const char* name = names[k];
                if (name == nullptr || std::strlen(name) < n) continue;
                bool same = true;
                for (uint32_t i = 0; i < n && same; ++i)
                    same = sql_toupper(name[i]) == sql_toupper(at(pos + i)) && at(pos + i) != '\0';
                if (same) first = k;
            }
            if (first < 0) break;
            best = first;
            best_length = n;
        }
        pos += best_length;
        return best;
    }
    int64_t window_year(int64_t year) {
        Date today{};
        bksgetdate(&today);
        const int64_t current = today.year;
        // Picks the century that puts the year between 50 years before the current one and 49
        // after it. In 2024, 73 gives 73 + 100 * (2000 / 100) = 2073, and 74 gives 74 + 100 *
        // (1999 / 100) = 1974, as the division drops the remainder.
        return year + 100 * ((current - year + 49) / 100);
    }

    // Reads the text for one element into date, time, half or day_of_year. Month, day and time
    // numbers are stored without a range check; finish judges them once all elements are in.
    void element(const PictureElement& e) {
        uint32_t used = 0;
        switch (e.field) {
            case kFieldLiteral:
                if (blank(e.literal)) return;  // text blanks are skipped around elements
                // Literals must match in case too, unlike names and designators.
                if (at(pos) != e.literal) {
                    failed = true;
                    return;
                }
                ++pos;
                return;
            case kFieldYear4:
            case kFieldYear2: {
                int64_t y = number(e.field == kFieldYear4 ? 4 : 2, &used);
                // The characters read decide, not the picture: 24 under YYYY is given a century,
                // while 0024 stays the year 24.
                if (used <= 2) y = window_year(y);
                date.year = static_cast<uint16_t>(y < 0 || y > 65535 ? 0 : y);
                return;
            }
            case kFieldMonthName: {
                // An unknown name consumes nothing and leaves the month as it was; the unread text
                // then meets the next element or makes finish refuse.
                const int m = lookup(cc.month_names, 12);
                if (m >= 0) date.month = static_cast<uint8_t>(m + 1);
                return;
            }
            case kFieldMonth2:
            case kFieldMonth:
                date.month = static_cast<uint8_t>(number(2, nullptr));
                return;
            case kFieldDayName:
                // A day name is read just to step over it and is not compared with the date.
                if (cc.day_names[0] != nullptr)
                    lookup(cc.day_names, 7);
                else
                    day_of_year = number(0, nullptr);
                return;
            case kFieldDay2:
            case kFieldDay:
                date.day = static_cast<uint8_t>(number(2, nullptr));
                return;
            case kFieldHour2:
            case kFieldHour:
                time.hour = static_cast<uint8_t>(number(2, nullptr));
                return;
            case kFieldMinute2:
            case kFieldMinute:
                time.minute = static_cast<uint8_t>(number(2, nullptr));
                return;
            case kFieldSecond2:
            case kFieldSecond:
                time.second = static_cast<uint8_t>(number(2, nullptr));
                return;
            case kFieldHundredths:
                // Two digits are kept and further ones dropped, so 123456 reads as 12.
                time.hundredths = static_cast<uint8_t>(number(2, nullptr));
                while (at(pos) >= '0' && at(pos) <= '9') ++pos;
                return;
            case kFieldTenths:
                time.hundredths = static_cast<uint8_t>(number(1, nullptr) * 10);
                return;
            case kFieldAmPmUpper:
            case kFieldAmPmLower: {
                const char* names[2] = {cc.am_designator, cc.pm_designator};
                const int h = lookup(names, 2);
                if (h >= 0) half = h;
                return;
            }
            case kFieldDottedUpper:
            case kFieldDottedLower: {
                const char c = static_cast<char>(sql_toupper(at(pos)));
                if (c != 'A' && c != 'P') return;
                half = c == 'P' ? 1 : 0;
                ++pos;
                // Both M and .M. are accepted after the letter, so PM and p.m. read alike under
                // either dotted field; a letter followed by neither is a fault.
                if (sql_toupper(at(pos)) == 'M') {
                    ++pos;
                } else if (at(pos) == '.' && sql_toupper(at(pos + 1)) == 'M' &&
                           at(pos + 2) == '.') {
                    pos += 3;
                } else {
                    failed = true;
                }
                return;
            }
        }
    }

    void run(const Segment& s) {
        if (s.picture == nullptr) return;
        PictureReader reader(s.picture, s.mode);
        PictureElement e;
        // Running out of text is no fault: the rest of the picture is skipped and its fields keep
        // their defaults.
        while (!failed && more() && reader.next(&e)) {
            element(e);
            // Blanks in the text need no counterpart in the picture, and those between a date and
            // a time segment are passed here as well.
            skip_blanks();
        }
    }

    // Day of the year, validity and the AM/PM half; false on any fault.
    bool finish(bool check_date, bool check_time) {
        // Text left over after the last picture element is refused.
        if (failed || more()) return false;
        if (check_date) {
            // Day 1 is 1 January, hence the - 1: day 60 of 2024 is 29 February. This has to come
            // before datechk, which then sees the final date.
            if (day_of_year > 0) {
                Date first{date.year, 1, 1};
                Date result = first;
                if (!dateabs(&result, int64_t{dayabs(&first)} + day_of_year - 1)) return false;
                date = result;
            }
            if (!datechk(&date)) return false;
        }
        if (check_time) {
            if (half >= 0) {
                // With AM or PM the hour must be 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 1 PM
                // becomes 13, all before timechk, so the 24-hour value is the one checked.
                if (time.hour < 1 || time.hour > 12) return false;
                if (half == 0 && time.hour == 12) time.hour = 0;
                if (half == 1 && time.hour < 12) time.hour = static_cast<uint8_t>(time.hour + 12);
            }
            if (!timechk(&time)) return false;
        }
        return true;
    }
};

// Runs the segments in order over one parser, so the second starts where the first stopped. The
// result is not validated until the caller runs finish on it.
Parser parse(const void* src, uint32_t src_length, const Segment* segments, int count) {
    Parser p{static_cast<const char*>(src), src_length};
    p.skip_blanks();
    for (int i = 0; i < count; ++i) p.run(segments[i]);
    return p;
}

// Parse faults all end here with length 0 and one code, and dest is left untouched.
int16_t refuse(uint32_t* length) {
    *length = 0;
    return kInvalidDateTimeLiteral;
}

// Stores a parsed value; a destination shorter than the value is refused, as the
// number cells into dates refuse it.
template <typename T>
int16_t store_parsed(uint32_t* length, void* dest, const T& value) {
    if (*length < sizeof value) {
        *length = 0;
        return kDataTypeSizeOverflow;
    }
    store_value(dest, value);
    *length = sizeof value;
    return 0;
}

}  // namespace

int16_t date_to_ascii(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    const Date d = load_value<Date>(src);
    Writer w{static_cast<char*>(dest), *length};
    // Date mode yields no time fields, so the zero time and hour are not printed.
    format_segment(w, {cc.date_picture, kPictureDate}, d, Time{}, {0, 0});
    return finish(w, length);
}

int16_t time_to_ascii(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    const Time t = load_value<Time>(src);
    Writer w{static_cast<char*>(dest), *length};
    format_segment(w, {cc.time_picture, kPictureTime}, Date{}, t,
                   shown_hour(t.hour, cc.time_uses_ampm != 0));
    return finish(w, length);
}

int16_t datetime_to_ascii(uint32_t* length, int32_t, void* dest, uint32_t, int32_t,
                          const void* src) {
    const DateTime v = load_value<DateTime>(src);
    Writer w{static_cast<char*>(dest), *length};
    // A single picture for both halves needs the layout mode to tell months from minutes; with two
    // pictures each has its own mode.
    if (cc.datetime_picture != nullptr) {
        format_segment(w, {cc.datetime_picture, datetime_mode(cc.datetime_layout_mode)}, v.date,
                       v.time, shown_hour(v.time.hour, cc.datetime_uses_ampm != 0));
    } else {
        format_segment(w, {cc.date_picture, kPictureDate}, v.date, v.time, {0, 0});
        // The separator is left out when the date part came out empty.
        if (w.ok && w.used > 0) w.put(' ');
        format_segment(w, {cc.time_picture, kPictureTime}, v.date, v.time,
                       shown_hour(v.time.hour, cc.time_uses_ampm != 0));
    }
    return finish(w, length);
}

int16_t ascii_to_date(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    const Segment s{cc.date_picture, kPictureDate};
    Parser p = parse(src, src_length, &s, 1);
    if (!p.finish(true, false)) return refuse(length);
    return store_parsed(length, dest, p.date);
}

int16_t ascii_to_time(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    const Segment s{cc.time_picture, kPictureTime};
    Parser p = parse(src, src_length, &s, 1);
    if (!p.finish(false, true)) return refuse(length);
    return store_parsed(length, dest, p.time);
}

int16_t ascii_to_datetime(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                          const void* src) {
    Parser p{nullptr, 0};
    if (cc.datetime_picture != nullptr) {
        const Segment s{cc.datetime_picture, datetime_mode(cc.datetime_layout_mode)};
        p = parse(src, src_length, &s, 1);
    } else {
        // The date picture is used up first and the time picture reads what remains, so a date
        // alone gives midnight.
        const Segment s[2] = {{cc.date_picture, kPictureDate}, {cc.time_picture, kPictureTime}};
        p = parse(src, src_length, s, 2);
    }
    if (!p.finish(true, true)) return refuse(length);
    return store_parsed(length, dest, DateTime{p.date, p.time});
}

// The conversion table takes these primitives as cells unchanged.
static_assert(std::is_same_v<decltype(&date_to_ascii), ConversionCell>);
static_assert(std::is_same_v<decltype(&time_to_ascii), ConversionCell>);
static_assert(std::is_same_v<decltype(&datetime_to_ascii), ConversionCell>);
static_assert(std::is_same_v<decltype(&ascii_to_date), ConversionCell>);
static_assert(std::is_same_v<decltype(&ascii_to_time), ConversionCell>);
static_assert(std::is_same_v<decltype(&ascii_to_datetime), ConversionCell>);

}  // namespace qx
