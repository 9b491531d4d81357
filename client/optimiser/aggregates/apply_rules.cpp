// Applies with and without grouping.
#include <algorithm>
#include <vector>

#include "client/dictionary/dictionary_accessors.h"
#include "client/optimiser/aggregates/aggregate_rules.h"
#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/translation/tree_free.h"
#include "dal/services/dictionary_services.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

// The child of an aggregate is off the root's path: a restriction proved empty there
// still gives the aggregate's row.
int16_t opt_aggregate_child(RelationNode** child) {
    const int16_t saved = opt_global.on_main_path;
    opt_global.on_main_path = 0;
    int16_t rc = opt_relation(child);
    // Restored before the code is looked at, so a failing child leaves the flag as it was found.
    opt_global.on_main_path = saved;
    if (rc == kOptEmptyResult) rc = 0;
    return rc;
}

// Conversions are not stripped here: MAX(a + 1) or a converted column gives nullptr, and the
// caller then takes no shortcut.
const ColumnNode* plain_column(const ExpressionNode* e) {
    return e != nullptr && e->kind == kExprColumn ? as<ColumnNode>(e) : nullptr;
}

void mark_joined(int relation) {
    add_relation(&opt_join.joined, relation);
}

// The key columns of the index an index relation reads (none when it is not found).
std::vector<int16_t> index_keys(const IndexNode* index) {
    std::vector<int16_t> keys;
    const QueryHeader* query = opt_query_stack[0].query;
    if (query == nullptr || index->object < 0 || index->object >= query->table_count) return keys;
    dd::OpenDatabaseEntry* entry = nullptr;
    if (vm::dd_resolve_database(opt_global.dictionary, &entry, nullptr, query->tables[index->object].database) != 0)
        return keys;
    const uint8_t* head = nullptr;
    if (client::describe(entry, query->tables[index->object].object_word, 0, &head) != 0) return keys;
    for (const client::TableIndexInfo& candidate : table_indexes(head)) {
        if (candidate.word != index->index_word) continue;
        // A word index (unique 2) yields no keys, so the callers find no leading column and leave
        // the relation alone.
        if (candidate.unique == 2) return keys;
        for (int k = 0; k < candidate.column_count; ++k) keys.push_back(static_cast<int16_t>(candidate.columns[k]));
        break;
    }
    return keys;
}

// The index relation reads one entry, the first (MIN) or the last (MAX).
void take_entry(IndexNode* index, int16_t function) {
    // The direction takes the aggregate's function code itself. The low mode bit marks the
    // single-entry read; min_and_max_shortcut clears it because code 7 needs two entries.
    index->direction = static_cast<uint8_t>(function);
    index->mode |= 1;
}

// MIN or MAX of a column over the apply's child.
int16_t min_max_shortcut(RelationNode** child, const ColumnNode* column, int16_t function) {
    const ColumnReference c = column->column;
    RelationNode* node = *child;
    if (function == kAggregateMax && opt_column_has_nulls(c.relation, c.column) != 0) return 0;
    if (node->kind == kRelIndex) {
        auto* index = as<IndexNode>(node);
        if (index->object != c.relation) return 0;
        const std::vector<int16_t> keys = index_keys(index);
        // Columns held to one value by the key condition leave the entries ordered by the column
        // after them. With keys (a, b, c) and a = 5, equal_prefix is 1 and leading is min(3, 2) =
        // 2, so MIN(b) can read one entry and MIN(c) cannot. Without a key condition only the
        // first column is ordered throughout.
        const size_t leading = index->key == nullptr ? 1 : std::min(keys.size(), size_t{index->equal_prefix} + 1);
        for (size_t k = 0; k < leading && k < keys.size(); ++k)
            if (keys[k] == c.column) {
                take_entry(index, function);
                break;
            }
        return 0;
    }
    if (node->kind == kRelBase) {
        // The column may belong to another table than the one read here, for instance a reference
        // to an outer query, and then this table's index says nothing about it.
        if (as<BaseNode>(node)->object != c.relation) return 0;
        return find_apply_index(child, c.column, function);
    }
    if (node->kind == kRelJoin && function == kAggregateMin) {
        RelationNode* first = as<JoinNode>(node)->left;
        if (first == nullptr || first->kind != kRelIndex) return 0;
        auto* index = as<IndexNode>(first);
        if (index->equal_prefix == 0 || is_comp_gr_or_gre(index->key) == 0) return 0;
        // is_comp_gr_or_gre has established that the key is an operator node with two operands,
        // which the cast and the read of operands[0] depend on.
        const ColumnNode* bound = plain_column(as<OperatorNode>(index->key)->operands[0]);
        if (bound != nullptr && bound->column == c) take_entry(index, function);
    }
    return 0;
}

// MIN and MAX of one NOT NULL column: the first and the last entry (code 7).
int16_t min_and_max_shortcut(ApplyNode* apply) {
    const AggregateItem& a = apply->items[0];
    const AggregateItem& b = apply->items[1];
    // The two items may come in either order. Two MINs or two MAXes are no pair.
    const bool pair = (a.function == kAggregateMin && b.function == kAggregateMax) ||
                      (a.function == kAggregateMax && b.function == kAggregateMin);
    const ColumnNode* x = plain_column(a.argument);
    const ColumnNode* y = plain_column(b.argument);
    // The null tests must come before the column comparison, which reads through both pointers.
    // MIN(a) with MAX(b) ends here, since a single index read cannot serve two columns.
    if (!pair || a.distinct != b.distinct || x == nullptr || y == nullptr || !(x->column == y->column)) return 0;
    const ColumnReference c = x->column;
    if (opt_column_has_nulls(c.relation, c.column) != 0) return 0;
    RelationNode* node = apply->child;
    if (node->kind == kRelBase && as<BaseNode>(node)->object == c.relation)
        return find_apply_index(&apply->child, c.column, 7);
    // Only an index relation without a key condition qualifies, unlike in min_max_shortcut, and
    // the column must be the index's first: with keys (a, b), MIN(b) and MAX(b) stay as they are.
    if (node->kind == kRelIndex && as<IndexNode>(node)->key == nullptr && as<IndexNode>(node)->object == c.relation) {
        auto* index = as<IndexNode>(node);
        const std::vector<int16_t> keys = index_keys(index);
        if (!keys.empty() && keys[0] == c.column) {
            index->direction = 7;
            index->mode &= static_cast<uint8_t>(~1u);
        }
    }
    return 0;
}

// COUNT(*), or COUNT of a column that cannot be NULL, over a bare table: the table's
// row count (access 2) in the item's result column.
bool count_only(RelationNode** node) {
    auto* apply = as<ApplyNode>(*node);
    const AggregateItem& item = apply->items[0];
    RelationNode* child = apply->child;
    if (child->kind != kRelBase || item.result.relation != -1) return false;
    auto* base = as<BaseNode>(child);
    // Access 0 without a rowid column is a plain read of the whole table. A base relation already
    // set up otherwise must not have these two fields overwritten below.
    if (base->access != 0 || base->rowid_column != 0) return false;
    if (item.argument != nullptr) {
        const ColumnNode* c = plain_column(item.argument);
        if (c == nullptr || c->column.relation != base->object ||
            opt_column_has_nulls(c->column.relation, c->column.column) != 0)
            return false;
    }
    // Column 0 means that the item has no result column yet, so a derived one is made and
    // registered under the apply's relation. If none can be had, the function returns false before
    // the tree is touched and the apply still counts in the ordinary way.
    int16_t column = item.result.column;
    if (column == 0) {
        column = new_derived_column();
        if (column < 0) return false;
        register_rel_index(ColumnReference{-1, column}, apply->header.relation);
    }
    // The base relation steps into the apply's place and so carries its relation number. From here
    // on the node delivers a single count, not the table's rows.
    base->header.relation = apply->header.relation;
    base->header.result_flags |= kResultAtMostOneRow;
    base->access = 2;
    base->rowid_column = column;
    // Detached first, so that freeing the apply does not take the base relation with it. The item
    // lives inside the apply and must not be read after the free; its column number was copied
    // above.
    apply->child = nullptr;
    free_relation(&apply->header);
    *node = &base->header;
    return true;
}

bool grouping_column(const GroupNode* group, ColumnReference c) {
    for (uint16_t i = 0; group != nullptr && i < group->count; ++i)
        if (group->columns[i] == c) return true;
    return false;
}

// Whether every grouping column is an item: only then are the distinct rows of the
// items the groups (GROUP BY v, f selecting f alone has a row per pair).
bool items_cover_grouping(const ApplyNode* apply, const GroupNode* group) {
    for (uint16_t g = 0; g < group->count; ++g) {
        bool found = false;
        // The match is on the result column, and the order or repetition of items does not matter:
        // GROUP BY a, b selecting b, a, b covers the grouping.
        for (uint16_t i = 0; i < apply->count && !found; ++i) found = apply->items[i].result == group->columns[g];
        if (!found) return false;
    }
    return true;
}

// The rows of the apply per group reach the result unchanged: on the root's own path
// of the outermost query, outside joins.
bool on_root_path() {
    const QueryHeader* query = opt_query_stack[0].query;
    // opt_aggregate_child clears on_main_path, so a grouping below another aggregate never passes
    // this test. That matters because the distinct flag belongs to the outermost query and would
    // act on the wrong rows.
    return opt_global.on_main_path != 0 && opt_stack_top == opt_query_stack && opt_join.join_level == 0 &&
           query != nullptr && (query->select_flags & kSelectRowsAsSent) == 0;
}

// A grouping without aggregates: a project of the items over the group's child, its
// rows made distinct by the outermost query.
int16_t group_to_project(RelationNode** node) {
    auto* apply = as<ApplyNode>(*node);
    auto* group = as<GroupNode>(apply->child);
    // Until the end of the function the child and the arguments hang from both the old nodes and
    // the new project. The old tree is not changed until all the specs are appended, so running
    // out of memory leaves it whole.
    ProjectNode* project = new_project_rel(group->child, apply->count);
    if (project == nullptr) return kOptNoMemory;
    for (uint16_t i = 0; i < apply->count; ++i) {
        if (append_project_spec(project, ProjectSpec{apply->items[i].result, apply->items[i].argument}) != 0) {
            // The child and the values still belong to the group and the apply; the pointers are
            // cleared so that freeing the project releases the project alone.
            project->child = nullptr;
            for (uint16_t k = 0; k < project->count; ++k) project->specs[k].value = nullptr;
            free_relation(&project->header);
            return kOptNoMemory;
        }
    }
    project->header.relation = apply->header.relation;
    // Ownership passes to the project here: the arguments and the child are cut from the old nodes
    // before these are freed.
    for (uint16_t i = 0; i < apply->count; ++i) apply->items[i].argument = nullptr;
    group->child = nullptr;
    free_relation(&apply->header);
    *node = &project->header;
    opt_query_stack[0].query->select_flags &= static_cast<uint16_t>(~kSelectAllRows);
    // opt_apply_gid_relation comes here before it has optimised the group's child, so the new
    // project still has to go through the optimiser as a whole.
    return opt_project_relation(node);
}

}  // namespace

int is_comp_gr_or_gre(const ExpressionNode* expr) {
    if (expr == nullptr || expr->kind != kExprOperator) return 0;
    const OperatorWord w = as<OperatorNode>(expr)->word;
    if (op_class(w) != kClassCompare || op_operands(w) != 2) return 0;
    // A negated comparison is kept as the opposite code with the negation bit: NOT (a < 5) is a >=
    // 5 and gives 1, while NOT (a > 5) is a <= 5 and gives 0.
    return (op_code(w) == kCompGreater && !op_negated(w)) || (op_code(w) == kCompLess && op_negated(w)) ? 1 : 0;
}

int16_t build_key_projection(RelationNode** relation) {
    RelationSet tables{};
    // The walk is wanted only for the set of tables, so opt_join.included is put back afterwards
    // and the join state stays as the caller left it.
    const RelationSet included = opt_join.included;
    set_base_included(*relation, &tables);
    opt_join.included = included;
    struct KeyColumn {
        int16_t table;
        int16_t number;
        TypeWord type;
    };
    std::vector<KeyColumn> keys;
    const QueryHeader* query = opt_query_stack[0].query;
    for (uint16_t t = 0; query != nullptr && t < query->table_count; ++t) {
        if (!has_relation(tables, t)) continue;
        dd::OpenDatabaseEntry* entry = nullptr;
        // A table that cannot be resolved, or has no primary key, adds no columns. If no table
        // adds one, the function returns 0 and the relation stays as it is.
        if (vm::dd_resolve_database(opt_global.dictionary, &entry, nullptr, query->tables[t].database) != 0) continue;
        const uint8_t* key = client::ret_primary_column_ptr(entry, query->tables[t].object_word);
        if (key == nullptr) continue;
        std::vector<const uint8_t*> columns;
        for (int i = 0; i < client::nr_of_comp_cols(key); ++i) columns.push_back(client::comp_col_ptr(key, i));
        // A key of one column has no component columns, so its own description stands for the
        // column. A key (a, b) gives two entries instead.
        if (columns.empty()) columns.push_back(key);
        for (const uint8_t* c : columns)
            if (c != nullptr)
                keys.push_back({static_cast<int16_t>(t), client::ret_column_id(c), client::ret_simple_column_type(c)});
    }
    if (keys.empty()) return 0;
    ProjectNode* project = new_project_rel(*relation, static_cast<uint16_t>(keys.size()));
    if (project == nullptr) return kOptNoMemory;
    for (const KeyColumn& k : keys) {
        ColumnNode* value = new_column_var(k.type, k.table, k.number);
        if (value == nullptr) {
            // Only the input is detached here. The values appended so far were made for this
            // project and go with it, unlike in group_to_project, where they are borrowed.
            project->child = nullptr;
            free_relation(&project->header);
            return kOptNoMemory;
        }
        append_project_spec(project, ProjectSpec{{k.table, k.number}, &value->header});
    }
    project->header.relation = (*relation)->relation;
    *relation = &project->header;
    return 0;
}

int16_t opt_apply_relation(RelationNode** node) {
    auto* apply = as<ApplyNode>(*node);
    // Taken before the child is optimised and merged back after it, so that relations included
    // earlier are not lost to what the child does with the set.
    const RelationSet saved = opt_join.included;
    // The items go first: the words columns they register are then known while the child is being
    // optimised.
    if (const int16_t rc = opt_column_func(apply->count, apply->items); rc != 0) return rc;
    // Without a grouping there is no group for a passed-through column to come from, as in SELECT
    // a, COUNT(*) without GROUP BY.
    for (uint16_t i = 0; i < apply->count; ++i)
        if (apply->items[i].function == kAggregatePass) return kNotInGroupBy;
    if (const int16_t rc = opt_aggregate_child(&apply->child); rc != 0) return rc;
    merge_base_included(saved);
    if (const int16_t rc = build_rest_join(&apply->child); rc != 0) return rc;
    // build_rest_join works on the pointer itself and may leave it null; the shortcuts below read
    // the child's kind without testing again.
    if (apply->child == nullptr) return 0;
    const AggregateItem& first = apply->items[0];
    if (apply->count == 1 && first.function == kAggregateCount && first.distinct == 0) {
        // On success the apply has been freed and replaced in *node, so apply and first are
        // dangling and the function must return at once.
        if (count_only(node)) return 0;
        if (opt_older_server() && apply->child->kind != kRelProject) return build_key_projection(&apply->child);
        return 0;
    }
    if (apply->count == 1 && (first.function == kAggregateMax || first.function == kAggregateMin)) {
        const ColumnNode* column = plain_column(first.argument);
        return column != nullptr ? min_max_shortcut(&apply->child, column, first.function) : 0;
    }
    if (apply->count == 2 && !opt_older_server()) return min_and_max_shortcut(apply);
    return 0;
}

int16_t opt_apply_index_shortcuts(RelationNode* node) {
    if (node == nullptr) return 0;
    // Only an index relation directly below the apply is handled here. Once such an apply is
    // found, its subtree is not walked further; an apply over another kind of child is walked
    // through like an ordinary node.
    if (node->kind == kRelApply && as<ApplyNode>(node)->child != nullptr &&
        as<ApplyNode>(node)->child->kind == kRelIndex) {
        auto* apply = as<ApplyNode>(node);
        const AggregateItem& first = apply->items[0];
        const ColumnNode* column = plain_column(first.argument);
        if (apply->count == 1 && column != nullptr &&
            (first.function == kAggregateMax || first.function == kAggregateMin))
            return min_max_shortcut(&apply->child, column, first.function);
        if (apply->count == 2 && !opt_older_server()) return min_and_max_shortcut(apply);
        return 0;
    }
    int16_t rc = 0;
    const auto walk = [](void* context, RelationNode* child) {
        auto* code = static_cast<int16_t*>(context);
        // The callback cannot stop the walk, so it keeps the first non-zero code and skips the
        // remaining children.
        if (*code == 0) *code = opt_apply_index_shortcuts(child);
    };
    visit_relation_children(node, {&rc, walk, nullptr});
    return rc;
}

int16_t opt_apply_gid_relation(RelationNode** node) {
    auto* apply = as<ApplyNode>(*node);
    if (apply->child == nullptr || apply->child->kind != kRelGroup) return kOptBadStructure;
    auto* group = as<GroupNode>(apply->child);
    const RelationSet saved = opt_join.included;
    if (const int16_t rc = opt_column_func(apply->count, apply->items); rc != 0) return rc;
    bool real = false;
    for (uint16_t i = 0; i < apply->count; ++i) {
        AggregateItem& item = apply->items[i];
        // A passed-through expression that is not a bare column also counts as real, which keeps
        // the grouping in place.
        if (item.function != kAggregatePass || plain_column(item.argument) == nullptr) {
            real = true;
        } else if (!grouping_column(group, item.result)) {
            // A column outside the grouping needs one value per group and takes the largest: GROUP
            // BY a selecting a, b reads b as MAX(b). opt_column_func has already run and gave
            // pass-through items no weighting, so it is set here.
            item.function = kAggregateMax;
            if (!opt_older_server()) {
                item.weighting = 1;
                item.weight = ColumnReference{-1, 255};
            }
            real = true;
        }
    }
    // Has to be decided before the child is optimised, because group_to_project sends the whole
    // new project through the optimiser. It also frees apply and group, which must not be used
    // afterwards.
    if (!real && on_root_path() && items_cover_grouping(apply, group)) return group_to_project(node);
    // The group node itself is stepped over: its input is optimised and its joins completed first,
    // and only then is the apply offered to the surrounding join by the last call.
    if (const int16_t rc = opt_aggregate_child(&group->child); rc != 0) return rc;
    merge_base_included(saved);
    if (const int16_t rc = build_rest_join(&group->child); rc != 0) return rc;
    mark_joined(apply->header.relation);
    return build_rest_join(node);
}

}  // namespace qx
