// The cursors and the SELECT of a trigger program.
#include <cstdio>
#include <vector>

#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_record.h"
#include "client/cursors/result_pages.h"
#include "client/dictionary/dictionary_accessors.h"
#include "client/select/select_statement.h"
#include "client/translation/expression_builders.h"
#include "client/translation/query_support.h"
#include "client/translation/tree_free.h"
#include "client/triggers/triggers.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/names/database_alias.h"
#include "dal/objects/system_classes.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_copy.h"
#include "values/dal_services.h"

namespace qx {

namespace {

// The table's columns: descriptors (with names and the table as qualifier) and the
// support entries of relation 0.
struct TableShape {
    // Owned by the shape and freed with it, unless take_descriptors hands the array on first.
    ColumnDescriptor* descriptors = nullptr;
    std::vector<QuerySupportEntry> entries;
    uint32_t row_length = 0;
    int32_t count = 0;
    ~TableShape() { free_memory(descriptors); }
};

// Returns 1 with the shape filled, or 0. A null alias looks the table up with a null dictionary,
// and a table without columns raises kOptimizerBadStructure before anything is allocated.
int table_shape(DatabaseAlias* alias, uint32_t table, TableShape* shape) {
    client::Dictionary dictionary = alias != nullptr ? alias->entry : nullptr;
    const int32_t n = client::get_table_columns(dictionary, table);
    if (n <= 0) {
        vm::i_error(kOptimizerBadStructure);
        return 0;
    }
    shape->entries.assign(static_cast<size_t>(n), QuerySupportEntry{});
    shape->descriptors = client::get_column_descriptions(dictionary, table, &shape->row_length,
                                                         &shape->count, shape->entries.data());
    if (shape->descriptors == nullptr) return 0;
    // Column numbers start at 1 while the vector starts at 0: a table of three columns gets {0,
    // 1}, {0, 2} and {0, 3}, all in relation 0.
    for (int32_t c = 0; c < shape->count; ++c)
        shape->entries[static_cast<size_t>(c)].column =
            ColumnReference{0, static_cast<int16_t>(c + 1)};
    return 1;
}

// Clearing the field moves the ownership to the caller; otherwise ~TableShape would free an array
// that the new cursor uses.
ColumnDescriptor* take_descriptors(TableShape* shape) {
    ColumnDescriptor* d = shape->descriptors;
    shape->descriptors = nullptr;
    return d;
}

}  // namespace

// An existing symbol of the name is reused, so a trigger firing again finds the same variable;
// otherwise a global of the cursor class is declared.
Symbol* trigger_cursor_symbol(const char* name) {
    if (Symbol* s = vm::find_symbol(1, name, nullptr, nullptr)) return s;
    DalObject* cursor_class = vm::system_cursor_class();
    if (cursor_class == nullptr) {
        vm::i_error(kNoOpenConnection);
        return nullptr;
    }
    DeclaredType type{};
    type.kind = kDeclaredClass;
    type.class_object = cursor_class;
    return vm::declare_data_symbol(name, kSymbolGlobal, &type, nullptr);
}

// Takes the descriptors: they are freed here if the symbol cannot be prepared, and otherwise
// passed to new_cursor_object. On failure the result is 0 and *out is null.
int make_cursor(const char* name, DatabaseAlias* alias, uint32_t row_length, int32_t column_count,
                ColumnDescriptor* descriptors, int at_end, CursorRecord** out) {
    *out = nullptr;
    Symbol* symbol = trigger_cursor_symbol(name);
    if (symbol == nullptr || !client::deactivate_cursor_symbol(symbol, nullptr, 1)) {
        free_memory(descriptors);
        return 0;
    }
    DalObject* object = client::new_cursor_object(alias != nullptr ? alias->client_id : 0,
                                                  row_length, static_cast<int16_t>(column_count), 0,
                                                  kCursorScrollable, 0, descriptors, nullptr);
    if (object == nullptr) return 0;
    // Set at its end, the cursor reads as empty at once. The generator asks for this where no
    // statement fills the cursor, and passes 0 for the one an INSERT fills.
    if (at_end) client::set_eod_cursor(client::cursor_of(object));
    Literal* value = vm::new_object_literal(vm::system_cursor_class(), object);
    dereference_object(object);  // the literal holds it now
    // The literal is checked only after the dereference, so that a failure here does not leave our
    // own reference to the object behind.
    if (value == nullptr || vm::assign_symbol(symbol, value, nullptr) == nullptr) return 0;
    *out = client::cursor_of(client::cursor_object_of(symbol));
    return *out != nullptr;
}

int make_table_cursor(DatabaseAlias* alias, uint32_t table, const char* name, int at_end,
                      CursorRecord** out) {
    *out = nullptr;
    TableShape shape;
    if (!table_shape(alias, table, &shape)) return 0;
    // The order in which these arguments are evaluated does not matter, as take_descriptors
    // changes neither row_length nor count.
    return make_cursor(name, alias, shape.row_length, shape.count, take_descriptors(&shape), at_end,
                       out);
}

// The table argument is ignored: the column is placed in relation 0, without a domain.
ExpressionNode* expr_column_var(TypeWord type, uint32_t, int16_t column) {
    return translate::column_var_expression(type, ColumnReference{0, column}, nullptr);
}

// Builds the SELECT of the table's columns over the rows the query names, or over the whole table
// when the query is null. The query is taken on every path, so a caller never frees it after a
// null result.
TreeStatement* build_select(QueryHeader* query, uint32_t table, DatabaseAlias* alias) {
    TableShape shape;
    if (!table_shape(alias, table, &shape)) {
        free_client_query(query);
        return nullptr;
    }
    if (query == nullptr) {
        BaseNode* base = new_base_rel(0, 0, 0);
        query = base != nullptr ? new_query(&base->header, 1) : nullptr;
        if (query == nullptr) {
            if (base != nullptr) free_relation(&base->header);
            vm::i_error(kOutOfMemory);
            return nullptr;
        }
        // Entry 0 names the table for relation 0, the relation that the base node and the shape's
        // column references use.
        query->tables[0] = QueryTableEntry{alias->server_database_id, table};
    }
    const auto n = static_cast<uint16_t>(shape.count);
    RelationNode* root = query->root;
    // A root that already projects keeps its own list, which is taken to match the table's
    // columns, since the support below describes those.
    if (root != nullptr && root->kind != kRelProject) {
        ProjectNode* project = new_project_rel(root, n);
        if (project == nullptr) {
            free_client_query(query);
            vm::i_error(kOutOfMemory);
            return nullptr;
        }
        // The projection becomes the root before its items are added, so that free_client_query
        // releases it, the items so far and the old root together.
        query->root = &project->header;
        for (uint16_t c = 0; c < n; ++c) {
            ExpressionNode* column = translate::column_var_expression(
                shape.descriptors[c].type, shape.entries[c].column, shape.entries[c].domain);
            if (column == nullptr ||
                append_project_spec(project, ProjectSpec{shape.entries[c].column, column}) != kOk) {
                // A column that could not be appended is not yet in the tree, so it is freed
                // separately.
                free_expression(column);
                free_client_query(query);
                if (column != nullptr) vm::i_error(kOutOfMemory);
                return nullptr;
            }
        }
    }
    QuerySupport* support = new_query_support(n);
    if (support == nullptr) {
        free_client_query(query);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    for (uint16_t c = 0; c < n; ++c) {
        support->descriptors[c] = shape.descriptors[c];
        support->entries[c] = shape.entries[c];
    }
    support->item_count = n;
    support->row_length = calc_offsets(n, support->descriptors);
    // The old support stays with the query until the new one is complete, so each earlier failure
    // frees it once, with the query.
    free_query_support(query->support);
    query->support = support;
    uint32_t answer = 0;
    TreeStatement* record = create_select_stat(query, 0, &answer);
    if (record == nullptr) {
        // The query, now carrying the new support, is still ours when no statement was made.
        free_client_query(query);
        vm::i_error(kOutOfMemory);
    }
    return record;
}

}  // namespace qx
