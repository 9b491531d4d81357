// Text operands and results of the built-in functions.
#include "query/eval/text_operands.h"

#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "query/eval/expression_eval.h"
#include "values/conversion_matrix.h"

namespace qx {

bool is_variable(TypeWord type) {
    return type_code(type) == kTypeVarchar || type_code(type) == kTypeVarbin;
}

uint32_t char_width(TypeWord type) {
    return type_code(type) == kTypeUnicode ? 2 : 1;
}

// A stored length beyond what the type allows is cut down: a VARCHAR of type length 10 whose
// prefix says 20 yields 8 characters. The bytes are not copied, so `out` is valid only as long as
// the operand's value.
bool text_of(const OperandValue& operand, Text* out) {
    const uint32_t length = type_length(operand.type);
    out->bytes = operand.value;
    out->width = char_width(operand.type);
    switch (type_code(operand.type)) {
        case kTypeVarchar:
        case kTypeVarbin:
            // Without room for the 2-byte prefix, length - 2 would wrap around to a huge count.
            if (length < 2) return false;
            out->bytes = operand.value + 2;
            out->count = std::min<uint32_t>(load_value<uint16_t>(operand.value), length - 2);
            return true;
        case kTypeCstring:
            // The type length bounds the scan, so a CSTRING that fills its field needs no
            // terminator.
            out->count = static_cast<uint32_t>(
                strnlen(reinterpret_cast<const char*>(operand.value), length));
            return true;
        case kTypeChar:
        case kTypeBin:
        case kTypeUnicode:
            // An odd trailing byte is dropped: a UNICODE of 7 bytes gives 3 characters.
            out->count = length / out->width;
            return true;
        default:
            return false;  // LONGCHAR sources and non-texts
    }
}

std::vector<uint8_t> zeros_to_blanks(const Text& text) {
    std::vector<uint8_t> copy(text.bytes, text.bytes + text.size());
    // Wider characters are left alone, since a zero byte there can be half of a character such as
    // U+0041.
    if (text.width == 1)
        for (size_t i = copy.size(); i > 0 && copy[i - 1] == 0; --i) copy[i - 1] = ' ';
    return copy;
}

bool integer_of(const OperandValue& operand, int64_t* out) {
    int32_t value = 0;
    uint8_t null = 0;
    if (convert(kInt4Type, &null, &value, operand.type, &operand.indicator, operand.value) < 0)
        return false;
    *out = value;
    return true;
}

uint8_t* integer_result(OperatorNode* node, int64_t value, uint8_t* indicator) {
    uint8_t* result = operator_result(node);
    if (result == nullptr) {
        calc_error = kColumnLinkError;
        return nullptr;
    }
    const auto v = static_cast<int32_t>(value);
    const uint8_t present = 0;
    if (convert(node->header.type, indicator, result, kInt4Type, &present, &v) < 0) return nullptr;
    return result;
}

const uint8_t* byte_table(OperatorNode* node, const OperandValue& text) {
    const uint32_t code = type_code(text.type);
    // With no table, same_bytes falls back to plain byte equality.
    if (code != kTypeChar && code != kTypeVarchar) return nullptr;
    return static_cast<const uint8_t*>(find_sequence(node->operands[0]));
}

}  // namespace qx
