// The built-in SQL functions that search conditions recognise by name or reserved
// word, with their operator words (the operand count gives the number of arguments).
#pragma once

#include <cstdint>

#include "dal/lexer/lexical_unit.h"

namespace qx::compiler {

// How a function's arguments may be written besides the full count.
inline constexpr uint8_t kArgsTwoEnough = 0x01;  // may end after two arguments
inline constexpr uint8_t kArgsOneEnough = 0x02;  // may end after one argument
inline constexpr uint8_t kArgsFromFor = 0x04;    // FROM and FOR may replace the commas
inline constexpr uint8_t kArgsCast = 0x08;       // one argument, AS and a DAL-syntax type

struct BuiltinFunction {
    const char* name;  // lower case
    uint8_t code;      // the reserved word's unit code, 0 when recognised by name
    uint8_t ext;       // its extended code when code is kUnitExtended
    uint32_t word;
    uint8_t forms;
};

extern const BuiltinFunction kBuiltinFunctions[];
extern const int kBuiltinFunctionCount;

// The function the unit names, or null.
const BuiltinFunction* find_builtin_function(const LexicalUnit* u);

inline int builtin_arguments(const BuiltinFunction* f) {
    return static_cast<int>((f->word >> 16) & 0x7);
}

}  // namespace qx::compiler
