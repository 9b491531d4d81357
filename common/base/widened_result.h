// Results from routines that return a bare 16-bit code as a 32-bit result.
#pragma once

#include "common/base/result_code.h"

namespace qx {

// A 16-bit code that became a 32-bit result by sign extension (high half all ones,
// low half negative) as the result of that code with no secondary; any other result
// as it is.
inline constexpr Result32 widened_result(Result32 result) {
    return result < 0 && result >= -0x8000 ? make_result(static_cast<ResultCode>(result)) : result;
}

static_assert(widened_result(-12592) == make_result(-12592));
static_assert(widened_result(make_result(-12592, -12551)) == make_result(-12592, -12551));
static_assert(widened_result(make_result(-12592)) == make_result(-12592));

}  // namespace qx
