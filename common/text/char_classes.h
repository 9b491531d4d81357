// Character classes and upper-case forms of single-byte (Mac OS Roman) text.
//
// Every case-insensitive comparison, the ordering and hashing of object names and the
// scanners of SQL and DAL text read these two tables. `char` is signed on this host:
// index them through `unsigned char` (or use sql_toupper / sql_tolower, which take the
// low byte).
#pragma once

#include <cstdint>

namespace qx {

// Class bits of ctype_sql. Every code up to 0xD8 carries exactly one class; the twelve
// hexadecimal letters carry kCharHexLetter as well; 0xD9-0xFF carry none.
inline constexpr uint8_t kCharControl = 0x01;
inline constexpr uint8_t kCharSpaceControl = 0x02;  // 0x09-0x0D
inline constexpr uint8_t kCharBlank = 0x04;
inline constexpr uint8_t kCharPunctuation = 0x08;
inline constexpr uint8_t kCharDigit = 0x10;
inline constexpr uint8_t kCharHexLetter = 0x20;
inline constexpr uint8_t kCharUpper = 0x40;
inline constexpr uint8_t kCharLower = 0x80;

extern const uint8_t ctype_sql[256];
// The upper-case form of each code: a-z and eleven accented letters change.
extern const uint8_t cupper_sql[256];

// The upper-case form of the low byte of ch (0..255).
inline int sql_toupper(int ch) {
    return cupper_sql[ch & 0xFF];
}

// Only A-Z change: accented upper-case letters have no lower-case form here.
inline int sql_tolower(int ch) {
    int c = ch & 0xFF;
    return (c < 0x80 && (ctype_sql[c] & kCharUpper)) ? (c ^ 0x20) : c;
}

// Replaces every character of a NUL-terminated text by its upper-case form.
void string_to_upper(char* text);

}  // namespace qx
