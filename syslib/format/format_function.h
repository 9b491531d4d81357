// $format and the formatter of PRINTF: a VARCHAR built from a format text and values,
// in the manner of printf but on DAL values. Every value is first turned into text
// with the process's formats, then fitted to a width, justified, padded, cut and
// case-converted.
//
//   \% \b \n \r \t   percent sign, backspace, line feed, carriage return, tab
//   \u               the two characters "\u"; a backslash before anything else gives it
//   %[-][width|*][.precision|.*][^|!]conversion
//                    c d f i p s u: the value as text; X x: its bytes in hexadecimal
//
// Rules:
// 1. A percent sign when no value is left is itself; a directive whose value is
//    missing gives nothing; values left over at the end are freed without error.
// 2. The justification flags of cc are restored and the pad character set back to a
//    blank at the end; the format text keeps its stored form.
// 3. A value that cannot be converted raises its error and contributes nothing; what
//    was built so far is kept. A width is capped at the longest VARCHAR.
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx::syslib {

// The native function (the whole list is consumed): a VARCHAR, or null after the
// error was raised (a format that is not text: -10150).
Literal* format(Literal* instance, LiteralListNode* arguments);

// The integer of an INTEGER-family literal (signed or unsigned, 1, 2 or 4 bytes); 0
// for NULL and every other type. The literal is freed.
int32_t int_4_value(Literal* literal);
// Decimal digits from *cursor (leading zeros skipped) up to end; 0 when there are none.
int32_t digit_value(const char* end, const char** cursor);
// Mode 1 leaves the text, 2 upper-cases every byte with the single-byte table, 3
// lower-cases the 7-bit capitals; in place.
void convert_case(int mode, char* text, size_t length);

}  // namespace qx::syslib
