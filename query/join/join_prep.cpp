#include "query/join/join_prep.h"

#include <initializer_list>

#include "common/base/codes.h"
#include "query/join/join_groups.h"
#include "query/join/join_state.h"
#include "query/prepare/relation_prep.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/result_columns.h"
#include "query/select/selection_run.h"
#include "query/sort/sort_compare.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

template <class T>
T* arena(size_t count = 1) {
    return static_cast<T*>(proc_alloc(sizeof(T) * count));
}

// The index in `out` of the column a child's item names, -1 when `out` lacks it.
int32_t output_index(const ResultDescription* out, const ResultDescription* child,
                     const CompareItem& item) {
    const uint32_t from = item_column_index(item.flags);
    if (child == nullptr || from >= child->column_count) return -1;
    const ResultColumn& c = child->columns[from];
    for (uint16_t i = 0; i < out->column_count; ++i)
        if (out->columns[i].relation == c.relation && out->columns[i].column == c.column) return i;
    return -1;
}

// The item compares like `from` over column `index` of `out`.
CompareItem derived_item(const CompareItem& from, const ResultDescription* out, int32_t index) {
    const ResultColumn& c = out->columns[index];
    CompareItem item = from;
    item.type = c.type;
    item.indicator_offset = c.indicator_offset;
    item.value_offset = c.value_offset;
    item.flags = item_flags_with_column(from.flags, static_cast<uint32_t>(index));
    return item;
}

// A Record_Access Selection delivers the left side's rows in their order.
ResultCode derive_left_order(Selection* access, const Selection* left,
                             const ResultDescription* out) {
    if (out == nullptr || left->order_count == 0) return 0;
    auto* items = arena<CompareItem>(left->order_count);
    if (items == nullptr) return kServerNoMemory;
    uint16_t n = 0;
    for (uint16_t i = 0; i < left->order_count; ++i) {
        const CompareItem& item = left->order_items[i];
        const int32_t index = output_index(out, left->description, item);
        if (index >= 0) {
            items[n++] = derived_item(item, out, index);
        } else if ((item.flags & kItemConstant) == 0) {
            break;
        }
    }
    access->order_count = n;
    access->order_items = items;
    return 0;
}

ResultCode prep_record_access_join(JoinNode* node, Selection** out) {
    if (node->right->kind != kRelBase || as<BaseNode>(node->right)->access != 1)
        return kServerNotImplemented;
    // The index under the fetch finds records, each once (a word index's search): it is
    // not read for its keys.
    if (node->left->kind == kRelIndex && node->left->description != nullptr)
        node->left->description->result_flags &= static_cast<uint8_t>(~(kDescIndexCovers | kDescIndexKeysOnly));
    Selection* left = nullptr;
    ResultCode code = prep_relation(node->left, &left);
    if (code != 0) {
        close_selection(left);
        return code;
    }
    Selection* access = nullptr;
    code = prep_relation(node->right, &access);
    if (code == 0 && access->kind != kSelRecordAccess) code = kServerNotImplemented;
    if (code == 0) {
        access->first = left;
        code = derive_left_order(access, left, node->header.description);
    }
    if (code != 0) {
        close_selection(left);
        if (access != nullptr) access->first = nullptr;
        close_selection(access);
        return code;
    }
    *out = access;
    return 0;
}

void take_side_flags(JoinSide* side, const ResultDescription* d) {
    side->state = SideState::kNeedsRow;
    side->one_per_key = (d->access_flags & kDescOneRowPerKey) != 0;
    side->outer = (d->access_flags & kDescOuterSide) != 0;
    side->index_side = (d->access_flags & kDescIndexSide) != 0;
    side->single_tuple = (d->result_flags & kDescAtMostOneRow) != 0;
    const ResultColumn* count = find_res_column(d, kComputedRelation, kDuplicateCountColumn);
    side->counted = count != nullptr;
    if (count != nullptr) {
        side->count_indicator = count->indicator_offset;
        side->count_value = count->value_offset;
    }
}

uint8_t side_bits(bool left, bool right) {
    return static_cast<uint8_t>((left ? kSideFirst : 0) | (right ? kSideSecond : 0));
}

// The first `count` order items of a child, placed by its description.
ResultCode copy_keys(const Selection* child, uint16_t count, CompareItem** out) {
    const ResultDescription* d = child->description;
    if (child->order_count < count || d == nullptr) return kColumnLinkError;
    auto* keys = arena<CompareItem>(count);
    if (keys == nullptr) return kServerNoMemory;
    for (uint16_t i = 0; i < count; ++i) {
        keys[i] = child->order_items[i];
        const uint32_t index = item_column_index(keys[i].flags);
        if (index >= d->column_count) return kColumnLinkError;
        keys[i].type = d->columns[index].type;
        keys[i].indicator_offset = d->columns[index].indicator_offset;
        keys[i].value_offset = d->columns[index].value_offset;
    }
    *out = keys;
    return 0;
}

// The join delivers its rows in the order of its keys, each taken from a side whose
// rows are never replaced by NULLs, as far as the output holds them.
ResultCode derive_sort_order(Selection* join, const ResultDescription* out) {
    JoinState* j = join_state(join);
    auto* items = arena<CompareItem>(j->key_count);
    if (items == nullptr) return kServerNoMemory;
    uint16_t n = 0;
    for (uint16_t i = 0; i < j->key_count; ++i) {
        const CompareItem& left = j->left.keys[i];
        const CompareItem& right = j->right.keys[i];
        if ((left.flags & kItemConstant) != 0) continue;
        int32_t index = -1;
        const CompareItem* from = nullptr;
        if (!j->right.outer) {
            index = output_index(out, join->first->description, left);
            from = &left;
        }
        if (index < 0 && !j->left.outer) {
            index = output_index(out, join->second->description, right);
            from = &right;
        }
        if (index < 0) break;
        items[n++] = derived_item(*from, out, index);
    }
    join->order_count = n;
    join->order_items = items;
    return 0;
}

// Both sides compare under one sequence; CHAR against VARCHAR compares mixed.
void align_keys(JoinState* j) {
    for (uint16_t i = 0; i < j->key_count; ++i) {
        CompareItem& left = j->left.keys[i];
        CompareItem& right = j->right.keys[i];
        if (left.sequence != right.sequence) {
            if (left.sequence == nullptr) {
                left.compare = right.compare;
                left.sequence = right.sequence;
            } else if (right.sequence == nullptr) {
                right.compare = left.compare;
                right.sequence = left.sequence;
            }
        }
        const uint32_t l = type_code(left.type);
        const uint32_t r = type_code(right.type);
        const bool collating = left.sequence != nullptr;
        if (l == kTypeChar && r == kTypeVarchar)
            left.compare = collating ? chvch_collating_pcmp : chvch_cmp;
        if (l == kTypeVarchar && r == kTypeChar) {
            left.compare = collating ? vchch_collating_pcmp : vchch_cmp;
            // The compare function reads a CHAR of the left length less 2 bytes: make
            // that the right column's own length.
            left.type = with_type_length(left.type, type_length(right.type) + 2);
        }
    }
}

ResultCode choose_mode(Selection* join, JoinNode* node) {
    JoinState* j = join_state(join);
    if (j->key_count > 0) {
        // invariant 5 of join_state.h
        if (j->right.outer && node->other != nullptr) return kServerNotImplemented;
        join->join_mode = kJoinSortedDomains;
        ResultCode code = copy_keys(join->first, j->key_count, &j->left.keys);
        if (code == 0) code = copy_keys(join->second, j->key_count, &j->right.keys);
        if (code != 0) return code;
        code = derive_sort_order(join, node->header.description);
        if (code != 0) return code;
        align_keys(j);
        j->group.first_row = arena<uint8_t>(join->second->output_row_length);
        if (j->group.first_row == nullptr) return kServerNoMemory;
        j->residual = node->other;
    } else if (j->left.single_tuple || j->right.single_tuple) {
        join->join_mode = kJoinSingleTuple;
        j->residual = node->other != nullptr ? node->other : node->equal;
        j->loop_state = kLoopNextLeft;
    } else {
        join->join_mode = kJoinCartesian;
        j->residual = node->other;
        j->left.matched = true;
        j->loop_state = kLoopNextLeft;
    }
    return 0;
}

// Leading output columns that the left child delivers, up to the duplicate count.
uint16_t count_left_columns(const ResultDescription* out, const ResultDescription* left) {
    uint16_t n = 0;
    while (n < out->column_count) {
        const ResultColumn& c = out->columns[n];
        if (is_duplicate_count(c.relation, c.column) ||
            find_res_column(left, c.relation, c.column) == nullptr)
            break;
        ++n;
    }
    return n;
}

int32_t count_column(const ResultDescription* out) {
    for (uint16_t i = 0; i < out->column_count; ++i)
        if (is_duplicate_count(out->columns[i].relation, out->columns[i].column)) return i;
    return -1;
}

bool is_sort(const RelationNode* node) {
    return node->kind == kRelSort;
}

bool rewinds(const RelationNode* side) {
    return is_sort(side) && (side->description->access_flags & kDescIndexSide) == 0;
}

// Below a join that is read again (the inner input of a nested loop, the outer one
// of a nested loop that keeps its right rows, a right merge side): the first sort or
// join under restricts and projects is read again too, a sort keeping its rows, a join
// asking the same of its own sides.
void ask_again(RelationNode* side) {
    while (side != nullptr) {
        switch (side->kind) {
            case kRelSort:
                if (rewinds(side)) as<SortNode>(side)->rewindable = 1;
                return;
            case kRelJoin:
                if (side->description != nullptr) side->description->result_flags |= kDescRewindable;
                return;
            case kRelRestrict: side = as<RestrictNode>(side)->child; break;
            case kRelProject: side = as<ProjectNode>(side)->child; break;
            default: return;
        }
    }
}

// Before the children are prepared: a right sort keeps its rows, since its groups are
// read again whatever the one-row-per-key flags say (stored tables may hold equal
// rows); a left sort too when neither side has one row per key. Both sorts order
// their keys alike.
void ask_children(JoinNode* node, uint32_t key_count) {
    const ResultDescription* l = node->left->description;
    const ResultDescription* r = node->right->description;
    if (key_count != 0 && rewinds(node->right)) as<SortNode>(node->right)->rewindable = 1;
    if ((l->access_flags & kDescOneRowPerKey) == 0 && (r->access_flags & kDescOneRowPerKey) == 0) {
        for (RelationNode* side : {node->left, node->right})
            if (rewinds(side)) as<SortNode>(side)->rewindable = 1;
    }
    if ((node->header.description->result_flags & kDescRewindable) != 0) {
        ask_again(node->left);
        ask_again(node->right);
    } else if ((r->result_flags & kDescRewindable) != 0) {
        // a right side read again (a nested loop's inner input) passes it through
        // its restricts and projects
        ask_again(node->right);
    }
    // a nested loop that keeps the right rows no left row joined reads its left input
    // again for each of them
    if (key_count == 0 && (r->access_flags & kDescOuterSide) != 0) ask_again(node->left);
    if (is_sort(node->left) && is_sort(node->right))
        check_sequences(as<SortNode>(node->left), as<SortNode>(node->right), key_count);
}

ResultCode prep_sides(Selection* join, JoinNode* node) {
    ResultCode code = prep_relation(node->left, &join->first);
    if (code == 0) code = prep_relation(node->right, &join->second);
    if (code != 0) return code;
    JoinState* j = join_state(join);
    const uint32_t right_offset = join_right_offset(join);
    const uint64_t length = uint64_t{right_offset} + join->second->output_row_length;
    if (length > INT32_MAX) return kServerNoMemory;
    join->row_length = static_cast<int32_t>(length);
    join->row_buffer = arena<uint8_t>(length);
    if (join->row_buffer == nullptr) return kServerNoMemory;
    j->left.row = join->row_buffer;
    j->right.row = join->row_buffer + right_offset;
    return 0;
}

}  // namespace

void check_sequences(SortNode* left, SortNode* right, uint32_t key_count) {
    for (uint32_t i = 0; i < key_count && i < left->count && i < right->count; ++i) {
        OrderItem& l = left->items[i];
        OrderItem& r = right->items[i];
        const bool named_left = (l.sequence_flags & 1) != 0;
        const bool named_right = (r.sequence_flags & 1) != 0;
        if (named_left == named_right) continue;
        OrderItem& to = named_left ? r : l;
        const OrderItem& from = named_left ? l : r;
        to.sequence_flags = from.sequence_flags;
        to.sequence_relation = from.sequence_relation;
        to.sequence_word = from.sequence_word;
    }
}

ResultCode prep_join_relation(RelationNode* node, Selection** out) {
    auto* jn = as<JoinNode>(node);
    if (jn->left == nullptr || jn->right == nullptr) return kServerNotImplemented;
    const ResultDescription* ld = jn->left->description;
    const ResultDescription* rd = jn->right->description;
    if (ld == nullptr || rd == nullptr || node->description == nullptr) return kColumnLinkError;
    if ((rd->access_flags & kDescRecordAccessSide) != 0) return prep_record_access_join(jn, out);

    ResultCode code = Init_Rel_Support(out);
    if (code != 0) return code;
    Selection* join = *out;
    join->kind = kSelJoin;
    join->relation_id = 0xFFFF;
    auto* j = arena<JoinState>();
    if (j == nullptr) return kServerNoMemory;
    join->state = j;
    j->key_count = ld->join_keys;
    ask_children(jn, j->key_count);
    code = prep_sides(join, jn);
    if (code != 0) return code;

    take_side_flags(&j->left, ld);
    take_side_flags(&j->right, rd);
    join->many_sides = side_bits(!j->left.one_per_key, !j->right.one_per_key);
    join->outer_sides = side_bits(j->left.outer, j->right.outer);
    join->index_sides = side_bits(j->left.index_side, j->right.index_side);
    j->rewindable = (node->description->result_flags & kDescRewindable) != 0;
    j->right_readable = right_group_readable(join);
    j->output_count_column = count_column(node->description);
    j->left_columns = count_left_columns(node->description, join->first->description);
    j->group.active = false;
    j->right_alone = false;

    code = choose_mode(join, jn);
    if (code != 0) return code;
    set_current_relation(join);
    if (j->residual == nullptr) return 0;
    return prep_expression(j->residual, selection_binding_source(join));
}

}  // namespace qx
