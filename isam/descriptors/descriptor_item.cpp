// Encoding, writing, checking and loading the descriptor item (rules in
// descriptor_item.h).
#include "isam/descriptors/descriptor_item.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/log/error_registry.h"
#include "common/log/protocol_log.h"
#include "isam/blocks/block_format.h"
#include "isam/btree/key_forms.h"
#include "isam/btree/node_format.h"
#include "isam/descriptors/collations.h"
#include "isam/descriptors/index_description.h"
#include "isam/table/table_format.h"
#include "isam/table/table_memory.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

constexpr uint8_t kComponentKind = 4;

// Entries of an index and its components lie one after another, so n counts both. Nothing is
// checked here; write_descriptors compares table_entries with the limit before it calls this.
uint8_t* entry_at(uint8_t* item, int n) {
    return item + static_cast<uint32_t>(n) * tblfmt::kEntrySize;
}

// Indexes and components share one layout but use two fields differently. For a struct type the
// index entry's offset holds the number of components; for a component, offset is its place in the
// record and length its place in the key, while its own byte length is part of the type.
void put_entry(uint8_t* e, TypeWord type, int32_t block, uint16_t offset, uint16_t length, uint16_t kind,
               uint16_t flags) {
    store_le32(e + tblfmt::kEntryType, type);
    store_le32(e + tblfmt::kEntryCollation, static_cast<uint32_t>(block));
    store_le16(e + tblfmt::kEntryOffset, offset);
    store_le16(e + tblfmt::kEntryLength, length);
    store_le16(e + tblfmt::kEntryKind, kind);
    store_le16(e + tblfmt::kEntryFlags, flags);
}

// A collation block is usable: a data item of 256 bytes.
bool collation_item(BlockFile* file, int32_t block) {
    // The bytes read are dropped: only the item's kind and length are tested, and the block is not
    // compared with the collation in memory.
    uint8_t image[tblfmt::kCollationItemSize];
    uint32_t length = 0;
    return block > 0 &&
           BLK_read(file, static_cast<uint32_t>(block), sizeof image, image, &length, blkfmt::kItemData) == 0 &&
           length == sizeof image;
}

// Gives the collation its block: stores a collation that has none (always when
// fresh); loads one that only has a block; checks a block given with a collation.
ResultCode settle_collation(BlockFile* file, TypeWord type, bool fresh, int32_t* block, const void** collation) {
    // A fresh item ignores any block number already present and stores the collation anew.
    // Otherwise only -1 leads to storing, so a later rewrite finds the block set and does not
    // store the collation twice.
    if (*collation != nullptr && (fresh || *block == -1)) {
        const ResultCode code = store_collation(file, type, *collation, block);
        // Kept as loaded: a table behaves the same before and after it is reopened.
        if (code == 0 && !unicode_collation(type)) fix_collating_table(static_cast<uint8_t*>(const_cast<void*>(*collation)));
        return code;
    }
    // With no collation to store, an old block number must not be carried into a fresh item, so it
    // becomes -1, which means no collation.
    if (fresh) *block = -1;
    if (*block == -1) return kOk;
    if (*collation == nullptr) {
        // LoadColSeq sets its result to null on failure, so the slot never receives a half-loaded
        // collation.
        void* loaded = nullptr;
        const ResultCode code = LoadColSeq(file, *block, type, &loaded);
        *collation = loaded;
        return code;
    }
    return collation_item(file, *block) ? kOk : kIndexValueTooLarge;
}

// Rule 1 for one index entry and its components, as stored.
ResultCode check_entry(const IsamTable* table, TypeWord type, uint16_t offset, uint16_t kind, const uint8_t* item,
                       int at) {
    const uint32_t key_length = type_length(type);
    if (kind > 7) return kIndexValueTooLarge;
    if (IsStructType(type) == 0) {
        // The key must end inside the record: with a record of 100 bytes, offset 90 and length 10
        // pass, while offset 91 is refused.
        if (uint32_t{offset} + key_length > table->record_length) return kIndexValueTooLarge;
        // Only fixed keys are held to the stored key size here; text and long keys may be declared
        // longer.
        return fixed_key_code(type_code(type)) && key_length > btfmt::kMaxStoredKey ? kIndexValueTooLarge : kOk;
    }
    const uint32_t code = type_code(type);
    // For a struct type offset is the component count. The last component sits at entry at +
    // offset, so at 440 a count of 4 just fits 445 entries and a count of 5 is refused. Struct
    // codes other than 21 are a mark and a value, hence exactly two components.
    if (offset == 0 || at + 1 + offset > tblfmt::kMaxEntries || (code != 21 && offset != 2)) return kIndexValueTooLarge;
    if (code == 21 && key_length > btfmt::kMaxStoredKey) return kIndexValueTooLarge;
    for (int i = 1; i <= offset; ++i) {
        const uint8_t* e = item + static_cast<uint32_t>(at + i) * tblfmt::kEntrySize;
        const TypeWord c = load_le32(e + tblfmt::kEntryType);
        const uint32_t length = type_length(c);
        if (IsStructType(c) != 0 || load_le16(e + tblfmt::kEntryKind) != kComponentKind) return kIndexValueTooLarge;
        // A component is bounded twice: by the record it is read from and by the key it is written
        // into.
        if (uint32_t{load_le16(e + tblfmt::kEntryOffset)} + length > table->record_length ||
            uint32_t{load_le16(e + tblfmt::kEntryLength)} + length > key_length) {
            return kIndexValueTooLarge;
        }
    }
    return kOk;
}

// Fills table->indexes from the item, one descriptor for each index entry. An error returns at
// once and leaves what was allocated in the slots. The slots must come in cleared, because
// collation and components are assigned only where the entry has them.
ResultCode load_entries(IsamTable* table, const uint8_t* item, int count) {
    BlockFile* file = table->index_file;
    int at = 0;
    for (int i = 0; i < count; ++i) {
        // Tested before the entry is read, since the components of earlier indexes may already
        // have used up the item although count itself is small.
        if (at >= tblfmt::kMaxEntries) return kIndexValueTooLarge;
        const uint8_t* e = item + static_cast<uint32_t>(at) * tblfmt::kEntrySize;
        TypeWord type = load_le32(e + tblfmt::kEntryType);
        const uint32_t code = type_code(type);
        // Tables up to the old format version carry char and varchar keys that are handled as code
        // 25. The change is made in memory before check_entry, so the checks and the descriptor
        // see the same type.
        if (table->version <= tblfmt::kOldFormatVersion && (code == kTypeChar || code == kTypeVarchar)) {
            type = with_type_code(type, 25);
        }
        const uint16_t offset = load_le16(e + tblfmt::kEntryOffset);
        const uint16_t kind = load_le16(e + tblfmt::kEntryKind);
        // This also checks the component entries, so the loops below can read offset entries past
        // this one without testing again.
        ResultCode result = check_entry(table, type, offset, kind, item, at);
        if (result != 0) return result;
        IndexDescriptor& d = table->indexes[i];
        d.type = type;
        d.collation_block = static_cast<int32_t>(load_le32(e + tblfmt::kEntryCollation));
        d.column_offset = offset;
        d.column_length = load_le16(e + tblfmt::kEntryLength);
        d.kind = static_cast<int16_t>(kind);
        d.flags = static_cast<int16_t>(load_le16(e + tblfmt::kEntryFlags));
        // Roots are not part of the item. They have to be set in the descriptors before BTidxnew
        // runs, because it writes these values into the header.
        d.root = -1;
        const uint32_t key_length = type_length(type);
        // A key of length zero still asks for one byte.
        d.key_buffer = static_cast<uint8_t*>(table_alloc(key_length > 0 ? key_length : 1, 1));
        if (d.key_buffer == nullptr) return kIsamNoMemory;
        if (d.collation_block != -1) {
            void* collation = nullptr;
            result = LoadColSeq(file, d.collation_block, type, &collation);
            d.collation = collation;
            if (result != 0) return result;
        }
        const int n = IsStructType(type) != 0 ? offset : 0;
        if (n > 0) {
            d.components = static_cast<KeyComponent*>(table_alloc(static_cast<size_t>(n), sizeof(KeyComponent)));
            if (d.components == nullptr) return kIsamNoMemory;
        }
        for (int j = 0; j < n; ++j) {
            const uint8_t* c = e + static_cast<uint32_t>(1 + j) * tblfmt::kEntrySize;
            KeyComponent& k = d.components[j];
            k.type = load_le32(c + tblfmt::kEntryType);
            k.collation_block = static_cast<int32_t>(load_le32(c + tblfmt::kEntryCollation));
            k.record_offset = load_le16(c + tblfmt::kEntryOffset);
            k.key_offset = load_le16(c + tblfmt::kEntryLength);
            k.kind = load_le16(c + tblfmt::kEntryKind);
            if (k.collation_block != -1) {
                void* collation = nullptr;
                result = LoadColSeq(file, k.collation_block, k.type, &collation);
                k.collation = collation;
                if (result != 0) return result;
            }
        }
        // Steps over the index entry and its components: a compound of 3 at entry 0 puts the next
        // index at entry 4.
        at += 1 + n;
    }
    return kOk;
}

}  // namespace

ResultCode write_descriptors(IsamTable* table, bool fresh) {
    // Checked before anything is stored or allocated, so put_entry cannot run past the item.
    if (table_entries(table) > tblfmt::kMaxEntries) return kIndexValueTooLarge;
    BlockFile* file = table->index_file;
    auto* item = static_cast<uint8_t*>(table_alloc(1, tblfmt::kDescriptorItemSize));
    if (item == nullptr) return kIsamNoMemory;
    ResultCode code = kOk;
    int at = 0;
    for (int i = 0; i < table->index_count && code == 0; ++i) {
        IndexDescriptor& d = table->indexes[i];
        // Must come before put_entry, because it may give the collation its block number, which
        // the entry then records.
        code = settle_collation(file, d.type, fresh, &d.collation_block, &d.collation);
        if (code != 0) break;
        put_entry(entry_at(item, at), d.type, d.collation_block, d.column_offset, d.column_length,
                  static_cast<uint16_t>(d.kind), static_cast<uint16_t>(d.flags));
        const int n = IsStructType(d.type) != 0 ? d.column_offset : 0;
        for (int j = 0; j < n && code == 0; ++j) {
            KeyComponent& k = d.components[j];
            code = settle_collation(file, k.type, fresh, &k.collation_block, &k.collation);
            // The entry is filled even if settling just failed; that does no harm, as the loop
            // then ends and the item is not written.
            put_entry(entry_at(item, at + 1 + j), k.type, k.collation_block, k.record_offset, k.key_offset, k.kind, 0);
        }
        at += 1 + n;
    }
    if (code == 0) {
        // A local copy keeps descriptor_block unchanged if the write fails.
        uint32_t block = table->descriptor_block;
        code = fresh ? BLK_new(file, &block, item, tblfmt::kDescriptorItemSize, blkfmt::kItemData)
                     : BLK_write(file, &block, item, tblfmt::kDescriptorItemSize, blkfmt::kItemData);
        if (code == 0) table->descriptor_block = block;
    }
    table_free(item);
    return code;
}

ResultCode BTidxnew(IsamTable* table) {
    // The item is written before the header, so a failure here leaves the header with its old
    // count and block.
    ResultCode code = write_descriptors(table, false);
    if (code != 0) return code;
    uint8_t header[blkfmt::kHeaderSize];
    // The header is read, changed in a few fields and written back, which keeps the fields this
    // method does not know.
    code = BLKhdrd(table->index_file, header);
    if (code != 0) return code;
    store_le16(header + btfmt::kHeaderIndexCount, table->index_count);
    // All root slots are written, not just those in use, so roots of indexes that no longer exist
    // are replaced by -1. Each takes 4 bytes: index 2 lies 8 bytes after the first.
    for (int i = 0; i < kTableIndexes; ++i) {
        const int32_t root = i < table->index_count ? table->indexes[i].root : -1;
        store_le32(header + btfmt::kHeaderRoots + 4 * i, static_cast<uint32_t>(root));
    }
    store_le32(header + tblfmt::kDescriptorBlock, table->descriptor_block);
    store_le32(header + btfmt::kHeaderWord364, static_cast<uint32_t>(table->word364));
    return BLKhdwr(table->index_file, header);
}

ResultCode LoadIndDesc(IsamTable* table, const uint8_t* header, const char* index_name) {
    const uint16_t node_size = load_le16(header + btfmt::kHeaderNodeSize);
    const uint16_t count = load_le16(header + btfmt::kHeaderIndexCount);
    // This return comes before any field of the table is changed and before the log call below.
    if (count > kTableIndexes || node_size < tblfmt::kMinNodeSize || node_size > tblfmt::kMaxNodeSize) {
        return static_cast<ResultCode>(
            rm_set_error(table->index_file->set_id, kBadFileHeader, kOpRead, 0, blkfmt::kHeaderSize));
    }
    table->node_size = node_size;
    table->duplicate_item_size = static_cast<int16_t>(load_le16(header + btfmt::kHeaderDupItemSize));
    table->compressed = (load_le16(header + tblfmt::kIndexCompressed) & tblfmt::kCompressedFlag) != 0 ? 1 : 0;
    table->word364 = static_cast<int32_t>(load_le32(header + btfmt::kHeaderWord364));
    table->version = load_le32(header + btfmt::kHeaderVersion);
    std::memcpy(table->charset, header + tblfmt::kCharset, tblfmt::kCharsetSize);
    table->descriptor_block = load_le32(header + tblfmt::kDescriptorBlock);
    // The count stays 0 until every entry has loaded. After a failure the caller therefore cannot
    // take the number of slots to free from index_count and must pass FreeIndDesc a range of its
    // own.
    table->index_count = 0;
    auto* item = static_cast<uint8_t*>(table_alloc(1, tblfmt::kDescriptorItemSize));
    ResultCode code = item == nullptr ? kIsamNoMemory : kOk;
    uint32_t length = 0;
    if (code == 0) {
        code = BLK_read(table->index_file, table->descriptor_block, tblfmt::kDescriptorItemSize, item, &length,
                        blkfmt::kItemData);
        // A shorter item would leave entries that load_entries reads without data from the file.
        if (code == 0 && length != tblfmt::kDescriptorItemSize) code = kIndexValueTooLarge;
    }
    if (code == 0) {
        // The bit is set after the descriptor item is read and before the collation items are, and
        // it stays set when loading fails.
        table->index_file->mode = static_cast<uint16_t>(table->index_file->mode | kBlockExactRead);
        code = load_entries(table, item, count);
    }
    table_free(item);
    if (code != 0) {
        LogFormat(kLogWarning, " Failed to load index data in '%s', error = %d (%d)\n", index_name,
                  static_cast<int16_t>(primary_error(code)), static_cast<int16_t>(secondary_error(code)));
        return code;
    }
    table->index_count = count;
    return kOk;
}

}  // namespace qx
