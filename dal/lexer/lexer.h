// The lexer: cuts the send items of a Program into LexicalUnits, one per call, on
// demand of the compiler's unit loader.
//
// Invariants:
// 1. All per-program state is in the Program's LexerState, so a comment may run on
//    from one text piece into the next and programs can be lexed one after another.
// 2. A literal item outside a comment becomes a literal unit that takes over the
//    item's reference (the item's pointer is cleared); inside a comment it is freed.
// 3. Numeric literals are read under lex_dec_format whatever the session's format;
//    the session's format is back in cc on every path out.
// 4. Every error is registered through lex_register on the running process (or
//    global_session) and stops the unit: produce_unit then returns 0 with the code in
//    *error.
//
// The loader drives it like this: after produce_unit returns 0 without an error, the
// item's text is used up; the loader frees the first item and points the state at the
// next (prepare_analysis). With no item left every unit is an end unit; a comment
// still open then (comment_depth > 0, begun at comment_line) is the loader's -10001.
#pragma once

#include <cstdint>

#include "dal/lexer/lexical_unit.h"
#include "dal/program/program.h"

namespace qx {

// 1 with the next unit (line units included); 0 when the item's text is used up, or
// on an error (its code in *error). The unit is cleared first: a literal it held must
// have been freed or taken over before.
int produce_unit(Program* program, LexerState* state, LexicalUnit* unit, int16_t* error);

// Makes the unit a literal unit holding a new static literal (count 1) of the type
// code, scale and byte length; for VARCHAR and VARBIN the length is the text's and
// the literal gets its u16 length and room for a NUL. The literal, or null.
Literal* literal_unit(LexicalUnit* unit, uint32_t code, uint32_t scale, uint32_t length);

// A decimal literal (held with count 1) within the 32-bit bound (-2147483648 when
// negative, else 2147483647) is replaced by an INTEGER literal with count 1 (the
// decimal's reference released); beyond it the decimal is returned.
Literal* make_int(int negative, Literal* literal);

// Registers a lexical error (no secondary code, class client, the program's name, the
// line, the text as item 1), stores the code in *error and returns 0.
int lex_register(Program* program, int16_t code, int32_t line, const char* text, int16_t* error);

}  // namespace qx
