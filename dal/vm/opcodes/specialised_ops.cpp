// The specialised operators 74-90, which the optimiser puts in place of op 47 (and
// op 46) when it knows the operand types: 4-byte INTEGER, VARCHAR and BOOLEAN. They
// work inline on the operands; truth values and NULL results are the shared constant
// literals, so only integer sums, differences, products, quotients and
// concatenations allocate. Either operand a null entry: both are released and null is
// pushed, nothing raised.
//
// The integer operators are those of dal/vm/opcodes/integer_operators.h.
#include <cstring>

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/literal_constants.h"
#include "dal/process/dal_process.h"
#include "dal/vm/opcodes/integer_operators.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/value_stack.h"
#include "values/truth_value.h"

namespace qx::vm {

namespace {

constexpr uint32_t kMaxVarcharLength = 65535;
constexpr uint32_t kBoolOr = 1;
constexpr uint32_t kBoolAnd = 2;

struct Operands {
    Literal* left;
    Literal* right;
};

Operands pop_two(DalProcess* p) {
    Literal* right = fast_pop(p);
    Literal* left = fast_pop(p);
    return {left, right};
}

void release(const Operands& o) {
    free_literal(o.left);
    free_literal(o.right);
}

bool any_null(const Operands& o) {
    return literal_is_null(o.left) || literal_is_null(o.right);
}

int32_t int_of(const Literal* literal) {
    return load_value<int32_t>(literal_value(literal));
}

Literal* truth(bool value) {
    return value ? litconst_true : litconst_false;
}

// Pushes the result and goes on.
Instruction* finish(DalProcess* p, const Operands& o, Literal* result) {
    release(o);
    fast_push(p, result);
    return current.instruction->next;
}

// Ops 77-86: the operator of the word they replace (integer_operators.h); a NULL
// operand gives the shared NULL INTEGER to arithmetic and MAYBE to comparisons.
Instruction* integer_op(OperatorWord word, bool comparison) {
    DalProcess* p = current.process;
    const Operands o = pop_two(p);
    if (o.left == nullptr || o.right == nullptr) return finish(p, o, nullptr);
    if (any_null(o)) return finish(p, o, comparison ? litconst_maybe : litconst_int4_null);
    Literal* result = nullptr;
    integer_operator(word, int_of(o.left), int_of(o.right), &result);
    return finish(p, o, result);
}

// A VARCHAR's length without its trailing NUL bytes.
uint32_t significant_length(const Literal* literal) {
    const uint8_t* bytes = literal_value(literal) + 2;
    uint32_t n = load_value<uint16_t>(literal_value(literal));
    while (n > 0 && bytes[n - 1] == '\0') --n;
    return n;
}

// TRUE when both are equal once trailing NUL bytes are ignored, MAYBE with a NULL;
// negated for op 76.
Instruction* varchar_equal(bool negated) {
    DalProcess* p = current.process;
    const Operands o = pop_two(p);
    if (o.left == nullptr || o.right == nullptr) return finish(p, o, nullptr);
    if (any_null(o)) return finish(p, o, litconst_maybe);
    const uint32_t n = significant_length(o.left);
    const bool equal = n == significant_length(o.right) &&
                       std::memcmp(literal_value(o.left) + 2, literal_value(o.right) + 2, n) == 0;
    return finish(p, o, truth(equal != negated));
}

TruthValue truth_of(const Literal* literal) {
    return literal_is_null(literal) ? kMaybe : literal_value(literal)[0];
}

Instruction* boolean_op(uint32_t opcode) {
    DalProcess* p = current.process;
    const Operands o = pop_two(p);
    if (o.left == nullptr || o.right == nullptr) return finish(p, o, nullptr);
    const TruthValue result = b_bool_calc(opcode, truth_of(o.left), truth_of(o.right));
    return finish(p, o,
                  result == kTrue    ? litconst_true
                  : result == kFalse ? litconst_false
                                     : litconst_maybe);
}

Instruction* null_test(bool wanted_null) {
    DalProcess* p = current.process;
    Literal* value = fast_pop(p);
    Literal* result = value != nullptr ? truth(literal_is_null(value) == wanted_null) : nullptr;
    free_literal(value);
    fast_push(p, result);
    return current.instruction->next;
}

}  // namespace

Instruction* int_cmd_add_vchar() {
    DalProcess* p = current.process;
    const Operands o = pop_two(p);
    if (o.left == nullptr || o.right == nullptr) return finish(p, o, nullptr);
    if (any_null(o)) return finish(p, o, litconst_vchar_null);
    const uint32_t left_length = load_value<uint16_t>(literal_value(o.left));
    const uint32_t right_length = load_value<uint16_t>(literal_value(o.right));
    const uint32_t length = left_length + right_length;
    if (length > kMaxVarcharLength) {
        i_error(kSizeOverflow);
        return finish(p, o, nullptr);
    }
    Literal* sum = new_basic_literal(make_type_word(kTypeVarchar, 0, length + 3), nullptr);
    if (sum == nullptr) return finish(p, o, nullptr);
    sum->count_word &= ~kLiteralNull;
    uint8_t* out = literal_value(sum);
    store_value<uint16_t>(out, static_cast<uint16_t>(length));
    std::memcpy(out + 2, literal_value(o.left) + 2, left_length);
    // The left value's trailing NUL bytes are the blanks of a VARCHAR: inside the sum
    // they are blanks again.
    for (uint32_t n = left_length; n > 0 && out[1 + n] == '\0'; --n) out[1 + n] = ' ';
    std::memcpy(out + 2 + left_length, literal_value(o.right) + 2, right_length);
    out[2 + length] = '\0';
    return finish(p, o, sum);
}

Instruction* int_cmd_eq_vchar() {
    return varchar_equal(false);
}

Instruction* int_cmd_neq_vchar() {
    return varchar_equal(true);
}

Instruction* int_cmd_add_int() {
    return integer_op(kIntegerAdd, false);
}

Instruction* int_cmd_sub_int() {
    return integer_op(kIntegerSub, false);
}

Instruction* int_cmd_mul_int() {
    return integer_op(kIntegerMul, false);
}

Instruction* int_cmd_div_int() {
    return integer_op(kIntegerDiv, false);
}

Instruction* int_cmd_eq_int() {
    return integer_op(kIntegerEq, true);
}

Instruction* int_cmd_neq_int() {
    return integer_op(kIntegerNeq, true);
}

Instruction* int_cmd_lt_int() {
    return integer_op(kIntegerLt, true);
}

Instruction* int_cmd_gt_int() {
    return integer_op(kIntegerGt, true);
}

Instruction* int_cmd_lte_int() {
    return integer_op(kIntegerLte, true);
}

Instruction* int_cmd_gte_int() {
    return integer_op(kIntegerGte, true);
}

Instruction* int_cmd_and_bool() {
    return boolean_op(kBoolAnd);
}

Instruction* int_cmd_or_bool() {
    return boolean_op(kBoolOr);
}

Instruction* int_cmd_is_null() {
    return null_test(true);
}

Instruction* int_cmd_is_not_null() {
    return null_test(false);
}

}  // namespace qx::vm
