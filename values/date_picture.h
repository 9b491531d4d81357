// The picture language of dates, times and date-times: splitting a picture into
// elements, and the layout counts that give a picture's printed width.
#pragma once

#include <cstdint>

#include "values/conversion_control.h"

namespace qx {

// Picture modes.
inline constexpr int kPictureDate = 1;
inline constexpr int kPictureTime = 2;
inline constexpr int kPictureDatetime = 3;   // M by its case (the month/minute flag)
inline constexpr int kPictureAutomatic = 4;  // M by context

// Picture fields; 0 is a literal character.
enum PictureField : uint8_t {
    kFieldLiteral = 0,
    kFieldYear4 = 1,
    kFieldYear2 = 2,
    kFieldMonthName = 3,
    kFieldMonth2 = 4,
    kFieldMonth = 5,
    kFieldDayName = 6,
    kFieldDay2 = 7,
    kFieldDay = 8,
    kFieldHour2 = 11,
    kFieldHour = 12,
    kFieldMinute2 = 13,
    kFieldMinute = 14,
    kFieldSecond2 = 15,
    kFieldSecond = 16,
    kFieldHundredths = 17,
    kFieldTenths = 18,
    kFieldAmPmUpper = 19,
    kFieldAmPmLower = 20,
    kFieldDottedUpper = 21,
    kFieldDottedLower = 22,
};

struct PictureElement {
    PictureField field;
    char literal;      // the character of a literal element
    uint8_t consumed;  // picture characters taken
};

// Walks a picture one element at a time; keeps the context of the automatic mode.
class PictureReader {
  public:
    PictureReader(const char* picture, int mode) : p_(picture), mode_(mode) {}
    // False at the end of the picture.
    bool next(PictureElement* element);

  private:
    const char* p_;
    int mode_;
    bool time_context_ = false;
};

// The mode of a date-time picture: explicit (the month/minute flag) or automatic.
inline int datetime_mode(int explicit_flag) {
    return explicit_flag ? kPictureDatetime : kPictureAutomatic;
}

// Fills counts with month-name fields, day-name fields (DDD while day names are set in
// cc), am/pm-name fields and fixed characters. Mode 1 date, 2 time, 3 date-time (the
// automatic mode when `explicit_flag` is 0).
void datetime_length(const char* picture, PictureLayout* counts, int mode, int explicit_flag);
// The same with the day-name question answered by the caller.
void picture_layout(const char* picture, PictureLayout* counts, int mode, bool day_names);

}  // namespace qx
