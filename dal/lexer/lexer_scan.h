// Shared by the lexer's files: the scanning context of one produce_unit call and the
// character classes it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text/char_classes.h"
#include "dal/lexer/lexer.h"

namespace qx::lex {

struct Scan {
    Program* program;
    LexerState* state;
    LexicalUnit* unit;
    int16_t* error;
    const char* end;  // end of the item's text
};

inline uint8_t char_class(char c) {
    return ctype_sql[static_cast<unsigned char>(c)];
}
inline bool is_space(char c) {
    return (char_class(c) & (kCharSpaceControl | kCharBlank)) != 0;
}
inline bool is_digit(char c) {
    return (char_class(c) & kCharDigit) != 0;
}
inline bool is_hex_digit(char c) {
    return (char_class(c) & (kCharDigit | kCharHexLetter)) != 0;
}
inline bool is_letter(char c) {
    return (char_class(c) & (kCharUpper | kCharLower)) != 0;
}

// The length of the line break at p (LF, CR, or CR LF as one), 0 when none.
inline size_t line_break(const char* p, const char* end) {
    if (p >= end) return 0;
    if (*p == '\n') return 1;
    if (*p == '\r') return (p + 1 < end && p[1] == '\n') ? 2 : 1;
    return 0;
}

// Registers the error with the text, cut as string_to_name cuts it (quote 0: as is).
int fail(Scan& s, int16_t code, std::string_view text, char quote = 0);

// The literal rules. Each starts at the token's first character, makes the unit and
// returns the end of the token, or null after registering an error.
const char* scan_hex(Scan& s, const char* p);
const char* scan_string(Scan& s, const char* p);
// digits: the first digit or point; start: the token's first character ("$" of money).
const char* scan_number(Scan& s, const char* start, const char* digits, bool money, bool negative);

}  // namespace qx::lex
