// The error stack: when an error stops a process that has the $errorstack variable,
// the call stack is written into it as a cursor of one row per frame that runs code,
// innermost first, at most the 100 frames nearest the bottom:
//   order     INTEGER       position counted from the innermost frame, from 1
//   function  VARCHAR[64]   the procedure's name (empty for an executable)
//   file      VARCHAR[32]   the procedure's source name, or the executable's name
//   line      INTEGER       where the frame stands; NULL when not known
// Lines are worked out from the innermost frame (the current line, then for each
// outer frame the line of the instruction to which the frame inside it returns)
// before the rows are chosen, so every kept row has its own frame's line.
//
// Nothing is built while a stack is being built (an error raised meanwhile), without a
// row layout (calc_offsets, values/row_layout.h) or without the variable; memory that
// runs out leaves the error without its stack.
#pragma once

namespace qx {

extern const char* const error_stack_name[4];

}  // namespace qx

namespace qx::vm {

void setup_error_stack();

}  // namespace qx::vm
