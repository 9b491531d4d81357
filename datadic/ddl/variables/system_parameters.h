// System parameters: the Master's SysVariables rows of kind "Par", whose id selects
// the server setting a value is applied to.
//
// 1. Each id of the setter table has a value type: int32 (TypeWord 0x400d), boolean
//    (0x100b) or text (any non-NULL varchar). Another type is -12496, a NULL text
//    -12500; a NULL int32 or boolean is given to the setter as 0.
// 2. The setters are reached through the point parameter_setters (the data server's
//    at start); a setter's error whose high half is 0 gets 12200 + id high. An id
//    whose setter is not registered answers -12457 as it is.
// 3. An id outside the table has no setter: its value is only stored, and only when
//    it is a non-NULL varchar (else -12496 or -12500).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "values/type_word.h"

namespace qx::dd {

enum class ParameterType { kNone, kInteger, kBoolean, kText };

inline constexpr TypeWord kBooleanParameterType = 0x100b;
inline constexpr TypeWord kIntegerParameterType = 0x400d;

// The value type of the parameter id; kNone for an id without a setter.
ParameterType parameter_type(int32_t id);

// Applies the value (its NULL flag byte, then the value from offset 4 in the form of
// its TypeWord) of the "Par" variable of the word to the server. 0 or the error.
Result32 set_sys_parameter(uint32_t word, TypeWord type, const uint8_t* value);

// An error without a secondary code gets the parameter's: 12200 + id ("Error setting
// ..." where the catalogue has a message for it); anything else as it is.
Result32 with_setter_code(Result32 result, int32_t id);

}  // namespace qx::dd
