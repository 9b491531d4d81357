#include "client/optimiser/state/relation_walk.h"

#include <cstring>

namespace qx {

OptJoin opt_join;

namespace {

void include_relation(int relation) {
    if (relation >= 0 && relation < 256)
        opt_join.included.bits[relation >> 3] |= static_cast<uint8_t>(1u << (relation & 7));
}

bool is_derived_kind(uint32_t kind) {
    return kind == kRelProject || kind == kRelProjectRef || (kind >= kRelMinus && kind <= kRelIntersect) ||
           kind == kRelApply || kind == kRelApplyGid;
}

// Mode 1: the node's relation index and its derived output columns.
void number_derived(RelationNode* node) {
    const uint16_t index = opt_join.next_index++;
    if (index >= opt_join.reserved) {
        opt_global.walk_error = kOptBadStructure;
        return;
    }
    node->relation = static_cast<uint8_t>(index);
    const auto idx = static_cast<int16_t>(index);
    switch (node->kind) {
        case kRelProject:
        case kRelProjectRef: {
            auto* p = as<ProjectNode>(node);
            for (uint16_t i = 0; i < p->count; ++i) {
                const ProjectSpec& spec = p->specs[i];
                if (spec.column.relation >= 0) continue;
                const ExpressionNode* v = spec.value;
                const bool pass_through = v != nullptr && v->kind == kExprColumn &&
                                          as<ColumnNode>(v)->column == spec.column;
                if (!pass_through) register_rel_index(spec.column, idx);
            }
            break;
        }
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect: {
            auto* s = as<SetOperationNode>(node);
            for (uint16_t i = 0; i < s->count; ++i)
                if (s->columns[i].relation < 0) register_rel_index(s->columns[i], idx);
            break;
        }
        default: {
            auto* a = as<ApplyNode>(node);
            for (uint16_t i = 0; i < a->count; ++i)
                if (a->items[i].result.relation < 0) register_rel_index(a->items[i].result, idx);
            break;
        }
    }
}

void walk_query(QueryHeader* query) {
    if (query != nullptr) inc_relation(query->root);
}

}  // namespace

int16_t new_join_array(uint16_t entries, uint16_t derived) {
    opt_join = OptJoin{};
    opt_join.reserved = static_cast<uint16_t>(entries + derived);
    opt_join.next_index = entries;
    return 0;
}

int free_join_array() {
    opt_join = OptJoin{};
    return 0;
}

void inc_expression(ExpressionNode* node) {
    if (node == nullptr) return;
    switch (node->kind) {
        case kExprSubquery:
            ++opt_join.join_level;
            walk_query(&as<SubqueryNode>(node)->query);
            --opt_join.join_level;
            break;
        case kExprOperator: {
            auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < operand_count(op); ++i) inc_expression(op->operands[i]);
            break;
        }
        case kExprConversion:
            inc_expression(as<ConversionNode>(node)->operand);
            break;
        case kExprComposite: {
            auto* c = as<CompositeNode>(node);
            for (uint16_t i = 0; i < c->count; ++i) inc_expression(c->elements[i]);
            break;
        }
        default:
            break;
    }
}

void inc_relation(RelationNode* node) {
    if (node == nullptr) return;
    if (opt_global.walk_mode == kWalkNumber && is_derived_kind(node->kind)) number_derived(node);
    switch (node->kind) {
        case kRelBase:
            include_relation(as<BaseNode>(node)->object);
            return;
        case kRelIndex:
            include_relation(as<IndexNode>(node)->object);
            inc_expression(as<IndexNode>(node)->key);
            return;
        default:
            break;
    }
    include_relation(node->relation);
    switch (node->kind) {
        case kRelJoin: {
            auto* j = as<JoinNode>(node);
            inc_relation(j->left);
            inc_relation(j->right);
            inc_expression(j->equal);
            inc_expression(j->other);
            break;
        }
        case kRelRestrict:
            inc_relation(as<RestrictNode>(node)->child);
            inc_expression(as<RestrictNode>(node)->condition);
            break;
        case kRelProject:
        case kRelProjectRef: {
            auto* p = as<ProjectNode>(node);
            inc_relation(p->child);
            for (uint16_t i = 0; i < p->count; ++i) inc_expression(p->specs[i].value);
            break;
        }
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect:
            inc_relation(as<SetOperationNode>(node)->left);
            inc_relation(as<SetOperationNode>(node)->right);
            break;
        case kRelGroup:
            inc_relation(as<GroupNode>(node)->child);
            break;
        case kRelApply:
        case kRelApplyGid: {
            auto* a = as<ApplyNode>(node);
            inc_relation(a->child);
            for (uint16_t i = 0; i < a->count; ++i) inc_expression(a->items[i].argument);
            break;
        }
        case kRelSort:
            inc_relation(as<SortNode>(node)->child);
            break;
        case kRelQuery:
            walk_query(&as<QueryNode>(node)->query);
            break;
        default:
            break;
    }
}

void set_base_included(RelationNode* node, RelationSet* set) {
    const int16_t mode = opt_global.walk_mode;
    opt_global.walk_mode = kWalkCollect;
    opt_join.included = RelationSet{};
    inc_relation(node);
    opt_global.walk_mode = mode;
    if (set != nullptr) *set = opt_join.included;
}

void merge_base_included(const RelationSet& set) {
    for (size_t i = 0; i < sizeof set.bits; ++i) opt_join.included.bits[i] |= set.bits[i];
}

void set_base_joined() {
    for (size_t i = 0; i < sizeof opt_join.joined.bits; ++i) opt_join.joined.bits[i] |= opt_join.included.bits[i];
}

int16_t set_relation_index(RelationNode* root) {
    const int16_t mode = opt_global.walk_mode;
    opt_global.walk_mode = kWalkNumber;
    opt_global.walk_error = 0;
    opt_join.included = RelationSet{};
    inc_relation(root);
    opt_global.walk_mode = mode;
    return opt_global.walk_error;
}

namespace {

uint16_t count_derived(const RelationNode* node);

uint16_t count_derived_in(const ExpressionNode* node) {
    if (node == nullptr) return 0;
    switch (node->kind) {
        case kExprSubquery:
            return count_derived(as<SubqueryNode>(node)->query.root);
        case kExprOperator: {
            auto* op = as<OperatorNode>(node);
            uint16_t n = 0;
            for (uint32_t i = 0; i < operand_count(op); ++i) n += count_derived_in(op->operands[i]);
            return n;
        }
        case kExprConversion:
            return count_derived_in(as<ConversionNode>(node)->operand);
        case kExprComposite: {
            auto* c = as<CompositeNode>(node);
            uint16_t n = 0;
            for (uint16_t i = 0; i < c->count; ++i) n += count_derived_in(c->elements[i]);
            return n;
        }
        default:
            return 0;
    }
}

uint16_t count_derived(const RelationNode* node) {
    if (node == nullptr) return 0;
    uint16_t n = is_derived_kind(node->kind) ? 1 : 0;
    switch (node->kind) {
        case kRelIndex:
            return count_derived_in(as<IndexNode>(node)->key);
        case kRelJoin: {
            auto* j = as<JoinNode>(node);
            return n + count_derived(j->left) + count_derived(j->right) + count_derived_in(j->equal) +
                   count_derived_in(j->other);
        }
        case kRelRestrict:
            return n + count_derived(as<RestrictNode>(node)->child) +
                   count_derived_in(as<RestrictNode>(node)->condition);
        case kRelProject:
        case kRelProjectRef: {
            auto* p = as<ProjectNode>(node);
            n += count_derived(p->child);
            for (uint16_t i = 0; i < p->count; ++i) n += count_derived_in(p->specs[i].value);
            return n;
        }
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect:
            return n + count_derived(as<SetOperationNode>(node)->left) +
                   count_derived(as<SetOperationNode>(node)->right);
        case kRelGroup:
            return count_derived(as<GroupNode>(node)->child);
        case kRelApply:
        case kRelApplyGid: {
            auto* a = as<ApplyNode>(node);
            n += count_derived(a->child);
            for (uint16_t i = 0; i < a->count; ++i) n += count_derived_in(a->items[i].argument);
            return n;
        }
        case kRelSort:
            return count_derived(as<SortNode>(node)->child);
        case kRelQuery:
            return count_derived(as<QueryNode>(node)->query.root);
        default:
            return n;
    }
}

}  // namespace

int16_t register_base_relations(QueryHeader* query) {
    opt_global.table_entry_count = query->table_count;
    opt_global.derived_relation_count = count_derived(query->root);
    opt_global.next_derived_column = static_cast<int16_t>(511 - query->table_count);
    return 0;
}

int16_t opt_join_expr(ExpressionNode** /*condition*/) {
    return 0;
}

int16_t join_on_operand(RelationNode** /*operand*/) {
    return 0;
}

int16_t build_rest_join(RelationNode** /*root*/) {
    return 0;
}

}  // namespace qx
