#include "dal/vm/statement_operands.h"

#include "common/base/result_code.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

constexpr TypeWord kOpenVarchar = make_type_word(kTypeVarchar, 0, 0);
constexpr TypeWord kBoolean = 0x100B;
constexpr TypeWord kInteger = 0x400D;

uint16_t varchar_length(const Literal* literal) {
    return load_value<uint16_t>(literal_value(literal));
}

}  // namespace

Literal* expression(int peek) {
    DalProcess* p = current.process;
    i_next_token();
    Literal* value = get_local_value(static_cast<uint32_t>(p->embedded_index), peek);
    ++p->embedded_index;
    return value;
}

int integer_expression(int32_t* out) {
    Literal* value = expression(0);
    if (value == nullptr || literal_is_null(value)) {
        free_literal(value);
        *out = 0;
        return 1;
    }
    return integer_value(value, out);
}

Literal* character_expression(int allow_empty) {
    Literal* value = expression(0);
    if (value != nullptr && !literal_is_null(value)) {
        value = basic_convert_literal(kOpenVarchar, value);
        if (value == nullptr) return nullptr;  // the conversion raised its error
    }
    if (value == nullptr || literal_is_null(value) || (!allow_empty && varchar_length(value) == 0)) {
        free_literal(value);
        i_error(kNullOrEmptyString);
        return nullptr;
    }
    return value;
}

Literal* cstring(const char** text) {
    *text = nullptr;
    Literal* value = expression(0);
    if (value == nullptr) return nullptr;
    value = basic_convert_literal(kOpenVarchar, value);
    if (value != nullptr && !literal_is_null(value) && varchar_length(value) > 0)
        *text = reinterpret_cast<const char*>(literal_value(value) + 2);
    return value;
}

Literal* use_value(TypeWord type) {
    Literal* value = expression(0);
    if (value == nullptr || literal_is_null(value)) {
        free_literal(value);
        i_error(kValueIsNull);
        return nullptr;
    }
    return convert_literal(type, value);
}

int bool_value(Literal* literal) {
    if (literal == nullptr) return 2;
    if (literal->type != kBoolean || literal_holds_reference(literal)) {
        literal = basic_convert_literal(kBoolean, literal);
        if (literal == nullptr) return 2;
    }
    const int truth = literal_is_null(literal) ? 2 : literal_value(literal)[0];
    free_literal(literal);
    return truth;
}

int integer_value(Literal* literal, int32_t* out) {
    if (literal == nullptr) return 0;
    if (literal_holds_reference(literal)) {
        free_literal(literal);
        i_error(kConversionNotSupported);
        return 0;
    }
    const uint32_t code = type_code(literal->type);
    const uint32_t length = type_length(literal->type);
    const uint8_t* value = literal_value(literal);
    if (code == kTypeInt || code == kTypeWord) {
        const bool is_signed = code == kTypeInt;
        bool done = true;
        switch (length) {
            case 1: *out = is_signed ? load_value<int8_t>(value) : load_value<uint8_t>(value); break;
            case 2: *out = is_signed ? load_value<int16_t>(value) : load_value<uint16_t>(value); break;
            case 4: *out = load_value<int32_t>(value); break;
            default: done = false; break;
        }
        if (done) {
            free_literal(literal);
            return 1;
        }
    }
    literal = basic_convert_literal(kInteger, literal);
    if (literal == nullptr) return 0;
    *out = load_value<int32_t>(literal_value(literal));
    free_literal(literal);
    return 1;
}

Literal* character_value(Literal* literal) {
    if (literal == nullptr) {
        i_error(kValueIsNull);
        return nullptr;
    }
    literal = basic_convert_literal(kOpenVarchar, literal);
    if (literal == nullptr) return nullptr;
    if (literal_is_null(literal)) {
        free_literal(literal);
        i_error(kValueIsNull);
        return nullptr;
    }
    return literal;
}

Literal* use_variable(const char* name) {
    Literal* value = use_symbol(name);
    if (value != nullptr && literal_is_null(value)) {
        free_literal(value);
        i_error_with_item(kValueIsNull, name);
        return nullptr;
    }
    return value;
}

int use_integer_variable(const char* name, int32_t* out) {
    Literal* value = use_variable(name);
    return value != nullptr ? integer_value(value, out) : 0;
}

uint8_t token_code() {
    return current.token != nullptr ? current.token[0] : kTokenEnd;
}

bool at_token(uint8_t code, uint8_t extended_code) {
    const uint8_t* token = current.token;
    if (token == nullptr || token[0] != code) return false;
    return code != kTokenExtended || token[1] == extended_code;
}

void i_next_token() {
    if (current.token == nullptr) return;
    uint16_t line = current.line;
    current.token = step_token(current.token, &line);
    current.line = line;
}

int i_is_following_token(uint8_t code, uint8_t extended_code) {
    if (current.token == nullptr) return 0;
    uint16_t line = 0;
    const uint8_t* next = step_token(current.token, &line);
    if (next == current.token || next[0] != code) return 0;
    return code != kTokenExtended || next[1] == extended_code;
}

const char* identifier_ptr() {
    const uint8_t* token = current.token;
    if (token == nullptr ||
        (token[0] != kTokenName && token[0] != kTokenObjectName && token[0] != kTokenColumnName))
        return nullptr;
    i_next_token();
    return reinterpret_cast<const char*>(token + 1);
}

uint16_t i_determine_line_nr() {
    const DalProcess* p = current.process;
    if (p == nullptr || p->frame == nullptr) return 0;
    const Instruction* instruction = current.instruction;
    if (instruction == nullptr) return p->saved_instruction != nullptr ? p->saved_instruction->line : 0;
    if (instruction->op >= kOpEval && instruction->op <= kOpEach) return current.line;
    return instruction->line;
}

}  // namespace qx::vm
