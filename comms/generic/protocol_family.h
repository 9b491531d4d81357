// Protocol family codes: a module's own codes carry the family of their protocol in
// the high half of a 32-bit result.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ProtocolModule;

// The code with the family of the protocol number in its high half (the low half
// kept); unchanged when its low half is 0 or the number has no family.
Result32 protocol_error(int32_t number, Result32 code);
// The same for the module's number; without a module the low half alone.
Result32 protocol_error_ptr(const ProtocolModule* module, Result32 code);
// True when a 16-bit value is one of the family codes (-12950 .. -12940).
bool is_family_code(ResultCode code);

}  // namespace qx
