/*
 * Turns a view's stored tree image into a query tree that the caller owns. view_query_spec looks
 * the view up, decodes the image out of the active dictionary's block, walks the tree for tables
 * that have gone, and last attaches the result description from view_support. Each step that fails
 * raises its error and frees what the earlier steps built, so the caller gets either a complete
 * query or null.
 */
#include "client/dictionary/view_spec.h"

#include "client/optimiser/state/tree_visit.h"
#include "client/translation/query_support.h"
#include "client/translation/tree_free.h"
#include "common/base/byte_order.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/error_texts.h"
#include "dal/services/dictionary_services.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/dictionary_orders.h"
#include "query/tree/node_allocator.h"
#include "query/tree/tree_decoder.h"

namespace qx::client {

namespace {

// The view's result description; null after raising.
QuerySupport* view_support(Dictionary dictionary, const uint8_t* view) {
    const uint16_t n = load_le16(view + dic::kViewSimpleCount);
    QuerySupport* support = new_query_support(n);
    if (support == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    support->computed_count = static_cast<int16_t>(load_le16(view + dic::kViewValue));
    // A view without simple columns needs no descriptors or entries; its description carries only
    // the computed count.
    if (n == 0) return support;
    uint32_t row_length = 0;
    int32_t count = 0;
    ColumnDescriptor* columns =
        get_column_descriptions(dictionary, ret_object_id(view), &row_length, &count, support->entries);
    if (columns == nullptr) {
        free_query_support(support);
        return nullptr;
    }
    // The array that came with the new support is released before the dictionary's descriptors
    // take its place, otherwise it would leak.
    free_memory(support->descriptors);
    support->descriptors = columns;
    support->row_length = row_length;
    const uint8_t* pairs = description_target(view, dic::kViewPairs);
    for (uint16_t i = 0; i < n && pairs != nullptr; ++i) {
        // A pair is two 16-bit values in 4 bytes: for i = 2 they are read at bytes 8 and 10.
        support->entries[i].column = {static_cast<int16_t>(load_le16(pairs + 4 * i)),
                                      static_cast<int16_t>(load_le16(pairs + 4 * i + 2))};
    }
    return support;
}

// Looks for a table of the view's database that a view's tree reads (its own, its
// nested queries' and its subqueries') and the dictionary no longer holds.
struct GoneTable {
    Dictionary dictionary;
    uint32_t database;
    bool found;
};

// Checks the tables of one query level only; nested levels are reached through the two visitors
// below. Tables of another database are passed over, since this dictionary cannot answer for them,
// and any result of describe but kOk counts as gone.
void find_gone(GoneTable* g, const QueryHeader& query) {
    for (uint16_t i = 0; i < query.table_count && !g->found; ++i) {
        const uint8_t* head = nullptr;
        g->found = query.tables[i].database == g->database &&
                   describe(g->dictionary, query.tables[i].object_word, 0, &head) != kOk;
    }
}

void gone_in_expression(void* context, ExpressionNode* node);

// Calls itself and gone_in_expression through visit_relation_children, so the walk covers both
// kinds of node. A nested query's own table list is checked before its children, and once found is
// set the remaining calls return at once.
void gone_in_relation(void* context, RelationNode* node) {
    auto* g = static_cast<GoneTable*>(context);
    if (g->found) return;
    if (node->kind == kRelQuery) find_gone(g, as<QueryNode>(node)->query);
    visit_relation_children(node, {g, gone_in_relation, gone_in_expression});
}

void gone_in_expression(void* context, ExpressionNode* node) {
    auto* g = static_cast<GoneTable*>(context);
    if (g->found) return;
    if (node->kind == kExprSubquery) find_gone(g, as<SubqueryNode>(node)->query);
    visit_expression_children(node, {g, gone_in_relation, gone_in_expression});
}

bool reads_gone_table(Dictionary dictionary, uint32_t database, QueryHeader* query) {
    GoneTable g{dictionary, database, false};
    find_gone(&g, *query);
    if (query->root != nullptr) gone_in_relation(&g, query->root);
    return g.found;
}

}  // namespace

QueryHeader* view_query_spec(Dictionary dictionary, uint32_t view, const char* database) {
    const uint8_t* head = nullptr;
    if (const int16_t code = describe(dictionary, view, 0, &head); code != kOk) {
        vm::i_error(code);
        return nullptr;
    }
    const MemoryDictionary* d = activ_dic;
    const uint32_t reference = load_le32(head + dic::kViewQuery);
    QueryHeader* query = nullptr;
    // A reference outside the dictionary block skips the decoder and leaves this code standing, so
    // it is reported like a damaged tree.
    ResultCode rc = kQueryStructureBad;
    if (d != nullptr && reference >= kDictionaryBase && dic_offset(reference) < dic_length(d)) {
        const TreeImage image = {d->block, dic_length(d), kDictionaryBase};
        size_t position = dic_offset(reference);
        set_new_node_func(alloc_memory, free_memory);
        rc = decode_query_tree(image, reference, &position, &query);
    }
    if (rc != kOk) {
        // Only the two structure codes are passed on as they are; any other decoder failure is
        // raised as memory running out.
        vm::i_error(rc == kQueryStructureBad || rc == kQueryStructureUnknown ? rc : kOutOfMemory);
        return nullptr;
    }
    if (reads_gone_table(dictionary, dic_u32(d, dic::kDatabaseId), query)) {
        free_query(query);
        // The error names the view and not the table that has gone. head points at the view's
        // description and not into the query, so it can still be read after free_query.
        vm::i_error_with_item(kUnknownDatabaseObject,
                              db_bang_a_dot_b(database, ret_object_creator(head), ret_object_name(head)));
        return nullptr;
    }
    query->support = view_support(dictionary, head);
    if (query->support == nullptr) {
        free_query(query);
        return nullptr;
    }
    return query;
}

}  // namespace qx::client
