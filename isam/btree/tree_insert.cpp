// Insertion (IndNewItem): descend with the item's key and record, add to a duplicate
// list or cluster when the key is there, else insert into the leaf and split upwards.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/base/crash_point.h"
#include "isam/btree/key_compare.h"
#include "isam/btree/tree_internal.h"
#include "isam/lists/duplicate_lists.h"
#include "trans/cache/page_cache.h"

namespace qx {

namespace {

uint32_t room(const IsamTable* table) { return table->node_size - btfmt::kNodeHead; }

// Moves node `from`'s item i to the end of node `to`.
void move_to_end(const IsamTable* table, int index, uint8_t* from, int i, uint8_t* to) {
    uint8_t item[btfmt::kMaxWordItem];
    const uint32_t size = ITget(table, index, from, i, item);
    ITdel(table, index, from, table->node_size, i);
    ITnew(table, index, to, table->node_size, bt_count(to) - 1, item, size, true);
}

// The left rotation: with room in the left sibling and the parent, items of the node
// (X among them, in order) move to the sibling through the parent's separator. Clears
// x->split when X found a place; else *p is X's new position in the node.
ResultCode BToflow(IsamTable* table, int index, int level, HandedItem* x, int* p) {
    BtreePosition& pos = table->position;
    uint8_t* parent = pos.path[level - 1].node;
    const int pi = pos.path[level - 1].index;
    if (pi < 0) return kOk;  // a leftmost child has no left sibling
    uint8_t* node = pos.path[level].node;
    const int32_t block = pos.path[level].block;
    const uint32_t largest = newITsize(table, index);
    const int32_t left_block = pi == 0 ? bt_leftmost(parent) : item_child(GetNodeItem(table, index, parent, pi - 1));
    uint8_t* left = pos.sibling;
    ResultCode code = read_node(table, index, left_block, left);
    if (code != 0) return code;
    if (!(static_cast<int32_t>(largest) < bt_free(left) && static_cast<int32_t>(largest) < bt_free(parent))) {
        return kOk;
    }
    // The separator goes down to the end of the sibling, over the node's leftmost child.
    uint8_t separator[btfmt::kMaxWordItem];
    const uint32_t separator_size = ITget(table, index, parent, pi, separator);
    set_item_child(separator, bt_leftmost(node));
    ITnew(table, index, left, table->node_size, bt_count(left) - 1, separator, separator_size);
    ITdel(table, index, parent, table->node_size, pi);
    const int k = (bt_free(left) / static_cast<int32_t>(largest)) / 2;
    bool placed = false;
    for (int j = 0; j < k; ++j) {
        if (j == *p + 1) {
            ITnew(table, index, left, table->node_size, bt_count(left) - 1, x->item, x->size);
            placed = true;
        } else if (bt_count(node) > 0) {
            move_to_end(table, index, node, 0, left);
        }
    }
    uint8_t up[btfmt::kMaxWordItem];
    uint32_t up_size = 0;
    if (!placed && k == *p + 1) {
        // X itself becomes the separator.
        bt_set_leftmost(node, item_child(x->item));
        set_item_child(x->item, block);
        std::memcpy(up, x->item, x->size);
        up_size = x->size;
        placed = true;
    } else {
        up_size = ITget(table, index, node, 0, up);
        bt_set_leftmost(node, item_child(up));
        set_item_child(up, block);
        ITdel(table, index, node, table->node_size, 0);
    }
    ITnew(table, index, parent, table->node_size, pi - 1, up, up_size);
    if (!placed) {
        *p = *p - k - 1;
        if (ITnew(table, index, node, table->node_size, *p, x->item, x->size) == 0) placed = true;
    }
    if (placed) x->split = false;
    code = write_node(table, pos.path[level - 1].block, parent);
    if (code == 0) code = write_node(table, left_block, left);
    QX_CRASH_POINT("btree.rotate.after_left");
    if (code == 0) code = write_node(table, block, node);
    return code;
}

// Splits the node with X after position p: the combined items' middle goes up with
// the new right node as its right child. The split point starts at count / 2 and moves
// toward the heavier half until both halves fit.
struct Span {
    const uint8_t* item;
    uint32_t size;
};
ResultCode split_at(IsamTable* table, int index, int level, HandedItem* x, int p, Span* spans, int total);

ResultCode split(IsamTable* table, int index, int level, HandedItem* x, int p) {
    const int total = bt_count(table->position.path[level].node) + 1;
    Span* spans = static_cast<Span*>(std::malloc(sizeof(Span) * static_cast<size_t>(total)));
    if (spans == nullptr) return kIsamNoMemory;
    const ResultCode code = split_at(table, index, level, x, p, spans, total);
    std::free(spans);
    return code;
}

ResultCode split_at(IsamTable* table, int index, int level, HandedItem* x, int p, Span* spans, int total) {
    BtreePosition& pos = table->position;
    uint8_t* node = pos.path[level].node;
    const int count = total - 1;
    const uint8_t* at = node + btfmt::kItems;
    for (int s = 0; s < total; ++s) {
        if (s == p + 1) {
            spans[s] = {x->item, x->size};
        } else {
            const uint32_t size = ITsize(table, index, at);
            spans[s] = {at, size};
            at += size;
        }
    }
    auto bytes = [&](int from, int to) {
        uint64_t sum = 0;
        for (int s = from; s < to; ++s) sum += spans[s].size;
        return sum;
    };
    int h = count / 2;
    for (int tries = 0; tries < total; ++tries) {
        const bool left_fits = bytes(0, h) <= room(table);
        const bool right_fits = bytes(h + 1, total) <= room(table);
        if (left_fits && right_fits) break;
        h += left_fits ? 1 : -1;
        if (h < 1 || h > total - 2) return -1;
    }
    if (h < 1 || h > total - 2 || bytes(0, h) > room(table) || bytes(h + 1, total) > room(table)) return -1;
    uint8_t* left = pos.spare;
    uint8_t* right = pos.sibling;
    BTnode(left, table->node_size);
    BTnode(right, table->node_size);
    bt_set_leftmost(left, bt_leftmost(node));
    for (int s = 0; s < h; ++s) ITnew(table, index, left, table->node_size, s - 1, spans[s].item, spans[s].size);
    uint8_t middle[btfmt::kMaxWordItem];
    const uint32_t middle_size = spans[h].size;
    std::memcpy(middle, spans[h].item, middle_size);
    bt_set_leftmost(right, item_child(middle));
    for (int s = h + 1; s < total; ++s) {
        ITnew(table, index, right, table->node_size, s - h - 2, spans[s].item, spans[s].size);
    }
    int32_t new_block = -1;
    ResultCode code = new_node(table, right, &new_block);
    if (code != 0) return code;
    QX_CRASH_POINT("btree.split.after_new_node");
    std::memcpy(node, left, table->node_size);
    code = write_node(table, pos.path[level].block, node);
    if (code != 0) return code;
    set_item_child(middle, new_block);
    std::memcpy(x->item, middle, middle_size);
    x->size = middle_size;
    x->split = true;
    return kOk;
}

// Descends from the block with X; hands a split up through x.
ResultCode BTsearch(IsamTable* table, int index, int level, int32_t block, HandedItem* x,
                    const KeyRef& key, int32_t record) {
    BtreePosition& pos = table->position;
    if (block == -1) {
        // Invariant 4: a leaf at the 10th level with a full root could split into an 11th.
        if (level >= kPathLevels && bt_free(pos.path[0].node) < static_cast<int32_t>(newITsize(table, index))) {
            return kIndexStackOverflow;
        }
        set_item_child(x->item, -1);
        x->split = true;
        return kOk;
    }
    if (level >= kPathLevels) return kIndexStackOverflow;
    uint8_t* node = pos.path[level].node;
    ResultCode code = read_node(table, index, block, node);
    if (code != 0) return code;
    pos.path[level].block = block;
    NodeSearch s;
    binsrch(table, index, node, key, record, &s);
    if (s.found) {
        if (!non_unique(table, index)) return kDuplicateKey;
        uint8_t* item = node + btfmt::kItems + s.ge_offset;
        x->split = false;
        return is_word_index(table, index)
                   ? ITClnew(table, block, node, item, table->indexes[index].type, record)
                   : ITdnew(table, block, node, item, table->indexes[index].type, item_record(x->item));
    }
    pos.path[level].index = static_cast<int16_t>(s.before);
    const int32_t child = s.before < 0 ? bt_leftmost(node) : item_child(s.before_item);
    if (child == 0) return kEmptySet;
    code = BTsearch(table, index, level + 1, child, x, key, record);
    if (code != 0 || !x->split) return code;
    return BTinsert(table, index, level, x, s.before);
}

ResultCode insert_item(IsamTable* table, int index, HandedItem* x) {
    if (x->size > room(table) / 2) return kIndexValueTooLarge;
    uint8_t copy[btfmt::kMaxWordItem];
    std::memcpy(copy, x->item, x->size);
    const KeyRef key = keydata(table, index, copy);
    const int32_t record = static_cast<int32_t>(std::min<int64_t>(std::llabs(int64_t{item_record(copy)}), INT32_MAX));
    x->split = false;
    ResultCode code = BTsearch(table, index, 0, table->indexes[index].root, x, key, record);
    if (code == 0 && x->split) code = new_root(table, index, x);
    table->position.top_node = nullptr;
    table->position.record = -1;
    return code;
}

}  // namespace

ResultCode BTinsert(IsamTable* table, int index, int level, HandedItem* x, int p) {
    BtreePosition& pos = table->position;
    uint8_t* node = pos.path[level].node;
    if (ITnew(table, index, node, table->node_size, p, x->item, x->size) == 0) {
        x->split = false;
        return write_node(table, pos.path[level].block, node);
    }
    x->split = true;
    if (level > 0) {
        const ResultCode code = BToflow(table, index, level, x, &p);
        if (code != 0 || !x->split) return code;
    }
    return split(table, index, level, x, p);
}

ResultCode new_root(IsamTable* table, int index, HandedItem* x) {
    uint8_t* root = table->position.spare;
    BTnode(root, table->node_size);
    bt_set_leftmost(root, table->indexes[index].root);
    ITnew(table, index, root, table->node_size, -1, x->item, x->size);
    int32_t block = -1;
    ResultCode code = new_node(table, root, &block);
    if (code != 0) return code;
    QX_CRASH_POINT("btree.newroot.before_header");
    table->indexes[index].root = block;
    x->split = false;
    return BThead(table);
}

ResultCode IndNewItem(IsamTable* table, int index, const uint8_t* key, int32_t record) {
    ResultCode code = INDinit(table, index);
    if (code != 0) return code;
    HandedItem x;
    code = build_item(table, index, key, record, x.item, &x.size);
    if (code != 0) return code;
    return insert_item(table, index, &x);
}

void BTkeptPath(const IsamTable* table, int index, KeyPath* path) {
    path->top = -1;
    const BtreePosition& p = table->position;
    if (is_word_index(table, index) || non_unique(table, index) || !fixed_form(item_form(table, index))) return;
    if (p.index != index || p.top < 0 || p.top + 1 >= kPathLevels || p.path[p.top].block <= 0) return;
    if (p.path[0].block != table->indexes[index].root) return;
    for (int level = 0; level <= p.top; ++level) {
        path->blocks[level] = p.path[level].block;
        path->indexes[level] = p.path[level].index;
    }
    path->top = p.top;
    path->leaf = p.top_node;
    path->leaf_version = p.top_version;
}

namespace {

// The read's mapping of the leaf while no cached memory was freed or moved since: when
// it is a sound leaf and the key falls strictly between the items around the read's
// place, the leaf is copied into `node` and *before is that place.
bool kept_place(IsamTable* table, int index, const KeyRef& key, int32_t record, const KeyPath& path,
                uint8_t* node, int* before) {
    const uint8_t* leaf = path.leaf;
    if (leaf == nullptr || path.leaf_version != cache_version) return false;
    if (check_node(table, index, leaf, path.blocks[path.top]) != 0 || bt_leftmost(leaf) != -1) return false;
    const int b = path.indexes[path.top];
    if (!between_items(table, index, leaf, key, record, b)) return false;
    std::memcpy(node, leaf, table->node_size);
    *before = b;
    return true;
}

// The leaf step of BTsearch on the kept path: *placed when the item went into the leaf
// (written), else nothing is written and the whole descent follows.
ResultCode insert_on_path(IsamTable* table, int index, HandedItem* x, const KeyPath& path, bool* placed) {
    *placed = false;
    BtreePosition& pos = table->position;
    const int leaf_level = path.top;
    uint8_t* node = pos.path[leaf_level].node;
    const KeyRef key = keydata(table, index, x->item);
    const int32_t record = static_cast<int32_t>(std::min<int64_t>(std::llabs(int64_t{item_record(x->item)}), INT32_MAX));
    NodeSearch s;
    if (!kept_place(table, index, key, record, path, node, &s.before)) {
        const ResultCode code = read_node(table, index, path.blocks[leaf_level], node);
        if (code != 0) return code;
        if (bt_leftmost(node) != -1) return kOk;
        binsrch(table, index, node, key, record, &s);
        if (s.found) return kOk;
    }
    set_item_child(x->item, -1);
    if (ITnew(table, index, node, table->node_size, s.before, x->item, x->size) != 0) return kOk;
    *placed = true;
    for (int level = 0; level < leaf_level; ++level) {
        pos.path[level].block = path.blocks[level];
        pos.path[level].index = path.indexes[level];
    }
    pos.path[leaf_level].block = path.blocks[leaf_level];
    pos.path[leaf_level].index = static_cast<int16_t>(s.before);
    return write_node(table, path.blocks[leaf_level], node);
}

}  // namespace

ResultCode IndNewItemOnPath(IsamTable* table, int index, const uint8_t* key, int32_t record, const KeyPath& path) {
    if (path.top < 0) return IndNewItem(table, index, key, record);
    ResultCode code = INDinit(table, index);
    if (code != 0) return code;
    if (path.blocks[0] != table->indexes[index].root) return IndNewItem(table, index, key, record);
    HandedItem x;
    code = build_item(table, index, key, record, x.item, &x.size);
    if (code != 0) return code;
    if (x.size > room(table) / 2) return kIndexValueTooLarge;
    bool placed = false;
    code = insert_on_path(table, index, &x, path, &placed);
    if (code != 0 || !placed) return code != 0 ? code : insert_item(table, index, &x);
    table->position.top_node = nullptr;
    table->position.record = -1;
    return kOk;
}

namespace {

// Keys out of order after which the rightmost leaf is no longer looked for.
constexpr uint16_t kRightmostMisses = 16;

// Finds the index's rightmost leaf from its root (the last child at every level).
ResultCode find_rightmost(IsamTable* table, int index) {
    RightmostLeaf& r = table->position.rightmost;
    const int32_t root = table->indexes[index].root;
    int32_t block = root;
    for (int level = 0; level < kPathLevels && block > 0; ++level) {
        const uint8_t* node = nullptr;
        const ResultCode code = map_node(table, index, block, &node);
        if (code != 0) return code;
        if (bt_leftmost(node) == -1) {
            r = RightmostLeaf{true, static_cast<int16_t>(index), root, block, r.misses, false};
            return kOk;
        }
        const int count = bt_count(node);
        block = count > 0 ? item_child(GetNodeItem(table, index, node, count - 1)) : bt_leftmost(node);
    }
    return kOk;
}

// The item into the rightmost leaf when its key falls after the leaf's first item (so
// after every separator above it) and it fits; *placed says whether it went there.
ResultCode append_to_rightmost(IsamTable* table, int index, HandedItem* x, bool* placed) {
    *placed = false;
    BtreePosition& pos = table->position;
    const RightmostLeaf r = pos.rightmost;
    if (!r.known || r.index != index || r.root != table->indexes[index].root || x->size > room(table) / 2) {
        return kOk;
    }
    // The leaf's buffer still holds the image the last append wrote, as a rule; one
    // not yet written is the leaf as it stands.
    uint8_t* leaf = pos.path[0].node;
    ResultCode code = kOk;
    if (!r.unwritten) {
        code = read_level(table, index, 0, r.leaf);
        if (code != 0) return code;
        if (bt_leftmost(leaf) != -1) return kOk;
    }
    const KeyRef key = keydata(table, index, x->item);
    const int32_t record = static_cast<int32_t>(std::min<int64_t>(std::llabs(int64_t{item_record(x->item)}), INT32_MAX));
    NodeSearch s;
    binsrch(table, index, leaf, key, record, &s);
    if (s.ge == 0 && !s.found) {
        ++pos.rightmost.misses;
        return kOk;
    }
    pos.path[0].block = r.leaf;
    pos.path[0].index = static_cast<int16_t>(s.before);
    if (s.found) {
        *placed = true;
        if (!non_unique(table, index)) return kDuplicateKey;
        if ((code = write_rightmost(table)) != 0) return code;
        return ITdnew(table, r.leaf, leaf, leaf + btfmt::kItems + s.ge_offset, table->indexes[index].type,
                      item_record(x->item));
    }
    if (ITnew(table, index, leaf, table->node_size, s.before, x->item, x->size) != 0) return kOk;
    *placed = true;
    if (pos.keep_leaf) {
        pos.rightmost.unwritten = true;
        return kOk;
    }
    return write_node(table, r.leaf, leaf);
}

}  // namespace

ResultCode IndAppendItem(IsamTable* table, int index, const uint8_t* key, int32_t record) {
    ResultCode code = BTcheck(table, index);
    if (code != 0) return code;
    if (is_word_index(table, index)) return kBadIndexNumber;
    HandedItem x;
    code = build_item(table, index, key, record, x.item, &x.size);
    if (code != 0) return code;
    bool placed = false;
    code = append_to_rightmost(table, index, &x, &placed);
    if (placed || code != 0) {
        table->position.top_node = nullptr;
        table->position.record = -1;
        return code;
    }
    const uint16_t misses = table->position.rightmost.index == index ? table->position.rightmost.misses : 0;
    code = INDinit(table, index);  // the leaf written first
    if (code == 0) code = insert_item(table, index, &x);
    table->position.rightmost.misses = misses;
    if (code == 0 && misses < kRightmostMisses) code = find_rightmost(table, index);
    return code;
}

ResultCode write_rightmost(IsamTable* table) {
    RightmostLeaf& r = table->position.rightmost;
    if (!r.unwritten) return kOk;
    r.unwritten = false;
    return write_node(table, r.leaf, table->position.path[0].node);
}

ResultCode BTkeepLeaf(IsamTable* table, bool keep) {
    const ResultCode code = write_rightmost(table);
    table->position.keep_leaf = keep;
    return code;
}

ResultCode IndNewWholeItem(IsamTable* table, int index, const uint8_t* item, uint32_t size) {
    ResultCode code = INDinit(table, index);
    if (code != 0) return code;
    if (size > btfmt::kMaxWordItem) return kIndexValueTooLarge;
    HandedItem x;
    std::memcpy(x.item, item, size);
    x.size = size;
    set_item_child(x.item, -1);
    return insert_item(table, index, &x);
}

}  // namespace qx
