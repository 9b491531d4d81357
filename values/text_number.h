// Primitive conversions between single-byte text and integers and reals, the number
// checker, justification of fixed text fields, the CHAR padding convention and the
// concatenation of texts and binaries.
//
// Conversions follow the six-argument cell convention (common/conversion_cell.h): in/out
// length (capacity on entry, produced or needed length on return, 0 on most errors),
// destination scale, destination, source length, source scale, source. Integer sources
// are given by their size (1, 2 or 4 bytes), reals by 4 or 8.
// Formatting and parsing use the C locale only; the caller's text is never modified.
#pragma once

#include <cstdint>

namespace qx {

// Characters of `text` that form a number of the type code (12, 13, 14, 15 or 16); 0
// when it is not one.
uint32_t is_number(uint32_t type, uint32_t text_length, const char* text);

// Integers to text: 0, -12130 (bad size), -413 (does not fit).
int16_t word_to_ascii(uint32_t* length, int32_t dest_scale, void* dest, uint32_t size,
                      int32_t src_scale, const void* src);
int16_t int_to_ascii(uint32_t* length, int32_t dest_scale, void* dest, uint32_t size,
                     int32_t src_scale, const void* src);
// Formats a real of size 4 or 8 into `text` (at least 32 bytes). 1 for a finite
// number; 0 with calc_error -12133, -12132 or -12134 otherwise.
int ascii_real(char* text, uint32_t size, double value);
int16_t real_to_ascii(uint32_t* length, int32_t dest_scale, void* dest, uint32_t size,
                      int32_t src_scale, const void* src);
// Text to an integer of *size bytes: 0, -103, -413, -10026, -12130.
int16_t ascii_to_int(uint32_t* size, int32_t dest_scale, void* dest, uint32_t text_length,
                     int32_t src_scale, const void* text);
// Text to a real of *size bytes: 0, -12138, -413.
int16_t ascii_to_real(uint32_t* size, int32_t dest_scale, void* dest, uint32_t text_length,
                      int32_t src_scale, const void* text);
// The 4-byte value of the text, 0 on error (calc_error holds the code).
int32_t a2i(uint32_t text_length, const char* text);
// Truncated toward zero; -413 above, -10026 below the 32-bit range (a NaN gives -413).
int32_t real_to_int(double value);

// Pads a fixed field of `width` bytes holding `length` bytes of content, by `kind`
// (the source type code class) and the justification selectors of `cc`.
void justify_and_pad(uint32_t kind, uint32_t width, uint32_t length, char* field);
// Trailing NULs back to blanks; returns nothing useful to callers.
void trailing_zero_to_space(uint32_t length, char* buffer);
// Trailing blanks and NULs to NULs; returns the first other byte from the end (the last
// byte examined when the field holds only blanks).
char trailing_space_to_zero(uint32_t length, char* buffer);

uint32_t ascii_add(uint32_t capacity, char* dest, uint32_t first_length, const char* first,
                   uint32_t second_length, const char* second);
uint32_t binary_add(uint32_t capacity, uint8_t* dest, uint32_t first_length, const uint8_t* first,
                    uint32_t second_length, const uint8_t* second);

}  // namespace qx
