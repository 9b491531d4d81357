// The record of formats that every text produced from a value, and every value
// parsed from text, follows. The value engine reads exactly one instance, `cc`;
// the data server and each DAL process keep their own and install it before use.
//
// The record is trivially copyable: copies are shallow and share the owned texts;
// only the free_* operations release them.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qx {

struct CharsetMap;
struct CollationSequence;

// A number picture (decimal format, money number format).
struct NumberFormat {
    char separator;  // thousands separator, 0 = none
    char point;      // decimal point
    char fill;       // printed after the point when no non-zero fraction follows, 0 = none
    char pad;        // fills the fraction places up to the scale, 0 = none
    uint8_t flags;   // kUnitsDigitAlways (bits 0-1), kPointAlways (bit 2)
    uint8_t spare[3];
};

inline constexpr uint8_t kUnitsDigitMask = 0x03;
inline constexpr uint8_t kUnitsDigitAlways = 0x01;
inline constexpr uint8_t kPointAlways = 0x04;

// Money flags.
inline constexpr uint8_t kCurrencyFirst = 0x01;     // currency precedes the number
inline constexpr uint8_t kMinusSign = 0x02;         // negatives get "-" (clear: parentheses)
inline constexpr uint8_t kParenthesesOuter = 0x04;  // parentheses enclose the currency too

// Counts that give the printed width of a date, time or datetime picture.
struct PictureLayout {
    uint16_t month_names;  // month-name fields
    uint16_t day_names;    // day-name fields
    uint16_t ampm_names;   // am/pm-name fields
    uint16_t fixed;        // fixed characters
};

// Reads bytes of a blob: (64-byte blob reference, offset, destination, in/out length).
// On entry the length is the capacity, on return the bytes from the offset to the end.
// Returns 0, 12106 when the blob did not fit, or a negative error.
using BlobReader = int16_t (*)(const void* blob, uint32_t offset, void* dest, uint32_t* length);
// Concatenates two blobs: (destination, first, second, 32-bit scratch slot the engine
// ignores). The low 16 bits of the result become calc_error.
using BlobConcatenation = int32_t (*)(void* dest, const void* first, const void* second,
                                      int32_t* scratch);

struct ConversionControl {
    uint8_t general_flag;          // carried for the DAL layer, not interpreted here
    uint8_t number_justification;  // 1 = left, anything else right (kinds 12-16)
    uint8_t date_justification;    // kinds 8-10
    uint8_t text_justification;    // kinds 4-7 and 11
    char pad_character;
    uint8_t binary_as_hex;
    uint8_t raw_decimal_binary;
    uint32_t boolean_style;  // bit 0: booleans print as "1" and "0"

    char* month_names[12];  // month_names[0] is the owned buffer
    uint16_t longest_month_name;
    char* day_names[7];  // Monday first; day_names[0] is the owned buffer
    uint16_t longest_day_name;

    char* date_picture;  // owned
    uint16_t year_base;
    PictureLayout date_layout;

    char* am_designator;  // the owned buffer
    char* pm_designator;
    uint16_t longest_designator;

    char* time_picture;  // owned
    uint8_t time_uses_ampm;
    PictureLayout time_layout;

    char* datetime_picture;  // owned; none: date picture, a blank, time picture
    uint8_t datetime_uses_ampm;
    uint8_t datetime_layout_mode;
    PictureLayout datetime_layout;

    NumberFormat decimal_format;
    char currency[7];
    uint8_t money_flags;
    NumberFormat money_format;

    CharsetMap* charset;            // none: text <-> UNICODE fails with -12116
    CollationSequence* collation;   // Unicode comparison, LIKE and case mapping
    BlobReader blob_reader;         // none: blob bytes cannot be read
    BlobConcatenation blob_concat;  // none: concatenating blobs fails with -10015
};

static_assert(std::is_trivially_copyable_v<ConversionControl>);

// The formats of whoever runs now.
extern ConversionControl cc;

// Defaults of the flags, year base, am/pm flags, layout mode, character set and
// collation; every other field is left as it was.
void set_conversion_control_dflts(ConversionControl* record);

// Format setters: (record, length of the text, NUL-terminated text from the server
// heap). 1 on success (the record owns the text or has freed it), 0 on failure (the
// text stays the caller's).
int date_set_format(ConversionControl* record, uint32_t length, char* text);
int date_set_month(ConversionControl* record, uint32_t length, char* text);
int date_set_day(ConversionControl* record, uint32_t length, char* text);
int time_set_format(ConversionControl* record, uint32_t length, char* text);
int time_set_ampm(ConversionControl* record, uint32_t length, char* text);
int datetime_set_format(ConversionControl* record, uint32_t length, char* text);
int dec_set_format(ConversionControl* record, uint32_t length, char* text);
int money_set_format(ConversionControl* record, uint32_t length, char* text);
int charset_set_format(ConversionControl* record, uint32_t length, char* text);

// The parsers behind dec_set_format and money_set_format. They return the number of
// characters read (0 = refused); the format may be partly written on refusal.
uint32_t internal_dec_set_format(NumberFormat* format, uint32_t length, const char* text);
// Reads a currency text into `currency` (7 bytes); the characters read (an empty
// unquoted text reads 0), -1 when refused.
int32_t money_currency(char* currency, uint32_t length, const char* text);

// Release operations: each frees what one slot owns and clears it.
void free_date_format(ConversionControl* record);
void free_date_month(ConversionControl* record);
void free_date_day(ConversionControl* record);
void free_time_format(ConversionControl* record);
void free_time_ampm(ConversionControl* record);
void free_datetime_format(ConversionControl* record);
void free_dec_format(ConversionControl* record);
void free_money_format(ConversionControl* record);
void free_cc_charset(ConversionControl* record);

}  // namespace qx
