// The system parameters the restart reads but never creates, as the Master's
// SysVariables rows of kind "Par": the restart id (12), the server name (20) and the
// settings 23 to 34, each with the value in force when the Master is made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

inline constexpr int kParameterCount = 14;

enum class ParameterKind { kInteger, kBoolean, kText };

struct SystemParameter {
    int32_t number;  // the variable's id
    const char* name;
    ParameterKind kind;
    int32_t integer;       // the value of an integer or boolean parameter
    const char* text;      // the value of a text parameter
    int32_t width;         // of a text parameter
};

// The parameters with their values in force.
void system_parameters(SystemParameter* out);
// The definition text of a parameter ("CREATE VARIABLE ...;") into the buffer.
void parameter_definition(const SystemParameter& parameter, char* text, size_t size);

}  // namespace qx::dd
