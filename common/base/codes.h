// Named result codes: every code the program names has its one constant here.
//
// 1. A catalogue code's constant is generated from message_catalogue.def, where its
//    number, name and text are written once.
// 2. Codes without a catalogue text are generated from extra_codes.def, one line each;
//    none of them shares a number with a catalogue code.
// 3. Success (kOk) and the status codes of resumable work (kWaitAndRetry, kSkipRow,
//    kSliceUsedUp, kEndOfData) are codes like the others.
// 4. A code is written by name, never by number, and never redefined locally. A 32-bit
//    result is built and taken apart with the helpers of result_code.h.
// 5. result_code.h includes this header: code files include result_code.h and have
//    every name and helper with that one include. This header depends on nothing of
//    the program, so that it can sit under result_code.h.
#pragma once

#include <cerrno>
#include <cstdint>

namespace qx {

// A result code: 0 success, negative the program's own errors (result_code.h).
using ResultCode = int16_t;

// Catalogue codes.
#define QX_MESSAGE(code, name, text) inline constexpr ResultCode name = code;
#define QX_APP_MESSAGE(code, name, text1, text2, text3, other) \
    inline constexpr ResultCode name = code;
#include "common/text/message_catalogue.def"

// Codes without a catalogue text.
#define QX_CODE(code, name) inline constexpr ResultCode name = code;
#include "common/base/extra_codes.def"

}  // namespace qx
