// The tree's hold on the table: buffers, the header's roots and the top node.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/base/byte_order.h"
#include "isam/blocks/block_format.h"
#include "isam/blocks/block_internal.h"
#include "isam/btree/tree_internal.h"
#include "isam/lists/duplicate_lists.h"
#include "trans/cache/page_cache.h"

namespace qx {

// Holds the tree's working state on a table: it allocates the position's buffers, loads each
// index's root from the file header and moves nodes between the page cache and memory. Nodes are
// reached either as pointers into the cache, through map_node, or as private copies, through
// read_node and read_level. INDinit puts the position at an index's root; BTpeekTopItem then maps
// the node at the top of the path, and BTsetTopItem and BTgetTopItem work on that mapping. Roots
// are changed in table->indexes and reach the file through BThead.
ResultCode BTalloc(IsamTable* table) {
    BtreePosition& p = table->position;
    const size_t level = size_t{table->node_size} + btfmt::kNodeSlack;
    bool ok = true;
    // The loop goes on after a failed calloc, so every level holds either a buffer or null and
    // BTfree can release them all.
    for (PathLevel& l : p.path) {
        l = PathLevel{-1, -1, 0, static_cast<uint8_t*>(std::calloc(1, level))};
        ok = ok && l.node != nullptr;
    }
    p.node_buffer = static_cast<uint8_t*>(std::calloc(1, level));
    p.duplicate_buffer = static_cast<uint8_t*>(std::calloc(1, kDuplicateItemSize));
    p.sibling = static_cast<uint8_t*>(std::calloc(1, level));
    p.spare = static_cast<uint8_t*>(std::calloc(1, level));
    bool words = false;
    for (int i = 0; i < table->index_count && i < kTableIndexes; ++i) words = words || is_word_index(table, i);
    // A null cluster buffer is normal for a table without word indexes, so the check below counts
    // it as a failure only when words is set.
    p.cluster_buffer = words ? static_cast<uint8_t*>(std::calloc(1, kClusterBufferSize)) : nullptr;
    ok = ok && p.node_buffer && p.duplicate_buffer && p.sibling && p.spare && (!words || p.cluster_buffer);
    BTreset(&p);
    if (!ok) {
        BTfree(table);
        return kIsamNoMemory;
    }
    return kOk;
}

// Keeps the node buffers and forgets what they hold. Block -1 stops read_level from taking a
// buffer's old bytes for a loaded node. A leaf still marked unwritten is dropped here, so
// write_rightmost has to come first if its items matter.
void BTreset(BtreePosition* position) {
    BtreePosition& p = *position;
    for (PathLevel& l : p.path) l = PathLevel{-1, -1, 0, l.node};
    p.top = 0;
    p.index = -1;
    p.record = -1;
    p.top_node = nullptr;
    p.top_version = 0;
    p.dup_slot = -1;
    p.dup_ordinal = 0;
    p.rightmost = RightmostLeaf{false, -1, -1, -1, 0, false};
    p.keep_leaf = false;
}

// Pointers are nulled after the free, so a second call does no harm and BTcheck then refuses the
// table. top_node is only cleared, because it points into the page cache and is not owned here.
void BTfree_buffers(BtreePosition* position) {
    BtreePosition& p = *position;
    for (PathLevel& l : p.path) {
        std::free(l.node);
        l.node = nullptr;
    }
    for (uint8_t** b : {&p.node_buffer, &p.duplicate_buffer, &p.cluster_buffer, &p.sibling, &p.spare}) {
        std::free(*b);
        *b = nullptr;
    }
    p.top_node = nullptr;
}

void BTfree(IsamTable* table) {
    BTfree_buffers(&table->position);
}

ResultCode BTcheck(const IsamTable* table, int index) {
    if (table == nullptr || table->check != kTableCheckWord || table->check_end != kTableCheckWord) {
        return kBadIsamHandle;
    }
    if (index < 0 || index >= table->index_count || index >= kTableIndexes) return kBadIndexNumber;
    if (table->position.path[0].node == nullptr) return kBadIsamHandle;
    return kOk;
}

// One mapping of each header serves the roots, the counters and the record length.
ResultCode BTroot(IsamTable* table) {
    uint8_t* header = nullptr;
    ResultCode code = blk_head_fetch(table->index_file, &header);
    if (code != 0) return code;
    // Compared before any root is copied, so a header that disagrees with the open table leaves
    // the roots in memory as they were.
    if (load_le16(header + btfmt::kHeaderNodeSize) != table->node_size ||
        load_le16(header + btfmt::kHeaderIndexCount) != table->index_count) {
        return kBadIsamHandle;
    }
    for (int i = 0; i < table->index_count && i < kTableIndexes; ++i) {
        table->indexes[i].root = static_cast<int32_t>(load_le32(header + btfmt::kHeaderRoots + 4 * i));
    }
    code = DTroot_from(table->index_file, header);
    if (code != 0) return code;
    if (table->data_file != nullptr) {
        code = blk_head_fetch(table->data_file, &header);
        if (code != 0) return code;
        code = DTroot_from(table->data_file, header);
        if (code != 0) return code;
        table->record_length = load_le16(header + btfmt::kDataRecordLength);
    }
    return kOk;
}

ResultCode INDinit(IsamTable* table, int index) {
    ResultCode code = BTcheck(table, index);
    if (code != 0) return code;
    // The pending leaf lives in path[0].node, which the next descent overwrites, so it must be
    // written before the position moves to the root.
    if ((code = write_rightmost(table)) != 0) return code;
    if (!table->roots_read && (code = BTroot(table)) != 0) return code;
    BtreePosition& p = table->position;
    p.top = 0;
    p.path[0].block = table->indexes[index].root;
    p.path[0].index = -1;
    p.path[0].offset = 0;
    p.index = static_cast<int16_t>(index);
    p.record = -1;
    p.top_node = nullptr;
    p.dup_slot = -1;
    p.dup_ordinal = 0;
    // Only the known flag is cleared; the miss count stays, and IndAppendItem carries it across
    // the insert.
    p.rightmost.known = false;
    return kOk;
}

// Reads the whole header, replaces the roots and one word, and writes it back, so its other fields
// survive. new_root calls this after its new node is stored, so the header does not name a root
// block before it exists.
ResultCode BThead(IsamTable* table) {
    uint8_t header[blkfmt::kHeaderSize];
    ResultCode code = BLKhdrd(table->index_file, header);
    if (code != 0) return code;
    for (int i = 0; i < table->index_count && i < kTableIndexes; ++i) {
        store_le32(header + btfmt::kHeaderRoots + 4 * i, static_cast<uint32_t>(table->indexes[i].root));
    }
    store_le32(header + btfmt::kHeaderWord364, static_cast<uint32_t>(table->word364));
    return BLKhdwr(table->index_file, header);
}

namespace {

// The node's payload in the page cache (exactly N + 9 bytes, type 10), not checked.
ResultCode map_payload(IsamTable* table, int32_t block, const uint8_t** node) {
    *node = nullptr;
    BlockFile* file = table->index_file;
    const uint32_t whole = uint32_t{table->node_size} + blkfmt::kItemOverhead;
    uint8_t* item = nullptr;
    const ResultCode code = rm_blkread(file, static_cast<uint32_t>(block), &item, whole, blkfmt::kItemData);
    if (code != 0) return code;
    const uint32_t length = load_le16(item + blkfmt::kItemLength);
    // Callers copy node_size bytes from the payload, so an item of another length must be refused
    // here.
    if (length != whole) return item_error(file, kBadRecordSize, item_offset(file, static_cast<uint32_t>(block)), length);
    *node = item + blkfmt::kItemPayload;
    return kOk;
}

}  // namespace

// The result points into cached memory and holds only while that memory stays in place; code that
// keeps it longer compares cache_version, as kept_place does. *node is set only on success.
ResultCode map_node(IsamTable* table, int index, int32_t block, const uint8_t** node) {
    const uint8_t* payload = nullptr;
    ResultCode code = map_payload(table, block, &payload);
    if (code != 0) return code;
    code = check_node(table, index, payload, block);
    if (code != 0) return code;
    *node = payload;
    return kOk;
}

// Skips check_node when the level already holds this block and its bytes equal the cached ones,
// which makes repeated appends to one leaf cheap. It does not update the level's block number; the
// caller does that.
ResultCode read_level(IsamTable* table, int index, int level, int32_t block) {
    const PathLevel& l = table->position.path[level];
    uint8_t* buffer = l.node;
    if (l.block != block) return read_node(table, index, block, buffer);
    const uint8_t* node = nullptr;
    ResultCode code = map_payload(table, block, &node);
    if (code != 0) return code;
    if (std::memcmp(buffer, node, table->node_size) == 0) return kOk;
    code = check_node(table, index, node, block);
    if (code != 0) return code;
    std::memcpy(buffer, node, table->node_size);
    return kOk;
}

ResultCode read_node(IsamTable* table, int index, int32_t block, uint8_t* buffer) {
    const uint8_t* node = nullptr;
    const ResultCode code = map_node(table, index, block, &node);
    if (code != 0) return code;
    std::memcpy(buffer, node, table->node_size);
    return kOk;
}

ResultCode write_node(IsamTable* table, int32_t block, const uint8_t* node) {
    uint32_t b = static_cast<uint32_t>(block);
    return BLK_write(table->index_file, &b, node, table->node_size, blkfmt::kItemData);
}

// *block is assigned even when the call fails, so look at the code first.
ResultCode new_node(IsamTable* table, const uint8_t* node, int32_t* block) {
    uint32_t b = 0;
    const ResultCode code = BLK_new(table->index_file, &b, node, table->node_size, blkfmt::kItemData);
    *block = static_cast<int32_t>(b);
    return code;
}

ResultCode BTpeekTopItem(IsamTable* table) {
    BtreePosition& p = table->position;
    if (p.top < 0 || p.top >= kPathLevels || p.index < 0) return kBadIsamHandle;
    PathLevel& l = p.path[p.top];
    const uint8_t* node = nullptr;
    const ResultCode code = map_node(table, p.index, l.block, &node);
    if (code != 0) return code;
    p.top_node = node;
    // Recorded with the pointer so that a later user can tell whether cached memory has moved
    // since.
    p.top_version = cache_version;
    BTsetTopItem(table, l.index);
    return kOk;
}

// Needs a mapped top_node. The index is clamped to -1 (before the first item) through count (after
// the last): with 5 items, 9 becomes 5 and -4 becomes -1.
void BTsetTopItem(IsamTable* table, int item_index) {
    BtreePosition& p = table->position;
    PathLevel& l = p.path[p.top];
    const int count = bt_count(p.top_node);
    if (item_index > count) item_index = count;
    if (item_index < -1) item_index = -1;
    l.index = static_cast<int16_t>(item_index);
    l.offset = static_cast<int16_t>(item_index <= 0 ? 0 : item_offset_of(table, p.index, p.top_node, item_index));
}

const uint8_t* BTgetTopItem(IsamTable* table) {
    BtreePosition& p = table->position;
    if (p.top_node == nullptr) return nullptr;
    const PathLevel& l = p.path[p.top];
    if (l.index < 0 || l.index >= bt_count(p.top_node)) return nullptr;
    // Offsets are stored in 16 signed bits, so 40000 is held as -25536; the unsigned cast restores
    // it.
    return p.top_node + btfmt::kItems + static_cast<uint16_t>(l.offset);
}

ResultCode enter_list(IsamTable* table, int index, const uint8_t* item, bool forwards, int32_t* record) {
    BtreePosition& p = table->position;
    int found = 0;
    ResultCode code = 0;
    p.dup_slot = -1;
    p.dup_ordinal = 0;
    if (is_word_index(table, index)) {
        code = forwards ? ITClnext(table, item, record, &found) : ITClprev(table, item, record, &found);
    } else {
        // A negative record number in an item marks a duplicate list: -120 means the list headed
        // at 120.
        const int32_t head = -item_record(item);
        code = forwards ? ITdnext(table, head, record, &found) : ITdprev(table, head, record, &found);
    }
    if (code != 0) return code;
    return found ? kOk : kKeyNotFound;
}

}  // namespace qx
