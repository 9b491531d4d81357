/*
 * Checks a system parameter's value against the type its id requires and hands it to the setter
 * for that id. A table maps ids to value types; set_sys_parameter decodes the raw value into a
 * ParameterValue accordingly and calls apply_parameter_setter. Setter errors come back through
 * with_setter_code, which adds the parameter's own code.
 */
#include "datadic/ddl/variables/system_parameters.h"

#include "common/base/byte_order.h"
#include "datadic/ddl/variables/parameter_setters.h"
#include "datadic/memory/dictionary_layout.h"

namespace qx::dd {
namespace {

struct ParameterEntry {
    int32_t id;
    ParameterType type;
};

constexpr ParameterType I = ParameterType::kInteger;
constexpr ParameterType B = ParameterType::kBoolean;
constexpr ParameterType T = ParameterType::kText;

// An id missing here, such as 40, gets kNone: set_sys_parameter then only validates the value and
// calls no setter.
constexpr ParameterEntry kParameters[] = {
    {20, T}, {23, I}, {24, I}, {25, T}, {26, I}, {27, I}, {28, I}, {29, I}, {30, I}, {31, I},
    {32, I}, {33, I}, {34, B}, {35, I}, {36, I}, {37, I}, {38, T}, {39, T}, {60, B}, {61, B},
    {62, B}, {63, B}, {64, B}, {65, B}, {66, I}, {70, T}, {71, T}, {72, T}, {73, T}, {74, T},
    {75, T}, {76, T}, {77, T}, {78, T}, {79, T},
};

// Id 27 gives the secondary code 12200 + 27 = 12227.
constexpr ResultCode kSetterCodeBase = 12200;
constexpr size_t kValueAt = 4;

bool is_varchar(TypeWord type) {
    return type_code(type) == kTypeVarchar;
}

}  // namespace

ParameterType parameter_type(int32_t id) {
    for (const ParameterEntry& p : kParameters) {
        if (p.id == id) return p.type;
    }
    return ParameterType::kNone;
}

Result32 set_sys_parameter(uint32_t word, TypeWord type, const uint8_t* value) {
    const auto id = static_cast<int32_t>(dic::word_id(word));
    const bool null = value[0] != 0;
    const uint8_t* data = value + kValueAt;
    const ParameterType wanted = parameter_type(id);
    ParameterValue given;
    given.null = null;
    switch (wanted) {
        case ParameterType::kInteger:
            if (type != kIntegerParameterType) return make_result(kDbVariableTypeMismatch);
            if (!null) given.number = static_cast<int32_t>(load_le32(data));
            break;
        case ParameterType::kBoolean:
            if (type != kBooleanParameterType) return make_result(kDbVariableTypeMismatch);
            // Any non-zero byte counts as true, and the setter sees exactly 0 or 1.
            if (!null) given.number = data[0] != 0 ? 1 : 0;
            break;
        case ParameterType::kText:
        case ParameterType::kNone:
            if (!is_varchar(type)) return make_result(kDbVariableTypeMismatch);
            if (null) return make_result(kBadParameterValue);
            given.length = load_le16(data);
            // type_length includes the two length bytes: a type of length 12 admits a text of at
            // most 10 bytes.
            if (given.length + 2 > type_length(type)) return make_result(kBadParameterValue);
            // Points into the caller's value, which has to outlive the setter call; the end is
            // given by length and not by a NUL.
            given.text = reinterpret_cast<const char*>(data + 2);
            break;
    }
    if (wanted == ParameterType::kNone) return 0;  // invariant 3: stored only
    const Result32 result = apply_parameter_setter(id, &given);
    // A setter's own error; an id whose setter is not registered is not one.
    if (result_failed(result) && result_primary(result) != kServerNotImplemented) return with_setter_code(result, id);
    // A result that is not a failure is reduced to 0, so callers can compare with 0.
    return result_failed(result) ? result : 0;
}

Result32 with_setter_code(Result32 result, int32_t id) {
    // A secondary code already present is more specific than the parameter's and is kept.
    if (!result_failed(result) || result_has_secondary(result)) return result;
    return make_result(result_primary(result), static_cast<ResultCode>(kSetterCodeBase + id));
}

}  // namespace qx::dd
