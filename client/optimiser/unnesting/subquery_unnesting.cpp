// Subqueries turned into joins with grouped or aggregated relations.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "client/dictionary/dictionary_accessors.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/rewriting/outer_pairs.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/optimiser/unnesting/unnesting.h"
#include "client/translation/renumbering.h"
#include "client/translation/tree_free.h"
#include "dal/services/dictionary_services.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_copy.h"

namespace qx {

namespace {

constexpr uint32_t kExists = 10;
constexpr uint32_t kForAll = 11;
constexpr uint32_t kBoolOr = 1;
constexpr uint32_t kBoolAnd = 2;

// ---- what a subquery holds ----------------------------------------------------------

// The relations a subquery's tree reads as its own: the base and index relations and
// the derived tables under its root, those of the subqueries inside it included.
// Every other relation one of its columns names is an enclosing level's.
using Relations = std::vector<int16_t>;

bool holds(const Relations& set, int16_t r) {
    return std::find(set.begin(), set.end(), r) != set.end();
}

struct Scan {
    bool plain = true;  // no database variable, no column of an enclosing level's computed one
    int subqueries = 0;
    int outer = 0;  // columns outside `own` (none counted without it)
    int16_t max_computed = 0;
    const Relations* own = nullptr;
};

void scan_relation(void* context, RelationNode* node);
void scan_expression(void* context, ExpressionNode* node) {
    auto* s = static_cast<Scan*>(context);
    if (node->kind == kExprVariable) s->plain = false;
    if (node->kind == kExprSubquery) ++s->subqueries;
    // the renumbering leaves an outer column only for a computed one
    if (node->kind == kExprOuterColumn) s->plain = false;
    if (node->kind == kExprColumn && s->own != nullptr && as<ColumnNode>(node)->column.relation != -1 &&
        !holds(*s->own, as<ColumnNode>(node)->column.relation))
        ++s->outer;
    if (node->kind == kExprColumn && as<ColumnNode>(node)->column.relation == -1)
        s->max_computed = std::max(s->max_computed, as<ColumnNode>(node)->column.column);
    visit_expression_children(node, {context, scan_relation, scan_expression});
}
void note(Scan* s, ColumnReference c) {
    if (c.relation == -1) s->max_computed = std::max(s->max_computed, c.column);
}
void scan_relation(void* context, RelationNode* node) {
    auto* s = static_cast<Scan*>(context);
    switch (node->kind) {
        case kRelQuery: break;  // a derived table: its tables are the outermost header's already
        case kRelProject:
        case kRelProjectRef:
            for (uint16_t i = 0; i < as<ProjectNode>(node)->count; ++i) note(s, as<ProjectNode>(node)->specs[i].column);
            break;
        case kRelGroup: note(s, as<GroupNode>(node)->group_id); break;
        case kRelApply:
        case kRelApplyGid:
            note(s, as<ApplyNode>(node)->group_id);
            for (uint16_t i = 0; i < as<ApplyNode>(node)->count; ++i) note(s, as<ApplyNode>(node)->items[i].result);
            break;
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect:
            for (uint16_t i = 0; i < as<SetOperationNode>(node)->count; ++i)
                note(s, as<SetOperationNode>(node)->columns[i]);
            break;
        default: break;
    }
    visit_relation_children(node, {context, scan_relation, scan_expression});
}

// The whole tree's highest computed column (subqueries included).
int16_t highest_computed(RelationNode* root) {
    Scan s;
    if (root != nullptr) scan_relation(&s, root);
    return s.max_computed;
}

// The relations of S's tree (`Relations`).
void own_relation(void* set, RelationNode* node);
void own_expression(void* set, ExpressionNode* node) {
    visit_expression_children(node, {set, own_relation, own_expression});
}
void own_relation(void* set, RelationNode* node) {
    auto* out = static_cast<Relations*>(set);
    if (node->kind == kRelBase) out->push_back(as<BaseNode>(node)->object);
    if (node->kind == kRelIndex) out->push_back(as<IndexNode>(node)->object);
    if (node->kind == kRelQuery) out->push_back(as<QueryNode>(node)->relation_number);
    visit_relation_children(node, {set, own_relation, own_expression});
}
Relations own_relations(RelationNode* root) {
    Relations out;
    if (root != nullptr) own_relation(&out, root);
    return out;
}

// The columns of S's tree that name an enclosing level's relation: each correlation
// condition reads one. -1 when the tree reads a database variable or an outer computed
// column, which no rule unnests.
int count_outer_expr(RelationNode* root, const Relations& own) {
    Scan s;
    s.own = &own;
    scan_relation(&s, root);
    return s.plain ? s.outer : -1;
}

bool holds_subquery(ExpressionNode* node) {
    Scan s;
    if (node != nullptr) scan_expression(&s, node);
    return !s.plain;
}

// The parts of S's tree the rules read: its root (a project or an apply) and the
// restriction directly under it: S's WHERE, or over a grouped S its HAVING. The rest
// stays whole: the rules move the root's child as it is.
struct SubqueryParts {
    ProjectNode* project = nullptr;  // none under an apply root
    RestrictNode* where = nullptr;
};

SubqueryParts decompose_subq(RelationNode* root) {
    SubqueryParts parts;
    if (root == nullptr) return parts;
    RelationNode* child = nullptr;
    if (root->kind == kRelProject) {
        parts.project = as<ProjectNode>(root);
        child = parts.project->child;
    } else if (root->kind == kRelApply) {
        child = as<ApplyNode>(root)->child;
    }
    if (child != nullptr && child->kind == kRelRestrict) parts.where = as<RestrictNode>(child);
    return parts;
}

// ---- the rewrite state ------------------------------------------------------------------

struct Unnesting {
    QueryHeader** query;
    int16_t next_computed;
    int16_t error;
    std::vector<SubqueryMark> marks;
};

// The renumbering's mark of a subquery; none for a copy a rewrite made of one (its
// numbers are the outermost header's all the same), which no rule reading the mark
// takes.
const SubqueryMark* mark_of(const Unnesting* u, const SubqueryNode* sub) {
    for (const SubqueryMark& m : u->marks)
        if (m.subquery == sub) return &m;
    return nullptr;
}

// The marks of the subqueries still in the tree: a freed one's place may be taken by
// a copy.
void live_subquery(void* set, ExpressionNode* node);
void live_subquery_in(void* set, RelationNode* node) {
    visit_relation_children(node, {set, live_subquery_in, live_subquery});
}
void live_subquery(void* set, ExpressionNode* node) {
    if (node->kind == kExprSubquery) static_cast<std::vector<const SubqueryNode*>*>(set)->push_back(as<SubqueryNode>(node));
    visit_expression_children(node, {set, live_subquery_in, live_subquery});
}
void prune_marks(Unnesting* u) {
    std::vector<const SubqueryNode*> live;
    if ((*u->query)->root != nullptr) live_subquery_in(&live, (*u->query)->root);
    std::erase_if(u->marks, [&live](const SubqueryMark& m) {
        return std::find(live.begin(), live.end(), m.subquery) == live.end();
    });
}

// S reads no column of an enclosing level anywhere, its own subqueries included
// (bit 1 of its mark; a copy's columns are looked at). Those that refer to S's tables
// are unnested in a later round, once S's tables are the outer query's.
bool uncorrelated(const Unnesting* u, const SubqueryNode* sub) {
    if (sub->query.root == nullptr) return false;
    const SubqueryMark* mark = mark_of(u, sub);
    const int outer = count_outer_expr(sub->query.root, own_relations(sub->query.root));
    return outer >= 0 && (mark != nullptr ? (mark->flags & kSubqueryCorrelated) == 0 : outer == 0);
}

ColumnReference fresh(Unnesting* u) {
    return ColumnReference{-1, ++u->next_computed};
}

// Table entries appended to the outer header.
int16_t append_tables(Unnesting* u, const QueryTableEntry* entries, uint16_t count) {
    QueryHeader* old = *u->query;
    if (size_t{old->table_count} + count > 255) return kOptBadStructure;
    QueryHeader* merged = regrow_query_header(old, static_cast<uint16_t>(old->table_count + count));
    if (merged == nullptr) return kOptNoMemory;
    if (count != 0) std::memcpy(merged->tables + old->table_count, entries, sizeof(QueryTableEntry) * count);
    free_node(old);
    *u->query = merged;
    return 0;
}

// The subquery operand of a predicate (directly or under one conversion).
struct Operand {
    ExpressionNode** place = nullptr;       // the slot holding the subquery node
    ConversionNode* wrapper = nullptr;      // the conversion over it, if any
    ExpressionNode** holder = nullptr;      // the predicate's slot (the conversion's or the subquery's)
};

Operand subquery_operand(ExpressionNode** slot) {
    Operand out;
    ExpressionNode* e = *slot;
    if (e == nullptr) return out;
    if (e->kind == kExprSubquery) {
        out.place = slot;
    } else if (e->kind == kExprConversion && as<ConversionNode>(e)->operand != nullptr &&
               as<ConversionNode>(e)->operand->kind == kExprSubquery) {
        out.place = &as<ConversionNode>(e)->operand;
        out.wrapper = as<ConversionNode>(e);
    }
    if (out.place != nullptr) out.holder = slot;
    return out;
}

bool one_column_project(const RelationNode* root);

// A conversion over a subquery rooted in a one-column project moves inside it: the
// project's column becomes a computed one, the conversion of its old value. The values
// compared are then S's own: a semi-join makes them distinct after the conversion (two
// values of S converted to one would otherwise each meet the outer row).
void move_conversion_inside(Unnesting* u, Operand* s) {
    auto* sub = as<SubqueryNode>(*s->place);
    if (s->wrapper == nullptr || !one_column_project(sub->query.root)) return;
    auto* project = as<ProjectNode>(sub->query.root);
    ConversionNode* conversion = s->wrapper;
    conversion->operand = project->specs[0].value;
    project->specs[0].value = &conversion->header;
    project->specs[0].column = fresh(u);
    sub->header.type = conversion->header.type;
    *s->holder = &sub->header;
    *s = Operand{s->holder, nullptr, s->holder};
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
    return compare(make_operator(kClassCompare, kCompEqual, 2), count, zero != nullptr ? &zero->header : nullptr);
}

ExpressionNode* is_null(ExpressionNode* value) {
    if (value == nullptr) return nullptr;
    OperatorNode* node = new_unary_bool_expr(make_operator(kClassCompare, kCompIsNull, 1), value);
    if (node == nullptr) free_expression(value);
    return node != nullptr ? &node->header : nullptr;
}

// nvl(count, 0): a count over no rows, read through an outer join, is 0.
ExpressionNode* nvl_zero(ExpressionNode* count) {
    if (count == nullptr) return nullptr;
    OperatorNode* node = new_operator_expr(make_operator(kClassBuiltin, kBiNvl, 2), count->type);
    LiteralNode* zero = new_integer_literal(count->type, 0);
    if (node == nullptr || zero == nullptr) {
        if (node != nullptr) free_node(node);
        if (zero != nullptr) free_expression(&zero->header);
        free_expression(count);
        return nullptr;
    }
    node->operands[0] = count;
    node->operands[1] = &zero->header;
    return &node->header;
}

// ---- computed relations -------------------------------------------------------------------

// The distinct rows of a project's columns: an apply per group passing them through,
// with COUNT(*) so that it stays a grouping.
RelationNode* distinct_values(Unnesting* u, ProjectNode* project) {
    const uint16_t n = project->count;
    GroupNode* group = new_group_rel(&project->header, n);
    if (group == nullptr) return nullptr;
    for (uint16_t i = 0; i < n; ++i) group->columns[i] = project->specs[i].column;
    group->count = n;
    group->group_id = fresh(u);
    group->header.relation = project->header.relation;
    ApplyNode* apply = new_apply_per_gid_rel(&group->header, static_cast<uint16_t>(n + 1));
    if (apply == nullptr) {
        group->child = nullptr;
        free_relation(&group->header);
        return nullptr;
    }
    apply->group_id = group->group_id;
    for (uint16_t i = 0; i < n; ++i) {
        const ColumnReference y = project->specs[i].column;
        ExpressionNode* argument = column(project->specs[i].value->type, y);
        if (argument == nullptr) {
            group->child = nullptr;
            free_relation(&apply->header);
            return nullptr;
        }
        apply->items[apply->count++] = AggregateItem{kAggregatePass, 0, 0, argument, y, {}};
    }
    apply->items[apply->count++] = AggregateItem{kAggregateCount, 0, 0, nullptr, fresh(u), {}};
    return &apply->header;
}

// The aggregate put into S over its root project: an apply over it with the given
// functions of the project's column y (COUNT(*) when y is null); their result
// columns in `results`.
RelationNode* build_aggregate(Unnesting* u, RelationNode* child, const ExpressionNode* y,
                         const std::vector<int16_t>& functions, std::vector<ColumnReference>* results) {
    ApplyNode* apply = new_apply_rel(child, static_cast<uint16_t>(functions.size()));
    if (apply == nullptr) return nullptr;
    uint16_t i = 0;
    for (int16_t f : functions) {
        ExpressionNode* argument = y != nullptr ? copy(y) : nullptr;
        if (y != nullptr && argument == nullptr) {
            apply->child = nullptr;
            free_relation(&apply->header);
            return nullptr;
        }
        apply->items[i] = AggregateItem{f, 0, 0, argument, fresh(u), {}};
        results->push_back(apply->items[i].result);
        ++i;
    }
    return &apply->header;
}

// The aggregate put into S over a root apply or apply per group: a new apply over it
// with the given functions of its first result column. -12829 (u->error) for another
// root.
RelationNode* build_aggregate2(Unnesting* u, RelationNode* root, TypeWord type, const std::vector<int16_t>& functions,
                               std::vector<ColumnReference>* results) {
    if (root->kind != kRelApply && root->kind != kRelApplyGid) {
        u->error = kOptInvalidSubquery;
        return nullptr;
    }
    ExpressionNode* y = column(type, as<ApplyNode>(root)->items[0].result);
    RelationNode* out = y != nullptr ? build_aggregate(u, root, y, functions, results) : nullptr;
    if (y != nullptr) free_expression(y);
    return out;
}

// A root apply or apply per group of one item under a project of its result: S's
// values as a one-column project, which the set forms read. Null without memory.
RelationNode* project_aggregate(RelationNode* root, TypeWord type) {
    const ColumnReference c = as<ApplyNode>(root)->items[0].result;
    ProjectNode* project = new_project_rel(root, 1);
    ExpressionNode* value = project != nullptr ? column(type, c) : nullptr;
    if (value == nullptr || append_project_spec(project, ProjectSpec{c, value}) != 0) {
        if (value != nullptr) free_expression(value);
        if (project != nullptr) free_node(project);
        return nullptr;
    }
    project->header.relation = root->relation;
    return &project->header;
}

// ---- one predicate ----------------------------------------------------------------------

struct Rewrite {
    RelationNode* relation = nullptr;    // joined to the restriction's child
    ExpressionNode* predicate = nullptr;  // takes the old predicate's place
    bool holds_old = false;               // the predicate holds the old one
    ExpressionNode* on = nullptr;         // an outer join's condition
    bool preserve = false;                // an outer join keeping the restriction's child
    RelationNode* second = nullptr;       // joined next, on TRUE
    RelationNode* third = nullptr;        // and then this one
    bool as_table = false;                // `relation` is a table of the FROM part, unbuffered
};

// The subquery operand gives way to the column of the computed relation that holds
// S's value: false without memory (u->error set).
bool link_column(Unnesting* u, const Operand& s, ExpressionNode* value) {
    if (value == nullptr) {
        u->error = kOptNoMemory;
        return false;
    }
    free_expression(*s.place);
    *s.place = value;
    return true;
}

// S's project column `c` in the subquery's place.
bool link_project(Unnesting* u, const Operand& s, TypeWord type, ColumnReference c) {
    return link_column(u, s, column(type, c));
}

// The result of S's aggregate item in the subquery's place, typed as S's value; a
// count joined outer is read through nvl(count, 0).
bool link_apply(Unnesting* u, const Operand& s, TypeWord type, const AggregateItem& item, bool outer_count) {
    ExpressionNode* value = column(type, item.result);
    return link_column(u, s, outer_count ? nvl_zero(value) : value);
}

// The subquery's root detached (its tables are the outermost header's since the
// renumbering).
RelationNode* take_root(SubqueryNode* sub) {
    RelationNode* root = sub->query.root;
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
    if (root->kind == kRelApply) return as<ApplyNode>(root)->count == 1;
    return one_column_project(root) && as<ProjectNode>(root)->child != nullptr &&
           as<ProjectNode>(root)->child->kind == kRelApply;
}

void nested_queries(void* set, RelationNode* node);

// The keys (primary and candidate) of S's one table, which S reads alone (no derived
// table or view beside it); false for another S.
bool one_table_keys(const Unnesting* u, const SubqueryNode* sub, std::vector<client::TableKeyInfo>* keys) {
    std::vector<int16_t> derived;
    nested_queries(&derived, sub->query.root);
    const SubqueryMark* mark = mark_of(u, sub);
    if (mark == nullptr || mark->tables != 1 || !derived.empty()) return false;
    const QueryTableEntry& table = (*u->query)->tables[mark->first()];
    dd::OpenDatabaseEntry* entry = nullptr;
    if (vm::dd_resolve_database(opt_global.dictionary, &entry, nullptr, table.database) != 0) return false;
    const uint8_t* head = nullptr;
    if (client::describe(entry, table.object_word, 0, &head) != 0 || head == nullptr) return false;
    keys->resize(static_cast<size_t>(client::ret_table_keys(head, nullptr, 0)));
    keys->resize(static_cast<size_t>(client::ret_table_keys(head, keys->data(), static_cast<int>(keys->size()))));
    return true;
}

// x IN (S), x = ANY (S), x = (S) over a one-column project: S's values made distinct.
// S of one table whose projected column is a key of it (primary or candidate): its
// values are distinct already. A derived table or view beside it in S's FROM (its
// tables are not S's) repeats them.
bool projects_a_key(const Unnesting* u, const SubqueryNode* sub) {
    const auto* project = as<ProjectNode>(sub->query.root);
    const ExpressionNode* value = project->specs[0].value;
    std::vector<client::TableKeyInfo> keys;
    if (value->kind != kExprColumn || !one_table_keys(u, sub, &keys) ||
        as<ColumnNode>(value)->column.relation != mark_of(u, sub)->first())
        return false;
    const int16_t column = as<ColumnNode>(value)->column.column;
    for (const client::TableKeyInfo& key : keys)
        if (key.column_count == 1 && key.columns[0] == column) return true;
    return false;
}

void collect_conjuncts(ExpressionNode** place, std::vector<ExpressionNode**>* out);

// S yields at most one row: its WHERE equates every column of a key of its one table
// with a literal (a top-level conjunct each).
bool is_single_row_rel(const Unnesting* u, const SubqueryNode* sub) {
    RestrictNode* where = decompose_subq(sub->query.root).where;
    std::vector<client::TableKeyInfo> keys;
    if (where == nullptr || !one_table_keys(u, sub, &keys)) return false;
    const int16_t first = mark_of(u, sub)->first();
    std::vector<ExpressionNode**> conjuncts;
    collect_conjuncts(&where->condition, &conjuncts);
    std::vector<int16_t> fixed;
    for (ExpressionNode** place : conjuncts) {
        const auto* op = (*place)->kind == kExprOperator ? as<OperatorNode>(*place) : nullptr;
        if (op == nullptr || op_class(op->word) != kClassCompare || op_code(op->word) != kCompEqual ||
            op_negated(op->word) || (op->word & (kAnyBit | kRowValueBit)) != 0 || operand_count(op) != 2)
            continue;
        for (int side = 0; side < 2; ++side) {
            const ExpressionNode* a = op->operands[side];
            const ExpressionNode* b = op->operands[1 - side];
            if (a != nullptr && b != nullptr && a->kind == kExprColumn && as<ColumnNode>(a)->column.relation == first &&
                b->kind == kExprLiteral && as<LiteralNode>(b)->null_flag == 0)
                fixed.push_back(as<ColumnNode>(a)->column.column);
        }
    }
    for (const client::TableKeyInfo& key : keys) {
        bool all = key.column_count != 0;
        for (uint16_t i = 0; i < key.column_count; ++i)
            all = all && std::find(fixed.begin(), fixed.end(), static_cast<int16_t>(key.columns[i])) != fixed.end();
        if (all) return true;
    }
    return false;
}

// S's WHERE restrict dissolved into `condition`, the outer restriction's where S's rows
// are joined as they are: its condition ANDed in, its child in its place. (Where S is
// grouped first, its WHERE stays below the grouping, which reads S's rows.) False
// without memory, nothing changed.
bool link_restrict(RelationNode** slot, ExpressionNode** condition) {
    if (*slot == nullptr || (*slot)->kind != kRelRestrict) return true;
    auto* restrict = as<RestrictNode>(*slot);
    if (restrict->condition != nullptr) {
        OperatorNode* both = new_binary_bool_expr(make_operator(kClassBoolean, kBoolAnd, 2), *condition, restrict->condition);
        if (both == nullptr) return false;
        *condition = &both->header;
        restrict->condition = nullptr;
    }
    *slot = restrict->child;
    restrict->child = nullptr;
    free_node(restrict);
    return true;
}

// A FROM part of base relations (joined, restricted), which the join trees rebuild.
bool base_from_part(const RelationNode* node) {
    if (node == nullptr) return false;
    if (node->kind == kRelJoin) return base_from_part(as<JoinNode>(node)->left) && base_from_part(as<JoinNode>(node)->right);
    if (node->kind == kRelRestrict) return base_from_part(as<RestrictNode>(node)->child);
    return node->kind == kRelBase;
}

Rewrite unnest_jn(Unnesting* u, RestrictNode* restrict, OperatorNode* p, const Operand& s, OperatorWord word) {
    Rewrite out;
    auto* sub = as<SubqueryNode>(*s.place);
    const bool distinct = projects_a_key(u, sub);
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    auto* project = as<ProjectNode>(root);
    const TypeWord type = project->specs[0].value->type;
    const ColumnReference y = project->specs[0].column;
    // S's key over its one table: its rows join the outer FROM part as a table of it,
    // S's WHERE among the outer conditions, so that the join trees may read S by the key.
    RelationNode* body = project->child;
    const bool as_table = distinct && base_from_part(restrict->child) && body != nullptr &&
                          (body->kind == kRelBase ||
                           (body->kind == kRelRestrict && as<RestrictNode>(body)->child != nullptr &&
                            as<RestrictNode>(body)->child->kind == kRelBase));
    if (as_table) {
        const ColumnReference key = as<ColumnNode>(project->specs[0].value)->column;
        if (!link_project(u, s, type, key)) {
            free_relation(root);
            return out;
        }
        p->word = word;
        out.predicate = &p->header;
        out.holds_old = true;
        if (!link_restrict(&project->child, &out.predicate)) {
            u->error = kOptNoMemory;
            free_relation(root);
            return out;
        }
        out.relation = project->child;
        out.as_table = true;
        project->child = nullptr;
        free_relation(root);
        return out;
    }
    out.relation = distinct ? root : distinct_values(u, project);
    if (out.relation == nullptr) {
        free_relation(root);
        return out;
    }
    if (!link_project(u, s, type, y)) return out;
    p->word = word;
    return out;
}

Rewrite exists_to_aggregate(Unnesting* u, OperatorNode* p) {
    Rewrite out;
    auto* sub = as<SubqueryNode>(p->operands[0]);
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    // The rows are counted, not their columns: a root project goes.
    if (root->kind == kRelProject && as<ProjectNode>(root)->child != nullptr) {
        RelationNode* child = as<ProjectNode>(root)->child;
        as<ProjectNode>(root)->child = nullptr;
        free_relation(root);
        root = child;
    }
    std::vector<ColumnReference> r;
    out.relation = build_aggregate(u, root, nullptr, {kAggregateCount}, &r);
    if (out.relation == nullptr) {
        free_relation(root);
        return out;
    }
    LiteralNode* zero = new_integer_literal(kInt4Type, 0);
    const OperatorWord word = op_negated(p->word) ? make_operator(kClassCompare, kCompEqual, 2)
                                                  : make_operator(kClassCompare, kCompGreater, 2);
    out.predicate = compare(word, column(kInt4Type, r[0]), zero != nullptr ? &zero->header : nullptr);
    return out;
}

// A scalar aggregate: computed once, its column in the subquery's place.
Rewrite unnest_a(Unnesting* u, const Operand& s) {
    Rewrite out;
    auto* sub = as<SubqueryNode>(*s.place);
    const TypeWord type = sub->header.type;
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    out.relation = root;
    if (root->kind == kRelApply)
        link_apply(u, s, type, as<ApplyNode>(root)->items[0], false);
    else
        link_project(u, s, type, as<ProjectNode>(root)->specs[0].column);
    return out;
}


// ---- correlation by equalities ------------------------------------------------------------

struct Correlation {
    ColumnReference inner;  // S's column
    TypeWord inner_type;
    ColumnReference outer;  // the enclosing query's column
    TypeWord outer_type;
    OperatorWord word;      // inner word outer (an equality, or a theta comparison)
    TypeWord inner_cast = 0;  // the type each side is converted to for the comparison, or 0
    TypeWord outer_cast = 0;
};

// A column compared through a conversion: the column and the conversion's type.
const ExpressionNode* unwrap(const ExpressionNode* e, TypeWord* cast) {
    *cast = 0;
    if (e != nullptr && e->kind == kExprConversion && as<ConversionNode>(e)->operand != nullptr) {
        *cast = e->type;
        return as<ConversionNode>(e)->operand;
    }
    return e;
}

// S's column may be compared through a conversion only when distinct values stay
// distinct (an integer widened): S's rows are grouped on the column itself, and two
// groups meeting one outer row would repeat it.
bool keeps_values_apart(TypeWord from, TypeWord to) {
    return to == 0 || (type_code(from) == kTypeInt && type_code(to) == kTypeInt && type_length(to) >= type_length(from));
}

bool is_equality(const Correlation& c) {
    return op_code(c.word) == kCompEqual && !op_negated(c.word);
}

// One outer relation and one of S's tables in every correlation condition.
bool one_pair(const std::vector<Correlation>& pairs) {
    for (const Correlation& c : pairs)
        if (c.inner.relation != pairs[0].inner.relation || c.outer.relation != pairs[0].outer.relation) return false;
    return true;
}

// A comparison conjunct of S's WHERE that reads an enclosing level: S's column, the
// enclosing level's column and the comparison read as `S's word outer's`; false when
// the conjunct reads the enclosing level otherwise.
bool find_outer_expr(const ExpressionNode* conjunct, const Relations& own, Correlation* out) {
    const OperatorNode* op = conjunct->kind == kExprOperator ? as<OperatorNode>(conjunct) : nullptr;
    if (op == nullptr || op_class(op->word) != kClassCompare || op_code(op->word) < kCompGreater ||
        op_code(op->word) > kCompEqual || (op->word & kRowValueBit) != 0 || operand_count(op) != 2)
        return false;
    TypeWord a_cast = 0, b_cast = 0;
    const ExpressionNode* a = unwrap(op->operands[0], &a_cast);
    const ExpressionNode* b = unwrap(op->operands[1], &b_cast);
    OperatorWord word = make_operator(kClassCompare, op_code(op->word), 2, op_negated(op->word));
    const auto outer = [&own](const ExpressionNode* e) {
        return e->kind == kExprColumn && as<ColumnNode>(e)->column.relation != -1 &&
               !holds(own, as<ColumnNode>(e)->column.relation);
    };
    if (outer(a)) {
        std::swap(a, b);
        std::swap(a_cast, b_cast);
        // b < a is a > b, and NOT (b < a) is NOT (a > b)
        if (op_code(word) != kCompEqual)
            word = make_operator(kClassCompare, op_code(word) == kCompLess ? kCompGreater : kCompLess, 2,
                                 op_negated(word));
    }
    if (a->kind != kExprColumn || outer(a) || !outer(b) || as<ColumnNode>(a)->column.relation == -1 ||
        !keeps_values_apart(a->type, a_cast))
        return false;
    *out = {as<ColumnNode>(a)->column, a->type, as<ColumnNode>(b)->column, b->type, word, a_cast, b_cast};
    return true;
}

// S refers to the enclosing query only through comparisons (=, <>, <, <=, >, >=)
// between one of its columns and one of the enclosing query's, each a top-level
// conjunct of its WHERE: their places and pairs. The caller decides about theta ones.
bool correlation(SubqueryNode* sub, std::vector<ExpressionNode**>* places, std::vector<Correlation>* pairs) {
    if (sub->query.root == nullptr) return false;
    const Relations own = own_relations(sub->query.root);
    const int outer = count_outer_expr(sub->query.root, own);
    RestrictNode* where = decompose_subq(sub->query.root).where;
    // A subquery inside S may refer to S's tables, not to the outermost query (those
    // outer columns would be counted and not paired): it is unnested in the next round,
    // S's tables then the outermost query's.
    if (outer <= 0 || where == nullptr) return false;
    std::vector<ExpressionNode**> conjuncts;
    collect_conjuncts(&where->condition, &conjuncts);
    for (ExpressionNode** place : conjuncts) {
        Scan c;
        c.own = &own;
        scan_expression(&c, *place);
        if (c.outer == 0) continue;
        Correlation pair;
        if (!find_outer_expr(*place, own, &pair)) return false;
        places->push_back(place);
        pairs->push_back(pair);
    }
    return static_cast<int>(pairs->size()) == outer;
}

// The base relations under a relation.
void base_relations(void* set, RelationNode* node) {
    if (node->kind == kRelBase) static_cast<std::vector<int16_t>*>(set)->push_back(as<BaseNode>(node)->object);
    if (node->kind == kRelIndex) static_cast<std::vector<int16_t>*>(set)->push_back(as<IndexNode>(node)->object);
    visit_relation_children(node, {set, base_relations, nullptr});
}

// Derived tables: the relation numbers of the nested query relations under a relation.
void nested_queries(void* set, RelationNode* node) {
    if (node->kind == kRelQuery) static_cast<std::vector<int16_t>*>(set)->push_back(as<QueryNode>(node)->relation_number);
    visit_relation_children(node, {set, nested_queries, nullptr});
}

// Every outermost relation the correlation reads is joined below the restriction
// (a subquery of an unnested one may refer only to the tables it was unnested with).
bool reachable(RestrictNode* restrict, const std::vector<Correlation>& pairs) {
    std::vector<int16_t> below;
    if (restrict->child != nullptr) base_relations(&below, restrict->child);
    if (restrict->child != nullptr) nested_queries(&below, restrict->child);
    for (const Correlation& c : pairs)
        if (std::find(below.begin(), below.end(), c.outer.relation) == below.end()) return false;
    return true;
}

// The correlation conditions leave S (TRUE in their places): false without memory,
// S then as it was.
bool drop_correlation(const std::vector<ExpressionNode**>& places) {
    std::vector<LiteralNode*> trues;
    for (size_t i = 0; i < places.size(); ++i) {
        LiteralNode* yes = new_bool_literal(kTrue);
        if (yes == nullptr) {
            for (LiteralNode* t : trues) free_expression(&t->header);
            return false;
        }
        trues.push_back(yes);
    }
    for (size_t i = 0; i < places.size(); ++i) {
        free_expression(*places[i]);
        *places[i] = &trues[i]->header;
    }
    return true;
}

// outer = inner (inner word outer for a theta pair) for every pair; AND-ed to `first`.
ExpressionNode* correlation_conditions(ExpressionNode* first, const std::vector<Correlation>& pairs) {
    ExpressionNode* out = first;
    const auto converted = [](ExpressionNode* e, TypeWord to) {
        if (e == nullptr || to == 0) return e;
        ConversionNode* node = new_convert_expr(to, e);
        if (node == nullptr) free_expression(e);
        return node != nullptr ? &node->header : nullptr;
    };
    for (const Correlation& c : pairs) {
        const TypeWord inner_type = c.inner_cast != 0 ? c.inner_cast : c.inner_type;
        const TypeWord outer_type = c.outer_cast != 0 ? c.outer_cast : c.outer_type;
        ExpressionNode* inner = converted(column(c.inner_type, c.inner), c.inner_cast);
        if (inner_type != outer_type) inner = converted(inner, outer_type);
        ExpressionNode* outer = converted(column(c.outer_type, c.outer), c.outer_cast);
        ExpressionNode* condition = is_equality(c) ? compare(c.word, outer, inner) : compare(c.word, inner, outer);
        out = out == nullptr ? condition : compare(make_operator(kClassBoolean, kBoolAnd, 2), out, condition);
        if (out == nullptr) return nullptr;
    }
    return out;
}

// An apply per group over `child` by the columns, passing each through, with the
// given aggregate items (COUNT(*) when none).
RelationNode* build_ja2(Unnesting* u, RelationNode* child, const std::vector<std::pair<ColumnReference, TypeWord>>& by,
                       std::vector<AggregateItem> aggregates) {
    GroupNode* group = new_group_rel(child, static_cast<uint16_t>(by.size()));
    if (group == nullptr) return nullptr;
    for (const auto& c : by) group->columns[group->count++] = c.first;
    group->group_id = fresh(u);
    if (aggregates.empty()) aggregates.push_back(AggregateItem{kAggregateCount, 0, 0, nullptr, fresh(u), {}});
    ApplyNode* apply = new_apply_per_gid_rel(&group->header, static_cast<uint16_t>(by.size() + aggregates.size()));
    if (apply == nullptr) {
        group->child = nullptr;
        free_relation(&group->header);
        return nullptr;
    }
    apply->group_id = group->group_id;
    for (const auto& c : by) {
        ExpressionNode* argument = column(c.second, c.first);
        if (argument == nullptr) {
            group->child = nullptr;
            free_relation(&apply->header);
            return nullptr;
        }
        apply->items[apply->count++] = AggregateItem{kAggregatePass, 0, 0, argument, c.first, {}};
    }
    for (const AggregateItem& a : aggregates) apply->items[apply->count++] = a;
    return &apply->header;
}

// The grouping column added once.
void append_ref(std::vector<std::pair<ColumnReference, TypeWord>>* by, ColumnReference c, TypeWord type) {
    for (const auto& b : *by)
        if (b.first == c) return;
    by->push_back({c, type});
}

// The grouping columns of a correlated S's aggregate: S's side of every correlation
// condition, each once.
void unnest_ja2(std::vector<std::pair<ColumnReference, TypeWord>>* by, const std::vector<Correlation>& pairs) {
    for (const Correlation& c : pairs) append_ref(by, c.inner, c.inner_type);
}

// A correlated count's grouped relation joined outer to the outer relations on the
// correlation equalities, the restriction's child preserved (an outer row without a
// group counts no rows): 0, -12829 when there is no correlation to join on, -12593.
int16_t resolve_outer_relation(Rewrite* rw, const std::vector<Correlation>& pairs) {
    if (pairs.empty()) return kOptInvalidSubquery;
    rw->on = correlation_conditions(nullptr, pairs);
    rw->preserve = true;
    return rw->on != nullptr ? 0 : kOptNoMemory;
}

// Correlated EXISTS, IN, = ANY and = over a one-column project: S's rows grouped by
// the projected column and S's correlation columns, joined by the correlation
// equalities, so that each outer row is kept once.
Rewrite correlated_semi_join(Unnesting* u, OperatorNode* p, const Operand* s, const std::vector<Correlation>& pairs) {
    Rewrite out;
    auto* sub = as<SubqueryNode>(s != nullptr ? *s->place : p->operands[0]);
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    auto* project = as<ProjectNode>(root);
    std::vector<std::pair<ColumnReference, TypeWord>> by;
    ColumnReference y{};
    TypeWord y_type = 0;
    const bool computed = s != nullptr && project->specs[0].value->kind != kExprColumn;
    if (s != nullptr) {
        const ExpressionNode* value = project->specs[0].value;
        y = computed ? project->specs[0].column : as<ColumnNode>(value)->column;
        y_type = value->type;
        append_ref(&by, y, y_type);
    }
    unnest_ja2(&by, pairs);
    RelationNode* body = project->child;
    if (computed) {
        // S's project computes the value and passes the correlation columns on
        ProjectNode* values = new_project_rel(project->child, static_cast<uint16_t>(by.size()));
        if (values == nullptr) {
            u->error = kOptNoMemory;
            free_relation(root);
            return out;
        }
        body = &values->header;
        body->relation = project->header.relation;
        values->specs[0] = project->specs[0];
        values->count = 1;
        project->specs[0].value = nullptr;
        for (size_t i = 1; i < by.size(); ++i) {
            ExpressionNode* c = column(by[i].second, by[i].first);
            if (c == nullptr || append_project_spec(values, ProjectSpec{by[i].first, c}) != 0) {
                if (c != nullptr) free_expression(c);
                project->child = nullptr;
                free_relation(root);
                free_relation(body);
                u->error = kOptNoMemory;
                return out;
            }
        }
    }
    project->child = nullptr;
    free_relation(root);
    out.relation = build_ja2(u, body, by, {});
    if (out.relation == nullptr) {
        free_relation(body);
        return out;
    }
    if (s != nullptr) {
        if (!link_project(u, *s, y_type, y)) return out;
        p->word = make_operator(kClassCompare, kCompEqual, 2);
        out.holds_old = true;
        out.predicate = correlation_conditions(&p->header, pairs);
    } else {
        out.predicate = correlation_conditions(nullptr, pairs);
    }
    return out;
}

// A correlated MAX, MIN, SUM or AVG: computed per group of S's correlation columns
// and joined by the correlation equalities (an outer row without a group had a NULL
// to compare with). A COUNT is joined outer and read as nvl(count, 0): an outer row
// without a group counts no rows.
Rewrite unnest_JA_subq(Unnesting* u, OperatorNode* p, const Operand& s, const std::vector<Correlation>& pairs) {
    Rewrite out;
    auto* sub = as<SubqueryNode>(*s.place);
    const TypeWord type = sub->header.type;
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    auto* apply = as<ApplyNode>(root);
    const AggregateItem aggregate = apply->items[0];
    std::vector<std::pair<ColumnReference, TypeWord>> by;
    unnest_ja2(&by, pairs);
    RelationNode* body = apply->child;
    out.relation = build_ja2(u, body, by, {aggregate});
    if (out.relation == nullptr) return out;
    apply->child = nullptr;
    apply->items[0].argument = nullptr;
    free_relation(root);
    const bool count = aggregate.function == kAggregateCount;
    if (!link_apply(u, s, type, aggregate, count)) return out;
    out.holds_old = true;
    if (count) {
        u->error = resolve_outer_relation(&out, pairs);
        out.predicate = &p->header;
    } else {
        out.predicate = correlation_conditions(&p->header, pairs);
    }
    return out;
}


// ---- outer joins ----------------------------------------------------------------------------

// Access flag 1: the preserved side of an outer join.
constexpr uint8_t kAccessPreservedSide = 0x02;

// The first input of an outer join is its preserved side; a derived table gives way to
// its root when it is optimised, which then carries the flag.
void preserve(RelationNode* node) {
    for (; node != nullptr; node = node->kind == kRelQuery ? as<QueryNode>(node)->query.root : nullptr)
        node->access_flags |= kAccessPreservedSide;
}

// The columns of S's relations that an expression reads.
struct InnerColumns {
    Relations own;
    std::vector<std::pair<ColumnReference, TypeWord>>* by;
};
void inner_column(void* context, ExpressionNode* node) {
    auto* c = static_cast<InnerColumns*>(context);
    if (node->kind == kExprColumn && holds(c->own, as<ColumnNode>(node)->column.relation))
        append_ref(c->by, as<ColumnNode>(node)->column, node->type);
    visit_expression_children(node, {context, nullptr, inner_column});
}

// An anti-join: the outer row is kept where no row of S's body meets `on`. The
// body's rows are grouped on the columns `on` reads of them, with COUNT(*), and
// joined with the restriction's child preserved; a row kept alone has a NULL count.
// `by`: columns the body computes that `on` reads (S's one aggregate).
Rewrite unnest_notin(Unnesting* u, RelationNode* body, ExpressionNode* on,
                     std::vector<std::pair<ColumnReference, TypeWord>> by = {}) {
    Rewrite out;
    if (on == nullptr) {
        free_relation(body);
        return out;
    }
    InnerColumns c{own_relations(body), &by};
    inner_column(&c, on);
    out.relation = build_ja2(u, body, by, {});
    if (out.relation == nullptr) {
        free_relation(body);
        free_expression(on);
        return out;
    }
    out.on = on;
    out.preserve = true;
    out.predicate = is_null(column(kInt4Type, as<ApplyNode>(out.relation)->items[by.size()].result));
    return out;
}

// S's root project detached from its body.
RelationNode* take_body(SubqueryNode* sub, std::vector<ExpressionNode*>* values) {
    RelationNode* root = take_root(sub);
    if (root == nullptr) return nullptr;
    auto* project = as<ProjectNode>(root);
    RelationNode* body = project->child;
    project->child = nullptr;
    for (uint16_t i = 0; values != nullptr && i < project->count && body != nullptr; ++i) {
        values->push_back(copy(project->specs[i].value));
        if (values->back() == nullptr) {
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

// A correlated NOT EXISTS: an anti-join on the correlation conditions.
Rewrite correlated_not_exists(Unnesting* u, OperatorNode* p, const std::vector<Correlation>& pairs) {
    RelationNode* body = take_body(as<SubqueryNode>(p->operands[0]), nullptr);
    if (body == nullptr) return Rewrite{};
    return unnest_notin(u, body, correlation_conditions(nullptr, pairs));
}

// x NOT IN (S) and x <> ALL (S): true where S (under its correlation) is empty, or x
// is not NULL and S holds neither x nor NULL; so no row of S may meet
// y = x OR y IS NULL OR x IS NULL (the last arm left out for a literal x).
Rewrite equal_quant_to_aggregate(Unnesting* u, const Operand& s, const ExpressionNode* x, const std::vector<Correlation>& pairs) {
    std::vector<ExpressionNode*> values;
    RelationNode* body = take_body(as<SubqueryNode>(*s.place), &values);
    if (body == nullptr) return Rewrite{};
    // a row value {x1, ..., xn} meets a row of S where no pair is surely unequal
    std::vector<const ExpressionNode*> xs{x};
    if (x->kind == kExprComposite) xs.assign(as<CompositeNode>(x)->elements, as<CompositeNode>(x)->elements + as<CompositeNode>(x)->count);
    std::vector<std::pair<ColumnReference, TypeWord>> computed;
    const OperatorWord equal = make_operator(kClassCompare, kCompEqual, 2);
    const OperatorWord either = make_operator(kClassBoolean, kBoolOr, 2);
    ExpressionNode* meets = nullptr;
    bool failed = false;
    for (size_t k = 0; k < values.size(); ++k) {
        ExpressionNode* value = values[k];
        if (value->kind == kExprColumn && as<ColumnNode>(value)->column.relation == -1)
            computed.push_back({as<ColumnNode>(value)->column, value->type});
        ExpressionNode* y = wrapped(s, value);
        ExpressionNode* one = compare(either, compare(equal, copy(xs[k]), y), is_null(y != nullptr ? copy(y) : nullptr));
        const bool literal = xs[k]->kind == kExprLiteral && as<LiteralNode>(xs[k])->null_flag == 0;
        if (one != nullptr && !literal) one = compare(either, one, is_null(copy(xs[k])));
        failed = failed || one == nullptr;
        meets = meets == nullptr ? one : compare(make_operator(kClassBoolean, kBoolAnd, 2), meets, one);
    }
    if (failed && meets != nullptr) {
        free_expression(meets);
        meets = nullptr;
    }
    return unnest_notin(u, body, meets != nullptr ? correlation_conditions(meets, pairs) : nullptr,
                        computed);
}

// The quantified forms over MIN, MAX and COUNT of S's column. Correlated by
// equalities, they are computed per group of S's correlation columns and joined
// outer on the correlation (a row without a group sees a count of 0).
Rewrite quantifier_to_aggregate(Unnesting* u, OperatorNode* p, const Operand& s, const std::vector<Correlation>& pairs) {
    Rewrite out;
    const uint32_t code = op_code(p->word);
    const bool negated = op_negated(p->word), any = (p->word & kAnyBit) != 0;
    auto* sub = as<SubqueryNode>(*s.place);
    std::vector<int16_t> functions;
    if (code == kCompEqual) {
        functions = {kAggregateMin, kAggregateMax, kAggregateCount};
    } else {
        // > and >= are code 1 and code 2 negated.
        const bool greater = (code == kCompGreater) != negated;
        functions = {greater == !any ? kAggregateMax : kAggregateMin, kAggregateCount};
    }
    const bool over_project = sub->query.root->kind == kRelProject;
    const TypeWord type = over_project ? as<ProjectNode>(sub->query.root)->specs[0].value->type : sub->header.type;
    std::vector<ColumnReference> r;
    if (pairs.empty()) {
        RelationNode* root = take_root(sub);
        if (root == nullptr) return out;
        if (over_project) {
            auto* project = as<ProjectNode>(root);
            ColumnNode* y = new_column_var(type, project->specs[0].column.relation, project->specs[0].column.column);
            out.relation = y != nullptr ? build_aggregate(u, root, &y->header, functions, &r) : nullptr;
            if (y != nullptr) free_expression(&y->header);
        } else {
            out.relation = build_aggregate2(u, root, type, functions, &r);
        }
        if (out.relation == nullptr) {
            free_relation(root);
            return out;
        }
    } else {
        std::vector<ExpressionNode*> values;
        RelationNode* body = take_body(sub, &values);
        if (body == nullptr) return out;
        ExpressionNode* value = values[0];
        std::vector<AggregateItem> items;
        for (int16_t f : functions) {
            ExpressionNode* argument = copy(value);
            if (argument == nullptr) {
                for (AggregateItem& i : items) free_expression(i.argument);
                free_expression(value);
                free_relation(body);
                return out;
            }
            items.push_back(AggregateItem{f, 0, 0, argument, fresh(u), {}});
            r.push_back(items.back().result);
        }
        free_expression(value);
        std::vector<std::pair<ColumnReference, TypeWord>> by;
        unnest_ja2(&by, pairs);
        out.relation = build_ja2(u, body, by, items);
        if (out.relation == nullptr) {
            for (AggregateItem& i : items) free_expression(i.argument);
            free_relation(body);
            return out;
        }
        u->error = resolve_outer_relation(&out, pairs);
    }
    const auto counted = [&](ColumnReference c) {
        ExpressionNode* count = column(kInt4Type, c);
        return pairs.empty() ? count : nvl_zero(count);
    };
    const ExpressionNode* x = p->operands[0];
    const auto with = [&](OperatorWord w, ColumnReference c) { return compare(w, copy(x), wrapped(s, column(type, c))); };
    const auto both = [&](uint32_t connective, ExpressionNode* a, ExpressionNode* b) {
        return compare(make_operator(kClassBoolean, connective, 2), a, b);
    };
    if (code == kCompEqual && !negated) {
        // = ALL: every non-NULL value equals x, or there is none.
        const OperatorWord eq = make_operator(kClassCompare, kCompEqual, 2);
        out.predicate = both(kBoolOr, both(kBoolAnd, with(eq, r[0]), with(eq, r[1])), count_is_zero(counted(r[2])));
    } else if (code == kCompEqual) {
        // <> ANY: some non-NULL value differs from x.
        const OperatorWord ne = make_operator(kClassCompare, kCompEqual, 2, true);
        out.predicate = both(kBoolOr, with(ne, r[0]), with(ne, r[1]));
    } else {
        const OperatorWord w = make_operator(kClassCompare, code, 2, negated);
        out.predicate = any ? with(w, r[0]) : both(kBoolOr, with(w, r[0]), count_is_zero(counted(r[1])));
    }
    return out;
}

// The restriction's child becomes a join of it with the computed relation, on TRUE
// or, joined outer, on the rewrite's condition with the child preserved. The computed
// relation is read again for every row of the other side: a rewindable buffer holds
// it. False without memory (the relation and condition then freed).
bool theta_join(RestrictNode* restrict, const Rewrite& rw) {
    SortNode* buffer = rw.as_table ? nullptr : new_sort_rel(rw.relation, 0);
    RelationNode* right = rw.as_table ? rw.relation : (buffer != nullptr ? &buffer->header : nullptr);
    LiteralNode* yes = rw.on == nullptr ? new_bool_literal(kTrue) : nullptr;
    ExpressionNode* condition = rw.on != nullptr ? rw.on : (yes != nullptr ? &yes->header : nullptr);
    JoinNode* join = right != nullptr && condition != nullptr
                         ? new_join_rel(restrict->child, right, nullptr, condition)
                         : nullptr;
    if (join == nullptr) {
        if (condition != nullptr) free_expression(condition);
        if (buffer != nullptr) free_node(buffer);
        free_relation(rw.relation);
        return false;
    }
    if (buffer != nullptr) buffer->rewindable = 1;
    if (rw.preserve) preserve(restrict->child);
    restrict->child = &join->header;
    return true;
}

// The rewrite linked into the outer query: its relations joined to the restriction's
// child (`theta_join`), its predicate in the old one's place among the restriction's
// conjuncts, where the join array files it as a join condition between the outer
// relation and the computed one, or as a restriction. A rewrite that must leave a
// predicate (EXISTS, a correlation, an outer join) and has none ran out of memory.
// 1 linked, 0 with u->error set (what the rewrite built freed).
int link_query(Unnesting* u, RestrictNode* restrict, ExpressionNode** place, const Rewrite& rw, bool needs_predicate) {
    RelationNode* more[] = {rw.second, rw.third};
    const auto free_more = [&more](size_t from) {
        for (size_t i = from; i < 2; ++i)
            if (more[i] != nullptr) free_relation(more[i]);
    };
    if (u->error != 0 || rw.relation == nullptr || (rw.preserve && rw.on == nullptr)) {
        if (rw.relation != nullptr) free_relation(rw.relation);
        if (rw.on != nullptr) free_expression(rw.on);
        free_more(0);
        if (u->error == 0) u->error = kOptNoMemory;
        return 0;
    }
    if (!theta_join(restrict, rw)) {
        free_more(0);
        u->error = kOptNoMemory;
        return 0;
    }
    for (size_t i = 0; i < 2; ++i) {
        if (more[i] != nullptr && !theta_join(restrict, Rewrite{.relation = more[i]})) {
            free_more(i + 1);
            u->error = kOptNoMemory;
            return 0;
        }
    }
    if (rw.predicate != nullptr) {
        if (!rw.holds_old) free_expression(*place);
        *place = rw.predicate;
    } else if (needs_predicate || rw.preserve) {
        u->error = kOptNoMemory;
    }
    return 1;
}

// ---- FOR ALL ------------------------------------------------------------------------------

// NOT EXISTS (SELECT ... FROM e WHERE NOT EXISTS (S)), which the counting made EXISTS
// (SELECT ... FROM e WHERE FOR ALL (S)): a middle query of one table e whose other
// conditions read e alone, S correlated with e by one equality s.y = e.x and with the
// outermost query by equalities only.
struct ForAll {
    ExpressionNode** predicate = nullptr;  // FOR ALL (S) among the middle WHERE's conjuncts
    SubqueryNode* s = nullptr;
    std::vector<ExpressionNode**> places;  // S's correlation conditions
    std::vector<Correlation> pairs;        // S's equalities with the outermost query
    Correlation with_e{};                  // s.y = e.x, e.x a column of the middle query
};

bool is_for_all(const ExpressionNode* e) {
    if (e == nullptr || e->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(e);
    return op_class(op->word) == kClassCompare && op_code(op->word) == kForAll && operand_count(op) == 1 &&
           op->operands[0] != nullptr && op->operands[0]->kind == kExprSubquery;
}

bool for_all_shape(const Unnesting* u, SubqueryNode* middle, ForAll* f) {
    RelationNode* root = middle->query.root;
    const SubqueryParts parts = decompose_subq(root);
    RestrictNode* where = parts.where;
    const SubqueryMark* mark = mark_of(u, middle);
    if (parts.project == nullptr || mark == nullptr || mark->tables != 1 || mark->copy < 0 ||
        where == nullptr || where->child == nullptr || where->child->kind != kRelBase)
        return false;
    const Relations e{mark->first()};
    std::vector<ExpressionNode**> conjuncts;
    collect_conjuncts(&where->condition, &conjuncts);
    for (ExpressionNode** place : conjuncts) {
        if (is_for_all(*place) && f->predicate == nullptr) {
            f->predicate = place;
            continue;
        }
        Scan c;
        c.own = &e;
        scan_expression(&c, *place);
        if (!c.plain || c.subqueries != 0 || c.outer != 0) return false;
    }
    if (f->predicate == nullptr) return false;
    f->s = as<SubqueryNode>(as<OperatorNode>(*f->predicate)->operands[0]);
    Scan inner;
    if (f->s->query.root == nullptr || f->s->query.root->kind != kRelProject) return false;
    scan_relation(&inner, f->s->query.root);
    std::vector<Correlation> all;
    if (inner.subqueries != 0 || !correlation(f->s, &f->places, &all)) return false;
    const Relations middle_own = own_relations(root);
    int with_e = 0;
    for (const Correlation& c : all) {
        if (!is_equality(c)) return false;
        if (!holds(middle_own, c.outer.relation)) {
            f->pairs.push_back(c);  // the outermost query's
        } else if (c.outer.relation == mark->first() && ++with_e == 1) {
            f->with_e = c;
        } else {
            return false;
        }
    }
    // a count joined outer keeps the rows of one outer relation only
    for (const Correlation& c : f->pairs)
        if (c.outer.relation != f->pairs[0].outer.relation) return false;
    return with_e == 1;
}

// FOR ALL (S) holds where every e.x is met by a row of S: the distinct e.x of the
// middle query's rows are counted (and its rows and non-NULL e.x, equal where no e.x
// is NULL), and so are the distinct s.y of S's rows joined with a copy of e on s.y =
// e.x under e's conditions; FOR ALL holds where the counts are equal. Correlated with
// the outermost query, S is counted per group of its correlation columns and joined
// outer (a row without a group counts 0).
Rewrite forall_to_aggregate(Unnesting* u, OperatorNode* p, ForAll* f) {
    Rewrite out;
    LiteralNode* yes = new_bool_literal(kTrue);
    if (yes == nullptr || !drop_correlation(f->places)) {
        if (yes != nullptr) free_expression(&yes->header);
        u->error = kOptNoMemory;
        return out;
    }
    // FOR ALL leaves the middle WHERE; S is kept apart from it.
    as<OperatorNode>(*f->predicate)->operands[0] = nullptr;
    free_expression(*f->predicate);
    *f->predicate = &yes->header;
    // e's tables, S's after them, the copy of e's after S's (the renumbering's order)
    SubqueryNode* s = f->s;
    const SubqueryMark middle = *mark_of(u, as<SubqueryNode>(p->operands[0]));
    const int16_t e = middle.first();
    const QueryTableEntry e_entry = (*u->query)->tables[e];
    RelationNode* e_rows = take_body(as<SubqueryNode>(p->operands[0]), nullptr);
    ResultCode err = 0;
    RelationNode* e_copy = e_rows != nullptr ? dup_relation(e_rows, &err) : nullptr;
    int16_t rc = e_copy != nullptr ? 0 : kOptNoMemory;
    RelationNode* s_rows = rc == 0 ? take_body(s, nullptr) : nullptr;
    free_expression(&s->header);
    if (rc == 0 && s_rows == nullptr) rc = u->error != 0 ? u->error : kOptNoMemory;
    // With a server up to 4004 a DISTINCT count may not stand beside plain ones: e's
    // rows and non-NULL e.x are counted over another copy of e, after S's tables.
    const auto e2 = static_cast<int16_t>((*u->query)->table_count);
    RelationNode* e_rows2 = nullptr;
    if (rc == 0 && opt_older_server()) {
        e_rows2 = dup_relation(e_rows, &err);
        rc = e_rows2 != nullptr ? append_tables(u, &e_entry, 1) : kOptNoMemory;
    }
    if (rc != 0) {
        for (RelationNode* r : {e_rows, e_copy, s_rows, e_rows2})
            if (r != nullptr) free_relation(r);
        u->error = rc;
        return out;
    }
    int16_t nested = 0;
    translate::adjust_relation(e_copy, 0, &nested, translate::Renumbering{0, static_cast<int16_t>(middle.copy - e), false, 0});
    if (e_rows2 != nullptr)
        translate::adjust_relation(e_rows2, 0, &nested, translate::Renumbering{0, static_cast<int16_t>(e2 - e), false, 0});
    // The count of e: COUNT(DISTINCT e.x), COUNT(*), COUNT(e.x), the last two apart
    // for an older server.
    const ColumnReference ex{e, f->with_e.outer.column};
    const TypeWord ex_type = f->with_e.outer_type;
    ApplyNode* e_count = new_apply_rel(e_rows, e_rows2 != nullptr ? 1 : 3);
    ApplyNode* e_nulls = e_count == nullptr || e_rows2 == nullptr ? e_count : new_apply_rel(e_rows2, 2);
    if (e_count == nullptr || e_nulls == nullptr) {
        if (e_count != nullptr) free_relation(&e_count->header);
        else free_relation(e_rows);
        if (e_rows2 != nullptr) free_relation(e_rows2);
        free_relation(e_copy);
        free_relation(s_rows);
        u->error = kOptNoMemory;
        return out;
    }
    e_count->count = 0;
    e_nulls->count = 0;
    e_count->items[e_count->count++] = AggregateItem{kAggregateCount, 0, 1, column(ex_type, ex), fresh(u), {}};
    const ColumnReference nulls_ex{e_nulls == e_count ? e : e2, ex.column};
    const auto rows = static_cast<uint16_t>(e_nulls->count);
    e_nulls->items[e_nulls->count++] = AggregateItem{kAggregateCount, 0, 0, nullptr, fresh(u), {}};
    e_nulls->items[e_nulls->count++] = AggregateItem{kAggregateCount, 0, 0, column(ex_type, nulls_ex), fresh(u), {}};
    out.second = &e_count->header;
    if (e_nulls != e_count) out.third = &e_nulls->header;
    // The count of S over its rows joined with the copy of e.
    Correlation to_copy = f->with_e;
    to_copy.outer.relation = middle.copy;
    ExpressionNode* on_copy = correlation_conditions(nullptr, {to_copy});
    JoinNode* joined = on_copy != nullptr ? new_join_rel(s_rows, e_copy, nullptr, on_copy) : nullptr;
    ExpressionNode* sy = column(f->with_e.inner_type, f->with_e.inner);
    if (joined == nullptr || sy == nullptr || e_count->items[0].argument == nullptr ||
        e_nulls->items[rows + 1].argument == nullptr) {
        if (joined != nullptr) free_relation(&joined->header);
        else {
            free_relation(s_rows);
            free_relation(e_copy);
            if (on_copy != nullptr) free_expression(on_copy);
        }
        if (sy != nullptr) free_expression(sy);
        u->error = kOptNoMemory;
        return out;
    }
    const AggregateItem counted{kAggregateCount, 0, 1, sy, fresh(u), {}};
    if (f->pairs.empty()) {
        ApplyNode* s_count = new_apply_rel(&joined->header, 1);
        if (s_count != nullptr) {
            s_count->items[0] = counted;
            s_count->count = 1;
        }
        out.relation = s_count != nullptr ? &s_count->header : nullptr;
    } else {
        std::vector<std::pair<ColumnReference, TypeWord>> by;
        unnest_ja2(&by, f->pairs);
        out.relation = build_ja2(u, &joined->header, by, {counted});
        if (out.relation != nullptr) u->error = resolve_outer_relation(&out, f->pairs);
    }
    if (out.relation == nullptr) {
        free_relation(&joined->header);
        free_expression(sy);
        u->error = kOptNoMemory;
        return out;
    }
    ExpressionNode* s_total = column(kInt4Type, counted.result);
    if (!f->pairs.empty()) s_total = nvl_zero(s_total);
    const OperatorWord eq = make_operator(kClassCompare, kCompEqual, 2);
    out.predicate = compare(make_operator(kClassBoolean, kBoolAnd, 2),
                            compare(eq, column(kInt4Type, e_nulls->items[rows].result),
                                    column(kInt4Type, e_nulls->items[rows + 1].result)),
                            compare(eq, column(kInt4Type, e_count->items[0].result), s_total));
    return out;
}

// A one-column project whose value reads a column of S and no computed column.
bool project_of_columns(const RelationNode* root) {
    if (!one_column_project(root)) return false;
    Scan scan;
    scan_expression(&scan, as<ProjectNode>(root)->specs[0].value);
    std::vector<std::pair<ColumnReference, TypeWord>> read;
    InnerColumns c{own_relations(const_cast<RelationNode*>(root)), &read};
    inner_column(&c, as<ProjectNode>(root)->specs[0].value);
    return scan.max_computed == 0 && !read.empty();
}

// {x1, ..., xn} IN (S) over S's n columns: a join with S's distinct rows on
// x1 = y1 AND ... AND xn = yn.
Rewrite row_semi_join(Unnesting* u, const CompositeNode* x, SubqueryNode* sub) {
    Rewrite out;
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    auto* project = as<ProjectNode>(root);
    out.relation = distinct_values(u, project);
    if (out.relation == nullptr) {
        free_relation(root);
        u->error = kOptNoMemory;
        return out;
    }
    const OperatorWord equal = make_operator(kClassCompare, kCompEqual, 2);
    for (uint16_t k = 0; k < x->count; ++k) {
        const ProjectSpec& y = project->specs[k];
        ExpressionNode* one = compare(equal, copy(x->elements[k]), column(y.value->type, y.column));
        out.predicate = out.predicate == nullptr ? one : compare(make_operator(kClassBoolean, kBoolAnd, 2), out.predicate, one);
        if (out.predicate == nullptr) break;
    }
    return out;
}

// Row values: {x1, ..., xn} IN (S), = ANY (S) and = (S) without correlation, NOT IN
// and <> ALL with or without it, over a project of S's n columns (another count
// -12233). Other row comparisons with S are left to the refusal.
int unnest_row_value(Unnesting* u, RestrictNode* restrict, ExpressionNode** place) {
    auto* p = as<OperatorNode>(*place);
    const OperatorWord w = p->word;
    const uint32_t cls = op_class(w);
    if (operand_count(p) != 2 || op_code(w) != kCompEqual || p->operands[0] == nullptr ||
        p->operands[0]->kind != kExprComposite || p->operands[1] == nullptr || p->operands[1]->kind != kExprSubquery ||
        holds_subquery(p->operands[0]))
        return 0;
    auto* x = as<CompositeNode>(p->operands[0]);
    auto* sub = as<SubqueryNode>(p->operands[1]);
    const RelationNode* root = sub->query.root;
    const bool in_form = !op_negated(w) && (cls == kClassCompare || (cls == kClassQuantified && (w & kAnyBit) != 0));
    const bool not_in_form = cls == kClassQuantified && op_negated(w) && (w & kAnyBit) == 0;
    if ((!in_form && !not_in_form) || root == nullptr || root->kind != kRelProject) return 0;
    const auto* project = as<ProjectNode>(root);
    if (project->count != x->count) {
        u->error = kQueryColumnCount;
        return 0;
    }
    for (uint16_t k = 0; k < project->count; ++k)
        if (project->specs[k].value == nullptr) return 0;
    std::vector<ExpressionNode**> places;
    std::vector<Correlation> pairs;
    if (!uncorrelated(u, sub)) {
        if (!not_in_form || !correlation(sub, &places, &pairs) || !reachable(restrict, pairs)) return 0;
        for (const Correlation& c : pairs)
            if (!is_equality(c) && !one_pair(pairs)) return 0;
        if (!drop_correlation(places)) {
            u->error = kOptNoMemory;
            return 0;
        }
    }
    const Operand s{&p->operands[1], nullptr, &p->operands[1]};
    const Rewrite rw = in_form ? row_semi_join(u, x, sub) : equal_quant_to_aggregate(u, s, &x->header, pairs);
    return link_query(u, restrict, place, rw, true);
}

// 1 rewritten, 0 left as it is (the refusal of what remains answers it); u->error
// set on failure.
int unnest_predicate(Unnesting* u, RestrictNode* restrict, ExpressionNode** place) {
    if ((*place)->kind != kExprOperator) return 0;
    auto* p = as<OperatorNode>(*place);
    const OperatorWord w = p->word;
    const uint32_t cls = op_class(w), code = op_code(w);
    if ((w & kRowValueBit) != 0) return unnest_row_value(u, restrict, place);
    Rewrite rw;
    std::vector<ExpressionNode**> places;
    std::vector<Correlation> pairs;
    // Theta correlations only in an anti-join over one pair of relations.
    const auto correlated = [&](SubqueryNode* sub, bool anti) {
        if (!correlation(sub, &places, &pairs) || !reachable(restrict, pairs)) return false;
        for (const Correlation& c : pairs)
            if (!is_equality(c) && !(anti && one_pair(pairs))) return false;
        if (drop_correlation(places)) return true;
        u->error = kOptNoMemory;
        return false;
    };
    if (cls == kClassCompare && code == kExists && operand_count(p) == 1) {
        if (p->operands[0] == nullptr || p->operands[0]->kind != kExprSubquery) return 0;
        auto* sub = as<SubqueryNode>(p->operands[0]);
        ForAll f;
        if (!op_negated(w) && for_all_shape(u, sub, &f) && reachable(restrict, f.pairs)) {
            rw = forall_to_aggregate(u, p, &f);
        } else if (uncorrelated(u, sub)) {
            rw = exists_to_aggregate(u, p);
        } else {
            if (sub->query.root->kind != kRelProject || !correlated(sub, op_negated(w))) return 0;
            rw = op_negated(w) ? correlated_not_exists(u, p, pairs) : correlated_semi_join(u, p, nullptr, pairs);
        }
    } else if ((cls == kClassCompare || cls == kClassQuantified) && code >= 1 && code <= 3 && operand_count(p) == 2) {
        Operand s = subquery_operand(&p->operands[1]);
        ExpressionNode* other = p->operands[0];
        if (s.place == nullptr && cls == kClassCompare) {
            s = subquery_operand(&p->operands[0]);
            other = p->operands[1];
        }
        if (s.place == nullptr || holds_subquery(other)) return 0;
        move_conversion_inside(u, &s);
        auto* sub = as<SubqueryNode>(*s.place);
        const RelationNode* root = sub->query.root;
        const bool equal = code == kCompEqual && !op_negated(w);
        const bool not_in_form = cls == kClassQuantified && code == kCompEqual && op_negated(w) && (w & kAnyBit) == 0;
        if (!uncorrelated(u, sub)) {
            // x IN (S), x = ANY (S) and x = (S): a semi-join on S's value (a column of
            // its tables, derived tables or views, or computed by its project); never
            // the quantified rewrites below, which read = as = ALL.
            const bool in_form = equal && (cls == kClassCompare || (w & kAnyBit) != 0);
            const bool set = in_form && one_column_project(root);
            const AggregateItem* item = root->kind == kRelApply && as<ApplyNode>(root)->count == 1
                                            ? &as<ApplyNode>(root)->items[0]
                                            : nullptr;
            const bool aggregate = cls == kClassCompare && item != nullptr &&
                                   ((item->distinct == 0 && (item->function == kAggregateMax || item->function == kAggregateMin ||
                                                             item->function == kAggregateSum || item->function == kAggregateAvg)) ||
                                    item->function == kAggregateCount);
            const bool anti = not_in_form && project_of_columns(root);
            const bool quantifier = cls == kClassQuantified && !in_form && !not_in_form && project_of_columns(root);
            if (!set && !aggregate && !anti && !quantifier) return 0;
            if (!correlated(sub, anti)) return 0;
            // A count joined outer keeps the rows of one outer relation only.
            if (item != nullptr && item->function == kAggregateCount)
                for (const Correlation& c : pairs)
                    if (c.outer.relation != pairs[0].outer.relation) {
                        u->error = kOptInvalidSubquery;
                        return 0;
                    }
            if (set)
                rw = correlated_semi_join(u, p, &s, pairs);
            else if (aggregate)
                rw = unnest_JA_subq(u, p, s, pairs);
            else if (anti)
                rw = equal_quant_to_aggregate(u, s, other, pairs);
            else
                rw = quantifier_to_aggregate(u, p, s, pairs);
        } else if (cls == kClassCompare) {
            if (one_row_root(root)) {
                rw = unnest_a(u, s);
            } else if (!one_column_project(root)) {
                return 0;
            } else if (equal) {
                rw = unnest_jn(u, restrict, p, s, w);  // read as IN
            } else if (is_single_row_rel(u, sub)) {
                rw = unnest_a(u, s);  // one row at most, joined as it is
            } else {
                u->error = kOptInvalidSubquery;  // a comparison with a set of rows
                return 0;
            }
        } else {
            // S's one aggregate (grouped or not) as its root: the ordering and = ALL,
            // <> ANY forms aggregate it again; IN and = ANY read it projected.
            const bool aggregate_root = (root->kind == kRelApply || root->kind == kRelApplyGid) &&
                                        as<ApplyNode>(root)->count == 1;
            if (aggregate_root && ((equal && (w & kAnyBit) != 0) || not_in_form)) {
                RelationNode* projected = project_aggregate(sub->query.root, sub->header.type);
                if (projected == nullptr) {
                    u->error = kOptNoMemory;
                    return 0;
                }
                sub->query.root = projected;
                root = projected;
            } else if (aggregate_root) {
                rw = quantifier_to_aggregate(u, p, s, pairs);
                return link_query(u, restrict, place, rw, false);
            }
            if (!one_column_project(root) || (not_in_form && !aggregate_root && !project_of_columns(root))) return 0;
            if (equal && (w & kAnyBit) != 0)
                rw = unnest_jn(u, restrict, p, s, make_operator(kClassCompare, kCompEqual, 2));
            else if (not_in_form)
                rw = equal_quant_to_aggregate(u, s, other, pairs);
            else
                rw = quantifier_to_aggregate(u, p, s, pairs);
        }
    } else {
        return 0;
    }
    return link_query(u, restrict, place, rw, (cls == kClassCompare && code == kExists) || !pairs.empty());
}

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

// ---- the user's outer joins beside unnested subqueries --------------------------------

// The leaves of a FROM part: relations over one base table each, joined without keys
// or conditions; false for another shape.
bool from_part_leaves(RelationNode* node, std::vector<std::pair<int16_t, RelationNode*>>* leaves) {
    if (node == nullptr) return false;
    if (node->kind == kRelJoin) {
        auto* join = as<JoinNode>(node);
        int value = 0;
        if (join->equal != nullptr || (join->other != nullptr && (!is_true_false_expr(join->other, &value) || value != 1)))
            return false;
        return from_part_leaves(join->left, leaves) && from_part_leaves(join->right, leaves);
    }
    std::vector<int16_t> bases;
    base_relations(&bases, node);
    Scan scan;
    scan_relation(&scan, node);
    if (bases.size() != 1 || (node->kind != kRelBase && node->kind != kRelRestrict) || !scan.plain || scan.outer != 0)
        return false;
    if (node->kind == kRelRestrict && holds_outer_code(as<RestrictNode>(node)->condition)) return false;
    leaves->push_back({bases[0], node});
    return true;
}

// The base relations an expression reads (none of another kind).
void read_relations(void* set, ExpressionNode* node) {
    if (node->kind == kExprColumn) {
        auto* relations = static_cast<std::vector<int16_t>*>(set);
        const int16_t r = as<ColumnNode>(node)->column.relation;
        if (std::find(relations->begin(), relations->end(), r) == relations->end()) relations->push_back(r);
    }
    visit_expression_children(node, {set, nullptr, read_relations});
}

// A key comparison in ON form between two relations: the kept one and the
// null-extended one (code 4 keeps the first operand's rows, 5 the second's; 6, which
// keeps both, is not taken here).
bool outer_key(ExpressionNode* node, int16_t* kept, int16_t* extended) {
    if (node->kind != kExprOperator) return false;
    auto* op = as<OperatorNode>(node);
    const uint32_t code = op_code(op->word);
    if (op_class(op->word) != kClassCompare || (code != kCompEqualFirstNull && code != kCompEqualSecondNull) ||
        operand_count(op) != 2 || op->operands[0] == nullptr || op->operands[1] == nullptr)
        return false;
    std::vector<int16_t> first, second;
    read_relations(&first, op->operands[0]);
    read_relations(&second, op->operands[1]);
    if (first.size() != 1 || second.size() != 1 || first[0] == second[0]) return false;
    *kept = code == kCompEqualFirstNull ? first[0] : second[0];
    *extended = code == kCompEqualFirstNull ? second[0] : first[0];
    return true;
}

// A restriction holding subqueries beside a user's outer joins: the unnested relations
// are joined to its child, a FROM part the join trees no longer rebuild, so its outer
// joins are built here as the nested-loop joins the unnesting uses: the relations no
// outer join null-extends joined first, then each null-extended relation joined outer
// to them on its ON conditions (made plain), the rows so far preserved. The WHERE
// conditions stay in the restriction above. Other shapes are left as they are (a full
// outer join, a relation null-extended by two, an ON condition over other relations).
// False without memory.
bool build_user_outer_joins(RestrictNode* restrict) {
    std::vector<ExpressionNode**> conjuncts, on;
    collect_conjuncts(&restrict->condition, &conjuncts);
    for (ExpressionNode** place : conjuncts)
        if (holds_outer_code(*place)) on.push_back(place);
    std::vector<std::pair<int16_t, RelationNode*>> leaves;
    if (on.empty() || !from_part_leaves(restrict->child, &leaves)) return true;
    const auto leaf_of = [&](int16_t r) {
        for (size_t i = 0; i < leaves.size(); ++i)
            if (leaves[i].first == r) return static_cast<int>(i);
        return -1;
    };
    // partner[i]: the leaf whose rows leaf i's null-extended rows are joined to
    std::vector<int> partner(leaves.size(), -1);
    for (ExpressionNode** place : on) {
        int16_t kept = -1, extended = -1;
        if (!outer_key(*place, &kept, &extended)) continue;
        const int k = leaf_of(kept), e = leaf_of(extended);
        if (k < 0 || e < 0 || (partner[static_cast<size_t>(e)] >= 0 && partner[static_cast<size_t>(e)] != k)) return true;
        partner[static_cast<size_t>(e)] = k;
    }
    // every ON condition within one outer pair
    std::vector<std::vector<ExpressionNode**>> of(leaves.size());
    for (ExpressionNode** place : on) {
        Scan scan;
        scan_expression(&scan, *place);
        std::vector<int16_t> read;
        read_relations(&read, *place);
        if (!scan.plain || scan.outer != 0 || read.empty() || read.size() > 2) return true;
        int pair = -1, pairs = 0;
        for (size_t e = 0; e < leaves.size(); ++e) {
            if (partner[e] < 0) continue;
            const int16_t a = leaves[static_cast<size_t>(partner[e])].first, b = leaves[e].first;
            bool inside = true;
            for (int16_t r : read) inside = inside && (r == a || r == b);
            if (inside) pair = static_cast<int>(e), ++pairs;
        }
        if (pairs != 1) return true;
        of[static_cast<size_t>(pair)].push_back(place);
    }
    // the join order: the relations never null-extended, then each null-extended one
    // once its partner is joined
    std::vector<size_t> order;
    std::vector<bool> placed(leaves.size(), false);
    for (size_t i = 0; i < leaves.size(); ++i)
        if (partner[i] < 0) order.push_back(i), placed[i] = true;
    if (order.empty()) return true;
    for (bool progress = true; progress;) {
        progress = false;
        for (size_t i = 0; i < leaves.size(); ++i)
            if (!placed[i] && placed[static_cast<size_t>(partner[i])]) order.push_back(i), placed[i] = progress = true;
    }
    if (order.size() != leaves.size()) return true;
    // the ON conditions, plain, for each null-extended relation; TRUE in their places
    std::vector<ExpressionNode*> conditions(leaves.size(), nullptr);
    const auto free_conditions = [&] {
        for (ExpressionNode* e : conditions)
            if (e != nullptr) free_expression(e);
    };
    for (size_t i = 0; i < leaves.size(); ++i) {
        for (ExpressionNode** place : of[i]) {
            ExpressionNode* c = copy(*place);
            if (c != nullptr) make_plain(c);
            if (c != nullptr && conditions[i] != nullptr) c = compare(make_operator(kClassBoolean, kBoolAnd, 2), conditions[i], c);
            conditions[i] = c;
            if (c == nullptr) {
                free_conditions();
                return false;
            }
        }
    }
    std::vector<LiteralNode*> trues;
    for (size_t i = 0; i < on.size() + leaves.size(); ++i) {
        LiteralNode* yes = new_bool_literal(kTrue);
        if (yes == nullptr) {
            for (LiteralNode* t : trues) free_expression(&t->header);
            free_conditions();
            return false;
        }
        trues.push_back(yes);
    }
    std::vector<JoinNode*> joins;
    for (size_t n = 1; n < order.size(); ++n) {
        JoinNode* j = new_join_rel(nullptr, nullptr, nullptr, nullptr);
        if (j == nullptr) {
            for (JoinNode* k : joins) free_node(k);
            for (LiteralNode* t : trues) free_expression(&t->header);
            free_conditions();
            return false;
        }
        joins.push_back(j);
    }
    // no failure from here on: the old joins go, the new ones take the leaves
    std::vector<JoinNode*> old;
    struct Joins {
        static void collect(RelationNode* node, std::vector<JoinNode*>* out) {
            if (node->kind != kRelJoin) return;
            out->push_back(as<JoinNode>(node));
            collect(as<JoinNode>(node)->left, out);
            collect(as<JoinNode>(node)->right, out);
        }
    };
    Joins::collect(restrict->child, &old);
    for (JoinNode* j : old) {
        if (j->other != nullptr) free_expression(j->other);
        free_node(j);
    }
    size_t t = 0;
    RelationNode* tree = leaves[order[0]].second;
    for (size_t n = 1; n < order.size(); ++n) {
        const size_t i = order[n];
        JoinNode* j = joins[n - 1];
        j->left = tree;
        j->right = leaves[i].second;
        if (conditions[i] != nullptr) {
            j->other = conditions[i];
            preserve(tree);
        } else {
            j->other = &trues[t++]->header;
        }
        tree = &j->header;
    }
    restrict->child = tree;
    for (ExpressionNode** place : on) {
        free_expression(*place);
        *place = &trues[t++]->header;
    }
    for (; t < trues.size(); ++t) free_expression(&trues[t]->header);
    return true;
}

// The subquery predicates among the restriction's top-level conjuncts: true when one
// was rewritten; u->error set on failure.
bool unnest_subq(Unnesting* u, RestrictNode* restrict) {
    std::vector<ExpressionNode**> conjuncts;
    Scan scan;
    if (restrict->condition != nullptr) scan_expression(&scan, restrict->condition);
    if (scan.subqueries != 0 && !build_user_outer_joins(restrict)) {
        u->error = kOptNoMemory;
        return false;
    }
    collect_conjuncts(&restrict->condition, &conjuncts);
    bool changed = false;
    for (ExpressionNode** place : conjuncts) {
        if (unnest_predicate(u, restrict, place) != 0) {
            changed = true;
            prune_marks(u);
        }
        if (u->error != 0) return changed;
    }
    return changed;
}

// The restrictions of the outermost level (not those inside subqueries).
void collect_restricts(void* list, RelationNode* node) {
    if (node->kind == kRelRestrict) static_cast<std::vector<RestrictNode*>*>(list)->push_back(as<RestrictNode>(node));
    visit_relation_children(node, {list, collect_restricts, nullptr});
}

}  // namespace

namespace {

// The base relations a join's second input shows above it (not those below a
// grouping or a projection, whose rows are computed).
void null_extend(RelationNode* node) {
    if (node == nullptr) return;
    switch (node->kind) {
        case kRelBase:
            if (OptTableEntry* entry = opt_table_entry(as<BaseNode>(node)->object)) entry->flags |= kEntryNullExtended;
            break;
        case kRelRestrict: null_extend(as<RestrictNode>(node)->child); break;
        case kRelJoin:
            null_extend(as<JoinNode>(node)->left);
            null_extend(as<JoinNode>(node)->right);
            break;
        default: break;
    }
}

void mark_outer_sides(void*, RelationNode* node) {
    if (node->kind == kRelJoin && as<JoinNode>(node)->left != nullptr &&
        (as<JoinNode>(node)->left->access_flags & kAccessPreservedSide) != 0)
        null_extend(as<JoinNode>(node)->right);
    visit_relation_children(node, {nullptr, mark_outer_sides, nullptr});
}

}  // namespace

void mark_null_extended_sides(RelationNode* root) {
    if (root != nullptr) mark_outer_sides(nullptr, root);
}

int16_t unnest_subqueries(QueryHeader** query) {
    SubqueryCounts counts{};
    count_subq_relation((*query)->root, &counts);
    if (counts.error != 0) return counts.error;
    if ((*query)->root == nullptr) return 0;
    // Every rule starts at a subquery expression: without one there is nothing to do.
    Scan first;
    scan_relation(&first, (*query)->root);
    if (first.subqueries == 0) return 0;
    Unnesting u{query, highest_computed((*query)->root), 0, {}};
    if (const int16_t rc = adjust_subquerys(query, counts.tables, &u.marks); rc != 0) return rc;
    if ((*query)->support != nullptr) u.next_computed = std::max(u.next_computed, (*query)->support->computed_count);
    // A subquery inside an unnested one reaches the outermost level with it: rounds
    // until nothing changes.
    for (int round = 0; round < kQueryFrames; ++round) {
        std::vector<RestrictNode*> restricts;
        collect_restricts(&restricts, (*query)->root);
        bool changed = false;
        for (RestrictNode* r : restricts) {
            changed = unnest_subq(&u, r) || changed;
            if (u.error != 0) return u.error;
        }
        if (!changed) break;
    }
    // What no rule filed (under OR or NOT, in a value, a shape left above) is not sent:
    // the data server does not evaluate subquery expressions.
    Scan left;
    scan_relation(&left, (*query)->root);
    return left.subqueries != 0 ? kOptInvalidSubquery : 0;
}

}  // namespace qx
