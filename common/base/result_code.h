// Result codes.
//
// A code is a signed 16-bit number: 0 success, negative the program's own errors,
// 12100..12107 warnings, 99/100 rowset positions, 12220..12266 system parameters
// that could not be set, any other positive value a host errno.
//
// A 32-bit result carries the code in its low half as the unsigned 16-bit value
// (-12893 travels as 52643) and a secondary code, usually the errno of the failing
// host call, in its high half. Results are made and read only through the helpers
// below, never with shifts and masks at the call site.
//
// Codes are written by name: codes.h, included here, names every code once (kOk for
// success; kWaitAndRetry, kSkipRow, kSliceUsedUp and kEndOfData for the status of
// resumable work) and defines ResultCode.
#pragma once

#include <cstdint>

#include "common/base/codes.h"

namespace qx {

using Result32 = int32_t;

inline constexpr bool is_warning(ResultCode code) {
    return code >= 12100 && code <= 12107;
}

// Builds a 32-bit result from a primary and a secondary code.
inline constexpr Result32 make_result(ResultCode primary, ResultCode secondary = 0) {
    return static_cast<Result32>((static_cast<uint32_t>(static_cast<uint16_t>(secondary)) << 16) |
                                 static_cast<uint16_t>(primary));
}

// The primary code of a 32-bit result (its low half, sign-extended).
inline constexpr ResultCode result_primary(Result32 result) {
    return static_cast<ResultCode>(static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xFFFFu));
}

// The secondary code of a 32-bit result (its high half, sign-extended).
inline constexpr ResultCode result_secondary(Result32 result) {
    return static_cast<ResultCode>(static_cast<uint16_t>(static_cast<uint32_t>(result) >> 16));
}

// True when the primary code of a 32-bit result is an error (negative). A warning,
// a rowset position or a host errno in the primary is not a failure here.
inline constexpr bool result_failed(Result32 result) {
    return result_primary(result) < 0;
}

// True when a 32-bit result carries a secondary code (its high half is not zero).
inline constexpr bool result_has_secondary(Result32 result) {
    return (static_cast<uint32_t>(result) >> 16) != 0;
}

// The unsigned 16-bit form in which a code travels inside a 32-bit result.
inline constexpr uint16_t code_as_unsigned(ResultCode code) {
    return static_cast<uint16_t>(code);
}

// A host errno as a code (cut to 16 bits).
inline constexpr ResultCode code_from_errno(int err) {
    return static_cast<ResultCode>(err);
}

// A 32-bit result of a primary code and the errno of the host call that failed.
inline constexpr Result32 result_with_errno(ResultCode primary, int err) {
    return make_result(primary, code_from_errno(err));
}

}  // namespace qx
