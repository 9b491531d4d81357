/*
 * Splits a date or time picture into fields and literal characters and adds up the width they
 * print. PictureReader::next takes one element per call, moves past the characters it consumed
 * and, in automatic mode, carries a context between calls that decides whether M means month or
 * minute. picture_layout drives a reader to the end of the picture and sums the counts;
 * datetime_length first picks the mode for it.
 */
#include "values/date_picture.h"

#include <cctype>
#include <cstddef>

namespace qx {

namespace {

char up(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The terminating zero ends the run, and case is ignored, so Yy counts as 2.
size_t run_of(const char* p, char upper) {
    size_t r = 0;
    while (up(p[r]) == upper) ++r;
    return r;
}

bool is_time_letter(char u) {
    return u == 'A' || u == 'H' || u == 'P' || u == 'S' || u == 'T' || u == 'X';
}

}  // namespace

bool PictureReader::next(PictureElement* e) {
    const char c = *p_;
    if (c == '\0') return false;
    const char u = up(c);
    const bool dates = mode_ != kPictureTime;
    const bool times = mode_ != kPictureDate;
    *e = {kFieldLiteral, c, 1};

    if (dates && u == 'Y') {
        // Runs of 4 or 2 are years. Any other run gives its first letter as a literal and is
        // measured again from the next one: YYY is a literal Y and then a two-digit year.
        const size_t r = run_of(p_, 'Y');
        if (r == 4) *e = {kFieldYear4, c, 4};
        if (r == 2) *e = {kFieldYear2, c, 2};
        time_context_ = false;
    } else if (dates && u == 'D') {
        const size_t r = run_of(p_, 'D');
        if (r == 3) *e = {kFieldDayName, c, 3};
        if (r == 2) *e = {kFieldDay2, c, 2};
        if (r == 1) *e = {kFieldDay, c, 1};
        time_context_ = false;
    } else if (u == 'M') {
        const size_t r = run_of(p_, 'M');
        const uint8_t n = static_cast<uint8_t>(r >= 3 ? 3 : r);
        bool month = true;
        switch (mode_) {
            case kPictureDate:
                break;
            case kPictureTime:
                month = false;
                break;
            case kPictureDatetime:
                // Lower-case m means minutes here, except in a run of three or more.
                month = n == 3 || c == 'M';
                break;
            default:
                // MMM is a month whatever came before. Otherwise the context decides and then
                // flips: in MM/DD HH:MM the first MM is a month, DD clears the context, HH sets it
                // and the second MM is minutes.
                if (n == 3) time_context_ = false;
                month = !time_context_;
                time_context_ = !time_context_;
                break;
        }
        // Time pictures have no month names, so MMM gives one literal M and the remaining MM
        // becomes minutes.
        if (mode_ == kPictureTime && n == 3) {
            *e = {kFieldLiteral, c, 1};
        } else if (month) {
            const PictureField f = n == 3                                  ? kFieldMonthName
                                   : (n == 2 || mode_ == kPictureDatetime) ? kFieldMonth2
                                                                           : kFieldMonth;
            *e = {f, c, n};
        } else {
            const PictureField f =
                (n >= 2 || mode_ == kPictureDatetime) ? kFieldMinute2 : kFieldMinute;
            *e = {f, c, static_cast<uint8_t>(n >= 2 ? 2 : 1)};
        }
    } else if (times && is_time_letter(u)) {
        if (u == 'H') {
            if (up(p_[1]) == 'U')
                *e = {kFieldHundredths, c, 2};
            else
                *e = run_of(p_, 'H') >= 2 ? PictureElement{kFieldHour2, c, 2}
                                          : PictureElement{kFieldHour, c, 1};
        } else if (u == 'S') {
            *e = run_of(p_, 'S') >= 2 ? PictureElement{kFieldSecond2, c, 2}
                                      : PictureElement{kFieldSecond, c, 1};
        } else if (u == 'T') {
            *e = {kFieldTenths, c, 1};
        } else {  // A, P or X
            const bool upper = c == u;
            if (up(p_[1]) == 'M')
                *e = {upper ? kFieldAmPmUpper : kFieldAmPmLower, c, 2};
            else if (p_[1] == '.' && up(p_[2]) == 'M' && p_[3] == '.')
                *e = {upper ? kFieldDottedUpper : kFieldDottedLower, c, 4};
        }
        // An A, P or X without its M stays a literal and must not turn the next M into minutes.
        if (e->field != kFieldLiteral) time_context_ = true;
    }
    p_ += e->consumed;
    return true;
}

void picture_layout(const char* picture, PictureLayout* counts, int mode, bool day_names) {
    *counts = {};
    if (picture == nullptr) return;
    PictureReader reader(picture, mode);
    PictureElement e;
    while (reader.next(&e)) {
        switch (e.field) {
            case kFieldLiteral:
            case kFieldTenths:
                counts->fixed += 1;
                break;
            case kFieldYear4:
            case kFieldDottedUpper:
            case kFieldDottedLower:
                counts->fixed += 4;
                break;
            case kFieldMonthName:
                counts->month_names += 1;
                break;
            case kFieldDayName:
                if (day_names)
                    counts->day_names += 1;
                else
                    counts->fixed += 3;
                break;
            case kFieldAmPmUpper:
            case kFieldAmPmLower:
                counts->ampm_names += 1;
                break;
            default:
                // Numeric fields count at their widest: a single D may print one digit but still
                // counts as 2.
                counts->fixed += 2;
                break;
        }
    }
}

void datetime_length(const char* picture, PictureLayout* counts, int mode, int explicit_flag) {
    const int m = mode == kPictureDatetime ? datetime_mode(explicit_flag) : mode;
    picture_layout(picture, counts, m, cc.day_names[0] != nullptr);
}

}  // namespace qx
