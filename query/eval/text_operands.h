// Text operands and text results of the built-in functions. Texts are CHAR, CSTRING,
// BIN, UNICODE (2-byte characters) or VARCHAR and VARBIN (a 2-byte length, then the
// bytes); a result never passes its capacity (the TypeWord length, less 2 for a
// variable type), a fixed one is zero-filled after its text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "query/eval/eval_internal.h"

namespace qx {

bool is_variable(TypeWord type);
// Bytes per character of a text type.
uint32_t char_width(TypeWord type);

// A text operand as characters of `width` bytes.
struct Text {
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;  // characters
    uint32_t width = 1;
    uint32_t size() const { return count * width; }
};

// False for LONGCHAR and the types that hold no text.
bool text_of(const OperandValue& operand, Text* out);

// A copy of the text whose trailing zero bytes became blanks.
std::vector<uint8_t> zeros_to_blanks(const Text& text);

// An integer operand (converted to 4 bytes); false with calc_error on failure.
bool integer_of(const OperandValue& operand, int64_t* out);
// The value converted into the node's integer result; null on error.
uint8_t* integer_result(OperatorNode* node, int64_t value, uint8_t* indicator);

// The collating table of the node's first operand for CHAR and VARCHAR texts, else none.
const uint8_t* byte_table(OperatorNode* node, const OperandValue& text);

// The text result being built in the node's area.
class TextResult {
  public:
    TextResult(uint8_t* area, TypeWord type) : area_(area) {
        const uint32_t length = type_length(type);
        variable_ = is_variable(type);
        data_ = variable_ ? area + 2 : area;
        capacity_ = variable_ ? (length >= 2 ? length - 2 : 0) : length;
        width_ = char_width(type);
    }
    uint32_t capacity_chars() const { return capacity_ / width_; }
    uint32_t room() const { return capacity_ - used_; }
    void append(const uint8_t* bytes, uint32_t size) {
        const uint32_t n = std::min(size, capacity_ - used_);
        std::memcpy(data_ + used_, bytes, n);
        used_ += n;
    }
    uint8_t* finish(uint8_t* indicator) {
        if (variable_)
            store_value<uint16_t>(area_, static_cast<uint16_t>(used_));
        else
            std::memset(data_ + used_, 0, capacity_ - used_);
        *indicator = 0;
        return area_;
    }

  private:
    uint8_t* area_;
    uint8_t* data_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
    uint32_t width_ = 1;
    bool variable_ = false;
};

}  // namespace qx
