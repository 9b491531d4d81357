// Result codes of the date and time routines (texts in the message catalogue).
#pragma once

#include "common/base/result_code.h"

namespace qx {

inline constexpr ResultCode kDataTypeSizeOverflow =
    -413;  // "Data type size overflow in conversion"
inline constexpr ResultCode kInvalidDateTimeLiteral = -10002;  // "Invalid date/time literal"
inline constexpr ResultCode kDateCalculationError = -12128;    // "Date calculation error"
inline constexpr ResultCode kIllegalTypeInConversion = -12130;
inline constexpr ResultCode kIllegalConversion = -12131;
inline constexpr ResultCode kDateOutOfRange =
    -12137;  // "Date/time value out of range in conversion"
inline constexpr ResultCode kInvalidFloatLiteral = -12138;

}  // namespace qx
