/*
 * Turns a declaration record, plus the size and scale values on top of the value stack, into a
 * concrete declared type at run time. generate_type picks the case by the record's size kind,
 * get_size and get_scale check the numbers, and anything that is not a sized or fixed basic type
 * is resolved as a class. The results are 1 for success and 0 for failure, and after a 0 the
 * output type may be half filled.
 */
#include "dal/vm/run_time_types.h"

#include "common/base/result_code.h"
#include "dal/classes/class_record.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/frame_locals.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

namespace {

constexpr int32_t kMaxVarchar = 65535;
constexpr int32_t kMaxUnicode = 0x7FFFF;
constexpr uint32_t kLengthLimit = 0x100000;

// The integer of a size or scale value; the value stays the stack's.
int size_number(Literal* value, int32_t* n) {
    return integer_value(value, n);
}

// A class: the value of the class variable in slot n of the frame, or the global class
// of that name.
int class_type(const DeclarationRecord* record, DeclaredType* type) {
    // For a class the record's type word is no type code but a frame slot number; a negative or
    // out-of-range one goes straight to the global lookup by name.
    DalObject* class_object = nullptr;
    const auto slot = static_cast<int32_t>(record->type);
    const CallFrame* frame = current.process->frame;
    if (slot >= 0 && frame != nullptr && slot < frame->slot_count) {
        class_object = this_object(slot_value(&frame_slots(const_cast<CallFrame*>(frame))[slot]));
        // A slot holding something other than a class counts as empty, so the global class is
        // tried next.
        if (class_record(class_object) == nullptr) class_object = nullptr;
    }
    if (class_object == nullptr) class_object = use_global_class_symbol(record->class_name);
    if (class_object == nullptr) return 0;
    type->kind = kDeclaredClass;
    type->class_object = class_object;
    return 1;
}

}  // namespace

// How many stack entries generate_type reads for this record; it must agree with the get_top_value
// calls there.
uint32_t size_values(const DeclarationRecord* record) {
    switch (record->size_kind) {
        case kSizeOne:
        case kScaleOnly:
            return 1;
        case kSizeAndScale:
            return 2;
        default:
            return 0;
    }
}

// Gives both the storage length in bytes and the declared count, which generate_type hands to
// get_scale as the precision. Neither output is written on failure.
int get_size(Literal* value, uint32_t* length, int32_t* count, uint32_t code) {
    if (value == nullptr || literal_is_null(value)) {
        i_error(kValueIsNull);
        return 0;
    }
    int32_t n = 0;
    if (!size_number(value, &n)) return 0;
    if (n <= 0) {
        i_error(n < 0 ? kTypeNegativeSize : kTypeIllegalSize);
        return 0;
    }
    // 64-bit, so that the additions and doubling below cannot overflow for a large n.
    int64_t bytes = n;
    switch (code) {
        case kTypeUnicode:
            if (n > kMaxUnicode) {
                i_error(kTypeSizeTooLarge);
                return 0;
            }
            // Two bytes per character: the maximum 524287 gives 1048574, just under kLengthLimit.
            bytes = 2 * int64_t{n};
            break;
        case kTypeVarbin:
        case kTypeVarchar:
            if (n > kMaxVarchar) {
                i_error(kTypeSizeTooLarge);
                return 0;
            }
            // Two more bytes for the length prefix, so 10 becomes 12.
            bytes = int64_t{n} + 2;
            break;
        case kTypeReal:
            if (n != 4 && n != 8 && n != 10 && n != 12) {
                i_error(kTypeIllegalSize);
                return 0;
            }
            break;
        case kTypeMoney:
        case kTypeDecimal:
            // Two digits to a byte, rounded up: a precision of 7 takes 4 bytes.
            bytes = (int64_t{n} + 1) / 2;
            break;
        default:
            break;
    }
    if (bytes >= kLengthLimit) {
        i_error(kTypeSizeTooLarge);
        return 0;
    }
    *length = static_cast<uint32_t>(bytes);
    *count = n;
    return 1;
}

// A null scale means 0, unlike a null size, which is an error.
int get_scale(Literal* value, uint32_t* scale, int32_t precision) {
    if (value == nullptr || literal_is_null(value)) {
        free_literal(value);
        *scale = 0;
        return 1;
    }
    int32_t n = 0;
    if (!size_number(value, &n)) return 0;
    if (n < 0) {
        i_error(kTypeNegativeScale);
        return 0;
    }
    // The scale must stay below the precision, so 5 with 5 is refused; precision 0 means none was
    // given and skips that test.
    if (n > static_cast<int32_t>(kMaxScale) || (precision != 0 && n >= precision)) {
        i_error(kTypeScaleTooLarge);
        return 0;
    }
    *scale = static_cast<uint32_t>(n);
    return 1;
}

int generate_type(const DeclarationRecord* record, DeclaredType* type) {
    type->kind = kDeclaredBasic;
    type->array = record->array != 0 ? 1 : 0;
    type->type = record->type;
    const uint32_t code = type_code(record->type);
    uint32_t length = 0;
    uint32_t scale = 0;
    int32_t count = 0;
    switch (record->size_kind) {
        case kSizeFixed:
            return 1;
        case kSizeOne:
            if (!get_size(get_top_value(1), &length, &count, code)) return 0;
            type->type = with_type_length(record->type, length);
            return 1;
        case kSizeAndScale:
            // The scale was pushed last, so the size lies beneath it.
            if (!get_size(get_top_value(2), &length, &count, code) ||
                !get_scale(get_top_value(1), &scale, count))
                return 0;
            type->type = with_type_scale(with_type_length(record->type, length), scale);
            return 1;
        case kScaleOnly:
            if (!get_scale(get_top_value(1), &scale, 0)) return 0;
            type->type = with_type_scale(record->type, scale);
            return 1;
        default:
            return class_type(record, type);
    }
}

}  // namespace qx::vm
