// Reading, assigning and adjusting the values of symbols.
//
// Rules:
// 1. A variable's value is converted to its declared type when assigned; a final
//    symbol (kSymbolFinal) takes its first value and refuses every later one (-12489).
// 2. A system variable (kSymbolSystem without kSymbolSharedRead) is read as a copy and
//    keeps a copy of a value that others share, so no holder changes it behind the
//    process's back.
// 3. ++ and -- change a value in place only when the value is not shared; a shared one
//    is copied first and the copy stored (the other holders keep the old value).
#pragma once

#include <cstdint>

#include "dal/symbols/symbol.h"

namespace qx::vm {

// The value (not counted for the caller). With check, errors are raised: a code
// symbol -12490, an empty value -10016; without, an empty value gives null.
Literal* get_symbol_data(int check, Symbol* symbol, Literal* instance);
// Consumes the value (rule 1); the stored literal, or null (nothing stored).
Literal* assign_symbol(Symbol* symbol, Literal* value, Literal* instance);
// Finds the symbol (-10004 and the value released when unknown) and assigns.
Literal* set_symbol(int global_only, const char* name, Literal* value);
// Empties the value; 1, or 0 after an error (a final or code symbol -12489).
int uninit_symbol(Symbol* symbol, Literal* instance);
// Adds delta to a number (rule 3): the literal now holding the result (the given one,
// or a copy with count 0 the caller stores), or null after an error, the value then
// unchanged.
Literal* alter_literal(Literal* value, int32_t delta);
// alter_literal on a variable: -10004 unknown, -12489 final or code, -10016 empty. 1,
// or 0 after an error.
int alter_symbol(const char* name, int32_t delta);

}  // namespace qx::vm
