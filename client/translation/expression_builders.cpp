/*
 * Builds the typed expression nodes of a query: leaves, conversions, calculations, comparisons,
 * predicates and row values. Each builder takes over the nodes passed to it and returns a new
 * tree, or frees them all and returns null, so callers can chain calls and test only the result.
 * Operands are brought to common types by convert_expression, which relabels a node where it can,
 * recalculates literals and wraps the rest in a conversion node. A subquery carries a QuerySupport
 * while it is being typed; domains and column types must be read from it before it is dropped.
 * Calculations on literals alone are folded into one literal.
 */
#include "client/translation/expression_builders.h"

#include <cstring>
#include <vector>

#include "client/dictionary/dictionary_accessors.h"
#include "client/translation/query_scope.h"
#include "client/translation/query_support.h"
#include "client/translation/tree_free.h"
#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/services/client_services.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/statement_operands.h"
#include "query/tree/node_constructors.h"
#include "query/tree/node_storage.h"
#include "values/blob_reference.h"
#include "values/conversion_matrix.h"
#include "values/literal.h"
#include "values/literal_algebra.h"
#include "values/token_stream.h"
#include "values/truth_value.h"

namespace qx::translate {

namespace {

constexpr OperatorWord kGreaterEqual = 0x10920000;
constexpr OperatorWord kAndWord = 0x101A0000;
constexpr OperatorWord kOrWord = 0x081A0000;

// For paths where the error is already raised: frees the nodes, null ones included, and raises
// nothing.
ExpressionNode* release(ExpressionNode* a, ExpressionNode* b = nullptr, ExpressionNode* c = nullptr) {
    drop_expression(a);
    drop_expression(b);
    drop_expression(c);
    return nullptr;
}

// Frees the nodes and raises the code, except for kOk. The null result lets builders return the
// call directly.
ExpressionNode* fail(int16_t code, ExpressionNode* a = nullptr, ExpressionNode* b = nullptr,
                     ExpressionNode* c = nullptr) {
    drop_expression(a);
    drop_expression(b);
    drop_expression(c);
    if (code != kOk) vm::i_error(code);
    return nullptr;
}

// The nodes are freed before the item is printed, so the item's text must not be stored in them.
ExpressionNode* fail_item(int16_t code, const char* item, ExpressionNode* a,
                          ExpressionNode* b = nullptr) {
    drop_expression(a);
    drop_expression(b);
    vm::i_error_with_item(code, item);
    return nullptr;
}

bool is_text(uint32_t code) {
    return code == kTypeUnicode || code == kTypeChar || code == kTypeVarchar;
}
bool is_sized_number(uint32_t code) {
    return code == kTypeWord || code == kTypeInt || code == kTypeReal;
}
bool is_decimal(uint32_t code) {
    return code == kTypeDecimal || code == kTypeMoney;
}
// These codes need a domain that can be ordered; the remaining comparison codes, 3 to 6, do not.
bool is_ordering(OperatorWord word) {
    const uint32_t code = op_code(word);
    return code == 1 || code == 2 || code == 12 || code == 13;
}
bool is_comparison(OperatorWord word) {
    const uint32_t cls = op_class(word);
    const uint32_t code = op_code(word);
    return (cls == kClassCompare || cls == kClassQuantified) &&
           ((code >= 1 && code <= 6) || code == 12 || code == 13);
}

// Raises the error itself, so callers clean up with release and not with fail, which would raise a
// second one.
OperatorNode* operator_node(OperatorWord word, TypeWord type) {
    OperatorNode* node = new_operator_expr(word, type);
    if (node == nullptr) vm::i_error(kOutOfMemory);
    return node;
}

const char* domain_name(const uint8_t* domain) {
    return domain != nullptr ? client::ret_object_name(domain) : "";
}

// The QuerySupport a subquery node carries while it is typed.
const QuerySupport* subquery_support(const ExpressionNode* node) {
    // Null as soon as drop_subquery_support has run, so domains and item types have to be read
    // before that.
    return node->kind == kExprSubquery ? as<SubqueryNode>(node)->query.support : nullptr;
}

// Converts a literal node's value into the type; the old node is freed.
ExpressionNode* convert_literal_node(TypeWord type, ExpressionNode* node) {
    const auto* lit = as<LiteralNode>(node);
    // The target may have an open length; to_type also gets the value and the null flag to settle
    // it. A negative calc_error is reported as a calculation error, an unresolved type without one
    // as an illegal type.
    const TypeWord target = to_type(type, node->type, lit->null_flag, lit->value);
    if (calc_error < 0 || type_code(target) == 0) {
        drop_expression(node);
        if (calc_error < 0) {
            set_calc_error();
        } else {
            vm::i_error(kIllegalSearchType);
        }
        return nullptr;
    }
    uint8_t* value = nullptr;
    auto* made = new_node_with_items<LiteralNode, uint8_t>(type_length(target), &value);
    if (made == nullptr) return fail(kOutOfMemory, node);
    made->header.kind = kExprLiteral;
    made->header.type = target;
    made->value = value;
    if (lit->null_flag) {
        made->null_flag = 1;
        // A NULL still gets defined bytes, each set to 1, the same filling as in
        // literal_expression.
        std::memset(value, 1, type_length(target));
    } else if (convert(target, &made->null_flag, value, node->type, &lit->null_flag, lit->value) < 0) {
        free_expression(&made->header);
        drop_expression(node);
        set_calc_error();
        return nullptr;
    }
    // The old node can go only now, because convert reads its value. It is a literal without
    // subquery support, so free_expression is enough.
    free_expression(node);
    return &made->header;
}

}  // namespace

bool is_literal(const ExpressionNode* node) {
    return node != nullptr && node->kind == kExprLiteral;
}
bool is_column(const ExpressionNode* node) {
    return node != nullptr && (node->kind == kExprColumn || node->kind == kExprOuterColumn);
}
// Accepts codes 1 to 16 without OBJNAME, and the two long types. Code 0, the mark of a row value,
// is refused.
bool value_type_allowed(uint32_t code) {
    return (code >= 1 && code <= 16 && code != kTypeObjname) || code == kTypeLongbin ||
           code == kTypeLongchar;
}

// Clears the pointer after freeing, since several builders may drop the support of the same node
// in turn.
void drop_subquery_support(ExpressionNode* node) {
    if (node == nullptr || node->kind != kExprSubquery) return;
    auto* sub = as<SubqueryNode>(node);
    free_query_support(sub->query.support);
    sub->query.support = nullptr;
}

// Releases the supports before the tree itself. It looks at the node and one level below it, so a
// builder that puts a subquery deeper must drop its support first.
void drop_expression(ExpressionNode* node) {
    if (node == nullptr) return;
    switch (node->kind) {
        case kExprSubquery: drop_subquery_support(node); break;
        case kExprOperator: {
            auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < operand_count(op); ++i) drop_subquery_support(op->operands[i]);
            break;
        }
        case kExprComposite: {
            auto* c = as<CompositeNode>(node);
            for (uint16_t i = 0; i < c->count; ++i) drop_subquery_support(c->elements[i]);
            break;
        }
        case kExprConversion: drop_subquery_support(as<ConversionNode>(node)->operand); break;
        default: break;
    }
    free_expression(node);
}

const uint8_t* expression_domain(const ExpressionNode* node) {
    if (node == nullptr) return nullptr;
    switch (node->kind) {
        case kExprColumn: return static_cast<const uint8_t*>(as<ColumnNode>(node)->domain);
        case kExprOuterColumn: return static_cast<const uint8_t*>(as<OuterColumnNode>(node)->domain);
        case kExprComposite: return static_cast<const uint8_t*>(as<CompositeNode>(node)->domain);
        case kExprSubquery: {
            const QuerySupport* s = subquery_support(node);
            if (s == nullptr) return nullptr;
            // With one select item its own domain counts, with several the domain of the whole
            // row. Without the support the domain is unknown and null is returned.
            if (s->item_count == 1) return s->entries[0].domain;
            return s->composite_domain;
        }
        default: return nullptr;
    }
}

// ---- Leaves ---------------------------------------------------------------------------

namespace {

// A client blob in a literal goes to the statement's database before the tree is
// sent: the node takes its own reference on it, which the transfer turns into the
// server blob's; on failure the reference is dropped and the error raised.
bool blob_to_server(LiteralNode* node) {
    // A value too short to hold a reference, or one that refers to no client blob, needs no
    // transfer.
    if (type_length(node->header.type) < sizeof(BlobReference) ||
        !blob_ref_holds_client_blob(*reinterpret_cast<const BlobReference*>(node->value)))
        return true;
    reference_client_blob(node->value);
    int16_t error_class = kErrorClassClient;
    const int16_t code = sync_make_server_blob(get_query_database(), node->value, &error_class);
    if (code == kOk) return true;
    free_client_blob(node->value);
    // The node is freed here together with the error, so literal_expression must return null
    // without touching it again.
    free_expression(&node->header);
    vm::i_sql_error(code, error_class);
    return false;
}

}  // namespace

// Copies the value into the node, so the caller keeps its own. With a null flag the value is
// ignored and the bytes are filled with 1; a blob is transferred only when a value was copied.
ExpressionNode* literal_expression(TypeWord type, int null_flag, const void* value) {
    uint8_t* bytes = nullptr;
    const uint32_t length = type_length(type);
    auto* node = new_node_with_items<LiteralNode, uint8_t>(length, &bytes);
    if (node == nullptr) return fail(kOutOfMemory);
    node->header.kind = kExprLiteral;
    node->header.type = type;
    node->value = bytes;
    if (null_flag) {
        node->null_flag = 1;
        std::memset(bytes, 1, length);
    } else if (value != nullptr && length != 0) {
        std::memcpy(bytes, value, length);
        if (is_blob(type_code(type)) && !blob_to_server(node)) return nullptr;
    }
    return &node->header;
}

// Consumes the literal on every path. A literal that holds a reference is refused; otherwise its
// value is copied into the node before it is freed.
ExpressionNode* expr_from_literal(Literal* literal) {
    if (literal == nullptr) return nullptr;
    if (literal_holds_reference(literal)) {
        free_literal(literal);
        vm::i_error(kUnknownDbmsType);
        return nullptr;
    }
    ExpressionNode* node =
        literal_expression(literal->type, literal_is_null(literal) ? 1 : 0, literal_value(literal));
    free_literal(literal);
    return node;
}

// The node is left alone, so the caller still has to free it. The null flag moves from the node
// into the literal's count word.
Literal* expr_to_literal(const ExpressionNode* node) {
    const auto* lit = as<LiteralNode>(node);
    Literal* out = new_basic_literal(node->type, lit->value);
    if (out != nullptr && lit->null_flag) out->count_word |= kLiteralNull;
    return out;
}

ExpressionNode* column_var_expression(TypeWord type, ColumnReference column, const uint8_t* domain) {
    ColumnNode* node = new_column_var(type, column.relation, column.column);
    if (node == nullptr) return fail(kOutOfMemory);
    // Only the pointer is stored, so the domain entry must outlive the node.
    node->domain = domain;
    return &node->header;
}

// Consumes the node and returns it relabelled, a new literal or a conversion node above it. On
// null the node is freed and the error raised, so a caller must overwrite its old pointer with the
// result.
ExpressionNode* convert_expression(TypeWord type, ExpressionNode* node) {
    if (node == nullptr) return nullptr;
    if (node->type == 0 || node->kind == kExprComposite) return fail(kCompositeConversion, node);
    if (!value_type_allowed(type_code(type))) return fail(kIllegalSearchType, node);
    // Has to come before the domain is cleared: a column that already has the type keeps its
    // domain for later checks.
    if (node->type == type) return node;
    // A column that changes type no longer counts as a value of its domain, even if it is only
    // relabelled below.
    if (node->kind == kExprColumn) as<ColumnNode>(node)->domain = nullptr;
    if (node->kind == kExprOuterColumn) as<OuterColumnNode>(node)->domain = nullptr;
    if (node->kind == kExprLiteral) {
        TypeWord relabel = node->type;
        // A literal keeps its bytes only if the type asked for has a definite length and agrees in
        // code and length with what optimal_convert yields. An open length of 0 goes on to
        // convert_literal_node, which settles it from the value.
        if (type_length(type) != 0 && optimal_convert(type, &relabel) &&
            type_length(relabel) == type_length(type) && type_code(relabel) == type_code(type)) {
            node->type = type;
            return node;
        }
        return convert_literal_node(type, node);
    }
    const TypeWord target = to_type(type, node->type, 0, nullptr);
    if (calc_error < 0 || type_code(target) == 0) {
        drop_expression(node);
        if (calc_error < 0) set_calc_error(); else vm::i_error(kIllegalSearchType);
        return nullptr;
    }
    TypeWord relabel = node->type;
    // The relabelled type must equal the target in full, scale and length included; otherwise a
    // conversion node is needed.
    if (optimal_convert(target, &relabel) && relabel == target) {
        node->type = target;
        return node;
    }
    ConversionNode* c = new_convert_expr(target, node);
    if (c == nullptr) return fail(kOutOfMemory, node);
    return &c->header;
}

ExpressionNode* convert_dec_expression(TypeWord type, ExpressionNode* node) {
    // A conversion node that already yields this code gets the new length and scale written over
    // the old ones. The value is then converted once: a conversion first made with scale 2 and now
    // needed with scale 4 goes straight to 4, without a second node above it.
    if (node != nullptr && node->kind == kExprConversion && type_code(node->type) == type_code(type)) {
        node->type = type;
        return node;
    }
    return convert_expression(type, node);
}

// ---- Binary operators -----------------------------------------------------------------

ExpressionNode* binary_calc_expression(OperatorWord word, ExpressionNode* left,
                                       ExpressionNode* right) {
    // Two literals are calculated at once. Both are copied before the nodes are freed, and
    // binary_calc_literal takes over the copies, so nothing is left to free when it fails.
    if (is_literal(left) && is_literal(right)) {
        Literal* a = expr_to_literal(left);
        Literal* b = expr_to_literal(right);
        free_expression(left);
        free_expression(right);
        if (a == nullptr || b == nullptr) {
            free_literal(a);
            free_literal(b);
            return nullptr;
        }
        Literal* result = binary_calc_literal(word, a, b);
        if (result == nullptr) return nullptr;  // raised by the calculator
        return expr_from_literal(result);
    }
    TypeWord lt = left->type;
    TypeWord rt = right->type;
    TypeWord result = 0;
    // Operators whose operands may differ in type are settled here in one step, result type
    // included. The rest go through a common type below.
    if (asym_operand_type(word, &result, &lt, &rt)) {
        left = convert_expression(lt, left);
        right = convert_expression(rt, right);
        // Both conversions are tried before the test. A failed one leaves null, which release
        // accepts, and the other node is freed.
        if (left == nullptr || right == nullptr) return release(left, right);
    } else {
        const bool plus = op_class(word) == kClassMath && op_code(word) == kMathAdd;
        // With just one column, the other side starts from the column's type, so that the column
        // itself can stay unconverted if possible. The exception is adding a non-text value to a
        // CHAR or VARCHAR column: it becomes a VARCHAR of open length, sized by its own value and
        // not by the column.
        if (is_column(left) && !is_column(right)) {
            rt = lt;
            if (plus && (type_code(lt) == kTypeChar || type_code(lt) == kTypeVarchar) &&
                !is_text(type_code(right->type)))
                rt = make_type_word(kTypeVarchar, 0, 0);
        } else if (is_column(right) && !is_column(left)) {
            lt = rt;
            if (plus && (type_code(rt) == kTypeChar || type_code(rt) == kTypeVarchar) &&
                !is_text(type_code(left->type)))
                lt = make_type_word(kTypeVarchar, 0, 0);
        }
        if (!sym_operand_type(word, &lt, &rt)) return fail(kIllegalBinaryTypes, left, right);
        if (type_code(lt) == type_code(rt) && is_sized_number(type_code(lt))) {
            // Both sides take the longer length, so INT of 2 and 4 bytes are calculated in 4; a
            // REAL is held to 8 bytes.
            uint32_t n = type_length(lt) > type_length(rt) ? type_length(lt) : type_length(rt);
            if (type_code(lt) == kTypeReal && n > 8) n = 8;
            lt = with_type_length(lt, n);
            rt = with_type_length(rt, n);
        }
        left = convert_expression(lt, left);
        if (left == nullptr) return release(right);
        right = convert_expression(rt, right);
        if (right == nullptr) return release(left);
        // Decimals need a second step, as their lengths and scales depend on the operator.
        // dec_result_type may change both operand types, and convert_dec_expression then adjusts
        // the conversions just made instead of adding more.
        if (is_decimal(type_code(left->type)) || is_decimal(type_code(right->type))) {
            TypeWord a = left->type;
            TypeWord b = right->type;
            if (!dec_result_type(word, &result, &a, &b)) {
                // The failure is raised under a code of its own, so the pending calculation error
                // is cleared and cannot be reported by a later check.
                calc_error = 0;
                return fail(kIllegalOperationType, left, right);
            }
            left = convert_dec_expression(a, left);
            if (left == nullptr) return release(right);
            right = convert_dec_expression(b, right);
            if (right == nullptr) return release(left);
        } else {
            int16_t error = 0;
            // A specific error from the type rules takes precedence over the general one.
            if (!sym_result_type(word, &result, left->type, right->type, &error))
                return fail(error != 0 ? error : kIllegalBinaryTypes, left, right);
        }
    }
    OperatorNode* node = operator_node(word, result);
    if (node == nullptr) return release(left, right);
    node->operands[0] = left;
    node->operands[1] = right;
    return &node->header;
}

namespace {

int16_t check_domains(const uint8_t* a, const uint8_t* b) {
    // Domains conflict only if both sides have one. They are compared by address, so the same
    // domain means the same dictionary entry.
    if (a != nullptr && b != nullptr && a != b) return kOperandDomainMismatch;
    return kOk;
}

// Adjusts a component's type to its partner column's.
int sym_lhs_operand_type(OperatorWord word, TypeWord* component, TypeWord partner) {
    const uint32_t pc = type_code(partner);
    if (type_code(*component) != pc) {
        // A component is not converted to these two types; the 0 makes the caller refuse the
        // comparison.
        if (pc == kTypeObjname || pc == kTypeCstring) return 0;
        *component = partner;
        return 1;
    }
    // With equal codes, those up to 11 leave the component's type unchanged. Above that it takes
    // the partner's length, and for decimals also the scale, except under the one operator word
    // named here.
    if (pc > 11) {
        *component = with_type_length(*component, type_length(partner));
        if (is_decimal(pc) && word != 0x200A0000) *component = with_type_scale(*component, type_scale(partner));
    }
    return 1;
}

// Row comparison of a composite with a subquery.
ExpressionNode* pair_with_subquery(OperatorWord word, ExpressionNode* row, ExpressionNode* sub) {
    // Only the row's components are converted; the subquery's columns set the types. The support
    // must still be present, as it supplies the item count, the domains and the types. The
    // returned row merely signals success, and on failure both nodes are freed.
    const QuerySupport* s = subquery_support(sub);
    auto* c = as<CompositeNode>(row);
    if (s == nullptr || s->item_count != c->count) return fail(kComponentCountDiffers, row, sub);
    for (uint16_t i = 0; i < c->count; ++i) {
        const uint8_t* partner = s->entries[i].domain;
        // Stricter than check_domains: if the subquery's column has a domain, a component without
        // one is refused too.
        if (partner != nullptr && expression_domain(c->elements[i]) != partner)
            return fail(kOperandDomainMismatch, row, sub);
        TypeWord t = c->elements[i]->type;
        if (!sym_lhs_operand_type(word, &t, s->descriptors[i].type))
            return fail(kIllegalOperationType, row, sub);
        ExpressionNode* converted = convert_expression(t, c->elements[i]);
        c->elements[i] = converted;
        if (converted == nullptr) {
            // The failed component is gone; keep the rest freeable.
            for (uint16_t j = i + 1; j < c->count; ++j) free_expression(c->elements[j]);
            // Shortens the row to the components that are still valid: if the second of three
            // fails, the third is freed above, count becomes 1, and release walks over the first
            // alone.
            c->count = i;
            return release(row, sub);
        }
    }
    return row;
}

ExpressionNode* match_expression(OperatorWord word, ExpressionNode* a, ExpressionNode* b) {
    auto* x = as<CompositeNode>(a);
    auto* y = as<CompositeNode>(b);
    // Unlike the pairing with a subquery, both rows can be converted here, component by component,
    // and domains conflict only where both components have one.
    if (x->count != y->count) return fail(kComponentCountDiffers, a, b);
    for (uint16_t i = 0; i < x->count; ++i) {
        if (check_domains(expression_domain(x->elements[i]), expression_domain(y->elements[i])) != kOk)
            return fail(kOperandDomainMismatch, a, b);
        TypeWord lt = x->elements[i]->type;
        TypeWord rt = y->elements[i]->type;
        if (!sym_operand_type(word, &lt, &rt)) return fail(kIllegalBinaryTypes, a, b);
        if (type_code(lt) == type_code(rt) && is_sized_number(type_code(lt))) {
            const uint32_t n = type_length(lt) > type_length(rt) ? type_length(lt) : type_length(rt);
            lt = with_type_length(lt, n);
            rt = with_type_length(rt, n);
        }
        x->elements[i] = convert_expression(lt, x->elements[i]);
        y->elements[i] = convert_expression(rt, y->elements[i]);
        if (x->elements[i] == nullptr || y->elements[i] == nullptr) {
            // A failed conversion leaves null in one row or both. Each row is closed up before it
            // is freed, so (a, null, c) becomes (a, c) with count 2 and no gap is visited.
            for (CompositeNode* c : {x, y}) {
                uint16_t kept = 0;
                for (uint16_t j = 0; j < c->count; ++j)
                    if (c->elements[j] != nullptr) c->elements[kept++] = c->elements[j];
                c->count = kept;
            }
            return release(a, b);
        }
    }
    return a;
}

}  // namespace

ExpressionNode* binary_expression(OperatorWord word, ExpressionNode* left, ExpressionNode* right) {
    if (left == nullptr || right == nullptr) return release(left, right);
    // Read first, because dropping the support of a subquery or converting a column loses the
    // domain.
    const uint8_t* dl = expression_domain(left);
    const uint8_t* dr = expression_domain(right);
    const uint32_t cls = op_class(word);
    if (cls == kClassBoolean) {
        // Two literals fold into one truth value; other operands are joined without conversion.
        if (is_literal(left) && is_literal(right)) return binary_calc_expression(word, left, right);
        OperatorNode* node = new_binary_bool_expr(word, left, right);
        if (node == nullptr) return fail(kOutOfMemory, left, right);
        return &node->header;
    }
    if (is_comparison(word)) {
        if (is_ordering(word)) {
            if (!client::ret_domain_order_appl(dl))
                return fail_item(kNotOrderable, domain_name(dl), left, right);
            if (!client::ret_domain_order_appl(dr))
                return fail_item(kNotOrderable, domain_name(dr), left, right);
        }
        // The domain conflict is checked only between two columns. A literal or a calculated value
        // may be compared with a column of any domain.
        if (is_column(left) && is_column(right) && check_domains(dl, dr) != kOk)
            return fail(kOperandDomainMismatch, left, right);
        // Two plain values go the way of a calculation. The supports are no longer needed, because
        // the domains were read above.
        if (left->type != 0 && right->type != 0) {
            drop_subquery_support(left);
            drop_subquery_support(right);
            return binary_calc_expression(word, left, right);
        }
        // At least one side is a row here, since its type is 0. The other must be one too, or the
        // component counts cannot agree.
        if (left->type == 0 ? right->type != 0 : true) {
            if (!(left->type == 0 && right->type == 0)) return fail(kComponentCountDiffers, left, right);
        }
        // Used only as a sign of success; the node below takes left and right in their written
        // order, even where the pairing was called with the sides exchanged. If it is null, both
        // sides are already freed.
        ExpressionNode* row = nullptr;
        if (right->kind == kExprSubquery && left->kind == kExprComposite)
            row = pair_with_subquery(word, left, right);
        else if (left->kind == kExprSubquery && right->kind == kExprComposite)
            row = pair_with_subquery(word, right, left);
        else if (left->kind == kExprComposite && right->kind == kExprComposite)
            row = match_expression(word, left, right);
        else
            return fail(kComponentCountDiffers, left, right);
        // The supports are dropped only after the pairing has read the subquery's items from them.
        if (row == nullptr) return nullptr;
        drop_subquery_support(left);
        drop_subquery_support(right);
        OperatorNode* node = new_binary_bool_expr(word | kRowValueBit, left, right);
        if (node == nullptr) return fail(kOutOfMemory, left, right);
        return &node->header;
    }
    // What is left is arithmetic and the like: rows are refused, and each side's domain must
    // permit calculation.
    if (left->type == 0) return fail_item(kIllegalDomainOperation, domain_name(dl), left, right);
    if (right->type == 0) return fail_item(kIllegalDomainOperation, domain_name(dr), left, right);
    if (!client::ret_domain_arith_appl(dl))
        return fail_item(kIllegalDomainOperation, domain_name(dl), left, right);
    if (!client::ret_domain_arith_appl(dr))
        return fail_item(kIllegalDomainOperation, domain_name(dr), left, right);
    drop_subquery_support(left);
    drop_subquery_support(right);
    return binary_calc_expression(word, left, right);
}

// Consumes the operand. A literal is copied, freed and calculated at once; otherwise unary_op_type
// may first ask for another operand type, and the operand is converted to it before the node is
// made.
ExpressionNode* unary_calc_expression(OperatorWord word, ExpressionNode* operand) {
    if (operand == nullptr) return nullptr;
    drop_subquery_support(operand);
    if (is_literal(operand)) {
        Literal* value = expr_to_literal(operand);
        free_expression(operand);
        if (value == nullptr) return nullptr;
        Literal* result = unary_calc_literal(word, value);
        if (result == nullptr) return nullptr;
        return expr_from_literal(result);
    }
    TypeWord type = operand->type;
    int16_t error = 0;
    const TypeWord result = unary_op_type(word, &type, &error);
    // Result type 0 means that the operator does not fit the operand; a specific error is
    // preferred to the general one.
    if (result == 0) return fail(error != 0 ? error : kIllegalOperationType, operand);
    operand = convert_expression(type, operand);
    if (operand == nullptr) return nullptr;
    OperatorNode* node = operator_node(word, result);
    if (node == nullptr) return release(operand);
    node->operands[0] = operand;
    return &node->header;
}

// ---- Predicates -----------------------------------------------------------------------

namespace {

TypeWord to_dec_type(TypeWord t) {
    const uint32_t code = type_code(t);
    if (is_decimal(code)) return t;
    if (code == kTypeWord || code == kTypeInt) {
        // Enough digits for the integer: 3 per byte, packed two a byte plus the sign.
        const uint32_t digits = type_length(t) * 3;
        // A 4-byte integer counts as 12 digits, which makes 12 / 2 + 1 = 7 bytes; a 2-byte one as
        // 6 digits and 4 bytes.
        return make_type_word(kTypeDecimal, 0, digits / 2 + 1);
    }
    return make_type_word(kTypeDecimal, 0, 8);
}

bool is_date_time(uint32_t code) {
    return code == kTypeDate || code == kTypeTime || code == kTypeDatetime;
}

}  // namespace

ExpressionNode* between_expression(int negated, int outer, ExpressionNode* value,
                                   ExpressionNode* low, ExpressionNode* high) {
    if (value == nullptr || low == nullptr || high == nullptr) return release(value, low, high);
    drop_subquery_support(value);
    drop_subquery_support(low);
    drop_subquery_support(high);
    // A trial comparison of the value with each bound. It only shows that the types fit; the
    // adjusted copies are thrown away, and the common type is worked out below from the value's
    // own type.
    for (ExpressionNode* bound : {low, high}) {
        TypeWord a = value->type;
        TypeWord b = bound->type;
        if (a == 0 || b == 0 || !sym_operand_type(kGreaterEqual, &a, &b))
            return fail(kIllegalBinaryTypes, value, low, high);
    }
    TypeWord common = value->type;
    const uint32_t code = type_code(common);
    if (is_sized_number(code)) {
        // A longer column or expression widens the common type, but a longer literal does not. A
        // 2-byte value between a 4-byte literal and a 4-byte column gives 4; between two 4-byte
        // literals it stays 2 and the literals are converted.
        uint32_t n = type_length(common);
        for (ExpressionNode* e : {low, high})
            if (type_code(e->type) == code && type_length(e->type) > n && !is_literal(e)) n = type_length(e->type);
        common = with_type_length(common, n);
    } else if (is_decimal(code)) {
        uint32_t n = 0;
        uint32_t scale = 0;
        for (ExpressionNode* e : {value, low, high}) {
            const TypeWord d = to_dec_type(e->type);
            if (type_length(d) > n) n = type_length(d);
            // Length and scale are maximised separately, and an unset scale is left out so that
            // its marker cannot win as a number. A DECIMAL of length 5 and scale 2 with a 4-byte
            // integer bound gives length 7 and scale 2.
            if (type_scale(d) != kScaleUnset && type_scale(d) > scale) scale = type_scale(d);
        }
        common = make_type_word(code, scale, n);
    } else if (is_date_time(code)) {
        uint32_t scale = type_scale(common);
        // The scale is treated as a set of bits here, so the common type has each bit that the
        // value or a bound of the same code has.
        for (ExpressionNode* e : {low, high})
            if (type_code(e->type) == code) scale |= type_scale(e->type);
        common = with_type_scale(common, scale);
    }
    // The three are converted one after the other. A failed one is already freed, so only the
    // other two are released.
    value = convert_expression(common, value);
    if (value == nullptr) return release(low, high);
    low = convert_expression(common, low);
    if (low == nullptr) return release(value, high);
    high = convert_expression(common, high);
    if (high == nullptr) return release(value, low);
    OperatorWord word = outer ? 0x70130000 : 0x38130000;
    if (negated) word |= kNegateBit;
    OperatorNode* node = operator_node(word, kBooleanType);
    if (node == nullptr) return release(value, low, high);
    node->operands[0] = value;
    node->operands[1] = low;
    node->operands[2] = high;
    return &node->header;
}

namespace {

// An item of a value list: an embedded value, or a lone name that is a visible DAL
// variable (its value, as in a condition). A column or any other item is refused
// with -10114 before an embedded value is taken, so the value index stays in step.
Literal* value_list_item() {
    if (vm::token_code() == kTokenPushedValue) return vm::expression(0);
    if (vm::token_code() == kTokenColumnName) {
        const char* name = reinterpret_cast<const char*>(current.token + 1);
        if (const Literal* variable = visible_variable(name)) {
            // The caller frees each item it gets, while the variable's literal still belongs to
            // its symbol, so a copy is handed out.
            Literal* copy = copy_literal(variable);
            if (copy == nullptr) {
                vm::i_error(kOutOfMemory);
                return nullptr;
            }
            vm::i_next_token();
            return copy;
        }
    }
    vm::i_error(kFunctionNotImplemented);
    return nullptr;
}

}  // namespace

// The literal returned stays with its symbol and must not be freed. Null means that no such name
// is visible or that it has no data.
const Literal* visible_variable(const char* name) {
    Literal* owner = nullptr;
    int where = 0;
    Symbol* symbol = vm::find_symbol(0, name, &owner, &where);
    return symbol != nullptr ? vm::get_symbol_data(0, symbol, owner) : nullptr;
}

// Expects the opening parenthesis as the current token and reads past the closing one. Consumes
// the value; the elements are converted to its type and packed into one block.
ExpressionNode* value_list_expression(OperatorWord word, ExpressionNode* value) {
    if (value == nullptr) return nullptr;
    drop_subquery_support(value);
    TypeWord type = value->type;
    if (!value_type_allowed(type_code(type))) return fail(kIllegalValueListType, value);
    // An odd VARCHAR length is rounded up, 11 to 12, before the value is converted, so that the
    // value and each list element have the same even length.
    if (type_code(type) == kTypeVarchar && (type_length(type) & 1))
        type = with_type_length(type, type_length(type) + 1);
    value = convert_expression(type, value);
    if (value == nullptr) return nullptr;
    const uint32_t length = type_length(type);
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    bool had_null = false;
    vm::i_next_token();  // "("
    for (;;) {
        if (vm::at_token(kUnitNull)) {
            // A NULL is not stored, only remembered for the MAYBE term added at the end.
            vm::i_next_token();
            had_null = true;
        } else {
            // A sign is a token of its own before the item's value.
            const bool minus = vm::at_token(kUnitMinus);
            if (minus || vm::at_token(kUnitPlus)) vm::i_next_token();
            Literal* item = value_list_item();
            if (item == nullptr) return release(value);
            if (literal_holds_reference(item)) {
                free_literal(item);
                return fail(kIllegalValueListType, value);
            }
            // A minus before a NULL has no effect, and a plus has none before any item.
            // unary_calc_literal takes over the item, so it needs no freeing on failure.
            if (minus && !literal_is_null(item)) {
                item = unary_calc_literal(make_operator(kClassMath, kMathNeg, 1), item);
                if (item == nullptr) return release(value);
            }
            if (!literal_is_null(item)) {
                item = convert_literal(type, item);
                if (item == nullptr) return release(value);
                if (!value_type_allowed(type_code(item->type))) {
                    free_literal(item);
                    return fail(kIllegalValueListType, value);
                }
                const uint8_t* v = literal_value(item);
                // Each element takes exactly length bytes, so the element with index i starts at i
                // * length and no separators are needed.
                bytes.insert(bytes.end(), v, v + length);
                ++count;
            }
            if (literal_is_null(item)) had_null = true;
            free_literal(item);
        }
        if (!vm::at_token(kUnitComma)) break;
        vm::i_next_token();
    }
    // An item the list cannot hold (an expression over values) leaves no ")" here.
    if (!vm::at_token(kUnitRightParen)) return fail(kFunctionNotImplemented, value);
    vm::i_next_token();
    uint8_t* values = nullptr;
    // A list of nothing but NULLs leaves no bytes and count 0, which is a valid node: x IN (NULL)
    // becomes a test on an empty list OR MAYBE.
    auto* list = new_node_with_items<ValueListNode, uint8_t>(bytes.size(), &values);
    if (list == nullptr) return fail(kOutOfMemory, value);
    list->header.kind = kExprValueList;
    list->header.type = type;
    list->count = count;
    list->values = values;
    if (!bytes.empty()) std::memcpy(values, bytes.data(), bytes.size());
    OperatorNode* node = new_binary_bool_expr(word, value, &list->header);
    if (node == nullptr) return fail(kOutOfMemory, value, &list->header);
    if (!had_null) return &node->header;
    // The list cannot hold a NULL (its values have no indicators). Where no element
    // matches, a NULL element makes the membership unknown: x IN (1, NULL) is x IN (1)
    // OR MAYBE, x NOT IN (1, NULL) is x NOT IN (1) AND MAYBE, never true.
    const uint8_t maybe = kMaybe;
    ExpressionNode* unknown = literal_expression(kBooleanType, 0, &maybe);
    if (unknown == nullptr) return release(&node->header);
    // The membership test is no literal, so this makes a Boolean node with the test first and
    // MAYBE second, the shape negate_membership recognises.
    return binary_expression(op_negated(word) ? kAndWord : kOrWord, &node->header, unknown);
}

bool is_maybe_literal(const ExpressionNode* node) {
    return is_literal(node) && node->type == kBooleanType && as<LiteralNode>(node)->null_flag == 0 &&
           as<LiteralNode>(node)->value[0] == kMaybe;
}

// Negates a membership test with its MAYBE term in place. NOT MAYBE is MAYBE, so NOT (x IN list OR
// MAYBE) equals x NOT IN list AND MAYBE, and the reverse. A tree of any other shape gives false
// and is left unchanged, because all tests come before the first change.
bool negate_membership(ExpressionNode* node) {
    if (node == nullptr || node->kind != kExprOperator) return false;
    auto* op = as<OperatorNode>(node);
    if ((op->word != kAndWord && op->word != kOrWord) || !is_maybe_literal(op->operands[1])) return false;
    ExpressionNode* in = op->operands[0];
    if (in == nullptr || in->kind != kExprOperator) return false;
    auto* test = as<OperatorNode>(in);
    // The inner test must be a quantified comparison with a value list, and its negation must
    // match the connective: AND goes with a negated test, OR with a plain one.
    if (op_class(test->word) != kClassQuantified || operand_count(test) != 2 || test->operands[1] == nullptr ||
        test->operands[1]->kind != kExprValueList || op_negated(test->word) != (op->word == kAndWord))
        return false;
    // Both bits have to flip together, or = ANY would turn into something other than <> ALL.
    test->word ^= kAnyBit | kNegateBit;  // = ANY and <> ALL
    op->word = op->word == kAndWord ? kOrWord : kAndWord;
    return true;
}

// Takes over the value and both literals on every path. Until a literal has become a node, give_up
// frees it; after that the nodes are freed with release.
ExpressionNode* like_expression(OperatorWord word, ExpressionNode* value, Literal* pattern,
                                Literal* escape) {
    auto give_up = [&](int16_t code) {
        free_literal(pattern);
        free_literal(escape);
        return fail(code, value);
    };
    if (value == nullptr || pattern == nullptr) return give_up(kOk);
    drop_subquery_support(value);
    if (escape != nullptr) {
        escape = convert_literal(0x4007, escape);
        if (escape == nullptr) return give_up(kOk);
        // The operand count sits in three bits from bit 16. With an escape it must be 3, so that
        // the node made from this word has a slot for operands[2].
        word = (word & ~(0x7u << 16)) | (3u << 16);
    }
    if (literal_holds_reference(pattern)) return give_up(kLikeTypeRequired);
    uint32_t pc = type_code(pattern->type);
    // These two types have no place in a node, so the pattern becomes a VARCHAR whose length
    // to_type takes from its value.
    if (pc == kTypeObjname || pc == kTypeCstring) {
        pattern = convert_literal(to_type(make_type_word(kTypeVarchar, 0, 0), pattern->type, 0,
                                          literal_value(pattern)), pattern);
        if (pattern == nullptr) return give_up(kOk);
        pc = kTypeVarchar;
    }
    if (!is_text(pc)) return give_up(kLikeTypeRequired);
    if (is_date_time(type_code(value->type))) {
        // Room for the longest printed date, time or timestamp.
        value = convert_expression(make_type_word(kTypeVarchar, 0, 34), value);
        if (value == nullptr) return give_up(kOk);
    }
    const uint32_t vc = type_code(value->type);
    if (!is_text(vc)) return give_up(kLikeTypeRequired);
    // The pattern follows the value, not the reverse: it becomes Unicode for a Unicode value and
    // VARCHAR otherwise. A CHAR pattern is therefore converted even for a CHAR value, while two
    // Unicode sides need nothing.
    if ((vc == kTypeUnicode) != (pc == kTypeUnicode) || (vc != kTypeUnicode && pc != kTypeVarchar)) {
        const TypeWord open = make_type_word(vc == kTypeUnicode ? kTypeUnicode : kTypeVarchar, 0, 0);
        const TypeWord target = to_type(open, pattern->type, 0, literal_value(pattern));
        if (type_code(target) == 0) {
            // The failure is raised as a LIKE error, so no calculation error may stay pending.
            calc_error = 0;
            return give_up(kLikeTypeRequired);
        }
        pattern = convert_literal(target, pattern);
    }
    if (pattern == nullptr) return give_up(kOk);
    ExpressionNode* escape_node = nullptr;
    if (escape != nullptr) {
        const uint8_t* e = literal_value(escape);
        // The escape is a VARCHAR by now, and its leading two bytes give the length, which must be
        // exactly one character.
        if (literal_is_null(escape) || load_value<uint16_t>(e) != 1) return give_up(kBadEscapeCharacter);
        escape_node = expr_from_literal(escape);
        // expr_from_literal has consumed the literal. Without this, give_up would free it a second
        // time.
        escape = nullptr;
        if (escape_node == nullptr) return give_up(kOk);
    }
    ExpressionNode* pattern_node = expr_from_literal(pattern);
    pattern = nullptr;
    if (pattern_node == nullptr) return release(value, escape_node);
    OperatorNode* node = operator_node(word, kBooleanType);
    if (node == nullptr) return release(value, pattern_node, escape_node);
    node->operands[0] = value;
    node->operands[1] = pattern_node;
    if (escape_node != nullptr) node->operands[2] = escape_node;
    return &node->header;
}

ExpressionNode* is_null_expression(int negated, ExpressionNode* value) {
    if (value == nullptr) return nullptr;
    drop_subquery_support(value);
    // Works on a value of any type, as no type check or folding is done; the two words differ only
    // in the negation.
    OperatorNode* node = new_unary_bool_expr(negated ? 0x48910000 : 0x48110000, value);
    if (node == nullptr) return fail(kOutOfMemory, value);
    return &node->header;
}

ExpressionNode* universal_expression(int code, int negated, ExpressionNode* subquery) {
    if (subquery == nullptr) return nullptr;
    drop_subquery_support(subquery);
    // The caller supplies the operator's code within the comparison class; the subquery is its
    // single operand.
    OperatorWord word = make_operator(kClassCompare, static_cast<uint32_t>(code), 1, 0);
    if (negated) word |= kNegateBit;
    OperatorNode* node = new_unary_bool_expr(word, subquery);
    if (node == nullptr) return fail(kOutOfMemory, subquery);
    return &node->header;
}

// Flattens nested rows: a and (b, c) make one row of three components. The entries must not be
// null, and all of them are taken over, even on failure. The domain is stored as a pointer only.
ExpressionNode* composite_expression(const uint8_t* domain, ExpressionNode** nodes, int count) {
    int total = 0;
    for (int i = 0; i < count; ++i)
        total += nodes[i]->kind == kExprComposite ? as<CompositeNode>(nodes[i])->count : 1;
    CompositeNode* row = new_composite(static_cast<uint16_t>(total));
    if (row == nullptr) {
        for (int i = 0; i < count; ++i) drop_expression(nodes[i]);
        return fail(kOutOfMemory);
    }
    row->domain = domain;
    for (int i = 0; i < count; ++i) {
        if (nodes[i]->kind == kExprComposite) {
            auto* inner = as<CompositeNode>(nodes[i]);
            for (uint16_t j = 0; j < inner->count; ++j) append_component(row, inner->elements[j]);
            // The components now belong to the new row. With count 0, freeing the inner node
            // releases only its shell and not the components just moved.
            inner->count = 0;
            free_expression(nodes[i]);
        } else {
            append_component(row, nodes[i]);
        }
    }
    return &row->header;
}

}  // namespace qx::translate
