// The nodes the unnesting rules build (columns, comparisons, counts read through nvl),
// and a subquery's tree taken apart.
#include <vector>

#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_copy.h"

namespace qx::unnesting {

// Builds the expression nodes that the rewrite rules put in a subquery's place, and detaches the
// subquery's own relations for them. The builders given an operand take it over: on failure they
// free it and return null, and a null operand gives null back, so calls can be nested and only the
// last result tested. Relations taken out of a subquery belong to the caller. Conjuncts are handed
// out as slots, not nodes, so that a rule can replace one in place.
ColumnReference fresh(Unnesting* u) {
    // The counter holds the last number given out: at 7, this returns 8 and leaves 8.
    return ColumnReference{-1, ++u->next_computed};
}

ExpressionNode* column(TypeWord type, ColumnReference c) {
    ColumnNode* node = new_column_var(type, c.relation, c.column);
    return node != nullptr ? &node->header : nullptr;
}

// A column of the computed relation in the subquery's place (under its conversion).
ExpressionNode* wrapped(const Operand& s, ExpressionNode* value) {
    if (value == nullptr || s.wrapper == nullptr) return value;
    ConversionNode* c = new_convert_expr(s.wrapper->header.type, value);
    if (c == nullptr) free_expression(value);
    return c != nullptr ? &c->header : nullptr;
}

// Takes over both operands even when one is null, so the surviving one is freed here. It also
// serves to AND two conditions, since the word alone picks the operator.
ExpressionNode* compare(OperatorWord word, ExpressionNode* a, ExpressionNode* b) {
    if (a == nullptr || b == nullptr) {
        if (a != nullptr) free_expression(a);
        if (b != nullptr) free_expression(b);
        return nullptr;
    }
    OperatorNode* node = new_binary_bool_expr(word, a, b);
    if (node == nullptr) {
        free_expression(a);
        free_expression(b);
        return nullptr;
    }
    return &node->header;
}

ExpressionNode* copy(const ExpressionNode* e) {
    ResultCode err = 0;
    return dup_expression(e, &err);
}

ExpressionNode* count_is_zero(ExpressionNode* count) {
    LiteralNode* zero = new_integer_literal(kInt4Type, 0);
    // A failed literal goes in as null, and compare then frees count.
    return compare(make_operator(kClassCompare, kCompEqual, 2), count, zero != nullptr ? &zero->header : nullptr);
}

ExpressionNode* is_null(ExpressionNode* value, bool negated) {
    if (value == nullptr) return nullptr;
    OperatorNode* node = new_unary_bool_expr(make_operator(kClassCompare, kCompIsNull, 1, negated), value);
    if (node == nullptr) free_expression(value);
    return node != nullptr ? &node->header : nullptr;
}

// nvl(count, 0): a count over no rows, read through an outer join, is 0.
ExpressionNode* nvl_zero(ExpressionNode* count) {
    if (count == nullptr) return nullptr;
    OperatorNode* node = new_operator_expr(make_operator(kClassBuiltin, kBiNvl, 2), count->type);
    LiteralNode* zero = new_integer_literal(count->type, 0);
    if (node == nullptr || zero == nullptr) {
        // The operands are attached only once both allocations succeed, so here the three pieces
        // are still separate and each is freed by itself.
        if (node != nullptr) free_node(node);
        if (zero != nullptr) free_expression(&zero->header);
        free_expression(count);
        return nullptr;
    }
    node->operands[0] = count;
    node->operands[1] = &zero->header;
    return &node->header;
}

// The subquery's root detached (its tables are the outermost header's since the
// renumbering).
RelationNode* take_root(SubqueryNode* sub) {
    RelationNode* root = sub->query.root;
    // Cleared so that freeing the subquery later does not free the tree handed out.
    sub->query.root = nullptr;
    return root;
}

bool one_column_project(const RelationNode* root) {
    return root != nullptr && root->kind == kRelProject && as<ProjectNode>(root)->count == 1 &&
           as<ProjectNode>(root)->specs[0].value != nullptr;
}

// A root that yields one row: an apply, or a project directly over one.
bool one_row_root(const RelationNode* root) {
    if (root == nullptr) return false;
    // An apply root must hold exactly one item; under a project the apply's count is not tested,
    // as the project already narrows the output to one column.
    if (root->kind == kRelApply) return as<ApplyNode>(root)->count == 1;
    return one_column_project(root) && as<ProjectNode>(root)->child != nullptr &&
           as<ProjectNode>(root)->child->kind == kRelApply;
}

// S's root project detached from its body.
RelationNode* take_body(SubqueryNode* sub, std::vector<ExpressionNode*>* values) {
    // The root must already be known to be a project, as its kind is not tested here.
    RelationNode* root = take_root(sub);
    if (root == nullptr) return nullptr;
    auto* project = as<ProjectNode>(root);
    RelationNode* body = project->child;
    // Cut before the root is freed below, which would otherwise take the body with it.
    project->child = nullptr;
    for (uint16_t i = 0; values != nullptr && i < project->count && body != nullptr; ++i) {
        // Copied because the originals go with the root.
        values->push_back(copy(project->specs[i].value));
        if (values->back() == nullptr) {
            // Frees everything in the vector, including entries the caller had put there before.
            for (ExpressionNode* v : *values)
                if (v != nullptr) free_expression(v);
            values->clear();
            free_relation(body);
            body = nullptr;
        }
    }
    free_relation(root);
    return body;
}

// Flattens nested ANDs from left to right: a AND (b AND c) gives the slots of a, b and c. An OR or
// a negated AND stays one conjunct, and an empty slot is handed out too, so a caller may find null
// in it.
void collect_conjuncts(ExpressionNode** place, std::vector<ExpressionNode**>* out) {
    ExpressionNode* e = *place;
    if (e != nullptr && e->kind == kExprOperator && op_class(as<OperatorNode>(e)->word) == kClassBoolean &&
        op_code(as<OperatorNode>(e)->word) == kBoolAnd && !op_negated(as<OperatorNode>(e)->word)) {
        auto* op = as<OperatorNode>(e);
        for (uint32_t i = 0; i < operand_count(op); ++i) collect_conjuncts(&op->operands[i], out);
        return;
    }
    out->push_back(place);
}

}  // namespace qx::unnesting
