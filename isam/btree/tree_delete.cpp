// Deletion (IndDelItem): descend with the key and the record; remove a leaf item, or
// put the predecessor in an inner item's place; repair children that fell below half
// (merge with or borrow from a sibling); release an emptied leaf and put its separator
// back; shrink the tree at the root.
#include <cstdlib>
#include <cstring>

#include "common/base/crash_point.h"
#include "isam/blocks/block_internal.h"
#include "isam/btree/tree_internal.h"
#include "isam/lists/duplicate_lists.h"

namespace qx {

namespace {

// What a level reports to the one above.
struct Report {
    bool underflow = false;
    bool emptied = false;
};

// What the whole deletion carries: a separator to put back, a middle item handed up.
struct Deletion {
    IsamTable* table;
    int index;
    int32_t record;
    KeyRef key;
    HandedItem handed;
    bool kept = false;
    uint8_t kept_item[btfmt::kMaxWordItem];
    uint32_t kept_size = 0;
};

bool under_half(const IsamTable* table, const uint8_t* node) {
    return bt_free(node) > static_cast<int32_t>(table->node_size / 2);
}

ResultCode release(IsamTable* table, int32_t block) {
    return blkdelet(table->index_file, static_cast<uint32_t>(block));
}

void append(const IsamTable* table, int index, uint8_t* to, const uint8_t* item, uint32_t size) {
    ITnew(table, index, to, table->node_size, bt_count(to) - 1, item, size, true);
}

// Appends all of `from`'s items to `to`.
void append_all(const IsamTable* table, int index, uint8_t* to, const uint8_t* from) {
    const uint8_t* item = from + btfmt::kItems;
    for (int i = 0; i < bt_count(from); ++i) {
        const uint32_t size = ITsize(table, index, item);
        append(table, index, to, item, size);
        item += size;
    }
}

// A merge took the root's last separator: the root takes the merged node's items and
// leftmost child in its own block, and both children go.
ResultCode absorb_into_root(IsamTable* table, uint8_t* root, const uint8_t* merged, int32_t merged_block,
                            int32_t gone_block) {
    std::memcpy(root, merged, table->node_size);
    const ResultCode code = release(table, gone_block);
    return code != 0 ? code : release(table, merged_block);
}

// Repairs the child Y below the parent's item p (-1: the leftmost child) by merging it
// with or borrowing from its right sibling, else its left; a root left without items by
// the merge takes the merged node. *parent_under tells whether the parent itself fell
// below half (only after a merge).
ResultCode BTuflow(IsamTable* table, int index, int level, int p, bool* parent_under) {
    BtreePosition& pos = table->position;
    *parent_under = false;
    uint8_t* parent = pos.path[level].node;
    const int count = bt_count(parent);
    const int32_t n = table->node_size;
    const int32_t largest = static_cast<int32_t>(newITsize(table, index));
    const int32_t y_block = p < 0 ? bt_leftmost(parent) : item_child(GetNodeItem(table, index, parent, p));
    uint8_t* y = pos.path[level + 1].node;
    ResultCode code = read_node(table, index, y_block, y);
    if (code != 0) return code;
    uint8_t* sibling = pos.sibling;
    uint8_t separator[btfmt::kMaxWordItem];
    if (p + 1 < count) {
        // The right sibling R, separated by the parent's item p + 1.
        const uint32_t separator_size = ITget(table, index, parent, p + 1, separator);
        const int32_t r_block = item_child(separator);
        code = read_node(table, index, r_block, sibling);
        if (code != 0) return code;
        const bool may_borrow = !variable_keys(table, index) ||
                                bt_free(parent) + static_cast<int32_t>(separator_size) >= largest;
        const int32_t r_items = n - 8 - bt_free(sibling);
        set_item_child(separator, bt_leftmost(sibling));
        // A merge must fit Y; a borrow needs a second item in R for the separator.
        const bool fits = static_cast<int32_t>(separator_size) + r_items <= bt_free(y);
        const bool can_borrow = may_borrow && bt_count(sibling) >= 2 &&
                                static_cast<int32_t>(separator_size) <= bt_free(y);
        if (fits && (n - bt_free(sibling) < bt_free(y) || !can_borrow)) {
            append(table, index, y, separator, separator_size);
            append_all(table, index, y, sibling);
            ITdel(table, index, parent, table->node_size, p + 1);
            if (level == 0 && bt_count(parent) == 0) return absorb_into_root(table, parent, y, y_block, r_block);
            code = write_node(table, y_block, y);
            if (code == 0) code = release(table, r_block);
            *parent_under = under_half(table, parent);
            return code;
        }
        if (!can_borrow) return kOk;  // left below half; the tree stays sound
        append(table, index, y, separator, separator_size);
        while (bt_count(sibling) > 2 && bt_free(sibling) < bt_free(y)) {
            const uint32_t size = ITsize(table, index, sibling + btfmt::kItems);
            if (static_cast<int32_t>(size) > bt_free(y)) break;
            append(table, index, y, sibling + btfmt::kItems, size);
            ITdel(table, index, sibling, table->node_size, 0);
        }
        uint8_t up[btfmt::kMaxWordItem];
        const uint32_t up_size = ITget(table, index, sibling, 0, up);
        ITdel(table, index, sibling, table->node_size, 0);
        bt_set_leftmost(sibling, item_child(up));
        set_item_child(up, r_block);
        ITdel(table, index, parent, table->node_size, p + 1);
        ITnew(table, index, parent, table->node_size, p, up, up_size, true);
        code = write_node(table, y_block, y);
        if (code == 0) code = write_node(table, r_block, sibling);
        return code;
    }
    if (p < 0) return kOk;  // an only child: nothing to merge with
    // Y is the last child: the left sibling L, separated by the parent's item p.
    const uint32_t separator_size = ITget(table, index, parent, p, separator);
    const int32_t l_block = p == 0 ? bt_leftmost(parent) : item_child(GetNodeItem(table, index, parent, p - 1));
    code = read_node(table, index, l_block, sibling);
    if (code != 0) return code;
    const bool may_borrow = !variable_keys(table, index) ||
                            bt_free(parent) + static_cast<int32_t>(separator_size) >= largest;
    const int32_t y_items = n - bt_free(y) - 8;
    set_item_child(separator, bt_leftmost(y));
    const bool fits = static_cast<int32_t>(separator_size) + y_items <= bt_free(sibling);
    const bool can_borrow = may_borrow && bt_count(sibling) >= 2 &&
                            static_cast<int32_t>(separator_size) <= bt_free(y);
    if (fits && (y_items < bt_free(sibling) - largest || !can_borrow)) {
        append(table, index, sibling, separator, separator_size);
        append_all(table, index, sibling, y);
        ITdel(table, index, parent, table->node_size, p);
        if (level == 0 && bt_count(parent) == 0) return absorb_into_root(table, parent, sibling, l_block, y_block);
        code = write_node(table, l_block, sibling);
        if (code == 0) code = release(table, y_block);
        *parent_under = under_half(table, parent);
        return code;
    }
    if (!can_borrow) return kOk;
    ITnew(table, index, y, table->node_size, -1, separator, separator_size, true);
    while (bt_count(sibling) > 2 && bt_free(sibling) < bt_free(y)) {
        uint8_t moved[btfmt::kMaxWordItem];
        const uint32_t size = ITget(table, index, sibling, bt_count(sibling) - 1, moved);
        if (static_cast<int32_t>(size) > bt_free(y)) break;
        ITnew(table, index, y, table->node_size, -1, moved, size, true);
        ITdel(table, index, sibling, table->node_size, bt_count(sibling) - 1);
    }
    uint8_t up[btfmt::kMaxWordItem];
    const uint32_t up_size = ITget(table, index, sibling, bt_count(sibling) - 1, up);
    ITdel(table, index, sibling, table->node_size, bt_count(sibling) - 1);
    bt_set_leftmost(y, item_child(up));
    set_item_child(up, y_block);
    ITdel(table, index, parent, table->node_size, p);
    ITnew(table, index, parent, table->node_size, p - 1, up, up_size, true);
    code = write_node(table, y_block, y);
    if (code == 0) code = write_node(table, l_block, sibling);
    return code;
}

// A leaf at the 10th level of a tree of variable keys: the repair above may have to
// split up to the root, which must then have room (invariant 4).
ResultCode deep_leaf_check(Deletion* d, int level) {
    if (level < kPathLevels - 1 || !variable_keys(d->table, d->index)) return kOk;
    return bt_free(d->table->position.path[0].node) < static_cast<int32_t>(newITsize(d->table, d->index))
               ? kIndexStackOverflow
               : kOk;
}

// Takes the last item of the subtree's rightmost leaf into pred; *under when the
// subtree's top node fell below half.
ResultCode take_predecessor(Deletion* d, int level, int32_t block, uint8_t* pred, uint32_t* pred_size, bool* under) {
    IsamTable* table = d->table;
    BtreePosition& pos = table->position;
    if (level >= kPathLevels) return kIndexStackOverflow;
    uint8_t* node = pos.path[level].node;
    ResultCode code = read_node(table, d->index, block, node);
    if (code != 0) return code;
    pos.path[level].block = block;
    const int count = bt_count(node);
    const int32_t right = count > 0 ? item_child(GetNodeItem(table, d->index, node, count - 1)) : bt_leftmost(node);
    if (right == -1) {
        // An empty leaf below an inner item is damage (invariant 2).
        if (count == 0) {
            return item_error(table->index_file, kRecordInconsistent, item_offset(table->index_file, static_cast<uint32_t>(block)),
                              uint64_t{table->node_size} + 9);
        }
        code = deep_leaf_check(d, level);
        if (code != 0) return code;
        *pred_size = ITget(table, d->index, node, count - 1, pred);
        ITdel(table, d->index, node, table->node_size, count - 1);
        *under = under_half(table, node);
        return write_node(table, block, node);
    }
    pos.path[level].index = static_cast<int16_t>(count - 1);
    bool child_under = false;
    code = take_predecessor(d, level + 1, right, pred, pred_size, &child_under);
    if (code != 0) return code;
    if (child_under) {
        bool self_under = false;
        code = BTuflow(table, d->index, level, count - 1, &self_under);
        if (code != 0) return code;
    }
    *under = under_half(table, node);
    return write_node(table, block, node);
}

// A node left holding more than N - 8 bytes (a longer predecessor in place): its
// largest item goes in again through BTinsert, rotating or splitting.
ResultCode settle(Deletion* d, int level) {
    IsamTable* table = d->table;
    uint8_t* node = table->position.path[level].node;
    if (bt_free(node) >= 0) return write_node(table, table->position.path[level].block, node);
    int largest = 0;
    uint32_t largest_size = 0;
    for (int i = 0; i < bt_count(node); ++i) {
        const uint32_t size = ITsize(table, d->index, GetNodeItem(table, d->index, node, i));
        if (size > largest_size) {
            largest = i;
            largest_size = size;
        }
    }
    d->handed.size = ITget(table, d->index, node, largest, d->handed.item);
    ITdel(table, d->index, node, table->node_size, largest);
    return BTinsert(table, d->index, level, &d->handed, largest - 1);
}

ResultCode BTdelet(Deletion* d, int level, int32_t block, Report* out) {
    IsamTable* table = d->table;
    const int index = d->index;
    BtreePosition& pos = table->position;
    *out = Report{};
    if (block == -1) return kOk;  // not in the tree
    if (level >= kPathLevels) return kIndexStackOverflow;
    uint8_t* node = pos.path[level].node;
    ResultCode code = read_node(table, index, block, node);
    if (code != 0) return code;
    pos.path[level].block = block;
    NodeSearch s;
    binsrch(table, index, node, d->key, d->record, &s);
    if (s.found) {
        uint8_t* item = node + btfmt::kItems + s.ge_offset;
        const int32_t reference = item_record(item);
        if (reference < 0 && non_unique(table, index)) {
            const TypeWord type = table->indexes[index].type;
            return is_word_index(table, index) ? ITCldel(table, block, node, item, type, d->record)
                                               : ITddel(table, block, node, item, type, d->record);
        }
        if (reference != d->record) return kOk;  // another record's entry
        if (item_child(item) == -1) {
            code = deep_leaf_check(d, level);
            if (code != 0) return code;
            ITdel(table, index, node, table->node_size, s.ge);
            if (bt_count(node) > 0) {
                out->underflow = under_half(table, node);
            } else {
                out->emptied = true;
            }
            return write_node(table, block, node);
        }
        // An inner item: its predecessor, the last item of its left subtree, takes its place.
        const int32_t right = item_child(item);
        const int32_t left_child = s.ge == 0 ? bt_leftmost(node) : item_child(s.before_item);
        pos.path[level].index = static_cast<int16_t>(s.ge - 1);
        uint8_t pred[btfmt::kMaxWordItem];
        uint32_t pred_size = 0;
        bool child_under = false;
        code = take_predecessor(d, level + 1, left_child, pred, &pred_size, &child_under);
        if (code != 0) return code;
        set_item_child(pred, right);
        ITdel(table, index, node, table->node_size, s.ge);
        if (ITnew(table, index, node, table->node_size, s.ge - 1, pred, pred_size, true) != 0) return -1;
        bool self_under = false;
        if (child_under) {
            code = BTuflow(table, index, level, s.ge - 1, &self_under);
            if (code != 0) return code;
        }
        const bool over = bt_free(node) < 0;
        code = settle(d, level);
        if (code != 0) return code;
        if (!over) out->underflow = under_half(table, node);
        return kOk;
    }
    pos.path[level].index = static_cast<int16_t>(s.before);
    const int32_t child = s.before < 0 ? bt_leftmost(node) : item_child(s.before_item);
    if (child == 0) return kEmptySet;
    Report below;
    code = BTdelet(d, level + 1, child, &below);
    if (code != 0) return code;
    if (below.emptied) {
        // The emptied leaf goes; its separator is put back as an entry of its own.
        const int at = s.before < 0 ? 0 : s.before;
        if (bt_count(node) == 0) return kOk;
        d->kept_size = ITget(table, index, node, at, d->kept_item);
        if (s.before < 0) bt_set_leftmost(node, item_child(d->kept_item));
        set_item_child(d->kept_item, -1);
        d->kept = true;
        ITdel(table, index, node, table->node_size, at);
        code = release(table, child);
        if (code != 0) return code;
        QX_CRASH_POINT("btree.delete.after_release");
        out->underflow = under_half(table, node);
        return write_node(table, block, node);
    }
    if (below.underflow) {
        bool self_under = false;
        code = BTuflow(table, index, level, s.before, &self_under);
        if (code != 0) return code;
        out->underflow = self_under;
        return write_node(table, block, node);
    }
    if (d->handed.split) {
        code = BTinsert(table, index, level, &d->handed, s.before);
        if (code != 0) return code;
        if (!d->handed.split) out->underflow = under_half(table, node);
    }
    return kOk;
}

// The deletion below the root, the index made current (INDinit) by the caller.
ResultCode delete_key(IsamTable* table, int index, const KeyRef& key, int32_t record) {
    Deletion d;
    d.table = table;
    d.index = index;
    d.record = record;
    d.key = key;
    d.handed.split = false;
    const int32_t old_root = table->indexes[index].root;
    Report top;
    ResultCode code = BTdelet(&d, 0, old_root, &top);
    table->position.top_node = nullptr;
    table->position.record = -1;
    if (code != 0) return code;
    if (d.handed.split) {
        code = new_root(table, index, &d.handed);
        if (code != 0) return code;
    } else if (old_root != -1) {
        const uint8_t* root = table->position.path[0].node;
        if (bt_count(root) == 0 && bt_leftmost(root) != -1) {
            table->indexes[index].root = bt_leftmost(root);
            code = release(table, old_root);
            if (code == 0) code = BThead(table);
            if (code != 0) return code;
        }
    }
    if (!d.kept) return kOk;
    QX_CRASH_POINT("btree.delete.before_reinsert");
    return IndNewWholeItem(table, index, d.kept_item, d.kept_size);
}

}  // namespace

ResultCode IndDelItem(IsamTable* table, int index, const uint8_t* key, int32_t record) {
    const ResultCode code = INDinit(table, index);
    if (code != 0) return code;
    uint8_t search[btfmt::kMaxWordItem * 2];
    const uint32_t key_length = type_length(table->indexes[index].type);
    if (key_length > sizeof(search)) return kIndexValueTooLarge;
    std::memcpy(search, key, key_length);
    return delete_key(table, index, search_keydata(table, index, search), record);
}

ResultCode IndDelKey(IsamTable* table, int index, const KeyRef& key, int32_t record) {
    const ResultCode code = INDinit(table, index);
    return code != 0 ? code : delete_key(table, index, key, record);
}

}  // namespace qx
