// EXECUTE: DAL text known only at run time, run as a program of its own. The text (a
// string value, or the lines of a file) becomes a Program, is compiled and pushed as
// a new frame; the machine continues in it and comes back after the statement
// (op 5, int_cmd_exec). On a connection to a server of a foreign brand the statement
// itself is sent there instead.
//
//   EXECUTE [IMMEDIATE | EXCLUSIVE | IN dbms | FROM] value [IN dbms] [RETURNING ...]
//   EXECUTE FILE name [[IN] LOCATION place]
//
// Rules:
// 1. Every error is raised in the running process; a compile error of the text is
//    raised as the compiler registered it, naming the program after the text.
// 2. A program that compiled is pushed only after the statement's embedded values
//    were dropped, so the new frame's values start at the statement's base.
// 3. The text of a value is copied before the values are dropped; the value itself
//    stays the stack's until then (a foreign connection's statement reads it there).
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx {

struct Instruction;

inline constexpr size_t kMaxLocation = 254;

}  // namespace qx

namespace qx::vm {

// The executor of every EXECUTE form (strict: the strict-syntax flag of the
// program). Non-zero when a frame was pushed.
int execute_stat(int strict);
int execute_file_stat(int strict);
// [IN] LOCATION place: the place as a NUL-terminated varchar ending in "/", or null
// after the error was raised.
Literal* location_spec();
// Compiles the text (a program named after it), pushes it with call mode 2 returning
// to the return point and gives its first instruction; null after an error.
Instruction* execute_internal_string(const char* text, Instruction* return_point);
// A CHAR or VARCHAR value (consumed) as a NUL-terminated varchar; other types raise
// -12387, NULL or an empty text -12386 (the value freed).
Literal* string(Literal* literal);
// A varchar (consumed) with a NUL after its text, made one byte larger when its
// capacity has no room for it; null after -10112.
Literal* zero_terminate_varchar(Literal* literal);
// A NUL-terminated varchar path (consumed) ending in "/"; null after -10112.
Literal* add_dirchar_if_required(Literal* literal);

}  // namespace qx::vm
