// The FROM parts of the outermost query rebuilt from the join array (build_rest_join).
#include "client/optimiser/joins/access_paths.h"

#include <algorithm>
#include <utility>

#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/optimiser/state/scratch_vector.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_predicates.h"

namespace qx {

namespace {

// ---- The FROM parts of the statement ------------------------------------------------------

void mark_used(std::vector<ColumnSet>* used, ColumnReference c) {
    if (c.relation >= 0 && static_cast<size_t>(c.relation) < used->size())
        set_column_bit(&(*used)[static_cast<size_t>(c.relation)], c.column);
}

void used_relation(void* context, RelationNode* node);
void used_expression(void* context, ExpressionNode* node) {
    auto* used = static_cast<std::vector<ColumnSet>*>(context);
    if (node->kind == kExprColumn) mark_used(used, as<ColumnNode>(node)->column);
    visit_expression_children(node, {context, used_relation, used_expression});
}
void used_relation(void* context, RelationNode* node) {
    auto* used = static_cast<std::vector<ColumnSet>*>(context);
    auto mark = [used](ColumnReference c) { mark_used(used, c); };
    if (node->kind == kRelSort) {
        const auto* sort = as<SortNode>(node);
        for (uint16_t i = 0; i < sort->count; ++i) mark(sort->items[i].column);
    } else if (node->kind == kRelGroup) {
        const auto* group = as<GroupNode>(node);
        for (uint16_t i = 0; i < group->count; ++i) mark(group->columns[i]);
    } else if (node->kind == kRelProject || node->kind == kRelProjectRef) {
        // an item without expression passes its own column on
        const auto* project = as<ProjectNode>(node);
        for (uint16_t i = 0; i < project->count; ++i) mark(project->specs[i].column);
    } else if (node->kind == kRelApply || node->kind == kRelApplyGid) {
        const auto* apply = as<ApplyNode>(node);
        for (uint16_t i = 0; i < apply->count; ++i) mark(apply->items[i].result);
    } else if (node->kind == kRelMinus || node->kind == kRelUnion || node->kind == kRelIntersect) {
        const auto* set = as<SetOperationNode>(node);
        for (uint16_t i = 0; i < set->count; ++i) mark(set->columns[i]);
    }
    visit_relation_children(node, {context, used_relation, used_expression});
}

// The relation indexes inside a subtree: its base and index relations and its derived
// relations.
void inner_relations(const RelationNode* node, RelationSet* set) {
    if (node == nullptr) return;
    if (node->kind == kRelBase) return add_relation(set, as<BaseNode>(node)->object);
    if (node->kind == kRelIndex) return add_relation(set, as<IndexNode>(node)->object);
    if (is_derived_kind(node->kind)) add_relation(set, node->relation);
    visit_relation_children(const_cast<RelationNode*>(node),
                            {set, [](void* s, RelationNode* child) { inner_relations(child, static_cast<RelationSet*>(s)); },
                             nullptr});
}

int lowest(const RelationSet& set) {
    for (int r = 0; r < 256; ++r)
        if (has_relation(set, r)) return r;
    return 256;
}

bool from_part_node(const RelationNode* node) {
    return node->kind == kRelRestrict || node->kind == kRelJoin;
}

void collect_leaves(RelationNode* node, std::vector<RelationNode*>* leaves) {
    if (node->kind == kRelRestrict) {
        collect_leaves(as<RestrictNode>(node)->child, leaves);
    } else if (node->kind == kRelJoin) {
        collect_leaves(as<JoinNode>(node)->left, leaves);
        collect_leaves(as<JoinNode>(node)->right, leaves);
    } else {
        leaves->push_back(node);
    }
}

// Takes the restricts and joins of a FROM part apart: their conditions are kept, the
// nodes freed.
void take_apart(RelationNode* node, std::vector<ExpressionNode*>* conditions) {
    if (node->kind == kRelRestrict) {
        auto* r = as<RestrictNode>(node);
        if (r->condition != nullptr) conditions->push_back(r->condition);
        RelationNode* child = r->child;
        r->condition = nullptr;
        r->child = nullptr;
        free_node(r);
        take_apart(child, conditions);
    } else if (node->kind == kRelJoin) {
        auto* j = as<JoinNode>(node);
        for (ExpressionNode* e : {j->equal, j->other})
            if (e != nullptr) conditions->push_back(e);
        RelationNode* left = j->left;
        RelationNode* right = j->right;
        j->left = j->right = nullptr;
        j->equal = j->other = nullptr;
        free_node(j);
        take_apart(left, conditions);
        take_apart(right, conditions);
    }
}

int16_t place_joins(RelationNode** slot, const std::vector<ColumnSet>& used);

int16_t place_in_children(RelationNode* node, const std::vector<ColumnSet>& used) {
    switch (node->kind) {
        case kRelProject:
        case kRelProjectRef: return place_joins(&as<ProjectNode>(node)->child, used);
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect: {
            auto* set = as<SetOperationNode>(node);
            if (const int16_t rc = place_joins(&set->left, used); rc != 0) return rc;
            return place_joins(&set->right, used);
        }
        case kRelGroup: return place_joins(&as<GroupNode>(node)->child, used);
        case kRelApply:
        case kRelApplyGid: return place_joins(&as<ApplyNode>(node)->child, used);
        case kRelSort:
            // A keyed sort is a join's input that build_join made, over a subtree it
            // built: taken apart again (build_rest_join runs at a grouped apply heading
            // the query and once more at the root) the node under the sort would lose
            // the key count and the outer-side flag the data server reads there.
            if (node->join_keys != 0) return 0;
            return place_joins(&as<SortNode>(node)->child, used);
        case kRelQuery: return place_joins(&as<QueryNode>(node)->query.root, used);
        default: return 0;
    }
}

enum class FromPartShape { kKept, kInside, kRebuilt };

// A derived table or view is taken whole, its own FROM parts rebuilt first. A FROM part
// with another subtree (a HAVING's aggregate, the unnesting's groupings and applies)
// keeps its plan, with the FROM parts inside rebuilt.
FromPartShape from_part_shape(const std::vector<RelationNode*>& leaves) {
    for (const RelationNode* leaf : leaves)
        if (leaf == nullptr) return FromPartShape::kKept;
    for (const RelationNode* leaf : leaves)
        if (leaf->kind != kRelBase && leaf->kind != kRelProject) return FromPartShape::kInside;
    return leaves.size() > 256 ? FromPartShape::kKept : FromPartShape::kRebuilt;
}

// The restricts heading a FROM part kept over its leaves: a TRUE one goes (a HAVING
// that folded to TRUE costs no test per group).
void drop_true_heads(RelationNode** slot) {
    while ((*slot)->kind == kRelRestrict) {
        auto* restrict = as<RestrictNode>(*slot);
        if (!is_true_literal(restrict->condition)) {
            slot = &restrict->child;
            continue;
        }
        *slot = restrict->child;
        restrict->child = nullptr;
        free_relation(&restrict->header);
    }
}

int16_t place_inside(RelationNode** slot, const std::vector<RelationNode*>& leaves,
                     const std::vector<ColumnSet>& used) {
    for (RelationNode* leaf : leaves)
        if (const int16_t rc = place_in_children(leaf, used); rc != 0) return rc;
    drop_true_heads(slot);
    return 0;
}

bool keeps_unmatched_rows(const RelationNode* node) {
    if (node == nullptr || !from_part_node(node)) return false;
    if (node->kind == kRelRestrict) return keeps_unmatched_rows(as<RestrictNode>(node)->child);
    const auto* join = as<JoinNode>(node);
    for (const RelationNode* side : {join->left, join->right})
        if (side != nullptr && (side->access_flags & kAccessOuterSide) != 0) return true;
    return keeps_unmatched_rows(join->left) || keeps_unmatched_rows(join->right);
}

int16_t rebuild_from_part(RelationNode** slot, const std::vector<ColumnSet>& used) {
    ScratchVector<RelationNode*> scratch_leaves;
    std::vector<RelationNode*>& leaves = *scratch_leaves;
    collect_leaves(*slot, &leaves);
    switch (from_part_shape(leaves)) {
        case FromPartShape::kKept: return 0;
        case FromPartShape::kInside: return place_inside(slot, leaves, used);
        case FromPartShape::kRebuilt: break;
    }
    // A join that keeps unmatched rows here is one the unnesting built as a nested loop
    // (a user's outer join beside unnested relations): its ON conditions are plain
    // now, so taken apart it would join inner. The walk filed nothing of it either.
    if (keeps_unmatched_rows(*slot)) return place_inside(slot, leaves, used);
    for (RelationNode* leaf : leaves)
        if (leaf->kind != kRelBase)
            if (const int16_t rc = place_in_children(leaf, used); rc != 0) return rc;
    JoinArray array;
    ScratchVector<JoinRelation> scratch_relations;
    array.relations.swap(*scratch_relations);
    for (RelationNode* leaf : leaves) {
        JoinRelation r{};
        r.sargable = take_scratch<ExpressionNode*>();
        r.other = take_scratch<ExpressionNode*>();
        r.node = leaf;
        r.base = leaf->kind == kRelBase;
        inner_relations(leaf, &r.relations);
        r.relation = r.base ? as<BaseNode>(leaf)->object : static_cast<int16_t>(lowest(r.relations));
        array.relations.push_back(std::move(r));
    }
    if (array.relations.size() > 1)
        std::stable_sort(array.relations.begin(), array.relations.end(),
                         [](const JoinRelation& a, const JoinRelation& b) { return a.relation < b.relation; });
    const size_t n = array.relations.size();
    array.pairs.resize(n * (n - 1) / 2);
    // the relation index each relation is filed under in the query's array
    ScratchVector<int16_t> scratch_keys;
    std::vector<int16_t>& keys = *scratch_keys;
    for (const JoinRelation& r : array.relations) keys.push_back(r.base ? r.relation : int16_t{r.node->relation});
    // the outer pairs are named by conditions the walk left on the nodes; what it filed
    // comes first, in its order, then those conditions
    ScratchVector<ExpressionNode*> scratch_conditions;
    std::vector<ExpressionNode*>& on_nodes = *scratch_conditions;
    take_apart(*slot, &on_nodes);
    *slot = nullptr;
    set_outer_pairs(&array, on_nodes);
    ScratchVector<ExpressionNode*> scratch_filed;
    std::vector<ExpressionNode*>& conditions = *scratch_filed;
    take_walk_filings(&array, keys, &conditions);
    conditions.insert(conditions.end(), on_nodes.begin(), on_nodes.end());
    int16_t rc = 0;
    for (ExpressionNode* condition : conditions)
        if (const int16_t filed = opt_join_expr(&array, condition); rc == 0) rc = filed;
    RelationNode* result = nullptr;
    if (rc == 0) rc = build_join(&array, used, &result);
    for (JoinRelation& r : array.relations)
        if (r.node != nullptr) free_relation(r.node);
    const int left = give_back_leftovers(&array, keys);
    for (JoinRelation& r : array.relations) {
        give_scratch(&r.sargable);
        give_scratch(&r.other);
    }
    array.relations.swap(*scratch_relations);
    if (rc == 0 && left != 0) rc = kOptBadStructure;
    if (rc != 0) {
        if (result != nullptr) free_relation(result);
        return rc;
    }
    *slot = result;
    return 0;
}

// A bare table read only through words() of its registered words column: its word
// index read whole, every (word, record) entry a row.
int16_t words_index_read(RelationNode** slot) {
    auto* base = as<BaseNode>(*slot);
    TableFacts facts;
    if (base->access != 0 || base->rowid_column != 0 || !table_facts(base->object, &facts)) return 0;
    for (const client::TableIndexInfo& index : facts.indexes) {
        if (!words_index(base->object, index)) continue;
        IndexNode* node = new_index_rel(base->object, facts.database, index.word, nullptr, 0, 0, 0);
        if (node == nullptr) return kOptNoMemory;
        node->header.relation = base->header.relation;
        node->header.result_flags = base->header.result_flags;
        free_relation(*slot);
        *slot = &node->header;
        return 0;
    }
    return 0;
}

int16_t place_joins(RelationNode** slot, const std::vector<ColumnSet>& used) {
    if (*slot == nullptr) return 0;
    if (from_part_node(*slot)) return rebuild_from_part(slot, used);
    if ((*slot)->kind == kRelBase) return words_index_read(slot);
    return place_in_children(*slot, used);
}

}  // namespace

int8_t from_part_kind(const RelationNode* node, RelationSet* leaves) {
    if (node == nullptr || !from_part_node(node)) return kInKeptFromPart;
    ScratchVector<RelationNode*> scratch_leaves;
    collect_leaves(const_cast<RelationNode*>(node), &*scratch_leaves);
    switch (from_part_shape(*scratch_leaves)) {
        case FromPartShape::kKept: return kInKeptFromPart;
        case FromPartShape::kInside: return kAroundFromPart;
        case FromPartShape::kRebuilt: break;
    }
    // unmatched rows kept by a join: not filed (the rebuild's filing decides)
    if (keeps_unmatched_rows(node)) return kInKeptFromPart;
    *leaves = RelationSet{};
    for (const RelationNode* leaf : *scratch_leaves)
        add_relation(leaves, leaf->kind == kRelBase ? as<BaseNode>(leaf)->object : int{leaf->relation});
    return kInRebuiltFromPart;
}

int16_t build_rest_join(RelationNode** root) {
    const OptQueryFrame& outermost = opt_query_stack[0];
    if (opt_stack_top != opt_query_stack || outermost.query == nullptr || root != &outermost.query->root) return 0;
    ScratchVector<ColumnSet> scratch_used;
    std::vector<ColumnSet>& used = *scratch_used;
    used.assign(static_cast<size_t>(outermost.query->table_count), ColumnSet{});
    if (*root != nullptr) used_relation(&used, *root);
    // and what the walk took out of the tree into the join array
    if (JoinArray* array = opt_join.array) {
        auto mark = [&used](Chain& chain) {
            for (ExpressionNode* e : chain) used_expression(&used, e);
        };
        for (JoinRelation& r : array->relations) {
            mark(r.sargable);
            mark(r.other);
            for (const ProjectSpec& spec : r.computed) used_expression(&used, spec.value);
        }
        for (JoinPair& pair : array->pairs) {
            mark(pair.equal);
            mark(pair.theta);
        }
        mark(array->complex);
    }
    return place_joins(root, used);
}

}  // namespace qx
