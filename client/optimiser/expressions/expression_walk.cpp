// The expression walk: the dispatch by kind and the operator loop.
#include "client/optimiser/expressions/expression_walk.h"

#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/expressions/expression_order.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/opt_state.h"
#include "client/translation/tree_free.h"
#include "common/base/calc_error.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "values/conversion_matrix.h"
#include "values/key_lengths.h"

namespace qx {

namespace {

constexpr TypeWord kLongTextType = 999424;  // 244 bytes, code 0

// Makes sure that a failed sort ends in a nonzero code. If calc_error holds no negative value,
// kOptNoMemory stands in for it, because 0 would read as success.
int16_t failed_sort_code() {
    return calc_error < 0 ? calc_error : kOptNoMemory;
}

// Expects an operator at place. Arithmetic rules run for WORD, INT and REAL results; other result
// types pass with 0.
int16_t class_rules(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    switch (op_class(node->word)) {
        case kClassMath: {
            const uint32_t code = type_code(node->header.type);
            return code == kTypeWord || code == kTypeInt || code == kTypeReal ? opt_math_op(place) : 0;
        }
        case kClassCompare: return opt_comp_op(place);
        case kClassBoolean: return opt_bool_op(place);
        case kClassQuantified: return opt_anyall_op(place);
        case kClassBuiltin: return opt_bi_op(place);
        default: return 0;
    }
}

// A condition of a query (its frame has a root relation) drops the rows it does not
// find TRUE. A rule's condition, optimised in a frame without one, holds when it is
// unknown: there MAYBE and FALSE differ even at the root.
bool filters_rows(const OptQueryFrame* f) {
    return (f->flags & kFrameCondition) != 0 && f->query != nullptr && f->query->root != nullptr;
}

bool is_connective(const OperatorNode* node) {
    return op_class(node->word) == kClassBoolean &&
           (op_code(node->word) == 1 || op_code(node->word) == 2);
}

bool binary_or_char(uint32_t code) {
    return code == kTypeBin || code == kTypeVarbin || code == kTypeChar || code == kTypeVarchar;
}
bool variable_code(uint32_t code) {
    return code == kTypeVarbin || code == kTypeVarchar;
}

// x of exactly the target type under a conversion at least as long and of at least
// the scale, of the same type code.
bool redundant_inner(const ExpressionNode* inner, TypeWord target) {
    // For x of type CHAR(10), converting to CHAR(20) and back to CHAR(10) loses nothing, so both
    // conversions can go. With CHAR(5) in the middle the text could be cut, and the length test
    // refuses it.
    if (inner == nullptr || inner->kind != kExprConversion) return false;
    const ExpressionNode* x = as<ConversionNode>(inner)->operand;
    return x != nullptr && x->type == target && type_code(inner->type) == type_code(target) &&
           type_length(inner->type) >= type_length(target) && type_scale(inner->type) >= type_scale(target);
}

}  // namespace

// For rules that rewrite without going through sort_expr's result. Without this count the
// outermost operator could stop before the other rules have seen the new form.
void opt_changed() {
    ++opt_stack_top->changes;
}

// Entry for one whole expression; a frame must already be on the stack. The counters and the
// condition flag are set afresh, because the same frame may serve several expressions in turn.
int16_t opt_expression(ExpressionNode** expr, int condition) {
    OptQueryFrame* f = opt_stack_top;
    if (condition != 0) f->flags |= kFrameCondition;
    else f->flags &= static_cast<uint16_t>(~kFrameCondition);
    f->changes = 0;
    f->depth = 0;
    f->passes = 0;
    return internal_opt_expression(expr);
}

// Takes the address of the slot and not the node, so that a rule can put another node in its
// place. An empty slot counts as done.
int16_t internal_opt_expression(ExpressionNode** expr) {
    if (*expr == nullptr) return 0;
    switch ((*expr)->kind) {
        case kExprColumn: return opt_column_var(expr);
        case kExprLiteral: return opt_literal(expr);
        case kExprValueList: return opt_value_list(expr);
        case kExprSubquery: return opt_query_expression(expr);
        case kExprOperator: return opt_operator_expression(expr);
        case kExprConversion: return opt_convert_expression(expr);
        case kExprComposite: return opt_composite_expression(expr);
        default: return kOptNotImplemented;
    }
}

// Repeats until nothing changes, but just for the outermost operator, at depth 1. Nested operators
// run once per pass, and their changes add to the same frame's counter, which makes the outermost
// one go round again.
int16_t opt_operator_expression(ExpressionNode** expr) {
    OptQueryFrame* f = opt_stack_top;
    ++f->depth;
    if (f->depth == 1) f->passes = 0;
    // Kept for the caller, as the passes below overwrite it. The failure exits also leave through
    // the end of the function, so positive and depth are restored there too.
    const uint8_t positive = f->positive;
    int16_t rc = 0;
    do {
        if (f->depth == 1) {
            f->changes = 0;
            // Set anew in each pass, since operators further down change it.
            f->positive = filters_rows(f) ? 1 : 0;
        }
        // Sorting may put a literal or one of the operands in this slot, which is why the kind is
        // tested again before the operands are visited.
        int s = sort_expr(expr);
        if (s == 2) {
            rc = failed_sort_code();
            break;
        }
        if (s == 1) ++f->changes;
        if ((*expr)->kind == kExprOperator) {
            auto* node = as<OperatorNode>(*expr);
            const uint8_t here = f->positive;
            // Operands inherit the flag just through a connective that has it itself. Below a
            // comparison or another operator it is 0, because an unknown result there no longer
            // acts like FALSE at the root.
            f->positive = here != 0 && is_connective(node) ? 1 : 0;
            for (uint32_t i = 0; i < operand_count(node) && rc == 0; ++i)
                rc = internal_opt_expression(&node->operands[i]);
            // Put back before class_rules, which judges this node and not its operands.
            f->positive = here;
            if (rc == 0) rc = class_rules(expr);
            // The class rules may have replaced the node, so the slot is read again. The second
            // sort puts operands in order that were rewritten during the walk.
            if (rc == 0 && (*expr)->kind == kExprOperator) {
                s = sort_expr(expr);
                if (s == 2) rc = failed_sort_code();
                else if (s == 1) ++f->changes;
            }
        }
        // Reaching the limit is an error only if that last pass still changed something; an
        // expression that settles in exactly that pass succeeds.
        if (f->depth == 1 && ++f->passes >= kMaxExpressionPasses && rc == 0 && f->changes != 0)
            rc = kOptBadStructure;
    } while (f->depth == 1 && rc == 0 && f->changes != 0);
    f->positive = positive;
    --f->depth;
    return rc;
}

int16_t opt_column_var(ExpressionNode** expr) {
    const auto* column = as<ColumnNode>(*expr);
    // A negative relation number marks a column with no table entry, such as the derived column
    // that opt_convert_expression creates with relation -1.
    if (opt_stack_top->entries == nullptr || column->column.relation < 0) return 0;
    OptTableEntry* entry = opt_table_entry(column->column.relation);
    if (entry == nullptr) return 0;
    set_column_bit(&entry->used_columns, column->column.column);
    const TypeWord t = column->header.type;
    const uint32_t code = type_code(t);
    // Comparing the whole type word tests the length: 999424 is 244 × 4096, and 243 bytes with the
    // largest low bits give 999423, which stays below it.
    if (((code == kTypeUnicode || code == kTypeChar || code == kTypeVarchar) && t >= kLongTextType) ||
        code == kTypeLongchar)
        entry->flags |= kEntryLongColumn;
    return 0;
}

int16_t opt_literal(ExpressionNode** expr) {
    auto* literal = as<LiteralNode>(*expr);
    const TypeWord t = literal->header.type;
    const uint32_t code = type_code(t);
    if (literal->null_flag != 0 || type_length(t) < 33) return 0;
    if (code != kTypeUnicode && code != kTypeObjname && code != kTypeCstring && code != kTypeChar &&
        code != kTypeVarchar)
        return 0;
    // A literal that stands alone outside a condition keeps its declared length. One below an
    // operator, or in a condition, may be shortened.
    if ((opt_stack_top->flags & kFrameCondition) == 0 && opt_stack_top->depth == 0) return 0;
    size_t key = BTkeylen(literal->value, t);
    // A text whose key length is 0 still gets length 1, so the type never has length 0. The value
    // bytes stay as they are, and just the type word changes.
    if (key == 0) key = 1;
    literal->header.type = with_type_length(t, static_cast<uint32_t>(key));
    return 0;
}

int16_t opt_query_expression(ExpressionNode** expr) {
    auto* sub = as<SubqueryNode>(*expr);
    // Must come before the push, while the top of the stack is still the frame that contains the
    // subquery.
    opt_stack_top->flags |= kFrameHasSubquery;
    if (push_opt_frame(&sub->query) == nullptr) return kOptInvalidSubquery;
    // The subquery works in its own frame, so its change count and depth don't mix with the outer
    // expression's. The frame is popped before the result is returned, on failure as well.
    const int16_t rc = opt_relation(&sub->query.root);
    pop_opt_frame();
    return rc;
}

int16_t opt_composite_expression(ExpressionNode** expr) {
    auto* composite = as<CompositeNode>(*expr);
    composite->spare = 0;
    for (uint16_t i = 0; i < composite->count; ++i)
        if (const int16_t rc = internal_opt_expression(&composite->elements[i]); rc != 0) return rc;
    return 0;
}

// The operand is optimised first, so the rules see its final form for this pass. At most one rule
// applies per call, and each rewrite is counted so that an enclosing operator makes another pass.
int16_t opt_convert_expression(ExpressionNode** expr) {
    auto* conv = as<ConversionNode>(*expr);
    if (const int16_t rc = internal_opt_expression(&conv->operand); rc != 0) return rc;
    ExpressionNode* operand = conv->operand;
    if (operand == nullptr) return 0;
    const TypeWord target = conv->header.type;
    const uint32_t tcode = type_code(target), ocode = type_code(operand->type);
    // 1. the same length, both variable or both fixed: only the type code changes
    if (binary_or_char(tcode) && binary_or_char(ocode) && type_length(target) == type_length(operand->type) &&
        variable_code(tcode) == variable_code(ocode)) {
        // CHAR(8) to BINARY(8) needs no work on the data, so the operand takes over the new type
        // code and the conversion node goes.
        operand->type = with_type_code(operand->type, tcode);
        conv->operand = nullptr;
        *expr = operand;
        free_node(conv);
        opt_changed();
        return 0;
    }
    // 2. a literal converted now
    if (operand->kind == kExprLiteral && target < 0x10000) {
        // The limit bounds the length: at 4096 per byte, 0x10000 stands for 16 bytes, so targets
        // of up to 15 bytes are converted here.
        auto* literal = as<LiteralNode>(operand);
        LiteralNode* value = new_empty_literal(target);
        if (value == nullptr) return kOptNoMemory;
        const int32_t rc = convert(target, &value->null_flag, value->value, literal->header.type,
                                   &literal->null_flag, literal->value);
        // The new literal isn't linked in yet, so after a failed conversion the tree is as it was.
        if (rc < 0) {
            free_node(value);
            return static_cast<int16_t>(rc);
        }
        replace_expression(expr, &value->header);
        opt_changed();
        return static_cast<int16_t>(rc);
    }
    // 3. conversions that change nothing
    if (is_op(operand, kClassMath, kMathNeg, 1) && redundant_inner(as<OperatorNode>(operand)->operands[0], target)) {
        auto* neg = as<OperatorNode>(operand);
        auto* inner = as<ConversionNode>(neg->operands[0]);
        // The negation takes x directly and gets the target type, which x has already. The
        // conversions inside and outside it are then both superfluous.
        neg->operands[0] = inner->operand;
        neg->header.type = target;
        free_node(inner);
        conv->operand = nullptr;
        *expr = operand;
        free_node(conv);
        opt_changed();
        return 0;
    }
    if (redundant_inner(operand, target)) {
        // The slot takes x before the two conversion nodes are freed one by one.
        auto* inner = as<ConversionNode>(operand);
        *expr = inner->operand;
        free_node(inner);
        free_node(conv);
        opt_changed();
        return 0;
    }
    // 4. a subquery: the conversion moves inside
    if (operand->kind == kExprSubquery) {
        auto* sub = as<SubqueryNode>(operand);
        RelationNode* root = sub->query.root;
        if (root != nullptr && root->kind == kRelProject && as<ProjectNode>(root)->count > 0) {
            // The subquery's value is its first projected column, so converting that one is
            // enough.
            ProjectSpec& spec = as<ProjectNode>(root)->specs[0];
            // The conversion node is reused: it takes the column's old value as operand and
            // becomes the column's value. The subquery must then take the target type, as nothing
            // outside it converts any more.
            conv->operand = spec.value;
            spec.value = &conv->header;
            sub->header.type = target;
            *expr = operand;
            opt_changed();
            return 0;
        }
        if (root != nullptr && (root->kind == kRelApply || root->kind == kRelApplyGid) &&
            as<ApplyNode>(root)->count > 0) {
            const AggregateItem& item = as<ApplyNode>(root)->items[0];
            // A count, or a function without an argument, is typed as a 4-byte integer; otherwise
            // the item has its argument's type.
            const TypeWord type = item.function == kAggregateCount || item.argument == nullptr
                                      ? kInt4Type
                                      : item.argument->type;
            // A negative number is an error code and is passed on as it is.
            const int16_t column = new_derived_column();
            if (column < 0) return column;
            // An aggregate has no projected value to wrap, so a projection is put on top of it.
            // Its one column converts a reference to the aggregate's result.
            ColumnNode* var = new_column_var(type, item.result.relation, item.result.column);
            ProjectNode* project = var != nullptr ? new_project_rel(root, 1) : nullptr;
            if (project == nullptr) {
                free_node(var);
                return kOptNoMemory;
            }
            conv->operand = &var->header;
            append_project_spec(project, {{-1, column}, &conv->header});
            // The subquery's root changes only after both allocations have succeeded, so the
            // failure path above still has the old root in place.
            sub->query.root = &project->header;
            sub->header.type = target;
            *expr = operand;
            opt_changed();
            return 0;
        }
    }
    return 0;
}

}  // namespace qx
