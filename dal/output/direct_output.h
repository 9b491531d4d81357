// The direct output path: values handed to the client's callback one at a time, as
// PRINT produces them, without an output item.
//
// Rules:
// 1. A value reaches the callback from the process's output buffer, never from the
//    literal (the callback may run another process that shares it): VARCHAR and
//    VARBINARY as their u16 length and the bytes after it, other types as the TypeWord
//    length and the value; a VARCHAR's trailing NUL bytes are blanks in the buffer.
// 2. The product lock is released exactly around the callback (lib_is_in_use 0 inside,
//    1 after); the interpreter context is restored afterwards, and the process's
//    formats are loaded into cc again when the callback ran another process.
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx {

struct DalProcess;

// Output types the direct path passes.
inline constexpr int32_t kOutputVarchar = 12;
inline constexpr int32_t kOutputVarbin = 13;

}  // namespace qx

namespace qx::vm {

// The process's output buffer with room for n bytes, or null without memory.
uint8_t* output_buffer_for(DalProcess* p, uint32_t n);
// Hands the literal's value to the callback as the output type (rule 1). The
// callback's result, or -10112 (not raised) when the buffer cannot hold the value.
int pass_literal(DalProcess* p, const Literal* value, int32_t type, uint32_t flags);
// Hands bytes as they are (a NULL value's empty text, "$NULL").
int pass_bytes(DalProcess* p, int32_t type, uint32_t length, uint32_t flags, const uint8_t* data);
// The same with the value's scale (rule 2).
int pass_value(DalProcess* p, int32_t type, uint32_t length, int32_t scale, uint32_t flags,
               const uint8_t* data);

}  // namespace qx::vm
