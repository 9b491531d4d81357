/*
 * Translates ORDER BY into a sort node whose items refer to columns of the select list. order_by
 * loops over the items; sort_spec reads a key and its direction and resolves it by position, by
 * item name or, failing both, as a column of the query. Such a column may add a hidden item to the
 * caller's list, so the list can grow while the clause is read. add_order is the common last step
 * and refuses a column that is sorted twice.
 */
#include "client/select/order_by.h"

#include <cstdio>
#include <cstring>

#include "client/dictionary/dictionary_accessors.h"
#include "client/translation/search_conditions.h"
#include "client/translation/token_reading.h"
#include "client/translation/tree_free.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/object_names.h"
#include "dal/vm/statement_operands.h"
#include "datadic/memory/dictionary_layout.h"
#include "query/tree/node_constructors.h"
#include "values/literal.h"
#include "values/token_stream.h"

namespace qx {

using translate::SelectItem;
using translate::at;
using translate::at_name;
using translate::token_text;

namespace {

// What one ORDER BY item names: a position, or [qualifier.]name.
struct SortKey {
    // Nonzero takes precedence over the name in sort_spec, so a position has to be at least 1.
    int32_t position;  // 0 for a name
    char qualifier[kObjectNameSize];
    char name[kObjectNameSize];
};

// An embedded value: an object name, else a position. 1, or 0 after the error.
int embedded_key(SortKey* key) {
    Literal* value = vm::expression(0);
    if (value == nullptr) return 0;
    if (type_code(value->type) == kTypeObjname && !literal_is_null(value)) {
        char owner[kObjectNameSize] = {};
        // The text is measured only up to the type's length, so it need not end in a zero byte.
        // The owner part is parsed and then dropped.
        const char* text = reinterpret_cast<const char*>(literal_value(value));
        const int ok = vm::ascii_to_names(nullptr, owner, key->qualifier, key->name, text,
                                          static_cast<int32_t>(strnlen(text, type_length(value->type))), nullptr);
        free_literal(value);
        return ok;
    }
    if (literal_is_null(value)) {
        free_literal(value);
        vm::i_error(kOrderByColumnOutOfRange);
        return 0;
    }
    if (vm::integer_value(value, &key->position) == 0) return 0;
    // A 0 let through here would be taken for a name in sort_spec.
    if (key->position < 1) {
        vm::i_error(kOrderByColumnOutOfRange);
        return 0;
    }
    return 1;
}

// [owner.][qualifier.]name as written.
void written_key(SortKey* key) {
    char parts[3][kObjectNameSize] = {};
    int count = 0;
    while (at_name() && count < 3) {
        std::snprintf(parts[count++], kObjectNameSize, "%s", token_text());
        vm::i_next_token();
        if (!at(kUnitDot)) break;
        vm::i_next_token();
    }
    // The last part is the name and the one before it the qualifier: for a.b.c the name is c, the
    // qualifier b, and a is dropped. With no name token the key stays empty.
    if (count > 0) std::snprintf(key->name, kObjectNameSize, "%s", parts[count - 1]);
    if (count > 1) std::snprintf(key->qualifier, kObjectNameSize, "%s", parts[count - 2]);
}

// The first match wins, and a key without a qualifier matches an item of any qualifier. -1 means
// no match.
int find_item(const SelectItems& items, const SortKey& key) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (objname_cmp(items[i].name, key.name) != 0) continue;
        if (key.qualifier[0] != '\0' && objname_cmp(items[i].qualifier, key.qualifier) != 0) continue;
        return static_cast<int>(i);
    }
    return -1;
}

int find_reference(const SelectItems& items, ColumnReference column) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].column == column) return static_cast<int>(i);
    return -1;
}

// Appends the order item of select item i: -12239 when its column is sorted already.
int add_order(std::vector<OrderItem>* order, const SelectItems& items, int i, uint8_t descending) {
    const SelectItem& item = items[static_cast<size_t>(i)];
    for (const OrderItem& o : *order) {
        // Compared by column reference, not by item index, so a position and a name that lead to
        // the same column count as a repeat.
        if (o.column == item.column) {
            vm::i_error_with_item(kOrderByRepeated, item.name);
            return 0;
        }
    }
    OrderItem o{};
    o.descending = descending;
    o.column = item.column;
    const uint32_t sequence = item.domain != nullptr ? client::ret_domain_sequence_id(item.domain) : 0;
    // The sequence is recorded only when its word is of the variable kind; otherwise the item
    // keeps zero sequence fields.
    if (sequence != 0 && dic::word_kind(sequence) == dic::kKindVariable) {
        o.sequence_flags = 1;
        o.sequence_word = sequence;
    }
    order->push_back(o);
    return 1;
}

// The item of a column of the query: an item of its reference, else a hidden item
// appended (the node is the item's or freed). -1 after the error.
int column_item(SelectItems* items, ExpressionNode* node, const SortKey& key) {
    if (node->kind != kExprColumn) {
        free_expression(node);
        vm::i_error_with_item(kUnknownColumn, key.name);
        return -1;
    }
    const auto* column = as<ColumnNode>(node);
    const int found = find_reference(*items, column->column);
    if (found >= 0) {
        free_expression(node);
        return found;
    }
    SelectItem item{};
    // The item takes the name as written in the clause, so the hidden items of a composite's
    // components all carry the composite's name.
    std::snprintf(item.name, sizeof item.name, "%s", key.name);
    std::snprintf(item.qualifier, sizeof item.qualifier, "%s", key.qualifier);
    item.column = column->column;
    item.domain = static_cast<const uint8_t*>(column->domain);
    // The list owns the node from here on.
    item.expression = node;
    items->push_back(item);
    return static_cast<int>(items->size() - 1);
}

// The unmatched name as columns of the query: one item, or one per component.
bool query_columns(SelectItems* items, const SortKey& key, std::vector<int>* found) {
    translate::RelationSet referenced{};
    translate::SearchContext context{};
    context.referenced = &referenced;
    ExpressionNode* node = translate::column_expression(&context, key.qualifier, key.name);
    if (node == nullptr) return false;
    if (node->kind != kExprComposite) {
        const int i = column_item(items, node, key);
        if (i < 0) return false;
        found->push_back(i);
        return true;
    }
    auto* composite = as<CompositeNode>(node);
    bool ok = true;
    for (uint16_t c = 0; c < composite->count; ++c) {
        ExpressionNode* part = composite->elements[c];
        // The slot is emptied because column_item takes over the part; otherwise freeing the
        // composite at the end would free it a second time.
        composite->elements[c] = nullptr;
        // After an error the remaining parts are only freed, and hidden items appended for earlier
        // parts stay in the list.
        if (!ok) {
            free_expression(part);
            continue;
        }
        const int i = column_item(items, part, key);
        if (i < 0) {
            ok = false;
            continue;
        }
        found->push_back(i);
    }
    free_expression(node);
    return ok;
}

}  // namespace

int sort_spec(std::vector<OrderItem>* order, SelectItems* items, size_t written) {
    SortKey key{};
    const uint8_t code = vm::token_code();
    if (code == kTokenPushedName || code == kTokenPushedValue) {
        if (!embedded_key(&key)) return 0;
    } else {
        written_key(&key);
    }
    uint8_t descending = 0;
    if (at(kUnitAsc)) {
        vm::i_next_token();
    } else if (at(kUnitDesc)) {
        descending = 1;
        vm::i_next_token();
    }
    if (key.position != 0) {
        // Checked against the written length, not the current size: with 3 written items and 1
        // hidden one, position 4 is refused.
        if (static_cast<size_t>(key.position) > written) {
            vm::i_error(kOrderByColumnOutOfRange);
            return 0;
        }
        return add_order(order, *items, key.position - 1, descending);
    }
    // The search covers hidden items too, so in ORDER BY x, x with x not selected, the second x
    // finds the item added by the first and add_order refuses it.
    const int matched = find_item(*items, key);
    if (matched >= 0) return add_order(order, *items, matched, descending);
    std::vector<int> found;
    if (!query_columns(items, key, &found)) return 0;
    for (int i : found)
        if (!add_order(order, *items, i, descending)) return 0;
    return 1;
}

SortNode* order_by(SelectItems* items, int16_t* hidden) {
    *hidden = 0;
    // Taken before any item is read, because sort_spec may append to the list.
    const size_t written = items->size();
    vm::i_next_token();  // ORDER
    translate::skip(kUnitBy);
    std::vector<OrderItem> order;
    for (;;) {
        if (!sort_spec(&order, items, written)) return nullptr;
        if (!at(kUnitComma)) break;
        vm::i_next_token();
    }
    // The node is made once the number of items is known, and its null child is left for the
    // caller to set.
    SortNode* sort = new_sort_rel(nullptr, static_cast<uint16_t>(order.size()));
    if (sort == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    for (const OrderItem& o : order) sort->items[sort->count++] = o;
    *hidden = static_cast<int16_t>(items->size() - written);
    return sort;
}

// Takes the leading visible columns: with 5 items of which 2 are hidden, the first 3. Names are
// copied, but the domain pointers still point to the support's data, which has to outlive the
// list. A null support gives an empty list.
SelectItems make_column_list(const QuerySupport* support) {
    SelectItems items;
    if (support == nullptr) return items;
    const uint16_t visible = static_cast<uint16_t>(support->item_count - support->hidden_count);
    for (uint16_t i = 0; i < visible; ++i) {
        SelectItem item{};
        std::snprintf(item.name, sizeof item.name, "%s", support->descriptors[i].name);
        std::snprintf(item.qualifier, sizeof item.qualifier, "%s", support->descriptors[i].qualifier);
        item.column = support->entries[i].column;
        item.domain = support->entries[i].domain;
        items.push_back(item);
    }
    return items;
}

}  // namespace qx
