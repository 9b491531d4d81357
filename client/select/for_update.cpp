/*
 * Prepares a translated one-table query for positioned changes and describes it in an
 * UpdateDescriptor. update_mode collects the selected column ids, finds the primary key columns
 * missing from them and has append_hidden rebuild the project and its support with those at the
 * end. The same ids in the same order then go to the dictionary for the key block and into the
 * descriptor. A column list, if one follows, is read from the token stream last.
 */
#include "client/select/for_update.h"

#include <cstring>
#include <vector>

#include "client/select/column_id_group.h"
#include "client/translation/query_support.h"
#include "client/translation/token_reading.h"
#include "client/translation/tree_free.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/services/dictionary_services.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

int fail(int16_t code) {
    vm::i_error(code);
    return 0;
}

// The project of the query: the root, or the child of a sort root.
RelationNode** project_place(QueryHeader* query) {
    // Returns the slot that holds the project rather than the node, so that append_hidden can put
    // a new project under the root or the sort without knowing which it is.
    RelationNode** place = &query->root;
    if (*place != nullptr && (*place)->kind == kRelSort) place = &as<SortNode>(*place)->child;
    return *place != nullptr && (*place)->kind == kRelProject ? place : nullptr;
}

// The project and the support with `extra` more columns: the key columns appended as
// hidden column variables of relation 0. False when memory fails (nothing changed).
bool append_hidden(QueryHeader* query, RelationNode** place, client::Dictionary dictionary, uint32_t table,
                   const std::vector<int16_t>& extra) {
    auto* project = as<ProjectNode>(*place);
    QuerySupport* old = query->support;
    // The new size comes from the support while the specs are copied by the project's own count,
    // so the two counts have to agree. Specs, descriptors and entries share one index: with 2 old
    // items and 1 key column, n is 3 and the new column is at index 2 in all of them.
    const auto n = static_cast<uint16_t>(old->item_count + extra.size());
    ProjectNode* grown = new_project_rel(project->child, n);
    QuerySupport* support = new_query_support(n);
    std::vector<ColumnNode*> columns;
    for (int16_t id : extra) columns.push_back(new_column_var(0, 0, id));
    // Everything is allocated before anything is linked, so a failure only has to free the new
    // pieces and the query keeps its old project and support.
    bool ok = grown != nullptr && support != nullptr;
    for (ColumnNode* c : columns) ok = ok && c != nullptr;
    if (!ok) {
        for (ColumnNode* c : columns)
            if (c != nullptr) free_expression(&c->header);
        free_query_support(support);
        if (grown != nullptr) free_node(grown);
        return false;
    }
    for (uint16_t i = 0; i < project->count; ++i) append_project_spec(grown, project->specs[i]);
    ColumnDescriptor* descriptors = support->descriptors;
    if (old->descriptors != nullptr && old->item_count > 0)
        std::memcpy(descriptors, old->descriptors, sizeof(ColumnDescriptor) * old->item_count);
    std::memcpy(support->entries, old->entries, sizeof(QuerySupportEntry) * old->item_count);
    for (size_t i = 0; i < extra.size(); ++i) {
        const uint16_t at = static_cast<uint16_t>(old->item_count + i);
        client::get_column_description_item(&descriptors[at], nullptr, dictionary, table, extra[i]);
        // The column variable was made without its type; the dictionary's descriptor supplies it.
        columns[i]->header.type = descriptors[at].type;
        append_project_spec(grown, {{0, extra[i]}, &columns[i]->header});
        support->entries[at] = {{0, extra[i]}, nullptr};
    }
    grown->header = project->header;
    grown->reference = project->reference;
    support->composite_domain = old->composite_domain;
    support->nested_count = old->nested_count;
    support->computed_count = old->computed_count;
    // Hidden columns stay at the end and are counted here, so item_count minus hidden_count still
    // gives the visible ones, as make_column_list expects.
    support->hidden_count = static_cast<int16_t>(old->hidden_count + extra.size());
    // Offsets are worked out over all n descriptors, since the appended columns lengthen the row.
    support->row_length = calc_offsets(n, descriptors);
    free_query_support(old);
    query->support = support;
    free_node(project);  // its child and expressions are the new project's
    *place = &grown->header;
    return true;
}

}  // namespace

// The output is cleared first, so it stays null on every failure. Once append_hidden has
// succeeded, a later failure leaves the hidden columns in the query, which owns them.
int update_mode(QueryHeader* query, client::Dictionary dictionary, UpdateDescriptor** update) {
    *update = nullptr;
    if (query->table_count != 1) return fail(kUpdateOneTableOnly);
    RelationNode** place = project_place(query);
    QuerySupport* support = query->support;
    if (place == nullptr || support == nullptr) return fail(kIllegalSelectForUpdate);
    auto* project = as<ProjectNode>(*place);
    // every item a plain column of the table
    std::vector<int16_t> selected;
    for (uint16_t i = 0; i < project->count; ++i) {
        const ExpressionNode* v = project->specs[i].value;
        if (v == nullptr || v->kind != kExprColumn || as<ColumnNode>(v)->column.relation != 0)
            return fail(kIllegalSelectForUpdate);
        selected.push_back(as<ColumnNode>(v)->column.column);
    }
    const uint32_t table = query->tables[0].object_word;
    // Called without a column list, this gives the key's column ids. With 3 and 5 selected and a
    // key of 1 and 3, extra becomes 1 and selected ends as 3, 5, 1, the order of the rebuilt
    // project.
    client::PrimaryKeyBlock* key = client::dd_primary_key(dictionary, table, 0, nullptr);
    if (key == nullptr) return 0;
    std::vector<int16_t> extra;
    for (uint16_t i = 0; i < key->count; ++i) {
        const auto id = static_cast<int16_t>(client::key_entries(key)[i]);
        bool found = false;
        for (int16_t s : selected) found = found || s == id;
        if (!found) extra.push_back(id);
    }
    free_memory(key);
    if (!extra.empty()) {
        if (!append_hidden(query, place, dictionary, table, extra)) return fail(kOutOfMemory);
        selected.insert(selected.end(), extra.begin(), extra.end());
    }
    // Asked again with the final column list, which is why the hidden columns are added to
    // selected first. The descriptor keeps this block.
    client::PrimaryKeyBlock* positions =
        client::dd_primary_key(dictionary, table, static_cast<int>(selected.size()), selected.data());
    if (positions == nullptr) return 0;
    // The selected ids are stored behind the descriptor in the same allocation.
    const size_t bytes = sizeof(UpdateDescriptor) + sizeof(int16_t) * selected.size();
    auto* d = static_cast<UpdateDescriptor*>(calloc_memory(1, bytes));
    if (d == nullptr) {
        free_memory(positions);
        return fail(kOutOfMemory);
    }
    d->database = query->tables[0].database;
    d->table = table;
    d->key_block = reinterpret_cast<uint8_t*>(positions);
    d->selected_count = static_cast<uint16_t>(selected.size());
    std::memcpy(d->selected, selected.data(), sizeof(int16_t) * selected.size());
    if (translate::at(kUnitLeftParen) || translate::at(kUnitOf)) {
        std::vector<int16_t> named;
        if (!column_id_group(dictionary, table, kPrivilegeUpdate, &named)) {
            free_update_descriptor(d);
            return 0;
        }
        // The extra element keeps the size above zero when the list turned out empty. Without a
        // list, named_ids stays null and named_count 0 from the zero-filled allocation.
        d->named_ids = static_cast<int16_t*>(alloc_memory(sizeof(int16_t) * (named.size() + 1)));
        if (d->named_ids == nullptr) {
            free_update_descriptor(d);
            return fail(kOutOfMemory);
        }
        std::memcpy(d->named_ids, named.data(), sizeof(int16_t) * named.size());
        d->named_count = static_cast<int16_t>(named.size());
    }
    *update = d;
    return 1;
}

}  // namespace qx
