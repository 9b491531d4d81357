// What statement executors read: the embedded values a statement's DAL expressions
// left on the stack (values 0, 1, ... of the frame, in the order their placeholders
// stand in the token list), the truth and integer values of literals, and the current
// statement's token list. Every routine that takes a literal consumes it; failures are
// raised and reported as 0 or null.
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx::vm {

// Skips the placeholder token and returns the next embedded value: taken out of its
// entry (the caller owns the reference) unless peek, which leaves the entry.
Literal* expression(int peek);
// The next value as an integer; NULL gives 0 and success. 1, or 0 after an error.
int integer_expression(int32_t* out);
// The next value as VARCHAR; NULL, or an empty text unless allowed, raises -12386.
Literal* character_expression(int allow_empty);
// The next value as VARCHAR and, when neither NULL nor empty, its own NUL-terminated
// text in *text (null otherwise); the literal to release.
Literal* cstring(const char** text);
// The next value converted to the type; NULL raises -12385.
Literal* use_value(TypeWord type);

// 1 TRUE, 0 FALSE, 2 MAYBE; NULL and failed conversions count as MAYBE.
int bool_value(Literal* literal);
// Signed integers of 1, 2 and 4 bytes are sign-extended, unsigned ones zero-extended,
// anything else converted to INTEGER. NULL is the caller's to test. 1, or 0 after an
// error (an object or array raises -12460).
int integer_value(Literal* literal, int32_t* out);
// A basic value converted to VARCHAR; a NULL result raises -12385.
Literal* character_value(Literal* literal);
// The value of a named variable (not counted for the caller); NULL raises -12385.
Literal* use_variable(const char* name);
int use_integer_variable(const char* name, int32_t* out);

// Token stream of the current statement (current.token). The code of the current
// token; the end code without a statement.
uint8_t token_code();
// Whether there is a current token of the code (and, for the extended code 4, of the
// extended code).
bool at_token(uint8_t code, uint8_t extended_code = 0);
// Moves past the current token and the line tokens after it (each sets the current
// line); never past the end token; nothing without a statement.
void i_next_token();
// Whether the token after the current one has the code (and, for code 4, the
// extended code).
int i_is_following_token(uint8_t code, uint8_t extended_code);
// The text of the current name token, advancing past it; null when it is none.
const char* identifier_ptr();

// The current source line: 0 without a call frame; the line tracked in current for
// the statement opcodes 4-15, the instruction's own for all others; without an
// instruction the saved instruction's line, or 0.
uint16_t i_determine_line_nr();

}  // namespace qx::vm
