/*
 * Turns a call of a built-in function into a typed expression tree. The parsing half finds the
 * function in the compiler's table by the current token, reads the arguments into a fixed array
 * and hands them with the operator word to the typing half. That half switches on the word: it
 * converts arguments in place, fills in missing ones, settles the result type and builds the
 * operator node, or leaves this to the calculation builders. The arguments are consumed on every
 * path, so after a null result the caller has nothing left to free.
 */
#include "client/translation/builtin_typing.h"

#include <cstdlib>
#include <cstring>

#include "client/translation/expression_builders.h"
#include "client/translation/search_conditions.h"
#include "common/base/result_code.h"
#include "common/text/object_names.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/type_keywords.h"
#include "query/tree/node_constructors.h"
#include "values/literal_algebra.h"
#include "values/token_stream.h"

namespace qx::translate {

namespace {

// Length 0 leaves the length open: convert_expression then takes the path through to_type, which
// settles the real length from the source.
constexpr TypeWord kVarchar = make_type_word(kTypeVarchar, 0, 0);
constexpr TypeWord kBlobText = 0x7FFD007;
// Bounds both the argument array of built_in_function and the copy into the node's operands.
constexpr int kMaxArgs = 7;

bool is_text(uint32_t code) {
    return code == kTypeUnicode || code == kTypeChar || code == kTypeVarchar;
}

// Frees the first n arguments, null entries included, since drop_expression ignores them. kOk
// means the error is already raised and only the cleanup is left. The null result lets callers
// return the call directly.
ExpressionNode* release_args(ExpressionNode** args, int n, int16_t code) {
    for (int i = 0; i < n; ++i) drop_expression(args[i]);
    if (code != kOk) vm::i_error(code);
    return nullptr;
}

// A literal integer's value, or false.
bool literal_int(const ExpressionNode* node, int32_t* out) {
    if (!is_literal(node) || as<LiteralNode>(node)->null_flag) return false;
    const auto* lit = as<LiteralNode>(node);
    if (type_code(node->type) != kTypeInt) return false;
    // The signed types extend the sign, so a one-byte 0xFF gives -1. Any other length leaves *out
    // untouched.
    switch (type_length(node->type)) {
        case 1: *out = static_cast<int8_t>(lit->value[0]); return true;
        case 2: *out = load_value<int16_t>(lit->value); return true;
        case 4: *out = load_value<int32_t>(lit->value); return true;
        default: return false;
    }
}

ExpressionNode* int_literal(int32_t value) {
    LiteralNode* node = new_literal_expr(kInt4Type, value);
    return node != nullptr ? &node->header : nullptr;
}

// A VARCHAR literal of the text: its u16 length, the bytes, the declared length even.
ExpressionNode* text_literal(const char* text) {
    // The buffer holds the two length bytes and at most six characters, so only very short default
    // texts fit.
    const size_t n = std::strlen(text);
    uint8_t bytes[8] = {};
    store_value<uint16_t>(bytes, static_cast<uint16_t>(n));
    std::memcpy(bytes + 2, text, n);
    // Rounds the total up to an even number: for one blank, (1 + 2 + 1) & ~1 = 4, which is two
    // length bytes, the blank and one zero byte from the cleared buffer.
    const uint32_t length = static_cast<uint32_t>((n + 2 + 1) & ~size_t{1});
    return literal_expression(make_type_word(kTypeVarchar, 0, length), 0, bytes);
}

}  // namespace

const compiler::BuiltinFunction* find_function_token() {
    const uint8_t k = vm::token_code();
    const bool name = k == kTokenName || k == kTokenObjectName || k == kTokenColumnName;
    const char* text = reinterpret_cast<const char*>(current.token + 1);
    for (int i = 0; i < compiler::kBuiltinFunctionCount; ++i) {
        const compiler::BuiltinFunction& f = compiler::kBuiltinFunctions[i];
        // A name token is compared with the names only and a reserved word with the codes only.
        // Entries with code 0 have no reserved word and are skipped; an extended word must also
        // match in its second byte.
        if (name) {
            if (objname_cmp(text, f.name) == 0) return &f;
        } else if (f.code != 0 && k == f.code && (f.code != kUnitExtended || current.token[1] == f.ext)) {
            return &f;
        }
    }
    return nullptr;
}

// The array must have room for the defaults, up to index 2, and hold null for each argument not
// read. n counts the entries to free on failure and grows when a default is added.
ExpressionNode* type_function(OperatorWord word, ExpressionNode** args, int n) {
    for (int i = 0; i < n; ++i) drop_subquery_support(args[i]);
    const int operands = static_cast<int>(op_operands(word));
    // Converts argument i in place; false after the error (all arguments released).
    auto conv = [&](int i, TypeWord type) {
        if (args[i] == nullptr) return true;
        args[i] = convert_expression(type, args[i]);
        // A failed convert_expression has freed its node and raised the error. The entry is now
        // null, so the other arguments can be released with kOk without freeing anything twice.
        if (args[i] != nullptr) return true;
        release_args(args, n, kOk);
        return false;
    };
    auto defaults = [&](int i, auto make) {
        if (args[i] != nullptr) return true;
        ExpressionNode* node = make();
        if (node == nullptr) {
            release_args(args, n, kOutOfMemory);
            return false;
        }
        args[i] = node;
        // Counts the default among the arguments, so that a later failure frees it too: with two
        // arguments read and a default at index 2, n becomes 3.
        if (i >= n) n = i + 1;
        return true;
    };
    auto common = [&](int a, int b) {
        TypeWord x = args[a]->type;
        TypeWord y = args[b]->type;
        if (!sym_operand_type(word, &x, &y)) {
            release_args(args, n, kIllegalBinaryTypes);
            return false;
        }
        // Where both sides have the same code, the shorter takes the longer length: VARCHAR
        // lengths 12 and 30 both become 30.
        if (type_code(x) == type_code(y) && type_length(y) > type_length(x)) x = with_type_length(x, type_length(y));
        if (type_code(x) == type_code(y) && type_length(x) > type_length(y)) y = with_type_length(y, type_length(x));
        return conv(a, x) && conv(b, y);
    };
    // Type 0 marks a row value, which no function takes. It is refused before any argument is
    // converted.
    for (int i = 0; i < n; ++i)
        if (args[i] != nullptr && args[i]->type == 0) return release_args(args, n, kCompositeConversion);
    TypeWord result = 0;
    const uint32_t cls = op_class(word);
    const uint32_t code = op_code(word);
    switch (word) {
        case 0x08300000: result = 0x800A; break;
        case 0x20300000: result = 0x1F007; break;
        case 0x28310000:
            if (!conv(0, 0x1006)) return nullptr;
            result = 0x200D;
            break;
        case 0x30310000:
            if (!conv(0, 0x100C)) return nullptr;
            result = 0x1006;
            break;
        // The builder consumes both arguments and makes the whole node, or folds two literals, so
        // the common ending below is skipped.
        case 0x38320000: {
            ExpressionNode* a = args[0];
            ExpressionNode* b = args[1];
            return binary_calc_expression(word, a, b);
        }
        case 0x40330000: {
            // The first argument is the condition; the other two are brought to a common type, and
            // the result type is read after that conversion.
            if (!conv(0, kBooleanType) || !common(1, 2)) return nullptr;
            result = args[1]->type;
            break;
        }
        case 0x48330000: {
            const uint32_t tc = type_code(args[0]->type);
            const bool blob = tc == kTypeLongchar;
            if (!blob && !conv(0, kVarchar)) return nullptr;
            result = blob ? kBlobText : args[0]->type;
            if (!conv(1, kInt4Type)) return nullptr;
            int32_t length = 0;
            // A literal length can only narrow the result. With a VARCHAR source of length 32 and
            // the literal 10, wanted is 10 + 2 = 12 and the result gets length 12; a literal 40
            // changes nothing. The literal must be read before conv(2) may wrap or replace it.
            if (args[2] != nullptr && literal_int(args[2], &length)) {
                const uint32_t c = type_code(result);
                uint32_t wanted = static_cast<uint32_t>(std::abs(length));
                if (c == kTypeVarchar || c == kTypeVarbin) wanted += 2;
                if (wanted < type_length(result)) result = with_type_length(result, wanted);
            }
            // A missing length defaults to the full length of the result type.
            if (!defaults(2, [&] { return int_literal(static_cast<int32_t>(type_length(result))); }) ||
                !conv(2, kInt4Type))
                return nullptr;
            break;
        }
        case 0x50330000:
        case 0xE0330000:
            if (!common(0, 1) || !defaults(2, [&] { return int_literal(1); }) || !conv(2, kInt4Type))
                return nullptr;
            result = kInt4Type;
            break;
        case 0x58310000:
        case 0x60310000:
        case 0x70310000:
            // Unicode and CHAR arguments keep their own type; only an argument that is not text
            // becomes VARCHAR.
            if (!is_text(type_code(args[0]->type)) && !conv(0, kVarchar)) return nullptr;
            result = args[0]->type;
            break;
        case 0x68310000: {
            // Only a column will do here, not a computed text, and it must be text or LONGCHAR.
            const uint32_t tc = type_code(args[0]->type);
            if (!is_column(args[0]) || !(is_text(tc) || tc == kTypeLongchar))
                return release_args(args, n, kBadParameterType);
            result = tc == kTypeUnicode ? 0x1E6001 : 0xF5007;
            break;
        }
        case 0x78320000:
        case 0x80320000:
        case 0xC0320000:
            // Taken before common() converts the arguments, so the result has the first argument's
            // type as it was passed in.
            result = args[0]->type;
            if (!common(0, 1)) return nullptr;
            break;
        case 0x88310000: result = kInt4Type; break;
        case 0x90330000:
        case 0xA8330000: {
            if (!conv(0, kVarchar)) return nullptr;
            result = args[0]->type;
            int32_t length = 0;
            // A literal length fixes the result length: 40 gives 42 for VARCHAR with its two
            // length bytes, and 40000 is cut to 32765 first and gives 32767. Without a literal,
            // the result keeps the length of the converted source.
            if (literal_int(args[1], &length)) {
                uint32_t wanted = static_cast<uint32_t>(std::abs(length));
                if (wanted > 32765) wanted = 32765;
                if (type_code(result) == kTypeVarchar) wanted += 2;
                result = with_type_length(result, wanted);
            }
            if (!conv(1, kInt4Type)) return nullptr;
            if (!defaults(2, [&] { return text_literal(" "); }) || !conv(2, kVarchar)) return nullptr;
            break;
        }
        case 0x98320000:
        case 0xB0320000:
            if (!conv(0, kVarchar)) return nullptr;
            result = args[0]->type;
            if (!defaults(1, [&] { return text_literal(" "); }) || !conv(1, kVarchar)) return nullptr;
            break;
        case 0xA0330000:
        case 0xB8330000:
        case 0xD8330000: {
            const bool blob = type_code(args[0]->type) == kTypeLongchar;
            if (!blob && !conv(0, kVarchar)) return nullptr;
            result = blob ? kBlobText : args[0]->type;
            if (!conv(1, kVarchar)) return nullptr;
            if (!defaults(2, [&] { return text_literal(""); }) || !conv(2, kVarchar)) return nullptr;
            break;
        }
        case 0xC8320000: {
            // The first argument is not converted; the result reserves its printed width plus the
            // declared length of the second, so a width of 10 and a length of 12 give 22.
            const uint32_t width = to_ascii_size(args[0]->type, 1, nullptr);
            if (!conv(1, kVarchar)) return nullptr;
            result = make_type_word(kTypeVarchar, 0, width + type_length(args[1]->type));
            break;
        }
        case 0xD0320000: {
            const uint32_t tc = type_code(args[0]->type);
            if (tc != kTypeVarchar && tc != kTypeUnicode && !conv(0, kVarchar)) return nullptr;
            result = args[0]->type;
            if (!conv(1, kInt4Type)) return nullptr;
            break;
        }
        case 0xE8330000:
        case 0xF0330000:
            if (!conv(0, kVarchar) || !conv(1, kVarchar)) return nullptr;
            result = args[0]->type;
            if (!defaults(2, [&] { return int_literal(1); }) || !conv(2, kInt4Type)) return nullptr;
            break;
        case 0x08390000:
        case 0x10390000:
        case 0x18390000: {
            const uint32_t tc = type_code(args[0]->type);
            // DATE and DATETIME are used as they are; anything else must first convert to the
            // given type.
            if (tc != kTypeDate && tc != kTypeDatetime && !conv(0, 0x4009)) return nullptr;
            result = kInt4Type;
            break;
        }
        case 0x20390000:
        case 0x28390000:
        case 0x30390000: {
            const uint32_t tc = type_code(args[0]->type);
            if (tc != kTypeTime && tc != kTypeDatetime && !conv(0, 0x4008)) return nullptr;
            result = kInt4Type;
            break;
        }
        case 0x280A0000: {
            TypeWord x = args[0]->type;
            TypeWord y = args[1]->type;
            if (!sym_operand_type(word, &x, &y)) return release_args(args, n, kIllegalBinaryTypes);
            // Exact decimal and money operands are calculated in the type 0x800E. Unlike common(),
            // both arguments are then converted to the one type x.
            if (type_code(x) == kTypeDecimal || type_code(x) == kTypeMoney) x = 0x800E;
            if (type_code(x) == type_code(y) && type_length(y) > type_length(x)) x = with_type_length(x, type_length(y));
            if (!conv(0, x) || !conv(1, x)) return nullptr;
            result = x;
            break;
        }
        case 0x38090000:
        case 0x88090000: {
            const uint32_t tc = type_code(args[0]->type);
            // Relies on the order of the type codes: each code from kTypeWord to kTypeDecimal is
            // accepted, and the result keeps the argument's type.
            if (tc < kTypeWord || tc > kTypeDecimal) return release_args(args, n, kBadParameterType);
            result = args[0]->type;
            break;
        }
        case 0x780A0000:
        case 0xE00A0000:
            if (!conv(0, 0x800E) || !conv(1, 0x800E)) return nullptr;
            result = 0x800E;
            break;
        case 0x800A0000:
        case 0xC00A0000: {
            if (!conv(0, 0x7F0)) return nullptr;
            result = args[0]->type;
            int32_t places = 0;
            // A literal number of places becomes the scale of the result: 3 gives scale 3, and -2
            // gives scale 0. convert_dec_expression retypes the conversion that conv(0) may just
            // have added, so the value is not converted twice.
            if (literal_int(args[1], &places)) {
                result = with_type_scale(result, places < 0 ? 0 : static_cast<uint32_t>(places));
                args[0] = convert_dec_expression(result, args[0]);
                if (args[0] == nullptr) return release_args(args, n, kOk);
            }
            if (!conv(1, kInt4Type)) return nullptr;
            break;
        }
        default:
            // These codes must be caught before the general unary case, because they calculate in
            // 0x800E whatever the operand's type, instead of asking unary_op_type.
            if (cls == kClassMath && operands == 1 &&
                ((code >= 8 && code <= 14) || code == 18 || code == 19 || (code >= 21 && code <= 23) ||
                 (code >= 25 && code <= 27))) {
                if (!conv(0, 0x800E)) return nullptr;
                result = 0x800E;
                break;
            }
            // The calculation builders consume the arguments and may fold literals, so their
            // result is returned as it stands.
            if (cls == kClassMath && operands == 1) return unary_calc_expression(word, args[0]);
            if (cls == kClassMath && operands == 2) return binary_calc_expression(word, args[0], args[1]);
            return release_args(args, n, kFunctionNotImplemented);
    }
    OperatorNode* node = new_operator_expr(word, result);
    if (node == nullptr) return release_args(args, n, kOutOfMemory);
    for (int i = 0; i < operands && i < kMaxArgs; ++i) node->operands[i] = args[i];
    // Arguments beyond the operand count have no slot in the node and would leak if they were not
    // freed here.
    for (int i = operands; i < n; ++i) drop_expression(args[i]);
    return &node->header;
}

ExpressionNode* built_in_function(SearchContext* context) {
    const compiler::BuiltinFunction* f = find_function_token();
    if (f == nullptr) {
        vm::i_error(kServerNotImplemented);
        return nullptr;
    }
    const OperatorWord word = f->word;
    const int operands = static_cast<int>(op_operands(word));
    vm::i_next_token();
    const bool paren = vm::at_token(kUnitLeftParen);
    // A function without operands may stand without parentheses; then the token after its name is
    // left for the caller.
    if (paren || operands > 0) vm::i_next_token();
    ExpressionNode* args[kMaxArgs] = {};
    int n = 0;
    // A cast has a type as its second part, which search_condition cannot read, so it is handled
    // here and does not reach type_function. That is why the subquery support has to be dropped
    // here as well.
    if (f->forms & compiler::kArgsCast) {
        ExpressionNode* value = search_condition(context);
        if (value == nullptr) return nullptr;
        if (vm::at_token(kUnitAs)) vm::i_next_token();
        TypeWord type = 0;
        if (!vm::data_type(0, &type)) {
            drop_expression(value);
            return nullptr;
        }
        if (vm::at_token(kUnitRightParen)) vm::i_next_token();
        drop_subquery_support(value);
        return convert_expression(type, value);
    }
    while (n < operands && !vm::at_token(kUnitRightParen)) {
        ExpressionNode* arg = search_condition(context);
        if (arg == nullptr) return release_args(args, n, kOk);
        args[n++] = arg;
        // Comma, FROM and FOR separate arguments alike, so the keyword form of a call fills the
        // same slots as the comma form.
        if (vm::at_token(kUnitComma) || vm::at_token(kUnitFrom) || vm::at_token(kUnitFor))
            vm::i_next_token();
    }
    if (paren && vm::at_token(kUnitRightParen)) vm::i_next_token();
    // Arguments without default that are missing: the compiler allowed none.
    return type_function(word, args, n);
}

}  // namespace qx::translate
