// The cells of the conversion matrix and the primitives they share. Every one has
// the shape of ConversionCell (common/conversion_cell.h): in/out length, destination
// scale, destination, source length, source scale, source.
//
// Values are in their in-memory layouts: integers, reals and UTF-16 units in host
// order, VARBIN and VARCHAR behind a host-order 16-bit count, dates with a host-order
// year. The binary forms (BIN, VARBIN) hold integers, reals, years and units
// big-endian. Cells convert in place when destination and source are one buffer.
#pragma once

#include <cstdint>

namespace qx {

#define QX_CELL(name)                                                                   \
    int16_t name(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length, \
                 int32_t src_scale, const void* src)

// Shared primitives (scales ignored).
// Copies the source and zero-fills the rest of the capacity; 12106 when cut.
QX_CELL(bin_to_bin);
// Hexadecimal digits to bytes; odd length or a non-digit -12121.
QX_CELL(hex_to_bin);
// Bytes to upper-case digit pairs, working backwards so it may expand in place; no NUL.
QX_CELL(bin_to_hex);
// Bytes as text (hexadecimal in hexadecimal mode); a NUL follows when there is room.
QX_CELL(bin_to_ascii);
// Text copied, a NUL after it when there is room, its trailing NULs turned to blanks.
QX_CELL(char_to_ascii);
// UTF-16 units (up to a zero unit) to text in the character set of cc.
QX_CELL(unicode_to_ascii);
// Text in the character set of cc to UTF-16 units.
QX_CELL(ascii_to_unicode);

// Into UNICODE.
QX_CELL(unicode_to_unicode);
QX_CELL(bin_to_unicode);
QX_CELL(vbin_to_unicode);
QX_CELL(cstr_to_unicode);
QX_CELL(char_to_unicode);
QX_CELL(vch_to_unicode);
QX_CELL(time_to_unicode);
QX_CELL(date_to_unicode);
QX_CELL(dtime_to_unicode);
QX_CELL(bool_to_unicode);
QX_CELL(word_to_unicode);
QX_CELL(int_to_unicode);
QX_CELL(real_to_unicode);
QX_CELL(money_to_unicode);
QX_CELL(dec_to_unicode);

// From UNICODE into the other types.
QX_CELL(unicode_to_bin);
QX_CELL(unicode_to_vbin);
QX_CELL(unicode_to_cstr);
QX_CELL(unicode_to_char);
QX_CELL(unicode_to_vch);
QX_CELL(unicode_to_time);
QX_CELL(unicode_to_date);
QX_CELL(unicode_to_datetime);
QX_CELL(unicode_to_bool);
QX_CELL(unicode_to_int);
QX_CELL(unicode_to_real);
QX_CELL(unicode_to_money);
QX_CELL(unicode_to_dec);

// Into BIN.
QX_CELL(vbin_to_bin);
QX_CELL(ascii_to_bin);
QX_CELL(char_to_bin);
QX_CELL(vchar_to_bin);
QX_CELL(date_to_bin);
QX_CELL(dtime_to_bin);
QX_CELL(int_to_bin);
QX_CELL(real_to_bin);

// Into VARBIN.
QX_CELL(bin_to_vbin);
QX_CELL(vbin_to_vbin);
QX_CELL(ascii_to_vbin);
QX_CELL(char_to_vbin);
QX_CELL(vchar_to_vbin);
QX_CELL(date_to_vbin);
QX_CELL(int_to_vbin);
QX_CELL(real_to_vbin);

// Into CSTRING and OBJNAME.
QX_CELL(bin_to_cstr);
QX_CELL(vbin_to_cstr);
QX_CELL(cstr_to_cstr);
QX_CELL(char_to_cstr);
QX_CELL(vchar_to_cstr);
QX_CELL(time_to_cstr);
QX_CELL(date_to_cstr);
QX_CELL(dtime_to_cstr);
QX_CELL(bool_to_cstr);
QX_CELL(word_to_cstr);
QX_CELL(int_to_cstr);
QX_CELL(real_to_cstr);
QX_CELL(money_to_cstr);
QX_CELL(dec_to_cstr);

// Into CHAR.
QX_CELL(bin_to_char);
QX_CELL(vbin_to_char);
QX_CELL(cstr_to_char);
QX_CELL(char_to_char);
QX_CELL(vchar_to_char);
QX_CELL(time_to_char);
QX_CELL(date_to_char);
QX_CELL(datetime_to_char);
QX_CELL(bool_to_char);
QX_CELL(word_to_char);
QX_CELL(int_to_char);
QX_CELL(real_to_char);
QX_CELL(money_to_char);
QX_CELL(dec_to_char);

// Into VARCHAR.
QX_CELL(bin_to_vchar);
QX_CELL(vbin_to_vchar);
QX_CELL(cstr_to_vchar);
QX_CELL(char_to_vchar);
QX_CELL(vchar_to_vchar);
QX_CELL(time_to_vchar);
QX_CELL(date_to_vchar);
QX_CELL(dtime_to_vchar);
QX_CELL(bool_to_vchar);
QX_CELL(word_to_vchar);
QX_CELL(int_to_vchar);
QX_CELL(real_to_vchar);
QX_CELL(money_to_vchar);
QX_CELL(dec_to_vchar);

// Into TIME, DATE and TIMESTAMP.
QX_CELL(bin_to_time);
QX_CELL(bin_to_date);
QX_CELL(bin_to_datetime);
QX_CELL(vbin_to_time);
QX_CELL(vbin_to_date);
QX_CELL(vbin_to_datetime);
QX_CELL(cstr_to_time);
QX_CELL(cstr_to_date);
QX_CELL(cstr_to_datetime);
QX_CELL(vchar_to_time);
QX_CELL(vchar_to_date);
QX_CELL(vchar_to_datetime);
QX_CELL(word_to_time);
QX_CELL(word_to_date);
QX_CELL(word_to_datetime);
// A value into its own type: lengths must agree, then the bytes are copied.
QX_CELL(no_conversion);

// Into BOOLEAN.
QX_CELL(bin_to_bool);
QX_CELL(vbin_to_bool);
QX_CELL(vchar_to_bool);
QX_CELL(int_to_bool);
QX_CELL(real_to_bool);
QX_CELL(dec_to_bool);

// Into integers.
QX_CELL(bin_to_int);
QX_CELL(vbin_to_int);
QX_CELL(vchar_to_int);
QX_CELL(bool_to_int);
QX_CELL(int_to_int);
QX_CELL(word_to_int);
// Truncates toward zero; NaN gives 0 and values beyond the 32-bit range saturate.
QX_CELL(real_to_int);

// Into reals.
QX_CELL(bin_to_real);
QX_CELL(vbin_to_real);
QX_CELL(vchar_to_real);
QX_CELL(bool_to_real);
QX_CELL(int_to_real);
QX_CELL(word_to_real);
QX_CELL(real_to_real);

// Into MONEY and DECIMAL from counted text.
QX_CELL(vchar_to_money);
QX_CELL(vchar_to_dec);

// Blob sources: the 64-byte reference is read through the blob reader of cc.
QX_CELL(bblob_to_bin);
QX_CELL(bblob_to_vbin);
QX_CELL(bblob_to_cstr);
QX_CELL(bblob_to_char);
QX_CELL(bblob_to_vchar);
QX_CELL(cblob_to_bin);
QX_CELL(cblob_to_vbin);
QX_CELL(cblob_to_cstr);
QX_CELL(cblob_to_char);
QX_CELL(cblob_to_vchar);
// Copies the reference itself between LONGBIN and LONGCHAR.
QX_CELL(blob_to_blob);

#undef QX_CELL

}  // namespace qx
