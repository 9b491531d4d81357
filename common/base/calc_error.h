// The value engine's process-wide status: 0 success, a negative error, or a
// positive warning (12106 "Value truncated" leaves a usable value). Conversions,
// calculations and the date arithmetic set it; callers test it after each call.
#pragma once

#include <cstdint>

namespace qx {

extern int16_t calc_error;

}  // namespace qx
