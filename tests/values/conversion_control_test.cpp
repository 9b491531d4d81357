/*
 * Feeds name lists, designators and pictures to the setters of a ConversionControl and checks the
 * fields that result. The fixture's set() runs one setter on a text and gives 1 when the text is
 * taken and 0 when it is refused; it works on cc unless another control is passed. Several tests
 * set a good value first, so that a refused text can be seen to leave it alone.
 */
#include "values/conversion_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/values/value_engine_fixture.h"

namespace qx {
namespace {

class ConversionControlTest : public test::ValueEngineTest {};

constexpr const char* kMonths =
    "January+February+March+April+May+June+July+August+September+October+November+December";

TEST_F(ConversionControlTest, name_lists_need_exactly_their_count_of_names) {
    ASSERT_EQ(set(date_set_month, kMonths), 1);
    EXPECT_STREQ(cc.month_names[11], "December");
    // September is the longest name of the list, with nine letters.
    EXPECT_EQ(cc.longest_month_name, 9);
    // In order: eleven names, thirteen names, an empty third name, an empty first name, and a
    // trailing plus that starts an empty thirteenth name.
    const char* refused[] = {
        "A+B+C+D+E+F+G+H+I+J+K",  "A+B+C+D+E+F+G+H+I+J+K+L+M", "A+B++D+E+F+G+H+I+J+K+L",
        "+B+C+D+E+F+G+H+I+J+K+L", "A+B+C+D+E+F+G+H+I+J+K+L+",
    };
    for (const char* text : refused) {
        EXPECT_EQ(set(date_set_month, text), 0) << text;
        // A refused list must leave the earlier names and the longest length as they were, not a
        // mixture of both lists.
        EXPECT_STREQ(cc.month_names[0], "January");
        EXPECT_EQ(cc.longest_month_name, 9);
    }
    ASSERT_EQ(set(date_set_day, "Mo+Tu+We+Th+Fr+Sa+Sunday"), 1);
    EXPECT_STREQ(cc.day_names[6], "Sunday");
    EXPECT_EQ(set(date_set_day, "Mo+Tu"), 0);
}

TEST_F(ConversionControlTest, designators_are_two_non_empty_texts) {
    ASSERT_EQ(set(time_set_ampm, "AM+PM"), 1);
    EXPECT_STREQ(cc.pm_designator, "PM");
    EXPECT_EQ(cc.longest_designator, 2);
    // An empty half, a third part and a missing plus are each refused, and the earlier pair
    // survives.
    for (const char* text : {"+PM", "AM+", "AM+PM+X", "AMPM"}) {
        EXPECT_EQ(set(time_set_ampm, text), 0) << text;
        EXPECT_STREQ(cc.am_designator, "AM");
    }
}

TEST_F(ConversionControlTest, number_pictures_are_read_or_refused) {
    ASSERT_EQ(set(dec_set_format, "9999.9"), 1);
    EXPECT_EQ(cc.decimal_format.separator, '\0');
    EXPECT_EQ(cc.decimal_format.fill, '0');
    // Digits outside brackets are always shown, which sets both flags; the bracketed picture below
    // clears them. Without a comma in the picture the separator is NUL.
    EXPECT_EQ(cc.decimal_format.flags, kUnitsDigitAlways | kPointAlways);
    ASSERT_EQ(set(dec_set_format, "[9,999][.9_]"), 1);
    EXPECT_EQ(cc.decimal_format.flags, 0);
    EXPECT_EQ(cc.decimal_format.separator, ',');
    EXPECT_EQ(cc.decimal_format.pad, '\0');
    for (const char* text : {"9,99.9", "9,999.9x", "[9,999.9", "9,999[.9", "9,999.x", "9", ""}) {
        // Each refused picture works on a copy, so nothing it may have stored on the way carries
        // over into the next case.
        ConversionControl copy = cc;
        EXPECT_EQ(set(dec_set_format, text, &copy), 0) << text;
    }
}

TEST_F(ConversionControlTest, money_pictures_read_currency_and_style) {
    EXPECT_STREQ(cc.currency, "$ ");
    EXPECT_EQ(cc.money_flags, kCurrencyFirst | kMinusSign | kParenthesesOuter);
    ASSERT_EQ(set(money_set_format, "' DM '9,999.9"), 1);
    // The quotes keep the blanks around the currency text.
    EXPECT_STREQ(cc.currency, " DM ");
    struct Case {
        const char* picture;
        const char* why;
    } refused[] = {
        {"$$$$$$$9,999.9", "seven currency characters"},
        {"'$' 9,999.9", "a blank between the quote and the number"},
        {"($9,999.9", "no closing parenthesis"},
        {"$9,999.9)", "a closing parenthesis without an opening one"},
        {"(-9,999.9)", "a minus marker with parentheses"},
        {"'$9,999.9", "an unclosed quote"},
    };
    for (const Case& c : refused) {
        ConversionControl copy = cc;
        EXPECT_EQ(set(money_set_format, c.picture, &copy), 0) << c.why;
    }
}

TEST_F(ConversionControlTest, defaults_touch_only_their_fields) {
    ConversionControl r;
    // The pattern marks untouched fields: 5A in a field of one byte, 5A5A in two, 5A5A5A5A in
    // four.
    std::memset(&r, 0x5A, sizeof r);
    set_conversion_control_dflts(&r);
    EXPECT_EQ(r.general_flag, 1);
    EXPECT_EQ(r.number_justification, 0);
    EXPECT_EQ(r.date_justification, 1);
    EXPECT_EQ(r.text_justification, 1);
    EXPECT_EQ(r.pad_character, ' ');
    EXPECT_EQ(r.year_base, 1900);
    EXPECT_EQ(r.time_uses_ampm, 0);
    EXPECT_EQ(r.datetime_uses_ampm, 0);
    EXPECT_EQ(r.datetime_layout_mode, 0);
    EXPECT_EQ(r.charset, nullptr);
    EXPECT_EQ(r.collation, nullptr);
    EXPECT_EQ(r.binary_as_hex, 0x5A);
    EXPECT_EQ(r.raw_decimal_binary, 0x5A);
    EXPECT_EQ(r.boolean_style, 0x5A5A5A5Au);
    EXPECT_EQ(r.money_flags, 0x5A);
    EXPECT_EQ(r.longest_month_name, 0x5A5A);
}

TEST_F(ConversionControlTest, picture_setters_compute_layouts_and_twelve_hour_flags) {
    ASSERT_EQ(set(time_set_format, "h:mm AM"), 1);
    EXPECT_EQ(cc.time_uses_ampm, 1);
    EXPECT_EQ(cc.time_layout.ampm_names, 1);
    // The single h counts as two places because an hour can have two digits; then come the colon,
    // two for the minutes and the blank. The designator is counted in ampm_names, not here.
    EXPECT_EQ(cc.time_layout.fixed, 2 + 1 + 2 + 1);
    free_time_format(&cc);
    ASSERT_EQ(set(time_set_format, "hh:mm:ss.hu"), 1);
    EXPECT_EQ(cc.time_uses_ampm, 0);
    EXPECT_EQ(cc.time_layout.fixed, 11);
    ASSERT_EQ(set(datetime_set_format, "MM/DD/YYYY hh:mm:ss.hu"), 1);
    // Ten places for the date, one for the blank and eleven for the time.
    EXPECT_EQ(cc.datetime_layout.fixed, 22);
    EXPECT_EQ(cc.datetime_uses_ampm, 0);
}

}  // namespace
}  // namespace qx
