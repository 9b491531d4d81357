/*
 * Turns order items into the CompareItems by which a sort compares rows. prep_resultOrder finds
 * each item's column in the result description, copies its type and offsets, and binds a compare
 * function; item_sequence picks the collating sequence, asking get_domain_seq to search the
 * Selections below for the stored column. inherite_full_order produces items of the same form from
 * the description alone.
 */
#include "query/sort/result_order.h"

#include "query/eval/expression_binding.h"
#include "query/process/compare_item.h"
#include "query/process/query_server_services.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/sort/sort_compare.h"

namespace qx {

namespace {

bool collating_code(TypeWord type) {
    const uint32_t code = type_code(type);
    return code == kTypeUnicode || code == kTypeChar || code == kTypeVarchar;
}

ResultCode item_sequence(const Selection* selection, const OrderItem& item,
                         const ResultColumn& column, const void** out) {
    *out = nullptr;
    if ((item.sequence_flags & 1) != 0) {
        // The relation serves only to find the database that holds the sequence; 0 falls back to
        // the ordered column's own relation.
        const int16_t relation =
            item.sequence_relation != 0 ? item.sequence_relation : item.column.relation;
        return get_sequence(out, static_cast<int32_t>(relation_database(relation)),
                            item.sequence_word);
    }
    if (column.relation >= 0) {
        const ResultCode code = get_domain_seq(selection->first, column.relation, column.column, out);
        if (code != 0 || *out != nullptr) return code;
    }
    // Other types go on with no sequence, which is not an error.
    if (type_code(column.type) != kTypeUnicode) return 0;
    *out = default_sequence();
    return *out != nullptr ? ResultCode{0} : kCollationLoadFailed;
}

}  // namespace

ResultCode get_domain_seq(const Selection* from, int16_t relation, int16_t column,
                          const void** out) {
    *out = nullptr;
    if (from == nullptr) return 0;
    if (from->stored_columns != nullptr && from->relation_id == static_cast<uint16_t>(relation)) {
        // Columns count from 1: column 3 is stored_columns[2].
        if (column < 1 || column > from->stored_column_count) return 0;
        const uint32_t word = from->stored_columns[column - 1].sequence_word;
        // The low 12 bits must mark a sequence object; any other word means the domain names none.
        if ((word & 0xFFF) != kSequenceObject) return 0;
        return get_sequence(out, from->object != nullptr ? from->object->database : 0xFFFF, word);
    }
    // Depth first. A stored column without a sequence looks the same as a relation not found, so
    // the second child is searched as well.
    const ResultCode code = get_domain_seq(from->first, relation, column, out);
    if (code != 0 || *out != nullptr) return code;
    return get_domain_seq(from->second, relation, column, out);
}

OrderItem* inherite_full_order(const ResultDescription* description, uint16_t* count) {
    *count = 0;
    if (description == nullptr || description->column_count == 0) return nullptr;
    auto* items = static_cast<OrderItem*>(proc_alloc(sizeof(OrderItem) * description->column_count));
    if (items == nullptr) return nullptr;
    for (uint16_t i = 0; i < description->column_count; ++i) {
        const ResultColumn& c = description->columns[i];
        // With the count as a key, rows equal in all other columns would compare as different and
        // never be joined. Four columns, one of them the count, give 3 items.
        if (is_duplicate_count(c.relation, c.column)) continue;
        items[(*count)++].column = ColumnReference{c.relation, c.column};
    }
    return items;
}

ResultCode prep_resultOrder(Selection* selection, const OrderItem* items, uint16_t count) {
    const ResultDescription* description = selection->description;
    // Cleared first and set only after the last key is ready, so a failure leaves no half-built
    // keys in use.
    selection->order_count = 0;
    if (count == 0) return 0;
    auto* keys = static_cast<CompareItem*>(proc_alloc(sizeof(CompareItem) * count));
    if (keys == nullptr) return kServerNoMemory;
    for (uint16_t i = 0; i < count; ++i) {
        const OrderItem& item = items[i];
        const ResultColumn* column =
            find_res_column(description, item.column.relation, item.column.column);
        if (column == nullptr) return kColumnLinkError;
        CompareItem& key = keys[i];
        key.type = column->type;
        key.indicator_offset = column->indicator_offset;
        key.value_offset = column->value_offset;
        // The column's index in the description travels in the flags: the third column gives 2.
        key.flags = item_flags_with_column(item.descending != 0 ? kItemDescending : 0,
                                           static_cast<uint32_t>(column - description->columns));
        const void* sequence = nullptr;
        ResultCode code = item_sequence(selection, item, *column, &sequence);
        if (code != 0) return code;
        // Kept for character types only; a single key without a sequence lets set_row_sort choose
        // the one-key comparison.
        key.sequence = collating_code(column->type) ? sequence : nullptr;
        code = setup_compare_function(&key);
        if (code != 0) return code;
    }
    selection->order_items = keys;
    selection->order_count = count;
    return 0;
}

}  // namespace qx
