// The renumbering pass: the tables of every subquery join the outermost header and the
// whole tree is numbered against it.
#include <algorithm>
#include <cstring>

#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/optimiser/unnesting/unnesting.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

constexpr uint32_t kExists = 10;
constexpr uint32_t kForAll = 11;
constexpr size_t kNoMark = static_cast<size_t>(-1);

// A query level: the outermost one, a derived table (both numbered against the
// outermost header already) or a subquery.
struct Level {
    int16_t first;  // added to the level's relation numbers
    uint16_t flags;  // kFrameHasSubquery, kFrameHasNotExists, kFrameNotExistsToForAll
    size_t mark;     // the subquery's mark, or kNoMark
    int root;        // the depth at which the level's outer column levels start
};

struct Renumber {
    QueryHeader* header;
    uint16_t next;  // the next free table entry
    std::vector<SubqueryMark>* marks;
    Level levels[kQueryFrames];
    int depth;
    int16_t error;
};

void adjust_relation(Renumber* r, RelationNode* node);
void adjust_expression(Renumber* r, ExpressionNode** slot, bool exists_operand = false);

void raise(const Renumber* r, ColumnReference* c) {
    if (c->relation >= 0) c->relation = static_cast<int16_t>(c->relation + r->levels[r->depth].first);
}

void raise_object(const Renumber* r, RelationNode* node, int16_t* object) {
    *object = static_cast<int16_t>(*object + r->levels[r->depth].first);
    node->relation = static_cast<uint8_t>(*object);
}

// The subquery's tables copied to the next free entries: their first index.
int16_t copy_tables(Renumber* r, const SubqueryNode* sub, uint16_t count) {
    const auto first = static_cast<int16_t>(r->next);
    if (count != 0) std::memcpy(r->header->tables + r->next, sub->query.tables, sizeof(QueryTableEntry) * count);
    r->next = static_cast<uint16_t>(r->next + count);
    return first;
}

// A subquery expression: its tables appended, its level pushed and walked; a level
// holding a FOR ALL gets its tables a second time, after those of the FOR ALL
// subquery (the copy the rewrite counts the middle query's rows over).
void adjust_subquery(Renumber* r, SubqueryNode* sub, bool exists_operand) {
    r->levels[r->depth].flags |= kFrameHasSubquery;
    if (r->depth + 1 >= kQueryFrames) {
        r->error = kOptInvalidSubquery;
        return;
    }
    if (sub->query.root == nullptr) {
        r->error = kOptBadStructure;
        return;
    }
    const uint16_t count = sub->query.table_count;
    if (size_t{r->next} + count > r->header->table_count) {
        r->error = kOptBadStructure;  // more tables than the counting found
        return;
    }
    const int16_t first = copy_tables(r, sub, count);
    r->marks->push_back(SubqueryMark{sub, static_cast<uint16_t>((first << 2) | (exists_operand ? kSubqueryAggregated : 0)),
                                     count, first, -1});
    const size_t mark = r->marks->size() - 1;
    ++r->depth;
    r->levels[r->depth] = Level{first, 0, mark, r->levels[r->depth - 1].root};
    adjust_relation(r, sub->query.root);
    const uint16_t all = kFrameHasSubquery | kFrameHasNotExists | kFrameNotExistsToForAll;
    const bool for_all = (r->levels[r->depth].flags & all) == all;
    --r->depth;
    if (r->error != 0) return;
    if (for_all) {
        if (size_t{r->next} + count > r->header->table_count) {
            r->error = kOptBadStructure;
            return;
        }
        (*r->marks)[mark].copy = copy_tables(r, sub, count);
    }
    (*r->marks)[mark].end = static_cast<int16_t>(r->next);
    sub->query.table_count = 0;
}

// An outer column: an ordinary one of its own level's numbering. Every subquery
// between that level and this one reads outside itself (bit 1). A computed column of
// an outer level stays an outer column (no rule unnests a subquery holding one).
void adjust_outer_column(Renumber* r, ExpressionNode** slot) {
    auto* outer = as<OuterColumnNode>(*slot);
    const int owner = r->levels[r->depth].root + outer->level;
    if (outer->level < 0 || owner >= r->depth) {
        r->error = kOptBadStructure;
        return;
    }
    for (int d = owner + 1; d <= r->depth; ++d)
        if (r->levels[d].mark != kNoMark) (*r->marks)[r->levels[d].mark].flags |= kSubqueryCorrelated;
    if (outer->column.relation == -1) return;
    ColumnReference c = outer->column;
    if (c.relation >= 0) c.relation = static_cast<int16_t>(c.relation + r->levels[owner].first);
    ColumnNode* column = new_column_var(outer->header.type, c.relation, c.column);
    if (column == nullptr) {
        r->error = kOptNoMemory;
        return;
    }
    column->domain = outer->domain;
    free_node(outer);
    *slot = &column->header;
}

void adjust_expression(Renumber* r, ExpressionNode** slot, bool exists_operand) {
    ExpressionNode* node = *slot;
    if (node == nullptr || r->error != 0) return;
    switch (node->kind) {
        case kExprColumn: raise(r, &as<ColumnNode>(node)->column); break;
        case kExprOuterColumn: adjust_outer_column(r, slot); break;
        case kExprSubquery: adjust_subquery(r, as<SubqueryNode>(node), exists_operand); break;
        case kExprOperator: {
            auto* op = as<OperatorNode>(node);
            const bool exists = op_class(op->word) == kClassCompare &&
                                (op_code(op->word) == kExists || op_code(op->word) == kForAll);
            if (exists && op_code(op->word) == kForAll)
                r->levels[r->depth].flags |= kFrameHasNotExists | kFrameNotExistsToForAll;
            else if (exists && op_negated(op->word))
                r->levels[r->depth].flags |= kFrameHasNotExists;
            for (uint32_t i = 0; i < operand_count(op); ++i) adjust_expression(r, &op->operands[i], exists);
            break;
        }
        case kExprConversion:
            if (as<ConversionNode>(node)->operand == nullptr) r->error = kOptBadStructure;
            adjust_expression(r, &as<ConversionNode>(node)->operand);
            break;
        case kExprComposite: {
            auto* composite = as<CompositeNode>(node);
            for (uint16_t i = 0; i < composite->count; ++i) adjust_expression(r, &composite->elements[i]);
            break;
        }
        default: break;  // literals, value lists and variables hold no reference
    }
}

void mark_aggregated(Renumber* r) {
    const size_t mark = r->levels[r->depth].mark;
    if (mark != kNoMark) (*r->marks)[mark].flags |= kSubqueryAggregated;
}

void adjust_relation(Renumber* r, RelationNode* node) {
    if (node == nullptr || r->error != 0) return;
    switch (node->kind) {
        case kRelBase: raise_object(r, node, &as<BaseNode>(node)->object); break;
        case kRelIndex:
            raise_object(r, node, &as<IndexNode>(node)->object);
            adjust_expression(r, &as<IndexNode>(node)->key);
            break;
        case kRelJoin: {
            auto* join = as<JoinNode>(node);
            adjust_relation(r, join->left);
            adjust_relation(r, join->right);
            adjust_expression(r, &join->equal);
            adjust_expression(r, &join->other);
            break;
        }
        case kRelRestrict:
            adjust_relation(r, as<RestrictNode>(node)->child);
            adjust_expression(r, &as<RestrictNode>(node)->condition);
            break;
        case kRelProject:
        case kRelProjectRef: {
            auto* project = as<ProjectNode>(node);
            adjust_relation(r, project->child);
            if (node->kind == kRelProjectRef) raise(r, &project->reference);
            for (uint16_t i = 0; i < project->count; ++i) {
                raise(r, &project->specs[i].column);
                adjust_expression(r, &project->specs[i].value);
            }
            break;
        }
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect: {
            auto* set = as<SetOperationNode>(node);
            for (uint16_t i = 0; i < set->count; ++i) raise(r, &set->columns[i]);
            adjust_relation(r, set->left);
            adjust_relation(r, set->right);
            break;
        }
        case kRelGroup: {
            auto* group = as<GroupNode>(node);
            adjust_relation(r, group->child);
            raise(r, &group->group_id);
            for (uint16_t i = 0; i < group->count; ++i) raise(r, &group->columns[i]);
            break;
        }
        case kRelApply:
        case kRelApplyGid: {
            auto* apply = as<ApplyNode>(node);
            mark_aggregated(r);
            raise(r, &apply->group_id);
            adjust_relation(r, apply->child);
            for (uint16_t i = 0; i < apply->count; ++i) {
                raise(r, &apply->items[i].result);
                adjust_expression(r, &apply->items[i].argument);
            }
            break;
        }
        case kRelSort: {
            auto* sort = as<SortNode>(node);
            for (uint16_t i = 0; i < sort->count; ++i) raise(r, &sort->items[i].column);
            adjust_relation(r, sort->child);
            break;
        }
        case kRelQuery:
            // A derived table's tables are the outermost header's already: a level of
            // its own, numbered as it stands, its outer column levels counted from it.
            if (r->depth + 1 >= kQueryFrames) {
                r->error = kOptInvalidSubquery;
                return;
            }
            ++r->depth;
            r->levels[r->depth] = Level{0, 0, kNoMark, r->depth};
            adjust_relation(r, as<QueryNode>(node)->query.root);
            --r->depth;
            break;
        default: break;
    }
}

}  // namespace

int16_t adjust_subquerys(QueryHeader** query, uint16_t subquery_tables, std::vector<SubqueryMark>* marks) {
    marks->clear();
    QueryHeader* old = *query;
    if (old->root == nullptr) return 0;
    // relation indexes are one byte; the counting's figure may count more than fill
    const size_t total = std::min<size_t>(size_t{old->table_count} + subquery_tables, 255);
    QueryHeader* merged = regrow_query_header(old, static_cast<uint16_t>(total));
    if (merged == nullptr) return kOptNoMemory;
    Renumber r{merged, old->table_count, marks, {}, 0, 0};
    r.levels[0] = Level{0, 0, kNoMark, 0};
    adjust_relation(&r, merged->root);
    // the counting's room is an upper bound: the entries filled are the header's
    merged->table_count = r.next;
    free_node(old);
    *query = merged;
    return r.error;
}

}  // namespace qx
