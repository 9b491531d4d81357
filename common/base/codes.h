// Named result codes: every code the program names has its one constant here.
//
// 1. A catalogue code's constant is generated from message_catalogue.def, where its
//    number, name and text are written once.
// 2. Codes without a catalogue text are generated from extra_codes.def, one line each;
//    none of them shares a number with a catalogue code.
// 3. Success and the status codes of resumable work (kOk, kWaitAndRetry, kSkipRow,
//    kSliceUsedUp, kEndOfData) are defined in result_code.h, which every code file
//    includes; here they are only checked against the lists.
// 4. A code is written by name, never by number, and never redefined locally. A 32-bit
//    result is built and taken apart with the helpers of result_code.h.
#pragma once

#include <cerrno>

#include "common/base/result_code.h"

namespace qx {

// Catalogue codes.
#define QX_MESSAGE(code, name, text) inline constexpr ResultCode name = code;
#define QX_APP_MESSAGE(code, name, text1, text2, text3, other) \
    inline constexpr ResultCode name = code;
#define QX_STATUS_MESSAGE(code, name, text) static_assert(name == (code));
#include "common/text/message_catalogue.def"

// Codes without a catalogue text.
#define QX_CODE(code, name) inline constexpr ResultCode name = code;
#define QX_STATUS_CODE(code, name) static_assert(name == (code));
#include "common/base/extra_codes.def"

}  // namespace qx
