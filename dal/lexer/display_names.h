// The short names that compile and run-time messages show for units and texts: at
// most 31 characters, so that they fit a name field and a message line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dal/lexer/lexical_unit.h"

namespace qx {

// The text (length < 0: up to the NUL), enclosed in the quote character when it is
// not 0. At most 31 characters in all: a longer text keeps its first 28 characters
// (26 inside quotes) and "...". out must hold 32 bytes or size bytes, whichever is less.
void string_to_name(const char* text, int32_t length, char quote, char* out, size_t size);

// "end of program" for the end (or no) unit; a spelling in single quotes; the first
// spelling of an operator's code; the value of an integer, float, decimal or money
// literal in single quotes (money with "$") and a varchar in double quotes; empty for
// any other literal.
void unit_to_name(const LexicalUnit* unit, char* out, size_t size);

}  // namespace qx
