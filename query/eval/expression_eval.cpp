// The evaluator: one step per node kind and, for operators, per operand count.
#include "query/eval/expression_eval.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "common/time/clock.h"
#include "query/eval/eval_internal.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "values/blob_reference.h"
#include "values/calc.h"
#include "values/conversion_matrix.h"

namespace qx {

namespace {

// Computes the value of a bound expression tree for the current row. evaluate_expr_node returns a
// pointer to the value and writes its indicator; a null pointer means an error, with the code in
// calc_error. Columns and literals answer with their own storage, while operators and conversions
// evaluate their operands first and write into the result area of their node. A result therefore
// lasts only until the same node is evaluated again. The two searches at the end walk the same
// tree for a collating sequence or a database id.
constexpr OperatorWord kNowWord = 0x08300000;
constexpr OperatorWord kUserWord = 0x20300000;
constexpr OperatorWord kRejectNullWord = 0x48A90000;
constexpr TypeWord kDatetimeType = make_type_word(kTypeDatetime, 0, 8);
constexpr uint32_t kUserNameSize = 256;

// Lets a caller record the code and return the null pointer in one statement.
uint8_t* fail(int16_t code) {
    calc_error = code;
    return nullptr;
}

// The operator number, negate bit, class and operand count agree; the compilers' own
// bits are not read.
bool is_operator(OperatorWord word, OperatorWord reference) {
    // Drops bits 0-15 and 24-26: 0x08300005 masks to 0x08300000 and still matches kNowWord.
    constexpr OperatorWord kMeaning = 0xF8FF0000u;
    return (word & kMeaning) == reference;
}

// Converts a value of src_type into the node's result area.
uint8_t* convert_into(OperatorNode* node, TypeWord src_type, const void* src, uint8_t* indicator) {
    uint8_t* result = operator_result(node);
    if (result == nullptr) return fail(kColumnLinkError);
    // The callers pass values that always exist, so the source indicator is a constant 0.
    const uint8_t present = 0;
    if (convert(node->header.type, indicator, result, src_type, &present, src) < 0)
        return nullptr;
    return result;
}

uint8_t* eval_nullary(OperatorNode* node, uint8_t* indicator) {
    // The clock is asked at each evaluation; nothing here keeps the time from one row to the next.
    if (is_operator(node->word, kNowWord)) {
        DateTime now{};
        get_datetime(&now);
        return convert_into(node, kDatetimeType, &now, indicator);
    }
    if (is_operator(node->word, kUserWord)) {
        char name[kUserNameSize];
        login_name(name, sizeof name);
        // The name is typed as a 256-byte C string, the size of the buffer, and convert brings it
        // to the type the node declares.
        return convert_into(node, make_type_word(kTypeCstring, 0, kUserNameSize), name,
                            indicator);
    }
    return fail(kCalcNotImplemented);
}

uint8_t* eval_unary(OperatorNode* node, uint8_t* indicator) {
    if (is_operator(node->word, kRejectNullWord)) {
        OperandValue a;
        if (!eval_operand(node->operands[0], &a)) return nullptr;
        // A NULL leaves through the error path with kSkipRow, so it ends the evaluation of every
        // enclosing operator too; callers must tell this code from a real failure.
        if (a.indicator != 0) return fail(kSkipRow);
        return truth_result(node, kTrue, indicator);
    }
    // Must come before eval_operand: evaluate_expr_node has no case for a composite and would
    // answer kCalcNotImplemented.
    if (op_class(node->word) == kClassCompare && op_code(node->word) == kCompIsNull &&
        node->operands[0]->kind == kExprComposite) {
        TruthValue t = kFalse;
        if (!composite_nulls(node, &t)) return nullptr;
        return truth_result(node, t, indicator);
    }
    OperandValue a;
    if (!eval_operand(node->operands[0], &a)) return nullptr;
    uint8_t* result = operator_result(node);
    if (result == nullptr) return fail(kColumnLinkError);
    // A NULL operand is passed on with its indicator, so unary_calc decides what the result is.
    if (unary_calc(node->word, node->header.type, indicator, result, a.type, a.indicator, a.value,
                   find_sequence(node->operands[0])) < 0)
        return nullptr;
    return result;
}

uint8_t* eval_binary(OperatorNode* node, uint8_t* indicator) {
    TruthValue t = kFalse;
    switch (op_class(node->word)) {
        case kClassBoolean: {
            OperandValue ab[2];
            // Both sides are evaluated even when the first would settle the result, so an error on
            // the right fails the whole operator.
            if (!eval_operands(node, 2, ab)) return nullptr;
            t = b_bool_calc(op_code(node->word), truth_of(ab[0]), truth_of(ab[1]));
            // b_bool_calc returns a truth value and has no room for an error code, hence the look
            // at calc_error.
            if (calc_error < 0) return nullptr;
            return truth_result(node, t, indicator);
        }
        case kClassQuantified:
            if (op_code(node->word) != kCompEqual) return fail(kCalcNotImplemented);
            if (!in_test(node, &t)) return nullptr;
            // in_test gives the plain result; the negate bit of the word is applied here.
            return truth_result(node, op_negated(node->word) ? bool_not_calc(t) : t, indicator);
        case kClassCompare: {
            // Row values are compared element by element in composite_calc, as they cannot be
            // evaluated as one operand.
            if (node->operands[0]->kind == kExprComposite) {
                if (!composite_calc(node, &t)) return nullptr;
                return truth_result(node, t, indicator);
            }
            OperandValue ab[2];
            if (!eval_operands(node, 2, ab)) return nullptr;
            // Takes the whole operator word, and no negation is applied here, unlike in the
            // quantified case.
            t = b_comp_calc(node->word, ab[0].type, ab[0].indicator, ab[0].value, ab[1].type,
                            ab[1].indicator, ab[1].value, find_sequence(&node->header));
            if (calc_error < 0) return nullptr;
            return truth_result(node, t, indicator);
        }
        default: {
            OperandValue ab[2];
            if (!eval_operands(node, 2, ab)) return nullptr;
            uint8_t* result = operator_result(node);
            if (result == nullptr) return fail(kColumnLinkError);
            // Arithmetic, boolean and bitwise operators read no collating sequence.
            const uint32_t kind = op_class(node->word);
            const bool collates = kind != kClassMath && kind != kClassBoolean && kind != kClassBitwise;
            const int32_t code =
                binary_calc(node->word, node->header.type, indicator, result, ab[0].type,
                            ab[0].indicator, ab[0].value, ab[1].type, ab[1].indicator,
                            ab[1].value, collates ? find_sequence(&node->header) : nullptr);
            if (code == kDivideByZero) {  // the dialect's rule: NULL, not an error
                // Cleared because the enclosing operators test calc_error < 0 and would otherwise
                // fail. The result becomes NULL with indicator 1 and every value byte set to 1, so
                // a 4-byte result holds four bytes of 1.
                calc_error = 0;
                *indicator = 1;
                std::memset(result, 1, type_length(node->header.type));
                return result;
            }
            if (code < 0) return nullptr;
            return result;
        }
    }
}

uint8_t* eval_ternary(OperatorNode* node, uint8_t* indicator) {
    TruthValue t = kFalse;
    switch (op_class(node->word)) {
        case kClassCompare:
            switch (op_code(node->word)) {
                case 7:
                case 14:
                    if (!between_test(node, &t)) return nullptr;
                    break;
                case kCompLike:
                case kCompLikeOrNull:
                    if (!like_escape_test(node, &t)) return nullptr;
                    break;
                default:
                    return fail(kCalcNotImplemented);
            }
            // Both predicates above leave the negate bit to this line.
            return truth_result(node, op_negated(node->word) ? bool_not_calc(t) : t, indicator);
        case kClassBuiltin:
            return builtin3_calc(node, indicator);
        default:
            return fail(kCalcNotImplemented);
    }
}

uint8_t* eval_operator(OperatorNode* node, uint8_t* indicator) {
    // Each operator starts with no error, so the calc_error tests after a calculation do not see a
    // code left from an earlier row.
    calc_error = 0;
    const uint32_t count = op_operands(node->word);
    // Repeats the checks made in binding, as the word decides how many operands are read. The
    // functions called below rely on them and use operands[0] to operands[count - 1] without
    // testing for null.
    if (count > node->room) return fail(kCalcNotImplemented);
    for (uint32_t i = 0; i < count; ++i)
        if (node->operands[i] == nullptr) return fail(kCalcNotImplemented);
    switch (count) {
        case 0:
            return eval_nullary(node, indicator);
        case 1:
            return eval_unary(node, indicator);
        case 2:
            return eval_binary(node, indicator);
        case 3:
            return eval_ternary(node, indicator);
        default:
            return fail(kCalcNotImplemented);
    }
}

uint8_t* eval_conversion(ConversionNode* node, uint8_t* indicator) {
    OperandValue a;
    if (!eval_operand(node->operand, &a)) return nullptr;
    if (node->result == nullptr) return fail(kColumnLinkError);
    const uint32_t code = type_code(a.type);
    // The conversion needs to know which database holds the blob, so the id is written into the
    // reference before convert runs. This changes the operand's own storage, such as the row
    // buffer, not a copy. The length test keeps the write inside the value, and a NULL is left
    // alone.
    if (a.indicator == 0 && (code == kTypeLongbin || code == kTypeLongchar) &&
        type_length(a.type) >= kBlobReferenceSize)
        store_be32(a.value + blob_ref::kDatabase, find_database_id(node->operand));
    // Unlike convert_into, this passes the operand's real indicator, so convert handles a NULL as
    // well.
    if (convert(node->header.type, indicator, node->result, a.type, &a.indicator, a.value) < 0)
        return nullptr;
    return node->result;
}

}  // namespace

// Falls back to the inline area when binding stored no pointer. Null means the result is too long
// for that area, and callers must turn it into an error.
uint8_t* operator_result(OperatorNode* node) {
    if (node->result != nullptr) return node->result;
    return type_length(node->header.type) <= kInlineResultBytes ? node->inline_result : nullptr;
}

TruthValue truth_of(const OperandValue& operand) {
    // A stored byte above kUnknowable is cut to kUnknowable, so only defined truth values reach
    // the boolean functions.
    if (operand.indicator == 0) return operand.value[0] > kUnknowable ? kUnknowable : operand.value[0];
    return operand.indicator == 1 ? kMaybe : kUnknowable;
}

// Writes a single byte, whatever length the type of the node has.
uint8_t* truth_result(OperatorNode* node, TruthValue value, uint8_t* indicator) {
    uint8_t* result = operator_result(node);
    if (result == nullptr) return fail(kColumnLinkError);
    result[0] = value;
    *indicator = 0;
    return result;
}

// The value is a pointer into the operand's storage, not a copy. The indicator counts only when
// the call succeeds.
bool eval_operand(ExpressionNode* node, OperandValue* out) {
    out->type = node->type;
    out->value = evaluate_expr_node(node, &out->indicator);
    return out->value != nullptr;
}

// On failure the entries from the failing operand on are not usable, so callers return at once.
bool eval_operands(OperatorNode* node, uint32_t n, OperandValue* out) {
    for (uint32_t i = 0; i < n; ++i)
        if (!eval_operand(node->operands[i], &out[i])) return false;
    return true;
}

uint8_t* evaluate_expr_node(ExpressionNode* node, uint8_t* indicator) {
    // Predicates come back here through eval_operand, so their nesting is counted as well. The
    // counter is the one binding uses, kept per thread.
    const ExpressionNesting nesting;
    if (nesting.too_deep()) return fail(kCallStackOverflow);
    switch (node->kind) {
        case kExprColumn: {
            auto* column = as<ColumnNode>(node);
            // Null pointers mean the column was not bound or its binding failed.
            if (column->value == nullptr || column->indicator == nullptr)
                return fail(kColumnLinkError);
            *indicator = *column->indicator;
            return column->value;
        }
        case kExprOuterColumn: {
            auto* column = as<OuterColumnNode>(node);
            if (column->value == nullptr || column->indicator == nullptr)
                return fail(kColumnLinkError);
            *indicator = *column->indicator;
            return column->value;
        }
        case kExprLiteral: {
            auto* literal = as<LiteralNode>(node);
            *indicator = literal->null_flag;
            return literal->value;
        }
        case kExprOperator:
            return eval_operator(as<OperatorNode>(node), indicator);
        case kExprConversion:
            return eval_conversion(as<ConversionNode>(node), indicator);
        // Composites and value lists end here; they are read only by the operators that own them.
        default:
            return fail(kCalcNotImplemented);
    }
}

// Searches depth first from left to right and takes the first sequence found, so operand order
// matters: a UNICODE literal standing before a column yields the default sequence, even if the
// column has its own.
const void* find_sequence(const ExpressionNode* node) {
    switch (node->kind) {
        case kExprColumn:
            return as<ColumnNode>(node)->sequence;
        case kExprLiteral:
            return type_code(node->type) == kTypeUnicode ? default_sequence() : nullptr;
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < operand_count(op); ++i) {
                if (op->operands[i] == nullptr) continue;
                if (const void* s = find_sequence(op->operands[i])) return s;
            }
            return nullptr;
        }
        case kExprConversion: {
            const auto* conversion = as<ConversionNode>(node);
            if (conversion->operand == nullptr) return nullptr;
            const bool to_unicode = type_code(node->type) == kTypeUnicode;
            const bool from_unicode = type_code(conversion->operand->type) == kTypeUnicode;
            // A conversion into or out of UNICODE cuts the search off, because the operand's
            // sequence belongs to the other kind of text.
            if (to_unicode != from_unicode) return nullptr;
            const void* s = find_sequence(conversion->operand);
            // Reached only when both sides are UNICODE or neither is; the default stands in for
            // UNICODE alone.
            return s == nullptr && to_unicode ? default_sequence() : s;
        }
        default:
            return nullptr;
    }
}

// Finds the database of the leftmost column that has one. 0 doubles as "none", so the search moves
// on to the next operand after a 0, and a tree without columns answers 0.
uint32_t find_database_id(const ExpressionNode* node) {
    switch (node->kind) {
        case kExprColumn:
            return relation_database(as<ColumnNode>(node)->column.relation);
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < operand_count(op); ++i) {
                if (op->operands[i] == nullptr) continue;
                if (const uint32_t id = find_database_id(op->operands[i])) return id;
            }
            return 0;
        }
        case kExprConversion: {
            const auto* conversion = as<ConversionNode>(node);
            return conversion->operand != nullptr ? find_database_id(conversion->operand) : 0;
        }
        default:
            return 0;
    }
}

}  // namespace qx
