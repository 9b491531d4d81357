// Packed decimal (DECIMAL and MONEY): n bytes, 2n nibbles, most significant first.
// Nibble 0 is the sign digit (0 for zero or more, 9 for negative); nibbles 1..2n-1
// are the digits. A negative value is the ten's complement of its magnitude over all
// 2n nibbles (-1 in 2 bytes is 99 99). With scale s the point stands before the last
// s digits.
//
// Arithmetic works two digits per step on whole BCD bytes; the carries of those steps
// live in the process-wide `cflag` (addition, 0 or 1) and `mflag` (multiplication,
// 0..99), reset by each operation before its first step.
#pragma once

#include <cstdint>

#include "values/conversion_control.h"
#include "values/type_word.h"

namespace qx {

extern int cflag;
extern int mflag;

// One BCD byte (two digits, 0..99) per step.
uint8_t add_bcd(uint8_t x, uint8_t y);
uint8_t sub_bcd(uint8_t x, uint8_t y);
uint8_t neg_bcd(uint8_t x);
uint8_t mul_bcd(uint8_t x, uint8_t y);

// Arithmetic; the result may be one of the operands. Failures set calc_error
// (-12126 overflow, -12124 divide by zero); success leaves it alone, except that
// decimal_div clears it first.
void decimal_add(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second);
void decimal_sub(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second);
// Operands of n / 2 bytes each, result of n bytes.
void decimal_mul(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second);
void decimal_div(uint32_t n, uint32_t result_scale, uint8_t* result, uint32_t first_scale,
                 const uint8_t* first, uint32_t second_scale, const uint8_t* second);
void decimal_neg(uint32_t n, uint8_t* result, const uint8_t* source);
int decimal_cmp(uint32_t n, const uint8_t* first, const uint8_t* second);
int decimal_zero(uint32_t n, const uint8_t* value);
int16_t decimal_check(uint32_t n, const uint8_t* value);
void decimal_shl(uint32_t n, uint8_t* value);
void decimal_shr(uint32_t n, uint8_t* value);
// Shifts a non-zero value left until its first byte is not 0; returns the digit
// places before the point afterwards (2n - shifts - scale - 1).
int32_t decimal_norm(uint32_t n, uint32_t scale, uint8_t* value);

// Conversions with the cell convention (in/out length, destination scale, destination,
// source length, source scale, source).
int16_t ascii_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                     int32_t src_scale, const void* src);
int16_t ascii_to_money(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                       int32_t src_scale, const void* src);
int16_t dec_to_ascii(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                     int32_t src_scale, const void* src);
int16_t money_to_ascii(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                       int32_t src_scale, const void* src);
int16_t int_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                   int32_t src_scale, const void* src);
int16_t word_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src);
int16_t dec_to_int(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                   int32_t src_scale, const void* src);
int16_t real_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src);
int16_t dec_to_real(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src);
int16_t dec_to_bin(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                   int32_t src_scale, const void* src);
int16_t dec_to_vbin(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src);
int16_t bin_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                   int32_t src_scale, const void* src);
int16_t vbin_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src);
int16_t dec_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                   int32_t src_scale, const void* src);

// Helpers of the text conversions. from_ascii reads unsigned digits of `format` into an
// n-byte decimal of scale s and returns the characters consumed (0 on failure, with
// calc_error set). to_ascii prints the digits of a non-negative value; it returns 0 or
// -413 and sets *length to the characters written.
uint32_t from_ascii(uint32_t n, uint32_t scale, uint8_t* dest, uint32_t text_length,
                    const char* text, const NumberFormat& format);
int16_t to_ascii(uint32_t* length, char* dest, uint32_t n, uint32_t scale, const uint8_t* value,
                 const NumberFormat& format);
// The exponent of a text formatted with "%E".
int32_t exp_value(const char* text);
// 10 to the power e.
double real_power(int32_t e);

// The DECIMAL or MONEY type that holds the source; ascii_to_dec_type for text values.
TypeWord to_dec_type(TypeWord dest, TypeWord source, const void* value);
TypeWord ascii_to_dec_type(TypeWord dest, uint32_t text_length, const char* text);

}  // namespace qx
