// In-order traversal: first, last, next, previous, steps and the LIKE scan. The
// position is the top level's item: -1 before its first item, count after its last;
// at an inner level the child below is the right child of the level's item (the
// leftmost child for -1).
#include <climits>
#include <cstring>

#include "common/process/ticks_and_wait.h"
#include "isam/btree/key_compare.h"
#include "isam/btree/tree_internal.h"
#include "isam/lists/duplicate_lists.h"
#include "trans/cache/page_cache.h"
#include "trans/hooks/server_services.h"

namespace qx {

namespace {

// The top node mapped (again when the cache moved since, invariant 6).
ResultCode top_node(IsamTable* table, const uint8_t** node) {
    BtreePosition& p = table->position;
    if (p.path[0].block == -1) return kKeyNotFound;
    // The mapped address holds only while cache_version is unchanged; the path's block and index
    // survive, so the node can be mapped again from them.
    if (p.top_node == nullptr || p.top_version != cache_version) {
        const ResultCode code = BTpeekTopItem(table);
        if (code != 0) return code;
    }
    *node = p.top_node;
    return kOk;
}

// Pushes the child as the new top level and maps it.
ResultCode push_level(IsamTable* table, int32_t child, const uint8_t** node) {
    BtreePosition& p = table->position;
    if (child == 0) return kEmptySet;
    if (p.top + 1 >= kPathLevels) return kIndexStackOverflow;
    // Mapped before the level is added, so a failure here leaves the position on the parent.
    const ResultCode code = map_node(table, p.index, child, node);
    if (code != 0) return code;
    ++p.top;
    p.path[p.top].block = child;
    p.path[p.top].index = -1;
    p.path[p.top].offset = 0;
    p.top_node = *node;
    p.top_version = cache_version;
    return kOk;
}

// Pops to the parent level and maps it.
ResultCode pop_level(IsamTable* table, const uint8_t** node) {
    BtreePosition& p = table->position;
    // Callers make sure that p.top is above 0. The parent's index still names the item the child
    // hangs to the right of, which is what both step directions rely on.
    --p.top;
    const ResultCode code = BTpeekTopItem(table);
    *node = p.top_node;
    return code;
}

// One entry forwards, lists not entered: 0 on an item, -11418 at the end.
ResultCode step_forward(IsamTable* table) {
    BtreePosition& p = table->position;
    const uint8_t* node = nullptr;
    ResultCode code = top_node(table, &node);
    if (code != 0) return code;
    PathLevel* l = &p.path[p.top];
    int count = bt_count(node);
    if (l->index < count) {
        const int i = l->index;
        const uint8_t* item = i >= 0 ? node + btfmt::kItems + static_cast<uint16_t>(l->offset) : nullptr;
        // In key order the subtree right of the current item comes before the next item of the
        // same node, so a child is always tried first.
        const int32_t child = i < 0 ? bt_leftmost(node) : item_child(item);
        if (child != -1) {
            code = push_level(table, child, &node);
            // The first entry of the subtree is in its leftmost leaf; each pushed level starts at
            // index -1, which is the correct mark for a leftmost child.
            while (code == 0) {
                const int32_t leftmost = bt_leftmost(node);
                if (leftmost == -1) break;
                code = push_level(table, leftmost, &node);
            }
            if (code != 0) return code;
            l = &p.path[p.top];
            if (bt_count(node) > 0) {
                l->index = 0;
                l->offset = 0;
                return kOk;
            }
            count = 0;  // an empty leaf: on upwards
        } else if (i + 1 < count) {
            // The next offset comes from the current one plus the item's size, without walking the
            // node from its start: offset 40 and size 12 give 52. The uint16_t cast restores
            // offsets above 32767, which turn negative in the stored int16_t.
            l->offset = static_cast<int16_t>(i < 0 ? 0 : static_cast<uint16_t>(l->offset) + ITsize(table, p.index, item));
            l->index = static_cast<int16_t>(i + 1);
            return kOk;
        }
        // Leaves the exhausted leaf after its last item before climbing.
        l->index = static_cast<int16_t>(count);
    }
    while (p.top > 0) {
        code = pop_level(table, &node);
        if (code != 0) return code;
        l = &p.path[p.top];
        count = bt_count(node);
        // The parent's next item follows the finished subtree. Coming from the leftmost child
        // (index -1) this is item 0; coming from index 3 of 4 items there is none, and the climb
        // goes on.
        if (l->index + 1 < count) {
            BTsetTopItem(table, l->index + 1);
            return kOk;
        }
    }
    // The walk ends in the root, after its last item, so a later backward step finds the last
    // entry again.
    BTsetTopItem(table, bt_count(node));
    return kEndOfIndex;
}

// One entry backwards, lists not entered: 0 on an item, -11420 at the start.
ResultCode step_backward(IsamTable* table) {
    BtreePosition& p = table->position;
    const uint8_t* node = nullptr;
    ResultCode code = top_node(table, &node);
    if (code != 0) return code;
    PathLevel* l = &p.path[p.top];
    const int i = l->index;
    if (i >= 0) {
        // The entries just before item i lie in the subtree between items i - 1 and i: the right
        // child of item i - 1, or the leftmost child when i is 0. With i equal to the count this
        // is the node's last subtree.
        const int32_t child = i == 0 ? bt_leftmost(node) : item_child(GetNodeItem(table, p.index, node, i - 1));
        if (child != -1) {
            // The parent must name the item left of the child before the push, or the later climb
            // would resume at the wrong item.
            BTsetTopItem(table, i - 1);
            code = push_level(table, child, &node);
            while (code == 0) {
                const int count = bt_count(node);
                // Follows the right edge down. A node without items has only its leftmost child,
                // and count - 1 is then -1, the mark for that child.
                const int32_t right = count > 0 ? item_child(GetNodeItem(table, p.index, node, count - 1)) : bt_leftmost(node);
                if (right == -1) break;
                BTsetTopItem(table, count - 1);
                code = push_level(table, right, &node);
            }
            if (code != 0) return code;
            // An empty leaf has no entry to stop on, so control falls through to the climb.
            if (bt_count(node) > 0) {
                BTsetTopItem(table, bt_count(node) - 1);
                return kOk;
            }
        } else if (i - 1 >= 0) {
            BTsetTopItem(table, i - 1);
            return kOk;
        } else {
            BTsetTopItem(table, -1);
        }
    }
    while (p.top > 0) {
        code = pop_level(table, &node);
        if (code != 0) return code;
        // Coming up from a right child, the item itself is the previous entry. An index of -1
        // means the leftmost child was left, and nothing in this node comes before it.
        if (p.path[p.top].index >= 0) return kOk;  // the item the child hangs to the right of
    }
    // Stays in the root before its first item, so a later forward step finds the first entry.
    BTsetTopItem(table, -1);
    return kStartOfIndex;
}

// The record of the current item, entering its list or cluster when it has one.
ResultCode land(IsamTable* table, int index, bool forwards, int32_t* record) {
    BtreePosition& p = table->position;
    const uint8_t* item = BTgetTopItem(table);
    if (item == nullptr) return kKeyNotFound;
    int32_t r = item_record(item);
    // The direction decides where a list or cluster is entered: its first record going forwards,
    // its last going backwards. If that fails, neither p.record nor *record is changed.
    if (r < 0 && non_unique(table, index)) {
        const ResultCode code = enter_list(table, index, item, forwards, &r);
        if (code != 0) return code;
    }
    p.record = r;
    *record = r;
    return kOk;
}

// The current item's key, copied (the cache may move while stepping on).
struct SavedKey {
    uint8_t bytes[btfmt::kMaxWordItem];
    KeyRef key;
};
// Returns false when the position is before the first or after the last item; the caller then has
// no key to pass over and takes the next entry as it comes.
bool save_key(IsamTable* table, int index, SavedKey* saved) {
    const uint8_t* item = BTgetTopItem(table);
    if (item == nullptr) return false;
    const uint32_t size = ITsize(table, index, item);
    std::memcpy(saved->bytes, item, size);
    // The key is taken from the copy, not from the page, so it remains usable once other nodes are
    // mapped.
    saved->key = keydata(table, index, saved->bytes);
    return true;
}

// Moves by one record. An open list or cluster is used up first; only then does the tree position
// move, and the item reached is entered by land. *record is written only on success.
ResultCode step(IsamTable* table, int index, int32_t* record, bool skip, bool forwards) {
    BtreePosition& p = table->position;
    ResultCode code = BTcheck(table, index);
    if (code != 0) return code;
    if (p.index != index) return kBadIsamHandle;
    if (p.dup_slot >= 0) {
        // With the skip flag the rest of the list is dropped unread.
        if (!skip) {
            const uint8_t* item = nullptr;
            // Called for the remapping only; the node it yields is replaced by the current item
            // below.
            code = top_node(table, &item);
            if (code != 0) return code;
            item = BTgetTopItem(table);
            if (item != nullptr) {
                int found = 0;
                int32_t r = -1;
                if (is_word_index(table, index)) {
                    code = forwards ? ITClnext(table, item, &r, &found) : ITClprev(table, item, &r, &found);
                } else {
                    // The list's number is the negated record of the item: a record of -57 means
                    // list 57.
                    code = forwards ? ITdnext(table, -item_record(item), &r, &found)
                                    : ITdprev(table, -item_record(item), &r, &found);
                }
                if (code != 0) return code;
                if (found) {
                    p.record = r;
                    *record = r;
                    return kOk;
                }
            }
        }
        // The list is used up or skipped, and must be closed before the tree moves, since a slot
        // of 0 or more would make the next call continue in it.
        p.dup_slot = -1;
        p.dup_ordinal = 0;
    }
    // With the skip flag and the record tie-break, equal keys are passed as one.
    SavedKey saved;
    const bool pass_equal = skip && tiebreak_index(table, index) && save_key(table, index, &saved);
    for (;;) {
        code = forwards ? step_forward(table) : step_backward(table);
        if (code != 0) return code;
        if (pass_equal) {
            const KeyRef here = keydata(table, index, BTgetTopItem(table));
            // With entries A/4, A/9 and B/2, a skip forwards from A/4 passes A/9 and lands on B/2.
            // Backwards it lands on the last entry of the preceding key.
            if (here.null_mark == saved.key.null_mark && key_compare(table, index, saved.key, here) == 0) continue;
        }
        return land(table, index, forwards, record);
    }
}

// Whether the server's time slice has run out (no deadline: never).
bool slice_passed() {
    uint32_t deadline = 0;
    if (!time_slice_deadline(&deadline)) return false;
    // The signed difference stays right when the 32-bit tick counter wraps: a deadline of
    // 0xFFFFFFF0 and ticks of 0x10 give 0x20, which counts as passed.
    return static_cast<int32_t>(get_ticks() - deadline) >= 0;
}

// An empty index: no root, or a root with no items and no child.
ResultCode open_root(IsamTable* table, int index, const uint8_t** node) {
    ResultCode code = INDinit(table, index);
    if (code != 0) return code;
    if (table->indexes[index].root == -1) return kKeyNotFound;
    code = BTpeekTopItem(table);
    if (code != 0) return code;
    *node = table->position.top_node;
    // A root without items may still have a leftmost child holding entries, so the count alone
    // does not prove the index empty.
    if (bt_count(*node) == 0 && bt_leftmost(*node) == -1) return kKeyNotFound;
    return kOk;
}

}  // namespace

ResultCode BTnext(IsamTable* table, int index, int32_t* record, int skip) {
    return step(table, index, record, skip != 0, true);
}

ResultCode BTprev(IsamTable* table, int index, int32_t* record, int skip) {
    return step(table, index, record, skip != 0, false);
}

// Sets the root before its first item and lets an ordinary forward step go down the left edge, so
// lists and empty leaves are treated as in any other step.
ResultCode BTfirst(IsamTable* table, int index, int32_t* record) {
    const uint8_t* node = nullptr;
    const ResultCode code = open_root(table, index, &node);
    if (code != 0) return code;
    BTsetTopItem(table, -1);
    return BTnext(table, index, record, 0);
}

// The mirror of BTfirst: from after the root's last item, a backward step goes down the right edge
// and enters a list at its last record.
ResultCode BTlast(IsamTable* table, int index, int32_t* record) {
    const uint8_t* node = nullptr;
    const ResultCode code = open_root(table, index, &node);
    if (code != 0) return code;
    BTsetTopItem(table, bt_count(node));
    return BTprev(table, index, record, 0);
}

// The sign of count gives the direction, and 0 only reports the current record, provided the
// position is on an item. If the index ends early, *record keeps the last entry reached: a count
// of 5 with three entries left returns kEndOfIndex and the third record.
ResultCode BTstep(IsamTable* table, int32_t count, int32_t* record, int skip) {
    BtreePosition& p = table->position;
    const int index = p.index;
    ResultCode code = BTcheck(table, index);
    if (code != 0) return code;
    const uint8_t* node = nullptr;
    code = top_node(table, &node);
    if (code != 0) return code;
    if (count == 0) {
        if (BTgetTopItem(table) == nullptr) return kKeyNotFound;
        *record = p.record;
        return kOk;
    }
    // Counted in 64 bits because the negation of INT32_MIN does not fit an int32_t.
    for (int64_t n = count > 0 ? int64_t{count} : -int64_t{count}; n > 0; --n) {
        code = step(table, index, record, skip != 0, count > 0);
        if (code != 0) return code;
    }
    return kOk;
}

// Tests the keys one by one from the entry after the current position and lands on the first that
// matches the pattern.
ResultCode BTnext_like(IsamTable* table, int index, int32_t* record, const uint8_t* pattern, uint8_t escape) {
    BtreePosition& p = table->position;
    ResultCode code = BTcheck(table, index);
    if (code != 0) return code;
    if (p.index != index) return kBadIsamHandle;
    const KeyRef wanted = search_keydata(table, index, pattern);
    // Leaves an open list, so the scan goes on with the next item and not with further records of
    // the current key.
    p.dup_slot = -1;
    p.dup_ordinal = 0;
    for (;;) {
        code = step_forward(table);
        if (code != 0) return code;
        const uint8_t* item = BTgetTopItem(table);
        if (key_like(table, index, wanted, keydata(table, index, item), escape) == 0) {
            return land(table, index, true, record);
        }
        // Checked after an entry was tested, so each call that gets this far has advanced. The
        // position stays on the rejected entry, and a repeated call continues behind it.
        if (slice_passed()) return kSliceUsedUp;
    }
}

// Reads ahead within the current node without moving the position, and returns how many records it
// stored. 0 says only that nothing can be foretold from here, not that the index ends; a stale
// mapping is not renewed but also gives 0.
int BTpeek_records(const IsamTable* table, int index, int32_t* records, int room) {
    const BtreePosition& p = table->position;
    if (p.index != index || p.dup_slot >= 0 || p.path[0].block == -1 || p.top_node == nullptr ||
        p.top_version != cache_version)
        return 0;
    const uint8_t* node = p.top_node;
    const PathLevel& l = p.path[p.top];
    const int count = bt_count(node);
    if (l.index < 0 || l.index >= count) return 0;
    const uint8_t* item = node + btfmt::kItems + static_cast<uint16_t>(l.offset);
    if (item_child(item) != -1) return 0;  // the next entry lies in the child's subtree
    int n = 0;
    for (int i = l.index + 1; i < count && n < room; ++i) {
        item += ITsize(table, index, item);
        const int32_t record = item_record(item);
        // A negative record may stand for a whole list, so the reading stops there: following
        // records 10, 11, -7 give 2.
        if (record < 0) break;
        records[n++] = record;
    }
    return n;
}

// Writes the current item's key to the caller's buffer through item_to_key. The position is not
// moved, and must belong to this index and be on an item.
ResultCode BTgetkey(IsamTable* table, int index, uint8_t* key) {
    ResultCode code = BTcheck(table, index);
    if (code != 0) return code;
    if (table->position.index != index) return kBadIsamHandle;
    const uint8_t* node = nullptr;
    code = top_node(table, &node);
    if (code != 0) return code;
    const uint8_t* item = BTgetTopItem(table);
    if (item == nullptr) return kKeyNotFound;
    item_to_key(table, index, item, key);
    return kOk;
}

}  // namespace qx
