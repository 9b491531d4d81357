// The entry of every conversion between value types.
#include "values/conversion_matrix.h"

#include "common/base/result_code.h"
#include "values/engine_state.h"

namespace qx {

namespace {

// The bytes the cells read from a source of the code whatever its length says: dates
// and times, booleans and blob references have a fixed size; other cells check theirs.
uint32_t fixed_source_size(uint32_t code) {
    switch (code) {
        case kTypeTime:
        case kTypeDate:
            return 4;
        case kTypeDatetime:
            return 8;
        case kTypeBoolean:
            return 1;
        case kTypeLongbin:
        case kTypeLongchar:
            return 64;
        default:
            return 0;
    }
}
}  // namespace

int custom_convert(TypeWord, void*, TypeWord, const void*, int16_t*) {
    return 0;
}

int32_t convert(TypeWord dest_type, uint8_t* dest_null, void* dest, TypeWord src_type,
                const uint8_t* src_null, const void* src) {
    calc_error = 0;
    calc_warning = 0;
    if (custom_convert(dest_type, dest, src_type, src, &calc_error) != 0) return calc_error;
    const uint8_t is_null = src_null != nullptr ? *src_null : 0;
    if (dest_null != nullptr) *dest_null = is_null;
    if (is_null != 0) return 0;
    const uint32_t from = type_code(src_type);
    const uint32_t to = type_code(dest_type);
    if (from == 0 || from > kConversionCodes || to == 0 || to > kConversionCodes ||
        convfunc[convfunc_index(from, to)] == nullptr) {
        calc_error = kIllegalConversion;
        return calc_error;
    }
    // A shorter source would be read past its end.
    if (type_length(src_type) < fixed_source_size(from)) {
        calc_error = kIllegalTypeInConversion;
        return calc_error;
    }
    uint32_t length = type_length(dest_type);
    calc_error = convfunc[convfunc_index(from, to)](
        &length, static_cast<int32_t>(type_scale(dest_type)), dest, type_length(src_type),
        static_cast<int32_t>(type_scale(src_type)), src);
    return calc_error;
}

}  // namespace qx
