// The statement handlers and the passes for one query.
#include <cstring>
#include <vector>

#include "client/optimiser/aggregates/aggregate_rules.h"
#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/rewriting/outer_pairs.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/optimiser/unnesting/unnesting.h"
#include "client/translation/tree_free.h"
#include "common/base/byte_order.h"
#include "common/base/calc_error.h"
#include "common/base/statement_codes.h"
#include "common/memory/small_objects.h"
#include "dal/services/dictionary_services.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

// A root that is just the table: no condition, join, sort or project stands above it.
bool bare_base(const RelationNode* root) {
    return root != nullptr && root->kind == kRelBase;
}

uint32_t target_database(const TreeStatement* s) {
    return load_le32(s->record + tree_record::kDatabase);
}
uint32_t target_table(const TreeStatement* s) {
    return load_le32(s->record + tree_record::kTable);
}

// Comparisons have their outer forms in two code ranges, with LIKE's at 15; the quantified class
// has them only in 4 to 6.
bool is_outer_comparison(OperatorWord w) {
    const uint32_t code = op_code(w);
    if (op_class(w) == kClassCompare) return (code >= 4 && code <= 6) || (code >= 12 && code <= 15);
    if (op_class(w) == kClassQuantified) return code >= 4 && code <= 6;
    return false;
}

// An outer comparison over two relations, or on a side of an outer join: what the
// join trees did not file (a FROM part kept whole). Within one other relation it is a
// test the data server evaluates (a IS NULL OR a = 5 becomes a *= 5).
bool outer_join_comparison(ExpressionNode* node) {
    return node->kind == kExprOperator && is_outer_comparison(as<OperatorNode>(node)->word) &&
           (!within_one_relation(node) || on_outer_relation(node));
}

// Declared ahead because the two visitors call each other: relations contain expressions, and a
// subquery expression contains relations. The flag is only ever set, never cleared, so one hit
// anywhere decides.
void refuse_relation(void* found, RelationNode* node);
void refuse_expression(void* found, ExpressionNode* node) {
    if (node->kind == kExprSubquery || outer_join_comparison(node))
        *static_cast<bool*>(found) = true;
    else
        visit_expression_children(node, {found, refuse_relation, refuse_expression});
}
void refuse_relation(void* found, RelationNode* node) {
    visit_relation_children(node, {found, refuse_relation, refuse_expression});
}

// A subquery expression or an outer comparison over two relations anywhere in the tree.
bool refused_relation(RelationNode* root) {
    bool found = false;
    if (root != nullptr) refuse_relation(&found, root);
    return found;
}

// Steps 3 to 10 of the passes; the caller releases the state.
int16_t run_passes(QueryHeader* query, bool buffered) {
    // Kept in the frame because rules deeper down consult it: register_words_column refuses table
    // entry 0 while it is set, and the last step below reads it back.
    if (buffered) opt_stack_top->flags |= kFrameBuffered;
    if (const int16_t rc = register_base_relations(query); rc != 0) return rc;
    // One entry for each base table and each derived relation. At least one is allocated, so a
    // null pointer can only mean that memory ran out.
    const size_t entries = size_t{opt_global.table_entry_count} + opt_global.derived_relation_count;
    opt_query_stack[0].entries =
        static_cast<OptTableEntry*>(calloc_memory(entries != 0 ? entries : 1, sizeof(OptTableEntry)));
    if (opt_query_stack[0].entries == nullptr) return kOptNoMemory;
    // The query's tables fill the first entries, so a table's position in the query is also its
    // entry index. The remaining entries stay zeroed and lack the base table flag.
    for (uint16_t i = 0; i < query->table_count; ++i) {
        OptTableEntry& e = opt_query_stack[0].entries[i];
        e.relation_index = static_cast<int16_t>(i);
        e.flags = kEntryBaseTable;
        if (const int16_t rc = cl_table_description(opt_global.dictionary, query->tables[i].database,
                                                    query->tables[i].object_word, &e.description);
            rc != 0)
            return rc;
    }
    if (const int16_t rc = new_join_array(opt_global.table_entry_count, opt_global.derived_relation_count);
        rc != 0)
        return rc;
    if (const int16_t rc = prepare_outer_pairs(query->root); rc != 0) return rc;
    mark_null_extended_sides(query->root);
    // From here on the passes get the address of the root, since removing or rebuilding the top
    // node replaces it.
    if (const int16_t rc = remove_pass_through_projects(&query->root); rc != 0) return rc;
    if (const int16_t rc = set_relation_index(query->root); rc != 0) return rc;
    // Taken after the tree is numbered and merged back once the relations are optimised, the same
    // pattern that opt_project_relation follows for its child.
    const RelationSet all = opt_join.included;
    opt_global.on_main_path = 1;
    if (const int16_t rc = opt_relation(&query->root); rc != 0) return rc;
    merge_base_included(all);
    if (const int16_t rc = build_rest_join(&query->root); rc != 0) return rc;
    carry_preserved_sides(query->root);
    clear_filter_marks(query->root);
    if (const int16_t rc = opt_apply_index_shortcuts(query->root); rc != 0) return rc;
    if (free_join_array() != 0) return kOptBadStructure;
    // Judged on the finished tree, so a subquery or outer comparison that the passes have resolved
    // no longer counts.
    if (refused_relation(query->root)) return kOptNotImplemented;
    // Comes last so that the buffer is put around the final root.
    if ((opt_query_stack[0].flags & kFrameBuffered) != 0) return buffer_relation(&query->root);
    return 0;
}

}  // namespace

// Resolves the database to its open entry, then asks that entry for the table. The output is
// cleared first, so a failed lookup of the database leaves null and not an old pointer.
int16_t cl_table_description(DictionaryConnection* dictionary, uint32_t database, uint32_t table,
                             const uint8_t** description) {
    *description = nullptr;
    dd::OpenDatabaseEntry* entry = nullptr;
    if (const int16_t rc = vm::dd_resolve_database(dictionary, &entry, nullptr, database); rc != 0) return rc;
    return vm::dd_describe(entry, table, 0, description);
}

// Runs the passes for one statement's query. The optimiser state is global, so it is set up and
// released here for each query, and two queries cannot be optimised at the same time.
int16_t opt_query(TreeStatement* statement) {
    const uint8_t code = statement_code(statement);
    if (code != kStmtSelect && code != kStmtUpdate && code != kStmtDelete && code != kStmtInsert)
        return kOptNotImplemented;
    if (statement->query == nullptr) return kOptBadStructure;
    // Both steps receive the address of the query pointer and may replace it. That is why the
    // query is read from the statement only after them, and why the state is reset for that one.
    if (const int16_t rc = merge_nested_tables(&statement->query); rc != 0) return rc;
    if (const int16_t rc = unnest_subqueries(&statement->query); rc != 0) return rc;
    QueryHeader* query = statement->query;
    reset_opt_stack(query);
    // The support data is detached while the passes run and put back on the same header
    // afterwards.
    QuerySupport* support = query->support;
    query->support = nullptr;
    bool buffered = false;
    if (code == kStmtUpdate || code == kStmtDelete) {
        // An update or delete is buffered as soon as its query is more than the bare table.
        buffered = !bare_base(query->root);
    } else if (code == kStmtInsert) {
        // An insert is buffered only if it reads its own target, matched by both database and
        // table: INSERT INTO t selecting from t is, selecting from u is not.
        for (uint16_t i = 0; i < query->table_count && !buffered; ++i)
            buffered = query->tables[i].database == target_database(statement) &&
                       query->tables[i].object_word == target_table(statement);
    }
    // The result is kept rather than returned at once, so that the support data and the state are
    // restored after a failure too.
    const int16_t rc = run_passes(query, buffered);
    query->support = support;
    release_opt_state();
    return rc;
}

namespace {

// Under a sort the data server delivers only the columns something above it needs, and
// at a SELECT's root those are the order columns: a sort root over a project orders
// last by the project's other columns too (ascending), so that the rows keep the whole
// select list, hidden columns included. Ties of the written order are then broken by
// those columns, which the statement leaves open.
int16_t deliver_sorted_columns(QueryHeader* query) {
    // A project (a, b, c) sorted by b gets the order b, a, c. Roots other than a sort directly
    // over a project are left untouched.
    RelationNode* root = query->root;
    if (root == nullptr || root->kind != kRelSort) return 0;
    auto* sort = as<SortNode>(root);
    if (sort->child == nullptr || sort->child->kind != kRelProject) return 0;
    const auto* project = as<ProjectNode>(sort->child);
    std::vector<ColumnReference> rest;
    for (uint16_t i = 0; i < project->count; ++i) {
        const ColumnReference c = project->specs[i].column;
        bool present = false;
        // A column is added only if neither the written order nor the columns collected so far
        // contain it, so one selected twice is ordered by once.
        for (uint16_t k = 0; k < sort->count && !present; ++k) present = sort->items[k].column == c;
        for (size_t k = 0; k < rest.size() && !present; ++k) present = rest[k] == c;
        if (!present) rest.push_back(c);
    }
    if (rest.empty()) return 0;
    // Nothing has been changed yet, so if memory runs out the old sort is still the root.
    SortNode* longer = new_sort_rel(sort->child, static_cast<uint16_t>(sort->count + rest.size()));
    if (longer == nullptr) return kOptNoMemory;
    // The new node stands in for the old one, so it takes over its header, its rewindable setting
    // and its written order before the extra columns are appended.
    longer->header = sort->header;
    longer->rewindable = sort->rewindable;
    for (uint16_t k = 0; k < sort->count; ++k) longer->items[longer->count++] = sort->items[k];
    for (ColumnReference c : rest) append_order(longer, c);
    // Frees the node alone: its child now hangs under the longer sort.
    free_node(sort);
    query->root = &longer->header;
    return 0;
}

}  // namespace

int16_t opt_select_stat(TreeStatement* statement) {
    const int16_t rc = opt_query(statement);
    if (rc != 0) return rc;
    return deliver_sorted_columns(statement->query);
}

namespace {

// Optimises the query, then drops it when its root is a bare base relation (the flag
// at `flag_offset` becomes 1).
int16_t opt_where_query(TreeStatement* statement, size_t flag_offset) {
    // Shared by update and delete. A query reduced to the bare table selects every row, so the
    // statement can do without it; the flag then says so.
    const int16_t rc = opt_query(statement);
    if (rc != 0) return rc;
    if (bare_base(statement->query->root)) {
        // The pointer is cleared along with the free, and the flag set to 1 makes a later pass
        // over the statement return before it looks at the query.
        free_client_query(statement->query);
        statement->query = nullptr;
        store_le16(statement->record + flag_offset, 1);
    }
    return 0;
}

}  // namespace

// The assignments are optimised first, against a temporary query whose only table is the target,
// so that their columns have a table entry to refer to. The statement's own query follows with a
// fresh state.
int16_t opt_update_stat(TreeStatement* statement) {
    QueryHeader* target = new_query(nullptr, 1);
    if (target == nullptr) return kOptNoMemory;
    target->tables[0] = {target_database(statement), target_table(statement)};
    reset_opt_stack(target);
    int16_t rc = 0;
    for (uint16_t i = 0; i < statement->assignment_count && rc == 0; ++i)
        rc = opt_expression(&statement->assignments[i], 0);
    // Released before the temporary query it was set up for is freed, and before rc is tested, so
    // an error leaves neither behind.
    release_opt_state();
    free_query(target);
    if (rc != 0) return rc;
    const uint16_t flag = load_le16(statement->record + tree_record::kUpdateFlag);
    // A flag of 1 means that there is no query, so the assignments were all there was to do.
    if (flag == 1) return 0;
    if (flag != 0) return kOptNotImplemented;
    return opt_where_query(statement, tree_record::kUpdateFlag);
}

// Uses the same flag convention as an update, but has no assignments to handle first.
int16_t opt_delete_stat(TreeStatement* statement) {
    const uint16_t flag = load_le16(statement->record + tree_record::kDeleteFlag);
    if (flag == 1) return 0;
    if (flag != 0) return kOptNotImplemented;
    return opt_where_query(statement, tree_record::kDeleteFlag);
}

int16_t opt_insert_stat(TreeStatement* statement) {
    // The flag reads the other way round here: 1 means that the insert takes its rows from a
    // query, and with any other value there is nothing to optimise.
    if (load_le16(statement->record + tree_record::kInsertFlag) != 1) return 0;
    const int16_t rc = opt_query(statement);
    if (rc != 0) return rc;
    // A buffered query of the target ends in a sort, which must deliver every column.
    return deliver_sorted_columns(statement->query);
}

// Returns 0 on success and for statement kinds it does not handle. An error packs two codes:
// calc_error in the upper 16 bits and the handler's result in the lower. With calc_error 0 and a
// result of -131 this gives 65405, so callers must test for nonzero, not for negative.
int32_t opt_statement(TreeStatement* statement, DictionaryConnection* dictionary, uint32_t server_version,
                      int16_t relation_number, int16_t relation_count) {
    set_new_node_func(alloc_memory, free_memory);
    opt_global.dictionary = dictionary;
    opt_global.server_version = server_version;
    opt_global.relation_number = relation_number;
    opt_global.relation_count = relation_count;
    opt_global.statement_code = statement_code(statement);
    // A value left from an earlier statement would otherwise end up in the upper half of this
    // one's error.
    calc_error = 0;
    int16_t rc;
    switch (statement_code(statement)) {
        case kStmtSelect: rc = opt_select_stat(statement); break;
        case kStmtUpdate: rc = opt_update_stat(statement); break;
        case kStmtDelete: rc = opt_delete_stat(statement); break;
        case kStmtInsert: rc = opt_insert_stat(statement); break;
        default: return 0;
    }
    if (rc == 0) return 0;
    // The casts to 16 bits keep a negative result's sign bits from spilling into the upper half.
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(calc_error)) << 16) |
                                static_cast<uint16_t>(rc));
}

// Returns 1 only for a boolean literal that is not null and whose byte is 0 or 1. The value is 0
// both for FALSE and for no match, so the return code must be checked first.
int is_true_false_expr(const ExpressionNode* expr, int* value) {
    *value = 0;
    if (expr == nullptr || expr->kind != kExprLiteral || type_code(expr->type) != kTypeBoolean) return 0;
    const auto* literal = as<LiteralNode>(expr);
    if (literal->null_flag != 0 || (literal->value[0] != 0 && literal->value[0] != 1)) return 0;
    *value = literal->value[0];
    return 1;
}

}  // namespace qx
