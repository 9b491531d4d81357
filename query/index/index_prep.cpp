// Making an Index Selection: the key's columns matched with the table's index, the
// items of the restriction, the read mode, the start key, the row it delivers, its
// order and the record locks of its rows.
#include <algorithm>
#include <cstring>

#include "common/base/codes.h"
#include "common/base/statement_codes.h"
#include "isam/btree/btree.h"
#include "isam/btree/key_forms.h"
#include "isam/hooks/block_context.h"
#include "isam/words/bitmap_set.h"
#include "trans/locks/lock_manager.h"
#include "query/index/index_access.h"
#include "query/index/index_values.h"
#include "query/prepare/relation_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/process/compare_item.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/row_projection.h"
#include "query/sort/result_order.h"
#include "values/pattern_matching.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

inline constexpr uint8_t kSelReadsIndex = 0x10;
inline constexpr uint32_t kCompoundKeyCode = 21;
inline constexpr uint32_t kKeySlack = 8;  // a constant zero indicator after the key

IsamTable* table_of(const IndexInstance* instance) {
    return static_cast<IsamTable*>(instance->object->table);
}

// Whether index i of the table holds exactly the columns in key order.
bool index_matches(const IsamTable* table, int i, const QueryObject* object, const int16_t* columns,
                   uint16_t count, KeyColumn* out, bool word) {
    // out is filled while the columns are compared, so after a false result it may hold part of a
    // rejected index; the caller uses it on success only.
    const IndexDescriptor& d = table->indexes[i];
    if (is_word_index(table, i) != word) return false;
    const uint32_t code = type_code(d.type);
    auto stored = [&](int16_t c) -> const StoredColumn* {
        if (c < 1 || c > object->stored_column_count) return nullptr;
        return &object->stored_columns[c - 1];
    };
    // Components come in pairs of NULL mark and value, and column_offset holds their number, so it
    // must be twice the column count. Columns are recognized by their record offsets, in key
    // order: an index on (a, b) does not match a request for (b, a).
    if (code == kCompoundKeyCode) {
        if (d.components == nullptr || d.column_offset != 2 * count) return false;
        for (uint16_t k = 0; k < count; ++k) {
            const StoredColumn* c = stored(columns[k]);
            const KeyComponent& mark = d.components[2 * k];
            const KeyComponent& value = d.components[2 * k + 1];
            if (c == nullptr || mark.record_offset != c->indicator_offset ||
                value.record_offset != c->value_offset)
                return false;
            out[k] = KeyColumn{columns[k], mark.key_offset, value.key_offset, value.type, nullptr};
        }
        return true;
    }
    if (count != 1) return false;
    const StoredColumn* c = stored(columns[0]);
    if (c == nullptr) return false;
    // A single nullable column: the same mark and value pair under its own type code. The column's
    // type is kept but cut to what the key stores, so a column of 300 bytes with a 243-byte
    // component is treated as 243.
    if (nullable_code(code)) {
        if (d.components == nullptr || d.column_offset < 2) return false;
        const KeyComponent& mark = d.components[0];
        const KeyComponent& value = d.components[1];
        if (mark.record_offset != c->indicator_offset || value.record_offset != c->value_offset) return false;
        out[0] = KeyColumn{columns[0], mark.key_offset, value.key_offset, c->type, nullptr};
        out[0].type = with_type_length(c->type, std::min(type_length(c->type), type_length(value.type)));
        return true;
    }
    // A single NOT NULL column: the key is the bare value, so its offset is 0 and key_indicator is
    // -1, the sign other code tests before touching a mark.
    if (d.components != nullptr || d.column_offset != c->value_offset) return false;
    out[0] = KeyColumn{columns[0], -1, 0,
                       with_type_length(c->type, std::min<uint32_t>(type_length(c->type), d.column_length)),
                       nullptr};
    return true;
}

// The key columns the description delivers (relation = the QueryObject), matched with
// an index of the table; -11444 when none holds them.
ResultCode find_index(Selection* s, IndexInstance* instance, int16_t object_index) {
    const ResultDescription* d = s->description;
    IsamTable* table = table_of(instance);
    if (d == nullptr || table == nullptr) return kBadIndexNumber;
    int16_t columns[kTableIndexes * 2] = {};
    uint16_t count = 0;
    // The description's order is taken as the key order, and adjust_index_projection relies on the
    // same walk later. Computed columns are counted but do not take part in the match.
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ResultColumn& c = d->columns[i];
        if (c.relation == object_index) {
            if (count == kTableIndexes * 2) return kBadIndexNumber;
            columns[count++] = c.column;
        } else if (c.relation == kComputedRelation) {
            ++instance->pseudo_count;
        }
    }
    if (count == 0) return kBadIndexNumber;
    auto* keys = arena_array<KeyColumn>(count);
    if (keys == nullptr) return kServerNoMemory;
    // A B-tree index of the columns first, else a word index.
    for (int i = 0; i < 2 * table->index_count && i < 2 * kTableIndexes; ++i) {
        // Goes through the indexes twice: with three of them, i = 0 to 2 tries them as B-tree
        // indexes and i = 3 to 5 tries the same three as word indexes. A table without indexes
        // does not enter the loop, so the division by index_count is not reached with zero.
        const int at = i % table->index_count;
        const bool word = i >= table->index_count;
        if (!index_matches(table, at, instance->object, columns, count, keys, word)) continue;
        // A set allocated here is also the sign that a word index was chosen; prep_index_relation
        // tests the pointer for it.
        if (word) instance->words = arena_array<WordResultSet>(1);
        if (word && instance->words == nullptr) return kServerNoMemory;
        instance->index = static_cast<int16_t>(at);
        instance->columns = keys;
        instance->key_count = count;
        instance->key_length = type_length(table->indexes[at].type);
        // The smallest multiple of 4 that leaves at least two bytes beyond the data: 6 bytes give
        // 8, 7 bytes give 12.
        instance->key_size = ((ITdatasize(table->indexes[at].type) + 5) / 4) * 4;
        for (uint16_t k = 0; k < count; ++k) {
            const ResultCode code = get_domain_seq(s, object_index, keys[k].column, &keys[k].sequence);
            if (code != 0) return code;
        }
        return 0;
    }
    return kBadIndexNumber;
}

bool is_equality(OperatorWord w) {
    const uint32_t op = op_code(w);
    return op_class(w) == kClassCompare && !op_negated(w) && op >= 3 && op <= 6;
}

// Whether the item can supply the start of the read. Reading downwards begins at the upper end, so
// upper limits count in the two descending modes as well.
bool leading_limit(const IndexItem* item, int16_t mode) {
    return has_lower_limit(item->comparison->word) != 0 ||
           ((mode == kModeBelow || mode == kModeNotAbove) && has_upper_limit(item->comparison->word, mode));
}

// The record's key column offsets written with its value, and NULL marks.
uint8_t* column_value(const IndexInstance* instance, uint8_t* key, uint16_t position) {
    return key + instance->columns[position].key_value;
}

}  // namespace

// ---- Items -----------------------------------------------------------------------------

int item_member(const IndexInstance* instance, const ColumnNode* column) {
    // The relation number is the object's place in the process's object array, found by pointer
    // distance, so instance->object must point into that array. A column of another relation, or
    // one outside the key, gives -1.
    if (column->column.relation != static_cast<int16_t>(instance->object - query_object_array())) return -1;
    for (uint16_t k = 0; k < instance->key_count; ++k)
        if (instance->columns[k].column == column->column.column) return k;
    return -1;
}

// Ranks how well a comparison bounds the read from below, 0 meaning not at all. cmp_index_item
// puts higher ranks first, so an equality (5) is used as the start value before a LIKE prefix (4),
// and that before a pair of limits (3).
int has_lower_limit(OperatorWord word) {
    const uint32_t op = op_code(word);
    if (op_class(word) == kClassCompare && !op_negated(word)) {
        if (op == 1 || op == 12) return 1;
        if (op >= 3 && op <= 6) return 5;
        if (op == 7 || op == 14) return 3;
        if (op == 8 || op == 15) return 4;
        return 0;
    }
    if (op_class(word) == kClassCompare) return op == 2 ? 2 : 0;
    if (op_class(word) == kClassQuantified && !op_negated(word) && op == 3) return 3;
    return 0;
}

// Answers for the descending modes alone; in any other mode the result is false, even for a
// comparison that does limit the value from above.
bool has_upper_limit(OperatorWord word, int16_t mode) {
    const uint32_t op = op_code(word);
    return (mode == kModeBelow || mode == kModeNotAbove) && op_class(word) == kClassCompare &&
           !op_negated(word) && op >= 2 && op <= 6;
}

// Chooses the read mode from the first item, so the list must already be in the order
// prep_index_items gives it. For an equality with mode_byte set, two constrained columns of a
// two-column key give kModeEqual; one of two gives kModeNotAbove when direction is 2 and
// kModeNotBelow otherwise. Comparisons that give no usable start read from the first key.
int16_t get_search_op(const IndexItem* first, uint8_t mode_byte, uint8_t direction, uint8_t constrained,
                      uint16_t key_columns, bool word_index) {
    if (first == nullptr) return kModeFirst;
    const OperatorWord w = first->comparison->word;
    const uint32_t op = op_code(w);
    if (op_class(w) == kClassQuantified) {
        if (op == 3 && !op_negated(w)) return word_index ? kModeWords : kModeNotBelow;
        return kModeFirst;
    }
    if (op_class(w) != kClassCompare) return kModeFirst;
    if (op_negated(w)) return op == 2 ? kModeNotBelow : kModeFirst;
    if (op == 1 || op == 12) return kModeAbove;
    if (op == 2 || op == 13) return mode_byte != 0 && direction == 2 ? kModeBelow : kModeFirst;
    if (op >= 3 && op <= 6) {
        if (mode_byte != 0) {
            if (constrained == key_columns) return kModeEqual;
            return direction == 2 ? kModeNotAbove : kModeNotBelow;
        }
        return word_index ? kModeWords : kModeNotBelow;
    }
    if (op == 10 || op == 11) return kModeFirst;
    return kModeNotBelow;
}

// Gives 0 for items of equal rank on the same column; the insertion sort in prep_index_items then
// leaves them in the order of the restriction.
int cmp_index_item(const IndexItem* a, const IndexItem* b) {
    if (a->position != b->position) return a->position < b->position ? -1 : 1;
    const bool ea = is_equality(a->comparison->word);
    const bool eb = is_equality(b->comparison->word);
    if (ea != eb) return ea ? -1 : 1;
    const int la = has_lower_limit(a->comparison->word);
    const int lb = has_lower_limit(b->comparison->word);
    return la == lb ? 0 : (la > lb ? -1 : 1);
}

namespace {

ExpressionNode* operand(OperatorNode* node, uint32_t i) {
    return i < op_operands(node->word) ? node->operands[i] : nullptr;
}

const LiteralNode* literal_of(ExpressionNode* e) {
    return e != nullptr && e->kind == kExprLiteral ? reinterpret_cast<const LiteralNode*>(e) : nullptr;
}

// The item of one comparison; -12457 for an operand form the index cannot carry.
ResultCode make_item(IndexInstance* instance, OperatorNode* node, uint8_t leading_columns, IndexItem** out) {
    // The column must be the first operand and the values must be literals, since the start key is
    // built during preparation. A column that is not in the key is a link error, not a condition
    // to skip.
    ExpressionNode* first = operand(node, 0);
    if (first == nullptr || first->kind != kExprColumn) return kServerNotImplemented;
    const int position = item_member(instance, reinterpret_cast<ColumnNode*>(first));
    if (position < 0) return kColumnLinkError;
    auto* item = arena_array<IndexItem>(1);
    if (item == nullptr) return kServerNoMemory;
    item->comparison = node;
    item->position = static_cast<uint16_t>(position);
    item->flags = kItemFirstTest | (position < leading_columns ? kItemLeading : 0);
    item->key = instance;
    const OperatorWord w = node->word;
    const uint32_t op = op_code(w);
    // A value list becomes a sorted list on the item, and a single literal a list of one. A NULL
    // literal makes an empty list, for which set_item_value later finds nothing to write.
    if (op_class(w) == kClassQuantified) {
        if (op != 3 && op != 5) return kServerNotImplemented;
        ExpressionNode* list = operand(node, 1);
        if (list != nullptr && list->kind == kExprValueList) {
            const auto* v = reinterpret_cast<const ValueListNode*>(list);
            item->value_type = v->header.type;
            return sorted_list(instance, item, v->values, v->count, out);
        }
        const LiteralNode* one = literal_of(list);
        if (one == nullptr) return kServerNotImplemented;
        item->value_type = one->header.type;
        return sorted_list(instance, item, one->null_flag ? nullptr : one->value, one->null_flag ? 0 : 1, out);
    }
    if (op == 9 || op == 10 || op == 11) {
        *out = item;
        return 0;
    }
    if (op > 15) return kServerNotImplemented;
    const LiteralNode* value = literal_of(operand(node, 1));
    if (value == nullptr) return kServerNotImplemented;
    item->value_type = value->header.type;
    // A NULL literal is kept as a null pointer. set_collating_order leaves such an item alone, and
    // set_item_value reports that there is no value for the key.
    item->value = value->null_flag ? nullptr : value->value;
    if (op == 7 || op == 14) {
        const LiteralNode* upper = literal_of(operand(node, 2));
        // The two limits may differ in length but not in type code.
        if (upper == nullptr || type_code(upper->header.type) != type_code(value->header.type))
            return kServerNotImplemented;
        item->upper = upper->null_flag ? nullptr : upper->value;
        item->upper_type = upper->header.type;
    } else if (op == 8 || op == 15) {
        const LiteralNode* escape = literal_of(operand(node, 2));
        if (escape != nullptr && !escape->null_flag)
            item->escape = like_escape_character(escape->header.type, escape->value);
    }
    // Comes last because it compares the item's two limits and needs both values, both types, the
    // key and the position in place.
    set_collating_order(item);
    *out = item;
    return 0;
}

}  // namespace

// Puts the two limits of operators 7 and 14 in ascending order as the key column compares them, so
// that value can serve as the lower one: limits 9 and 3 become 3 and 9. The types are swapped
// along with the values, because their lengths may differ.
void set_collating_order(IndexItem* item) {
    const uint32_t op = op_code(item->comparison->word);
    if (op_class(item->comparison->word) != kClassCompare || (op != 7 && op != 14)) return;
    if (item->value == nullptr || item->upper == nullptr) return;
    const KeyColumn& c = item->key->columns[item->position];
    if (compare_mixed_values(c, item->value_type, item->value, item->upper_type, item->upper) > 0) {
        std::swap(item->value, item->upper);
        std::swap(item->value_type, item->upper_type);
    }
}

// Walks the restriction recursively and pushes each comparison on the front of instance->items, so
// the list ends up in reverse order. The boolean operator it goes through is code 2 without
// negation; other boolean forms are refused, because the items are later taken as conditions that
// hold together.
ResultCode prep_index_expr(IndexInstance* instance, OperatorNode* node, uint8_t leading_columns, int* count) {
    const uint32_t cls = op_class(node->word);
    if (cls == kClassBoolean) {
        if (op_code(node->word) != 2 || op_negated(node->word)) return kServerNotImplemented;
        for (uint32_t i = 0; i < op_operands(node->word); ++i) {
            ExpressionNode* e = node->operands[i];
            if (e == nullptr || e->kind != kExprOperator) continue;
            const ResultCode code =
                prep_index_expr(instance, reinterpret_cast<OperatorNode*>(e), leading_columns, count);
            if (code != 0) return code;
        }
        return 0;
    }
    if (cls != kClassCompare && cls != kClassQuantified) return 0;
    // Also guards the fixed array of kMaxIndexItems pointers into which prep_index_items copies
    // the list.
    if (*count >= kMaxIndexItems) return kSumOverflow;
    IndexItem* item = nullptr;
    const ResultCode code = make_item(instance, node, leading_columns, &item);
    if (code != 0) return code;
    ++*count;
    item->next = instance->items;
    instance->items = item;
    return 0;
}

// Collects the items, sorts them by key column and strength, decides which of them may bound the
// read (kItemLeading), and links them again. get_search_op and prep_index_range depend on that
// order and on those flags.
ResultCode prep_index_items(Selection*, IndexInstance* instance, ExpressionNode* restriction,
                            uint8_t leading_columns, bool next_column_leads) {
    if (restriction == nullptr || restriction->kind != kExprOperator) return kServerNotImplemented;
    int count = 0;
    const ResultCode code =
        prep_index_expr(instance, reinterpret_cast<OperatorNode*>(restriction), leading_columns, &count);
    if (code != 0) return code;
    // Stable order: key position, equalities first, then lower limits high to low.
    IndexItem* items[kMaxIndexItems];
    // The list was built by pushing at the front, so reversing the array restores the order of the
    // restriction before the sort.
    int n = 0;
    for (IndexItem* i = instance->items; i != nullptr; i = i->next) items[n++] = i;
    std::reverse(items, items + n);
    // Insertion sort: stable, and without the temporary buffer a stable sort asks for
    // (a restriction rarely has more than a few items).
    for (int i = 1; i < n; ++i) {
        IndexItem* item = items[i];
        int at = i;
        for (; at > 0 && cmp_index_item(item, items[at - 1]) < 0; --at) items[at] = items[at - 1];
        items[at] = item;
    }
    // Behind leading columns that are each bound to one value, the next column's
    // limits lead too: the read starts at its lower limit and ends past its upper one.
    if (next_column_leads && leading_columns < instance->key_count) {
        // With a key (a, b), one leading column and the condition a = 5 and b >= 7, column a is
        // bound to one value, so the items of b become leading and the read can start at (5, 7). A
        // leading column with no item, or with any item that is not an equality, rules this out,
        // since b would then start over for each value of a.
        bool single_values = true;
        for (uint16_t k = 0; k < leading_columns; ++k) {
            bool bound = false;
            for (int i = 0; i < n; ++i) {
                if (items[i]->position != k) continue;
                if (!is_equality(items[i]->comparison->word)) single_values = false;
                bound = true;
            }
            if (!bound) single_values = false;
        }
        for (int i = 0; i < n && single_values; ++i)
            if (items[i]->position == leading_columns) items[i]->flags |= kItemLeading;
    }
    // Leading items after one that a NULL key satisfies only skip: the NULL keys of
    // that column follow every value.
    int nullable_from = -1;
    // The items are in key order, so the first match is the leftmost such column. Items on that
    // column keep their flag; those on later columns lose it and just filter.
    for (int i = 0; i < n; ++i) {
        IndexItem* item = items[i];
        if (nullable_from >= 0 && item->position > nullable_from) item->flags &= static_cast<uint8_t>(~kItemLeading);
        const OperatorWord w = item->comparison->word;
        const uint32_t op = op_code(w);
        if (nullable_from < 0 && (item->flags & kItemLeading) != 0 && op_class(w) == kClassCompare && !op_negated(w) &&
            (op == 4 || op == 6 || op == 12 || op == 13 || op == 15))
            nullable_from = item->position;
    }
    // Linking from the last item back to the first makes the list come out in sorted order.
    instance->items = nullptr;
    for (int i = n - 1; i >= 0; --i) {
        items[i]->next = instance->items;
        instance->items = items[i];
    }
    return 0;
}

// ---- Start key -------------------------------------------------------------------------

void set_start_value(const IndexInstance* instance, uint16_t position, uint8_t* key, bool highest) {
    // Sets one column of a key to the lowest or highest value of its type, marked as not NULL. The
    // group positions of index_join.cpp use it too, for the columns behind the group.
    const KeyColumn& c = instance->columns[position];
    if (c.key_indicator >= 0) key[c.key_indicator] = 0;
    set_type_limit(c.type, highest, key + c.key_value);
}

// Writes the item's value into its column of search_key. kKeyNotFound means there is no value to
// write (NULL, an empty list, or one copy_value cannot convert); prep_index_range takes that as a
// cue to keep the column's default, not as an error.
ResultCode set_item_value(IndexInstance* instance, IndexItem* item) {
    const KeyColumn& c = instance->columns[item->position];
    uint8_t* start = column_value(instance, instance->search_key, item->position);
    uint8_t* upper = column_value(instance, instance->upper_key, item->position);
    const uint32_t op = op_code(item->comparison->word);
    const bool like = op_class(item->comparison->word) == kClassCompare && (op == 8 || op == 15);
    const uint8_t* value = item->value;
    if (op_class(item->comparison->word) == kClassQuantified) {
        if (item->list_count == 0) return kKeyNotFound;
        // Takes the list entry at list_position; with four-byte values, position 2 starts at byte
        // 8.
        value = item->list + size_t{item->list_position} * type_length(item->value_type);
    }
    if (value == nullptr) return kKeyNotFound;
    // A pattern gives two limits, so this is the one case here that also writes upper_key. The
    // escape character goes to the instance as well.
    if (like) {
        write_like_prefix(c, item->value_type, value, item->escape, start, upper);
        instance->escape = item->escape;
        return 0;
    }
    return copy_value(c.type, start, item->value_type, value) ? 0 : kKeyNotFound;
}

// Builds the key the read starts from and the upper key, column by column: first the default
// limit, then the value of the first usable item. It also corrects the mode where the values found
// do not fit it, so instance->mode must be set before the call and is final after it.
ResultCode prep_index_range(IndexInstance* instance) {
    uint8_t* key = instance->search_key;
    // The zeroed bytes behind the key serve as the indicator of NOT NULL columns, see
    // adjust_index_projection.
    std::memset(key, 0, instance->key_length + kKeySlack);
    std::memset(instance->upper_key, 0, instance->key_length + kKeySlack);
    // For kModeNotAbove the open columns start at their highest value: with a = 5 on a key (a, b)
    // the read begins at the last key of a = 5. In kModeBelow they stay lowest, so a read strictly
    // below (5, lowest) passes the keys with a = 5.
    const bool highest = instance->mode == kModeNotAbove;
    bool first_written = false;
    bool null_written = false;
    for (uint16_t k = 0; k < instance->key_count; ++k) {
        const KeyColumn& c = instance->columns[k];
        set_start_value(instance, k, key, highest);
        set_start_value(instance, k, instance->upper_key, true);
        bool written = false;
        for (IndexItem* item = instance->items; item != nullptr; item = item->next) {
            if (item->position != k) continue;
            const OperatorWord w = item->comparison->word;
            // Operator 9 asks for NULL keys: the start gets mark 1 with value bytes of 1. A column
            // without a mark cannot hold such a key, so nothing is written for it.
            if (op_class(w) == kClassCompare && op_code(w) == 9 && !op_negated(w)) {
                if (c.key_indicator >= 0 && !written) {
                    key[c.key_indicator] = 1;
                    std::memset(key + c.key_value, 1, type_length(c.type));
                    written = true;
                    null_written = true;
                }
                continue;
            }
            if ((item->flags & kItemLeading) == 0 || !leading_limit(item, instance->mode)) continue;
            if (written) {
                // Decisions: a later lower limit of the same column only skips.
                if (has_lower_limit(w) != 0) item->flags &= static_cast<uint8_t>(~kItemLeading);
                continue;
            }
            const ResultCode code = set_item_value(instance, item);
            // Restores the default, since an attempted copy may have left part of a value behind.
            // written stays false, so a later item of the same column can still supply the start.
            if (code == kKeyNotFound) {
                set_start_value(instance, k, key, highest);
                continue;
            }
            written = true;
        }
        // The first column alone decides whether the key is usable as a start; values in later
        // columns do not narrow a read whose first column is open.
        if (k == 0) first_written = written;
    }
    if (!first_written && instance->mode != kModeFirst && instance->mode != kModeLast) {
        // No value could be written: read from the end the mode starts at.
        instance->mode = instance->mode == kModeNotAbove || instance->mode == kModeBelow ? kModeLast : kModeFirst;
    }
    // NULL keys are equal to an IS NULL start: a strict start would pass them.
    if (null_written && instance->mode == kModeAbove) instance->mode = kModeNotBelow;
    // Keeps the start apart from search_key, which later positioning overwrites. set_join_index
    // takes from it the columns that the outer row does not set.
    std::memcpy(instance->start_key, key, instance->key_length + kKeySlack);
    instance->start_mode = instance->mode;
    return 0;
}

// ---- Row, order and locks --------------------------------------------------------------

void move_CHAR_VARCHAR(const ResultColumn* column, const uint8_t* source, uint8_t* destination) {
    // Copies a CHAR key value into a VARCHAR column: a two-byte length, the text up to its first
    // zero byte, then zeros. With a type length of 12 there is room for 10 characters; "abc" is
    // stored as length 3, three characters and seven zeros. Longer text is cut at the room.
    const uint32_t room = type_length(column->type) >= 2 ? type_length(column->type) - 2 : 0;
    const uint8_t* text = source + column->source_value_offset;
    uint32_t n = 0;
    while (n < room && text[n] != 0) ++n;
    uint8_t* out = destination + column->value_offset;
    store_value<uint16_t>(out, static_cast<uint16_t>(n));
    std::memcpy(out + 2, text, n);
    std::memset(out + 2 + n, 0, room - n);
}

// Points the description's columns at their places in the key instead of the record, so a row can
// be delivered without fetching the record. It takes key columns in the order find_index collected
// them, skipping computed ones.
ResultCode adjust_index_projection(Selection* s, IndexInstance* instance) {
    ResultDescription* d = s->description;
    uint16_t k = 0;
    for (uint16_t i = 0; i < d->column_count; ++i) {
        ResultColumn& c = d->columns[i];
        if (c.relation == kComputedRelation) continue;
        if (k >= instance->key_count) return kBadIndexNumber;
        const KeyColumn& key = instance->columns[k++];
        c.source_value_offset = key.key_value;
        // A column without a NULL mark reads its indicator just past the key, in the slack bytes
        // that prep_index_range zeroes for the start key. Zero there means not NULL.
        c.source_indicator_offset =
            key.key_indicator >= 0 ? static_cast<uint32_t>(key.key_indicator) : instance->key_length;
        if (type_code(key.type) == kTypeChar && type_code(c.type) == kTypeVarchar) {
            c.move = move_CHAR_VARCHAR;
        } else {
            c.move = choose_move_func(c.type);
        }
    }
    s->flags = static_cast<uint8_t>((s->flags | kSelBoundByOffset) & ~kSelBoundByExpr);
    return 0;
}

// Declares that rows come out ordered by the key columns. Columns bound by the leading equalities
// are flagged constant, as they do not vary within the read. The loop also stops at order_count,
// so it stays within the order items the Selection has.
ResultCode set_index_order(Selection* s, IndexInstance* instance, uint8_t leading_columns) {
    auto* items = arena_array<OrderItem>(instance->key_count);
    if (items == nullptr) return kServerNoMemory;
    const auto relation = static_cast<int16_t>(s->relation_id);
    for (uint16_t k = 0; k < instance->key_count; ++k) items[k].column = ColumnReference{relation, instance->columns[k].column};
    const ResultCode code = prep_resultOrder(s, items, instance->key_count);
    if (code != 0) return code;
    for (uint16_t k = 0; k < s->order_count && k < leading_columns; ++k) s->order_items[k].flags |= kItemConstant;
    return 0;
}

// Compares database and object id with those of object 0, not the position in the array, so a
// second reference to the same table in one statement is recognized too. An index outside the
// array gives false.
bool modifyed_object(int16_t object_index) {
    const QueryObject* objects = query_object_array();
    if (objects == nullptr || object_index < 0 || object_index >= query_object_count()) return false;
    return objects[object_index].database == objects[0].database &&
           object_id(objects[object_index].object) == object_id(objects[0].object);
}

// The lock strength for records of this object: 3 for the table an UPDATE or DELETE changes, 2 for
// the one a SELECT for update names first, and 1 for everything merely read.
uint8_t needed_obj_lock(int16_t object_index) {
    const PreparedStatement& st = prepared_statement();
    if (!modifyed_object(object_index)) return 1;
    if (st.code == kStmtSelect) return st.select_for_update ? 2 : 1;
    if (st.code == kStmtUpdate || st.code == kStmtDelete) return 3;
    return 1;
}

// Prepares the set that gathers the records of a word index. Words are combined with AND unless
// the restriction is a quantified operator 3 with kAnyBit set and no negation. The set borrows the
// literal's text by pointer, so the literal must outlive it; a NULL or missing literal leaves the
// text null.
ResultCode new_result_set(IndexInstance* instance, ExpressionNode* restriction) {
    WordResultSet* set = instance->words;
    int combine_and = 1;
    const uint8_t* text = nullptr;
    TypeWord text_type = 0;
    if (restriction != nullptr && restriction->kind == kExprOperator) {
        auto* op = reinterpret_cast<OperatorNode*>(restriction);
        const uint32_t cls = op_class(op->word);
        if ((cls == kClassCompare || cls == kClassQuantified) && op_operands(op->word) >= 2 &&
            op->operands[1] != nullptr && op->operands[1]->kind == kExprLiteral) {
            const auto* literal = reinterpret_cast<const LiteralNode*>(op->operands[1]);
            if (!literal->null_flag) {
                text = literal->value;
                text_type = literal->header.type;
            }
        }
        if (cls == kClassQuantified && op_code(op->word) == 3 && !op_negated(op->word) && (op->word & kAnyBit) != 0)
            combine_and = 0;
    }
    if (new_bitmap_set(set, table_of(instance), combine_and) != 0) return kServerNoMemory;
    set->text = text;
    set->text_type = text_type;
    return 0;
}

namespace {

// Positions of closed index instances, their buffers kept for the next instance over a
// table of the same node size and cluster buffer: a lookup would otherwise allocate and
// zero a dozen node buffers. The buffers' bytes are never read before the B-tree walk
// writes them (as in a table's own position between calls).
struct KeptPosition {
    // Stored beside the position so that take_kept_position can compare it with a table's node
    // size.
    uint16_t node_size;
    BtreePosition position;
};

struct KeptPositions {
    static constexpr int kRoom = 8;
    KeptPosition kept[kRoom];
    int count = 0;
    // Runs when the thread ends and frees the buffers that no later instance took over.
    ~KeptPositions() {
        for (int i = 0; i < count; ++i) BTfree_buffers(&kept[i].position);
    }
};

// One store per thread, so taking and keeping positions needs no lock.
thread_local KeptPositions kept_positions;

// Tells whether a position for this table has to have a cluster buffer; take_kept_position
// compares the answer with the buffers a kept position owns.
bool has_word_index(const IsamTable* table) {
    for (int i = 0; i < table->index_count && i < kTableIndexes; ++i)
        if (is_word_index(table, i)) return true;
    return false;
}

// Searches from the most recently kept position back. Node size and the presence of a cluster
// buffer must both match: smaller nodes would be overrun, and a word index would lack its buffer.
bool take_kept_position(const IsamTable* table, BtreePosition* out) {
    KeptPositions& k = kept_positions;
    const bool words = has_word_index(table);
    for (int i = k.count - 1; i >= 0; --i) {
        const KeptPosition& p = k.kept[i];
        if (p.node_size != table->node_size || (p.position.cluster_buffer != nullptr) != words) continue;
        *out = p.position;
        // Fills the gap with the last entry, so the order of the store is not preserved. Ownership
        // of the buffers passes to out, and BTreset then clears the former user's state before the
        // new walk.
        k.kept[i] = k.kept[--k.count];
        BTreset(out);
        return true;
    }
    return false;
}

}  // namespace

// Takes over the buffers of a closing instance. On keeping them the caller's position is emptied,
// so that the buffers have one owner and are not freed twice. A position without a first node
// buffer, or one that finds the store full, is freed instead.
void keep_index_position(const IndexInstance* instance, BtreePosition* position) {
    KeptPositions& k = kept_positions;
    if (position->path[0].node != nullptr && k.count < KeptPositions::kRoom) {
        k.kept[k.count++] = KeptPosition{instance->own_node_size, *position};
        *position = BtreePosition{};
        return;
    }
    BTfree_buffers(position);
}

ResultCode new_index_instance(IndexInstance* instance) {
    IsamTable* table = table_of(instance);
    if (!take_kept_position(table, &instance->own)) {
        // BTalloc allocates into the table's own position, so that one is set aside and put back
        // afterwards. It is restored before the result is tested, so a failed allocation does not
        // leave the table with the instance's buffers.
        const BtreePosition kept = table->position;
        table->position = BtreePosition{};
        const ResultCode code = BTalloc(table);
        instance->own = table->position;
        table->position = kept;
        if (code != 0) return kServerNoMemory;
    }
    // Recorded here for keep_index_position, which files the buffers under this size when the
    // instance closes.
    instance->own_node_size = table->node_size;
    instance->own.index = -1;
    instance->own.record = -1;
    return 0;
}

// ---- The Selection ---------------------------------------------------------------------

namespace {

// Decides whether rows read through this index need locks of their own. None are set without row
// locking, or under an exclusive lock on the table; otherwise record_lock gets the strength from
// needed_obj_lock. raise_second_lock comes first and runs in all these cases.
ResultCode raise_record_locks(IndexInstance* instance, int16_t object_index) {
    raise_second_lock(object_index);
    if (!prepared_with_row_locks()) return 0;
    if (object_lock_mode(instance->object->lock_modes) == kExclusiveLock) return 0;
    const IsamTable* table = table_of(instance);
    const Result32 held = set_lock(block_transaction(), table->data_file->set_id);
    if (result_primary(held) >= kSharedLock) return 0;  // the transaction's own S or more covers the rows
    instance->record_lock = needed_obj_lock(object_index);
    return 0;
}

}  // namespace

// Builds the Selection in dependent steps: find_index supplies the key length for the buffers, the
// sorted items supply the mode, and the mode decides how the start key is built. *out is set
// before most checks, so after an error the caller may hold a half-made Selection; state is
// assigned only once everything has succeeded.
ResultCode prep_index_relation(RelationNode* node, Selection** out) {
    *out = nullptr;
    auto* index = reinterpret_cast<IndexNode*>(node);
    QueryObject* objects = query_object_array();
    if (objects == nullptr || index->object < 0 || index->object >= query_object_count()) return kColumnLinkError;
    Selection* s = nullptr;
    ResultCode code = Init_Rel_Support(&s);
    if (code != 0) return code;
    *out = s;
    QueryObject* object = &objects[index->object];
    s->kind = kSelIndex;
    s->flags = static_cast<uint8_t>((s->flags | kSelReadsIndex) & ~kSelMoveWhole);
    s->relation_id = static_cast<uint16_t>(index->object);
    s->logical_node = node;
    s->description = node->description;
    s->object = object;
    s->stored_columns = object->stored_columns;
    s->stored_column_count = object->stored_column_count;
    if (s->description == nullptr) return kColumnLinkError;
    s->row_length = static_cast<int32_t>(s->description->row_length);
    s->output_row_length = s->description->row_length;
    if (object->table == nullptr) return kBadIndexNumber;
    auto* instance = arena_array<IndexInstance>(1);
    if (instance == nullptr) return kServerNoMemory;
    instance->object = object;
    // Bit 0 comes from the node's mode or from direction 2 or 3. get_index_group tests it and then
    // saves no group position.
    instance->flags = static_cast<uint8_t>((index->mode & 1) | 2);
    instance->direction = index->direction;
    if (index->direction == 2 || index->direction == 3) instance->flags |= 1;
    code = find_index(s, instance, index->object);
    if (code != 0) return code;
    // One block holds six keys of equal room: search, upper, current, saved, start and last. With
    // a key length of 12 each takes 12 + 8 = 20 bytes, 120 in all.
    const size_t key_room = instance->key_length + kKeySlack;
    uint8_t* keys = static_cast<uint8_t*>(proc_alloc(key_room * 6));
    s->row_buffer = static_cast<uint8_t*>(proc_alloc(s->output_row_length * 3 + 2));
    if (keys == nullptr || s->row_buffer == nullptr) return kServerNoMemory;
    instance->search_key = keys;
    instance->upper_key = keys + key_room;
    instance->current_key = keys + 2 * key_room;
    instance->saved_key = keys + 3 * key_room;
    instance->start_key = keys + 4 * key_room;
    instance->last_key = keys + 5 * key_room;
    code = raise_record_locks(instance, index->object);
    if (code == 0) code = adjust_index_projection(s, instance);
    if (code != 0) return code;
    // A word index delivering its key columns (the description takes values from the
    // key), or with its key columns needed and no other column of its table (a record
    // id beside them), reads its words as keys: one row per (word, record) entry, under
    // a key condition the entries it accepts. Under a record fetch (the flags cleared by
    // the join) and otherwise its records are gathered into the result set, by a word
    // search (mode 5) or while reading keys, and come out ascending.
    const uint8_t keys_read = kDescIndexCovers | kDescIndexKeysOnly;
    if (instance->words != nullptr && (s->description->result_flags & keys_read) != 0) instance->words = nullptr;
    const bool word_set = instance->words != nullptr;
    // Finishes a word index whose records are gathered into a set. If the set or the position
    // cannot be made, the bitmap set is released again and state stays unset.
    auto into_word_set = [&] {
        ResultCode made = new_result_set(instance, index->key);
        if (made == 0) made = new_index_instance(instance);
        if (made == 0) s->state = instance;
        else free_bitmap_set(instance->words);
        return made;
    };
    if (index->key != nullptr) {
        code = prep_index_items(s, instance, index->key, index->equal_prefix, index->direction == 0);
        if (code != 0) return code;
        // Must follow prep_index_items, as the mode depends on which item was sorted to the front.
        instance->mode = get_search_op(instance->items, index->mode, index->direction, index->equal_prefix,
                                       instance->key_count, word_set);
        // A word search takes its text from the result set, so no start key is built on this path.
        // The mode is stored as start_mode here because prep_index_range, which usually does so,
        // is skipped.
        if (instance->mode == kModeWords) {
            if (!word_set) return kServerNotImplemented;
            instance->start_mode = kModeWords;
            return into_word_set();
        }
        code = prep_index_range(instance);
        if (code != 0) return code;
    } else {
        // The start key at every column's lowest value: a join positions from it.
        instance->mode = index->direction == 2 ? kModeLast : kModeFirst;
        code = prep_index_range(instance);
        if (code != 0) return code;
    }
    // Keys read into the set (build_bitmap_set): no key order comes out.
    if (word_set) return into_word_set();
    // Reached just by reads that deliver rows in key order, so the order can be promised to the
    // operators above.
    code = set_index_order(s, instance, index->equal_prefix);
    if (code != 0) return code;
    code = new_index_instance(instance);
    if (code != 0) return code;
    s->state = instance;
    return 0;
}

}  // namespace qx
