// $typeof, $len and $scale: what a value is, not what it says.
#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "dal/classes/class_record.h"
#include "dal/errors/runtime_errors.h"
#include "values/blob_reference.h"
#include "syslib/natives/argument_helpers.h"
#include "syslib/strings/string_functions.h"

namespace qx::syslib {

namespace {

// The names $typeof gives for the client type numbers 1 to 27.
constexpr const char* kClientTypeNames[28] = {
    nullptr,  "BOOLEAN", "SMINT",    "INTEGER", "SMFLOAT",  "FLOAT",   "DATE",
    "TIME",   "TIMESTAMP", "CHAR",   "DECIMAL", "MONEY",    "VARCHAR", "VARBIN",
    "LONGCHAR", "LONGBIN", "CURSOR", "OBJNAME", "GENERIC",  "SINT1",   "TINYINT",
    "UINT2",  "UINT4",   "FLOAT10",  "FLOAT12", "BIN",      "CSTRING", "UNICODE",
};

// The one argument's literal, or null (wrong count raised when there is not exactly
// one argument: *counted cleared).
Literal* only_value(LiteralListNode* arguments, bool* counted) {
    *counted = arguments != nullptr && arguments->next == nullptr;
    // A null return has two meanings that only *counted separates: set, the one argument carries
    // no literal and the caller goes on; cleared, the error is already raised and the caller
    // returns at once.
    if (!*counted) {
        wrong_count(arguments);
        return nullptr;
    }
    return arguments->literal;
}

// Measures in the unit of the type: 16-bit units for Unicode, the stored count for VARCHAR and
// VARBIN, digits for DECIMAL and MONEY, otherwise bytes. It reads the value's bytes unchecked, so
// the caller rules out a missing or NULL value first.
uint32_t value_length(const Literal* value) {
    const uint8_t* bytes = literal_value(value);
    const TypeWord type = value->type;
    switch (type_code(type)) {
        case kTypeUnicode: {
            const uint32_t capacity = type_length(type) / 2;
            // The bound is tested before the unit is loaded, so a text that fills its field is not
            // read past its end. A type length of 10 gives a capacity of 5; units A, B, 0 stop the
            // count at 2.
            uint32_t n = 0;
            while (n < capacity && load_value<uint16_t>(bytes + 2 * n) != 0) ++n;
            return n;
        }
        case kTypeVarbin:
        case kTypeVarchar:
            return load_value<uint16_t>(bytes);
        case kTypeObjname:
        case kTypeCstring:
            return static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(bytes), type_length(type)));
        case kTypeLongbin:
        case kTypeLongchar:
            // The length comes from the big-endian field in the blob reference, so the contents
            // need not be fetched.
            return load_be32(bytes + blob_ref::kLength);
        case kTypeDecimal:
        case kTypeMoney:
            // Two digits to a byte: a type length of 5 answers 10.
            return 2 * type_length(type);
        default:
            return type_length(type);
    }
}

}  // namespace

// Plain arrays answer the element's type name with [], references their class name, other values
// an INTEGER type number, and an argument without a literal gives a null result.
Literal* cl1_typeof(Literal*, LiteralListNode* arguments) {
    bool counted = false;
    Literal* value = only_value(arguments, &counted);
    if (!counted) return nullptr;
    Literal* result = nullptr;
    if (value != nullptr && literal_is_array(value) && !literal_is_object(value)) {
        const int32_t number = internal_to_cl1_type(value->type);
        // Entry 0 is null and the table ends at 27, so any other number falls back to an empty
        // name and the answer is just [].
        const char* name = number > 0 && number < 28 ? kClientTypeNames[number] : "";
        char text[48];
        std::snprintf(text, sizeof text, "%s[]", name);
        result = new_varchar_literal(text, -1);
    } else if (value != nullptr && literal_holds_reference(value)) {
        // Objects, and arrays of objects, are named by the class they are typed with.
        const ClassRecord* record = class_record(literal_class(value));
        char text[48];
        std::snprintf(text, sizeof text, "%s%s", record != nullptr ? record->name : "",
                      literal_is_array(value) ? "[]" : "");
        result = new_varchar_literal(text, -1);
    } else if (value != nullptr) {
        result = new_int4_literal(internal_to_cl1_type(value->type));
    }
    // The list goes last because the value examined above belongs to it.
    free_literal_list(arguments);
    return result;
}

Literal* len(Literal*, LiteralListNode* arguments) {
    bool counted = false;
    Literal* value = only_value(arguments, &counted);
    if (!counted) return nullptr;
    if (value != nullptr && literal_holds_reference(value)) return wrong_type(arguments);
    // A missing literal and a NULL both have length 0 and never reach value_length.
    const uint32_t n = value == nullptr || literal_is_null(value) ? 0 : value_length(value);
    free_literal_list(arguments);
    return new_int4_literal(static_cast<int32_t>(n));
}

// Types other than DECIMAL and MONEY answer 0, as does a NULL; no type error is raised here.
Literal* scale(Literal*, LiteralListNode* arguments) {
    bool counted = false;
    Literal* value = only_value(arguments, &counted);
    if (!counted) return nullptr;
    int32_t n = 0;
    if (value != nullptr && !literal_holds_reference(value) && !literal_is_null(value) &&
        (type_code(value->type) == kTypeDecimal || type_code(value->type) == kTypeMoney))
        n = static_cast<int32_t>(type_scale(value->type));
    free_literal_list(arguments);
    return new_int4_literal(n);
}

}  // namespace qx::syslib
