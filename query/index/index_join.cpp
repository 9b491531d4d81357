// An Index Selection as a join's inner side: positioned at the outer row's key, and
// the groups of equal keys a merge join reads again.
#include <cstring>

#include "common/base/codes.h"
#include "isam/btree/btree.h"
#include "isam/errors/isam_errors.h"
#include "isam/rows/row_operations.h"
#include "query/index/index_access.h"
#include "query/index/index_values.h"
#include "query/join/group_position.h"
#include "query/join/join_state.h"
#include "query/process/result_description.h"

namespace qx {

namespace {

// The Index Selection below a join side, through the kinds that pass rows on.
Selection* inner_index(Selection* side) {
    while (side != nullptr) {
        switch (side->kind) {
            case kSelIndex:
                return side;
            case kSelRecordAccess:
            case kSelSort:
            case kSelProjection:
            case kSelRestriction:
                side = side->first;
                break;
            default:
                return nullptr;
        }
    }
    return nullptr;
}

bool text_type(TypeWord t) {
    return type_code(t) == kTypeChar || type_code(t) == kTypeVarchar;
}

int key_position(const IndexInstance* instance, const Selection* index, const ResultColumn* column) {
    if (column == nullptr || column->relation != static_cast<int16_t>(index->relation_id)) return -1;
    for (uint16_t k = 0; k < instance->key_count; ++k)
        if (instance->columns[k].column == column->column) return k;
    return -1;
}

// Whether the first key_count key columns compare equal exactly when their bytes
// (indicator and value) are equal: integers, dates and times without a collating
// sequence. Texts and numbers with several forms of one value keep a group always.
bool exact_key_columns(const IndexInstance* instance, uint32_t key_count) {
    if (key_count == 0 || key_count > instance->key_count) return false;
    for (uint32_t k = 0; k < key_count; ++k) {
        const KeyColumn& c = instance->columns[k];
        if (c.sequence != nullptr) return false;
        switch (type_code(c.type)) {
            case kTypeInt:
            case kTypeWord:
            case kTypeDate:
            case kTypeTime:
            case kTypeDatetime:
                break;
            default:
                return false;
        }
    }
    return true;
}

bool same_leading_columns(const IndexInstance* instance, const uint8_t* other, uint32_t key_count) {
    for (uint32_t k = 0; k < key_count; ++k) {
        const KeyColumn& c = instance->columns[k];
        if (c.key_indicator >= 0 && instance->current_key[c.key_indicator] != other[c.key_indicator]) return false;
        if (std::memcmp(instance->current_key + c.key_value, other + c.key_value, type_length(c.type)) != 0)
            return false;
    }
    return true;
}

void repositioned(Selection* index, IndexInstance* instance, int16_t mode) {
    instance->mode = mode;
    instance->ended = false;
    instance->delivered = 0;
    instance->dup_count = 0;
    instance->redeliver = 0;
    reset_search_state(instance->items);
    (void)index;
}

}  // namespace

ResultCode set_join_index(Selection* join, int32_t side) {
    JoinState* j = join_state(join);
    Selection* inner_top = side == 0 ? join->second : join->first;
    Selection* index = inner_index(inner_top);
    if (index == nullptr || j == nullptr) return kServerNotImplemented;
    IndexInstance* instance = index_instance(index);
    if (instance == nullptr) return kServerNotImplemented;
    const JoinSide& outer = side == 0 ? j->left : j->right;
    const JoinSide& inner = side == 0 ? j->right : j->left;
    // An outer side is read whole: a repositioning would pass rows it must emit.
    if (inner.outer) return 0;
    uint8_t* key = instance->search_key;
    std::memcpy(key, instance->current_key, instance->key_length);
    bool set[kTableIndexes * 2] = {};
    bool matched = false;
    bool changed = instance->delivered == 0 && instance->mode != kModeNext;
    int cut_at = -1;  // the key column whose outer text is longer than the key holds
    uint8_t value[kMaxKeyValue];
    for (uint16_t i = 0; i < j->key_count; ++i) {
        const ResultDescription* d = inner_top->description;
        const uint32_t at = item_column_index(inner.keys[i].flags);
        const ResultColumn* column = d != nullptr && at < d->column_count ? &d->columns[at] : nullptr;
        const int k = key_position(instance, index, column);
        if (k < 0) continue;
        matched = true;
        const KeyColumn& c = instance->columns[k];
        const uint32_t length = type_length(c.type);
        if (length > sizeof value) return kColumnLinkError;
        const CompareItem& o = outer.keys[i];
        const uint8_t indicator = outer.row[o.indicator_offset];
        if (indicator != 0 && c.key_indicator < 0) {
            // No key of a column without NULL marks meets a NULL, and NULLs come last:
            // nothing of this index lies at or past the outer row.
            instance->ended = true;
            return 0;
        }
        if (indicator != 0) {
            std::memset(value, indicator, length);
        } else if (!copy_value(c.type, value, o.type, outer.row + o.value_offset)) {
            // A text longer than the key: every key it begins lies below the outer value.
            if (!text_type(c.type) || !text_type(o.type)) return kColumnLinkError;
            if (cut_at < 0 || k < cut_at) cut_at = k;
        }
        const uint8_t mark = indicator != 0 ? 1 : 0;
        const uint8_t old_mark = c.key_indicator >= 0 ? key[c.key_indicator] : 0;
        if (old_mark != mark || std::memcmp(key + c.key_value, value, length) != 0) changed = true;
        if (c.key_indicator >= 0) key[c.key_indicator] = mark;
        std::memcpy(key + c.key_value, value, length);
        set[k] = true;
    }
    if (!matched) return kColumnLinkError;
    if (!changed) {
        instance->mode = kModeNext;
        return 0;
    }
    // Following columns not set from the outer row: their items' start values. Past a
    // cut text, the highest values, read from above: the keys that begin with the cut
    // text are passed.
    for (uint16_t k = 0; k < instance->key_count; ++k) {
        const KeyColumn& c = instance->columns[k];
        if (cut_at >= 0 && k > cut_at) {
            if (c.key_indicator >= 0) key[c.key_indicator] = 0xFF;
            set_type_limit(c.type, true, key + c.key_value);
            continue;
        }
        if (set[k]) continue;
        if (c.key_indicator >= 0) key[c.key_indicator] = instance->start_key[c.key_indicator];
        std::memcpy(key + c.key_value, instance->start_key + c.key_value, type_length(c.type));
    }
    repositioned(index, instance, cut_at >= 0 ? kModeAbove : kModeNotBelow);
    return 0;
}

ResultCode get_next_index_position(Selection* index) {
    IndexInstance* instance = index_instance(index);
    if (instance == nullptr) return kServerNotImplemented;
    IsamTable* table = static_cast<IsamTable*>(instance->object->table);
    open_index_instance(instance);
    ResultCode code = 0;
    if (IsKeyRead(table, instance->search_key, instance->index, kModeNext, instance->saved_key) == 0) {
        code = isam_error_state.iserr;
        if (code == kEndOfIndex || code == kKeyNotFound || code == kStartOfIndex) code = kEndOfData;
    } else if (IsKeyRead(table, instance->search_key, instance->index, 4, instance->current_key) == 0) {
        // Back at the current key (the same bytes); the next one stays in saved_key.
        code = isam_error_state.iserr;
    }
    close_index_instance(instance);
    return code;
}

ResultCode get_index_group(Selection* index, GroupPosition* position, uint32_t key_count) {
    IndexInstance* instance = index_instance(index);
    if (instance == nullptr) return kServerNotImplemented;
    position->active = false;
    if ((instance->flags & 1) != 0) return 0;
    if (exact_key_columns(instance, key_count)) {
        // The next key: the group goes on only when it has the same leading columns.
        const ResultCode code = get_next_index_position(index);
        if (code == kEndOfData) return 0;
        if (code != 0) return code;
        if (!same_leading_columns(instance, instance->saved_key, key_count)) return 0;
    }
    // The group: the keys whose first key_count columns equal the current ones.
    uint8_t* saved = instance->saved_key;
    std::memcpy(saved, instance->current_key, instance->key_length);
    for (uint32_t k = key_count; k < instance->key_count; ++k) set_start_value(instance, static_cast<uint16_t>(k), saved, false);
    position->label = index;
    position->active = true;
    return 0;
}

ResultCode set_index_position(Selection* index) {
    IndexInstance* instance = index_instance(index);
    if (instance == nullptr) return kServerNotImplemented;
    std::memcpy(instance->search_key, instance->saved_key, instance->key_length);
    repositioned(index, instance, kModeNotBelow);
    return 0;
}

}  // namespace qx
