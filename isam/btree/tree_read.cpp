// Descent by key (BTread) and the read modes of BTKeyRead.
#include <climits>

#include "isam/btree/key_compare.h"
#include "isam/btree/tree_internal.h"
#include "trans/cache/page_cache.h"

namespace qx {

// Each node on the way down is entered in the path, starting at the level p.top already names, so
// the caller must have set the top level first. A match ends the descent at whatever level it is
// found, inner nodes included. Without one, the last level is left on the item before the
// insertion point and p.record stays -1.
ResultCode BTread(int32_t block, int index, IsamTable* table, const KeyRef& key, int32_t record) {
    BtreePosition& p = table->position;
    p.dup_slot = -1;
    p.dup_ordinal = 0;
    p.record = -1;
    if (block == -1) {
        p.path[p.top].block = -1;
        p.path[p.top].index = -1;
        p.top_node = nullptr;
        return kKeyNotFound;
    }
    for (;;) {
        PathLevel& l = p.path[p.top];
        l.block = block;
        const uint8_t* node = nullptr;
        ResultCode code = map_node(table, index, block, &node);
        if (code != 0) return code;
        p.top_node = node;
        p.top_version = cache_version;
        NodeSearch s;
        binsrch(table, index, node, key, record, &s);
        if (s.found) {
            l.index = static_cast<int16_t>(s.ge);
            l.offset = static_cast<int16_t>(s.ge_offset);
            int32_t r = item_record(s.item);
            // In a non-unique index a negative record stands for a list or cluster, so it is
            // replaced by the first record inside.
            if (r < 0 && non_unique(table, index)) {
                code = enter_list(table, index, s.item, true, &r);
                if (code != 0) return code;
            }
            p.record = r;
            return kOk;
        }
        l.index = static_cast<int16_t>(s.before);
        l.offset = static_cast<int16_t>(s.before < 0 ? 0 : s.before_item - (node + btfmt::kItems));
        // The subtree to search hangs right of the last smaller item: with before = 2 it is the
        // third item's child, with before = -1 the node's leftmost child.
        const int32_t child = s.before < 0 ? bt_leftmost(node) : item_child(s.before_item);
        if (child == -1) return kKeyNotFound;  // the path describes the insertion point
        if (child == 0) return kEmptySet;
        // Tested before p.top grows, so that the path array is never indexed past its last level.
        if (p.top + 1 >= kPathLevels) return kIndexStackOverflow;
        ++p.top;
        block = child;
    }
}

ResultCode _BTread(IsamTable* table, int index, const uint8_t* key) {
    const ResultCode code = INDinit(table, index);
    if (code != 0) return code;
    return BTread(table->indexes[index].root, index, table, search_keydata(table, index, key), -1);
}

namespace {

bool key_mode(int mode) {
    return mode == kReadEqual || mode == kReadNotBelow || mode == kReadAbove || mode == kReadBelow ||
           mode == kReadNotAbove || mode == kReadEqualOrNext;
}

}  // namespace

ResultCode BTKeyRead(IsamTable* table, const uint8_t* key, int index, int mode) {
    int32_t record = -1;
    switch (mode) {
        case kReadFirst: return BTfirst(table, index, &record);
        case kReadLast: return BTlast(table, index, &record);
        case kReadNext: return BTstep(table, 1, &record, 0);
        case kReadPrevious: return BTstep(table, -1, &record, 0);
        // In this mode the index argument carries the signed step count; the index walked is the
        // one the position already belongs to.
        case kReadStep: return BTstep(table, index, &record, 0);
        default: break;
    }
    if (!key_mode(mode)) return kBadReadMode;
    ResultCode code = INDinit(table, index);
    if (code != 0) return code;
    const bool tiebreak = tiebreak_index(table, index);
    // With the tie-break on, equal keys are ordered by record. INT32_MAX puts the search behind
    // all entries of the key, 1 puts it at or before the first, so the step that follows starts
    // from the right side of the group.
    const int32_t search_record = !tiebreak ? -1 : (mode == kReadAbove || mode == kReadNotAbove) ? INT32_MAX : 1;
    const KeyRef wanted = search_keydata(table, index, key);
    const int32_t root = table->indexes[index].root;
    code = BTread(root, index, table, wanted, search_record);
    if (code == 0) {
        // A mode with this bit accepts the matching entry itself; the others step off it with the
        // skip flag, passing the rest of its duplicates.
        if ((mode & 0x20) != 0) return kOk;
        return mode == kReadAbove ? BTnext(table, index, &record, 1) : BTprev(table, index, &record, 1);
    }
    // Without a root the path holds no node to step from.
    if (code != kKeyNotFound || root == -1) return code;
    BtreePosition& p = table->position;
    switch (mode) {
        case kReadEqual:
        case kReadEqualOrNext:
            if (!tiebreak) return kKeyNotFound;
            // The search stopped just before the key's first entry, so one step forward reaches it
            // if the key exists. For kReadEqual that entry must still be compared, as it may
            // already be the next key; kReadEqualOrNext takes it as it is.
            code = BTnext(table, index, &record, 0);
            if (code != 0) return code == kEndOfIndex && mode == kReadEqual ? kKeyNotFound : code;
            if (mode == kReadEqual) {
                const KeyRef here = keydata(table, index, BTgetTopItem(table));
                if (here.null_mark != wanted.null_mark || key_compare(table, index, wanted, here) != 0) {
                    p.record = -1;
                    return kKeyNotFound;
                }
            }
            return kOk;
        case kReadNotBelow:
        case kReadAbove: return BTnext(table, index, &record, 0);
        // For example, with the insertion point after item 2 the leaf is set to 3, and the
        // backward step lands on item 2. From -1 it is set to 0, and the step climbs to the
        // parent.
        default:
            // The entry just below the insertion point: from after the item before it.
            BTsetTopItem(table, p.path[p.top].index + 1);
            return BTprev(table, index, &record, 0);
    }
}

}  // namespace qx
