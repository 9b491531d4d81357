/*
 * Prints and parses dates, times and date-times under pictures held in the shared control `cc`.
 * SetUp gives `cc` month names, AM/PM names and default pictures, and a test swaps a picture
 * through the `use_` helpers before it calls `show` or `read`. Both helpers take the conversion
 * cell as a function pointer, so one pair serves all three kinds of value. Day names are left
 * unset at first, which changes what DDD prints.
 */
#include "values/date_time_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/time/clock.h"
#include "common/time/date_time.h"
#include "tests/values/value_engine_fixture.h"

namespace qx {
namespace {

constexpr const char* kMonths =
    "January+February+March+April+May+June+July+August+September+October+November+December";
constexpr const char* kDays = "Monday+Tuesday+Wednesday+Thursday+Friday+Saturday+Sunday";

class DateTimeText : public test::ValueEngineTest {
  protected:
    void SetUp() override {
        ValueEngineTest::SetUp();
        ASSERT_EQ(set(date_set_month, kMonths), 1);
        ASSERT_EQ(set(time_set_ampm, "AM+PM"), 1);
        use_date("MM/DD/YYYY");
        use_time("hh:mm:ss.hu");
    }
    // Frees the old picture before setting the next, so a test can change pictures as often as it
    // likes.
    void use_date(const char* picture) {
        free_date_format(&cc);
        ASSERT_EQ(set(date_set_format, picture), 1);
    }
    void use_time(const char* picture) {
        free_time_format(&cc);
        ASSERT_EQ(set(time_set_format, picture), 1);
    }
    void use_datetime(const char* picture) {
        free_datetime_format(&cc);
        ASSERT_EQ(set(datetime_set_format, picture), 1);
    }
    // Returns as many characters as the cell reports. The buffer starts full of 'x', so a length
    // that is too long shows up in the text. `capacity` must not exceed 64, the size of the
    // buffer.
    static std::string show(int16_t (*cell)(uint32_t*, int32_t, void*, uint32_t, int32_t,
                                            const void*),
                            const void* value, uint32_t capacity = 64, int16_t* code = nullptr) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        uint32_t length = capacity;
        const int16_t rc = cell(&length, 0, buffer, 8, 0, value);
        if (code != nullptr) *code = rc;
        return std::string(buffer, length);
    }
    static int16_t read(int16_t (*cell)(uint32_t*, int32_t, void*, uint32_t, int32_t, const void*),
                        const char* text, void* value) {
        uint32_t length = 8;
        return cell(&length, 0, value, static_cast<uint32_t>(std::strlen(text)), 0, text);
    }
    // The year with these last two digits in the window around the current year.
    static int windowed(int two_digits) {
        // The hundred years from 50 back to 49 ahead hold each two-digit ending once. If today
        // were in 2003, the window would be 1953 to 2052, and 76 would give 1976.
        Date today{};
        bksgetdate(&today);
        for (int y = today.year - 50; y <= today.year + 49; ++y)
            if (y % 100 == two_digits) return y;
        return -1;
    }
};

TEST_F(DateTimeText, dates_print_by_picture) {
    const Date d{2003, 3, 7};
    EXPECT_EQ(show(date_to_ascii, &d), "03/07/2003");
    use_date("D.M.YY");
    EXPECT_EQ(show(date_to_ascii, &d), "7.3.03");
    use_date("DDD");
    // Without day names DDD is the day of the year: 31 + 28 + 7 = 66. Once names are set, the same
    // picture prints the weekday.
    EXPECT_EQ(show(date_to_ascii, &d), "066");
    ASSERT_EQ(set(date_set_day, kDays), 1);
    EXPECT_EQ(show(date_to_ascii, &d), "Friday");
    use_date("MMMM DD, YYYY");
    // MMM takes the name and the fourth M is read as a month number, hence "March3".
    EXPECT_EQ(show(date_to_ascii, &d), "March3 07, 2003");
    const Date bad{2003, 13, 1};
    use_date("MMM");
    EXPECT_EQ(show(date_to_ascii, &bad), "?");
}

TEST_F(DateTimeText, capacity_is_checked_per_element) {
    const Date d{2003, 3, 7};
    int16_t code = 0;
    // The text needs ten characters, so nine are refused with -413 and length 0. Ten are enough
    // because no terminator is written, which the untouched 'x' at index 10 shows.
    EXPECT_EQ(show(date_to_ascii, &d, 9, &code), "");
    EXPECT_EQ(code, -413);
    char buffer[12];
    std::memset(buffer, 'x', sizeof buffer);
    uint32_t length = 10;
    EXPECT_EQ(date_to_ascii(&length, 0, buffer, 4, 0, &d), 0);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(buffer[10], 'x');
}

TEST_F(DateTimeText, times_print_with_the_twelve_hour_rule) {
    const Time t{13, 5, 9, 4};
    EXPECT_EQ(show(time_to_ascii, &t), "13:05:09.04");
    use_time("h:mm AM");
    EXPECT_EQ(show(time_to_ascii, &t), "1:05 PM");
    const Time midnight{0, 0, 0, 0};
    EXPECT_EQ(show(time_to_ascii, &midnight), "12:00 AM");
    use_time("h:mm am");
    EXPECT_EQ(show(time_to_ascii, &midnight), "12:00 am");
    use_time("hh:mm:ss.t");
    // A single t prints tenths, and 4 hundredths are 0 tenths.
    EXPECT_EQ(show(time_to_ascii, &t), "13:05:09.0");
    // Dotted fields without a name field: the hour stays 24-hour.
    use_time("hh:mm P.M.");
    EXPECT_EQ(show(time_to_ascii, &t), "13:05 P.M.");
}

TEST_F(DateTimeText, datetimes_join_date_and_time_or_use_their_picture) {
    const DateTime v{{2003, 3, 7}, {13, 5, 9, 4}};
    EXPECT_EQ(show(datetime_to_ascii, &v), "03/07/2003 13:05:09.04");
    use_datetime("hh:mm MM/DD");
    EXPECT_EQ(show(datetime_to_ascii, &v), "13:05 03/07");
    // This picture has no year or seconds, so just fields it does hold are compared.
    DateTime back{};
    EXPECT_EQ(read(ascii_to_datetime, "13:05 03/07", &back), 0);
    EXPECT_EQ(back.date.month, 3);
    EXPECT_EQ(back.date.day, 7);
    EXPECT_EQ(back.time.minute, 5);
    use_datetime("MM/DD/YYYY hh:mm:ss.hu");
    EXPECT_EQ(read(ascii_to_datetime, "03/07/2003 13:05:09.04", &back), 0);
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0);
    // The digits after the point count as hundredths: ".5" gives 5, not 50.
    EXPECT_EQ(read(ascii_to_datetime, "03/07/2003 13:05:09.5", &back), 0);
    EXPECT_EQ(back.time.hundredths, 5);
}

TEST_F(DateTimeText, dates_parse_with_blanks_and_the_year_window) {
    // Two-digit years go through the window, while four digits are taken as written, so 0003 is
    // the year 3.
    struct Case {
        const char* text;
        int year;
        int month;
        int day;
    } cases[] = {
        {"  3/7/03", windowed(3), 3, 7}, {"3/7/76", windowed(76), 3, 7},
        {"3/7/75", windowed(75), 3, 7},  {"3 / 7 / 2003", 2003, 3, 7},
        {"03/07/0003", 3, 3, 7},
    };
    for (const Case& c : cases) {
        Date d{};
        EXPECT_EQ(read(ascii_to_date, c.text, &d), 0) << c.text;
        EXPECT_EQ(d.year, c.year) << c.text;
        EXPECT_EQ(d.month, c.month) << c.text;
        EXPECT_EQ(d.day, c.day) << c.text;
    }
    Date d{};
    // In turn: wrong separators, a day February lacks, text left over after the date, and a month
    // past 12.
    for (const char* text : {"3-7-2003", "2/30/2003", "3/7/2003 x", "13/1/2003"})
        EXPECT_EQ(read(ascii_to_date, text, &d), -10002) << text;
    use_date("YYYY DDD");
    // January and February 2003 have 59 days, so day 60 is March 1.
    EXPECT_EQ(read(ascii_to_date, "2003 60", &d), 0);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 1);
    use_date("DD MMM YYYY");
    // "Ju" fits both June and July, and the earlier month wins. Case is ignored, as "jul" shows.
    EXPECT_EQ(read(ascii_to_date, "7 Ju 2003", &d), 0);
    EXPECT_EQ(d.month, 6);
    EXPECT_EQ(read(ascii_to_date, "7 jul 2003", &d), 0);
    EXPECT_EQ(d.month, 7);
}

TEST_F(DateTimeText, times_parse_with_halves) {
    // With a half, 12 am becomes hour 0, 1 PM becomes 13 and 13 is refused. Without one, 24 is
    // accepted as an hour if the minutes are 0.
    struct Case {
        const char* picture;
        const char* text;
        int16_t code;
        int hour;
        int minute;
    } cases[] = {
        {"hh:mm AM", "12:30 am", 0, 0, 30},     {"hh:mm AM", "13:30 PM", -10002, 0, 0},
        {"hh:mm AM", "1:30 PM", 0, 13, 30},     {"hh:mm", "24:00", 0, 24, 0},
        {"hh:mm", "24:01", -10002, 0, 0},       {"h:mm A.M.", "9:15 p.m.", 0, 21, 15},
        {"h:mm A.M.", "9:15 pX", -10002, 0, 0},
    };
    for (const Case& c : cases) {
        use_time(c.picture);
        Time t{};
        EXPECT_EQ(read(ascii_to_time, c.text, &t), c.code) << c.text;
        if (c.code != 0) continue;
        EXPECT_EQ(t.hour, c.hour) << c.text;
        EXPECT_EQ(t.minute, c.minute) << c.text;
    }
}

}  // namespace
}  // namespace qx
