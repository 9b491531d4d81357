// Typed values a client sends into its pending program: each becomes a literal in a
// send item of its own (text sent afterwards joins that item), or, sent in pieces,
// grows the literal of the last item.
//
// Rules:
// 1. Lengths travel in 32 bits; a value beyond its type's limit is refused with
//    -12216, never cut: VARCHAR and VARBIN 65535 bytes, CHAR and BIN below 0x100000
//    bytes, UNICODE 0x7FFFF characters.
// 2. Texts are stored as the runtime keeps them: trailing blanks of CHAR and VARCHAR
//    as NUL bytes. A piece appended to a VARCHAR or CHAR first turns the held text's
//    trailing NULs back into blanks, so blanks between pieces stay blanks.
// 3. A failure leaves the program as it was; the caller discards it.
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx {

struct DalProcess;
struct Program;

// Send flags.
inline constexpr int32_t kSendNull = 0x04;
inline constexpr int32_t kSendMorePieces = 0x08;

}  // namespace qx

namespace qx::api {

// Adds the value (flags kSend*) to the program; 0 or the code.
int16_t send_binary(DalProcess* process, Program* program, TypeWord type, uint32_t length,
                    int32_t flags, const void* data);
// A literal (count 1) of the type holding the client's bytes, NULL without data; null
// with the code in *error.
Literal* create_literal(DalProcess* process, TypeWord type, uint32_t length, const void* data,
                        int16_t* error);

}  // namespace qx::api
