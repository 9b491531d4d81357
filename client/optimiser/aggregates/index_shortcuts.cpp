// Index relations in place of a bare base relation: an index-only projection and the
// first or last entry for MIN and MAX.
#include <vector>

#include "client/dictionary/dictionary_accessors.h"
#include "client/optimiser/aggregates/aggregate_rules.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "client/optimiser/state/opt_state.h"
#include "client/translation/tree_free.h"
#include "dal/services/dictionary_services.h"
#include "query/columns/index_layout.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

struct TableHead {
    const uint8_t* head = nullptr;  // with its dictionary the active one
    client::Dictionary dictionary = nullptr;
    uint32_t database = 0;
    uint32_t table = 0;
};

// The dictionary head of the table behind a relation of the outermost header.
TableHead table_head(int16_t object) {
    TableHead out;
    const QueryHeader* query = opt_query_stack[0].query;
    if (query == nullptr || object < 0 || object >= query->table_count) return out;
    dd::OpenDatabaseEntry* entry = nullptr;
    out.database = query->tables[object].database;
    out.table = query->tables[object].object_word;
    if (vm::dd_resolve_database(opt_global.dictionary, &entry, nullptr, out.database) != 0) return out;
    out.dictionary = entry;
    if (client::describe(entry, out.table, 0, &out.head) != 0) out.head = nullptr;
    return out;
}

// An index the optimiser may read: on the table, no word index.
bool usable(const client::TableIndexInfo& index) {
    return index.usable == 1 && index.unique != 2;
}

// Replaces the bare base relation by a full read of the index.
int16_t to_index_relation(RelationNode** place, const TableHead& t, const client::TableIndexInfo& index,
                          uint8_t single_row, uint8_t code) {
    auto* base = as<BaseNode>(*place);
    IndexNode* node = new_index_rel(base->object, t.database, index.word, nullptr, 0, 0, single_row);
    if (node == nullptr) return kOptNoMemory;
    node->header.relation = base->header.relation;
    node->header.result_flags = base->header.result_flags;
    node->direction = code;
    free_relation(*place);
    *place = &node->header;
    return 0;
}

bool bare_base(const RelationNode* node) {
    if (node == nullptr || node->kind != kRelBase) return false;
    const auto* base = as<BaseNode>(node);
    return base->access == 0 && base->rowid_column == 0;
}

// Server up to 4004: VARCHAR columns, and columns of a simple domain whose TypeWord
// carries a length, are not delivered from a key.
bool older_server_refuses(const TableHead& t, int16_t column) {
    const uint8_t* description = client::get_column_description(t.dictionary, t.table, column);
    if (description == nullptr) return true;
    if (type_code(client::ret_simple_column_type(description)) == kTypeVarchar) return true;
    const uint8_t* domain = client::ret_column_domain(description);
    return domain != nullptr && type_length(client::ret_domain_type(domain)) != 0;
}

// An index key holds the column as the column is: a long text keeps only a prefix
// there (VARCHAR(245)), which the data server neither delivers as the column nor
// orders the column's values by.
bool key_holds_column(const TableHead& t, int16_t column) {
    const uint8_t* description = client::get_column_description(t.dictionary, t.table, column);
    if (description == nullptr) return false;
    const TypeWord type = client::ret_simple_column_type(description);
    return index_key_type(type) == type;
}

}  // namespace

std::vector<client::TableIndexInfo> table_indexes(const uint8_t* head) {
    std::vector<client::TableIndexInfo> indexes;
    if (head == nullptr) return indexes;
    indexes.resize(static_cast<size_t>(client::ret_table_indexes(head, nullptr, 0)));
    indexes.resize(static_cast<size_t>(
        client::ret_table_indexes(head, indexes.data(), static_cast<int>(indexes.size()))));
    return indexes;
}

int16_t find_project_index(ProjectNode* project) {
    RelationNode** place = &project->child;
    if (!bare_base(*place)) return 0;
    const int16_t object = as<BaseNode>(*place)->object;
    std::vector<int16_t> columns;
    for (uint16_t i = 0; i < project->count; ++i) {
        if (project->specs[i].column.relation != object) return 0;
        columns.push_back(project->specs[i].column.column);
    }
    const TableHead t = table_head(object);
    if (t.head == nullptr) return 0;
    if (opt_older_server())
        for (int16_t c : columns)
            if (older_server_refuses(t, c)) return 0;
    const auto projected = [&](int16_t c) {
        for (int16_t p : columns)
            if (p == c) return true;
        return false;
    };
    for (int16_t c : columns)
        if (!key_holds_column(t, c)) return 0;
    for (const client::TableIndexInfo& index : table_indexes(t.head)) {
        if (!usable(index)) continue;
        const int keys = index.column_count;
        if (keys < static_cast<int>(columns.size()) || !projected(static_cast<int16_t>(index.columns[0]))) continue;
        size_t count = 0;
        for (int k = 0; k < keys; ++k)
            if (projected(static_cast<int16_t>(index.columns[k]))) ++count;
        if (count == columns.size()) return to_index_relation(place, t, index, 0, 0);
    }
    return 0;
}

bool has_word_index(int16_t relation, int16_t column) {
    const TableHead t = table_head(relation);
    for (const client::TableIndexInfo& index : table_indexes(t.head))
        if (index.usable == 1 && index.unique == 2 && index.column_count == 1 && index.columns[0] == column) return true;
    return false;
}

int16_t find_apply_index(RelationNode** base, int16_t column, int16_t function) {
    if (!bare_base(*base)) return 0;
    const int16_t object = as<BaseNode>(*base)->object;
    // NULL keys sort last: the last entry is no maximum of a nullable column.
    if (function != kAggregateMin && opt_column_has_nulls(object, column) != 0) return 0;
    const TableHead t = table_head(object);
    if (t.head == nullptr || !key_holds_column(t, column)) return 0;
    for (const client::TableIndexInfo& index : table_indexes(t.head)) {
        if (!usable(index) || index.columns[0] != column) continue;
        return to_index_relation(base, t, index, function == 7 ? 0 : 1, static_cast<uint8_t>(function));
    }
    return 0;
}

}  // namespace qx
