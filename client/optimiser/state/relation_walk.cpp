/*
 * Walks a query tree recursively to gather the relations it uses, to number and count its derived
 * relations, and to move the table entries of nested queries into the outer header. inc_relation
 * and inc_expression call each other through kIncluding and keep their results in the globals
 * opt_join and opt_global, so the walk mode has to be set before a walk and put back after it. The
 * counting and collecting walks go through the same child visitors but carry their result in the
 * context pointer. Numbering reads opt_join.reserved and next_index, which must be set up
 * beforehand.
 */
#include "client/optimiser/state/relation_walk.h"

#include <cstring>
#include <vector>

#include "client/optimiser/state/tree_visit.h"
#include "client/translation/renumbering.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"

namespace qx {

OptJoin opt_join;

namespace {

void include_relation(int relation) {
    add_relation(&opt_join.included, relation);
}

// Mode 1: the node's relation index and its derived output columns.
void number_derived(RelationNode* node) {
    // A failed check records the error but does not stop the walk; the caller finds it in
    // walk_error at the end. The check also keeps the cast to one byte lossless, as long as no
    // more than 256 indexes are reserved.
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
                // A value that is a column with the very same reference is only handed on from
                // below, so it is not entered under the project's index.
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
            // The cast relies on inc_relation calling this only for kinds that is_derived_kind
            // accepts, which leaves the applies here.
            auto* a = as<ApplyNode>(node);
            for (uint16_t i = 0; i < a->count; ++i)
                if (a->items[i].result.relation < 0) register_rel_index(a->items[i].result, idx);
            break;
        }
    }
}

}  // namespace

namespace {

void walk_relation(void*, RelationNode* node) {
    inc_relation(node);
}
void walk_expression(void*, ExpressionNode* node) {
    inc_expression(node);
}
constexpr TreeVisitor kIncluding{nullptr, walk_relation, walk_expression};

}  // namespace

void inc_expression(ExpressionNode* node) {
    if (node == nullptr) return;
    // a subquery's relations are walked with the join level raised
    if (node->kind == kExprSubquery) ++opt_join.join_level;
    visit_expression_children(node, kIncluding);
    if (node->kind == kExprSubquery) --opt_join.join_level;
}

void inc_relation(RelationNode* node) {
    if (node == nullptr) return;
    // Numbering has to come first: the include below reads node->relation, which number_derived
    // has just set. Since the children follow, a derived relation gets a lower index than those
    // under it.
    if (opt_global.walk_mode == kWalkNumber && is_derived_kind(node->kind)) number_derived(node);
    if (node->kind == kRelBase) include_relation(as<BaseNode>(node)->object);
    else if (node->kind == kRelIndex) include_relation(as<IndexNode>(node)->object);
    else include_relation(node->relation);
    visit_relation_children(node, kIncluding);
}

// Collect mode keeps this walk from handing out new indexes, whatever mode the caller was in. The
// set stays in opt_join.included afterwards, where set_base_joined and merge_base_included work on
// it, so a null `set` is still useful.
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

// next_index is not reset here, so a second run would number on from where the first one ended.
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

void count_relation(void* count, RelationNode* node);
void count_expression(void* count, ExpressionNode* node) {
    visit_expression_children(node, {count, count_relation, count_expression});
}
// Uses the same test and the same child visitors as the numbering walk, subqueries included, so
// the count matches the indexes that walk takes from the same tree.
void count_relation(void* count, RelationNode* node) {
    if (is_derived_kind(node->kind)) ++*static_cast<uint16_t*>(count);
    visit_relation_children(node, {count, count_relation, count_expression});
}

}  // namespace

int16_t register_base_relations(QueryHeader* query) {
    opt_global.table_entry_count = query->table_count;
    uint16_t derived = 0;
    if (query->root != nullptr) count_relation(&derived, query->root);
    opt_global.derived_relation_count = derived;
    // With 3 table entries the next derived column is 508.
    opt_global.next_derived_column = static_cast<int16_t>(511 - query->table_count);
    return 0;
}

namespace {

void collect_nested(void* list, RelationNode* node);
// Going through expressions also finds nested query relations inside subqueries.
void collect_nested_in(void* list, ExpressionNode* node) {
    visit_expression_children(node, {list, collect_nested, collect_nested_in});
}
// Pre-order: a nested query relation before those inside it.
void collect_nested(void* list, RelationNode* node) {
    if (node->kind == kRelQuery) static_cast<std::vector<QueryNode*>*>(list)->push_back(as<QueryNode>(node));
    visit_relation_children(node, {list, collect_nested, collect_nested_in});
}

}  // namespace

QueryHeader* regrow_query_header(const QueryHeader* old, uint16_t count) {
    // Both headers point at the same root from here on. `count` must be at least the old table
    // count, since the copy below does not check it.
    QueryHeader* merged = new_query(old->root, count);
    if (merged == nullptr) return nullptr;
    merged->support = old->support;
    merged->table_set = old->table_set;
    merged->select_flags = old->select_flags;
    if (old->table_count != 0) std::memcpy(merged->tables, old->tables, sizeof(QueryTableEntry) * old->table_count);
    return merged;
}

// With 2 outer tables and nested queries of 3 and 1, the total is 6: the first nested query's
// entries go to 2..4 and its relation 0 becomes 2, the second's single entry goes to 5. Both error
// returns come before any nested query is changed, so *query and the tree are then as they were.
int16_t merge_nested_tables(QueryHeader** query) {
    QueryHeader* old = *query;
    if (old->root == nullptr) return 0;
    std::vector<QueryNode*> nested;
    collect_nested(&nested, old->root);
    size_t total = old->table_count;
    for (const QueryNode* n : nested) total += n->query.table_count;
    if (total == old->table_count) return 0;
    if (total > 255) return kOptBadStructure;  // relation indexes are one byte
    QueryHeader* merged = regrow_query_header(old, static_cast<uint16_t>(total));
    if (merged == nullptr) return kOptNoMemory;
    uint16_t next = old->table_count;
    for (QueryNode* n : nested) {
        const uint16_t count = n->query.table_count;
        if (count == 0) continue;
        std::memcpy(merged->tables + next, n->query.tables, sizeof(QueryTableEntry) * count);
        int16_t inner = 0;
        translate::adjust_relation(n->query.root, 0, &inner, translate::Renumbering{0, static_cast<int16_t>(next), false, 0});
        // The entries now belong to the outer header; with the count at zero, a repeated call adds
        // nothing for this query and does not renumber it again.
        n->query.table_count = 0;
        next = static_cast<uint16_t>(next + count);
    }
    free_node(old);
    *query = merged;
    return 0;
}

int16_t join_on_operand(RelationNode** /*operand*/) {
    return 0;
}

}  // namespace qx
