// Adding indexes to an open table: the descriptors appended and written
// (IsCreatIndexStart), then the new indexes filled from every record (IsCreatIndex).
//
// Rules:
// 1. Nothing is written before the counts are known to fit: more than 50 indexes is
//    -11401, more than 445 descriptor entries -11003.
// 2. A record's entries go in all or none: every new unique index is searched for the
//    record's key before any entry is made, and when an insertion fails the entries
//    made for that record are taken out again. Earlier records keep theirs; the
//    caller's rollback removes them with the new descriptors.
// 3. After a failure the handle keeps the new index count, so that once the caller
//    rolled the header back every operation refuses it (-11400) until it is reopened.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/base/crash_point.h"
#include "isam/blocks/block_file.h"
#include "isam/btree/btree.h"
#include "isam/btree/key_forms.h"
#include "isam/compression/record_compression.h"
#include "isam/descriptors/collations.h"
#include "isam/descriptors/descriptor_item.h"
#include "isam/errors/isam_errors.h"
#include "isam/rows/row_operations.h"
#include "isam/table/table_format.h"
#include "isam/table/table_internal.h"
#include "isam/table/table_memory.h"
#include "isam/table/table_ops.h"
#include "isam/words/word_entries.h"

namespace qx {

namespace {

constexpr uint32_t kRecordBuffer = 65536;
constexpr uint8_t kMissingColumnByte = 1;  // stored rows shorter than the record read as NULL
constexpr uint32_t kCompoundKey = 21;
constexpr uint8_t kCompoundMark = 3;      // null flag of compound keys

bool unique_kind(int16_t kind) {
    return kind == 0 || kind == 6;
}

// Steps 1 to 3: the descriptors appended, the count raised, item and header rewritten.
ResultCode start_indexes(IsamTable* table, int count, IndexDescription* descriptions) {
    const int entries = count > 0 ? description_entries(descriptions, count) : 0;
    ResultCode code = check_table(table);
    if (code == 0 && (count < 0 || table->index_count + count > kTableIndexes)) code = kTooManyIndices;
    if (code == 0 && table_entries(table) + entries > tblfmt::kMaxEntries) code = kIndexValueTooLarge;
    if (code != 0) {
        CloseIndSeq(descriptions, entries);
        return code;
    }
    code = BuildIndex(table, count, descriptions);
    if (code != 0) return code;
    BtreePosition& p = table->position;
    for (int i = table->index_count; i < table->index_count + count && p.cluster_buffer == nullptr; ++i) {
        if (table->version > tblfmt::kOldFormatVersion && (table->indexes[i].flags & kIndexWord) != 0) {
            // The trees free their buffers with free().
            p.cluster_buffer = static_cast<uint8_t*>(std::calloc(1, kClusterBufferSize));
            if (p.cluster_buffer == nullptr) code = kIsamNoMemory;
        }
    }
    if (code != 0) {
        FreeIndDesc(table, table->index_count, count);
        return code;
    }
    table->index_count = static_cast<uint16_t>(table->index_count + count);
    return BTidxnew(table);
}

// The index's key of a record, in key-buffer form: a nullable key whose mark is set
// has an empty (zero) value.
void record_key(const IsamTable* table, int index, const uint8_t* record, uint8_t* key) {
    const IndexDescriptor& d = table->indexes[index];
    const uint32_t length = type_length(d.type);
    std::memset(key, 0, length);
    keyext(table, index, record, key);
    const uint32_t code = type_code(d.type);
    if (nullable_code(code) && d.components != nullptr && key[d.components[0].key_offset] != 0) {
        const KeyComponent& value = d.components[1];
        std::memset(key + value.key_offset, 0, type_length(value.type));
    }
}

// A whole-key item, or the words of the key for a word index.
ResultCode entry_of(IsamTable* table, int i, const uint8_t* key, int32_t block, bool add) {
    if (is_word_index(table, i)) return add ? IndNewWords(table, i, key, block) : IndDelWords(table, i, key, block);
    return add ? IndNewItem(table, i, key, block) : IndDelItem(table, i, key, block);
}

// Rule 2 for one record: keys[i - first] holds index i's key.
ResultCode fill_record(IsamTable* table, int first, int count, const uint8_t* record, int32_t block,
                       uint8_t* const* keys) {
    for (int i = first; i < first + count; ++i) record_key(table, i, record, keys[i - first]);
    for (int i = first; i < first + count; ++i) {
        if (!unique_kind(table->indexes[i].kind)) continue;
        const ResultCode found = _BTread(table, i, keys[i - first]);
        if (found == 0) return kDuplicateKey;
        if (found != kKeyNotFound) return found;
    }
    for (int i = first; i < first + count; ++i) {
        const ResultCode code = entry_of(table, i, keys[i - first], block, true);
        if (code == 0) continue;
        for (int j = first; j < i; ++j) entry_of(table, j, keys[j - first], block, false);
        return code;
    }
    return kOk;
}

// Step 4: every record of the data file into the new indexes first .. first + count - 1.
ResultCode fill_indexes(IsamTable* table, int first, int count) {
    uint8_t* keys[kTableIndexes] = {};
    size_t total = 0;
    for (int i = first; i < first + count; ++i) total += type_length(table->indexes[i].type) + 1;
    auto* key_space = static_cast<uint8_t*>(table_alloc(1, total));
    auto* record = static_cast<uint8_t*>(table_alloc(1, kRecordBuffer));
    ResultCode code = key_space != nullptr && record != nullptr ? kOk : kIsamNoMemory;
    for (int i = first, at = 0; i < first + count && code == 0; ++i) {
        keys[i - first] = key_space + at;
        at += static_cast<int>(type_length(table->indexes[i].type) + 1);
    }
    BlockScan scan{};
    blkseqread_init(&scan, table->data_file, table->record_length, table->compressed);
    while (code == 0 && (code = blkseqread(&scan)) == 0) {
        uint32_t length = scan.payload_length;
        if (table->compressed != 0) {
            uint16_t size = kRecordBuffer - 1;
            code = DSdecomp(scan.payload, scan.payload_length, record, &size);
            length = size;
        } else {
            std::memcpy(record, scan.payload, length);
        }
        if (code != 0) break;
        if (length < table->record_length) {
            std::memset(record + length, kMissingColumnByte, table->record_length - length);
        }
        code = fill_record(table, first, count, record, static_cast<int32_t>(scan.block), keys);
        QX_CRASH_POINT("isam.index.mid_fill");
    }
    if (code == kBlockScanEnd) code = kOk;
    blkseqread_end(&scan);
    table_free(record);
    table_free(key_space);
    return code;
}

}  // namespace

int IsCreatIndexStart(IsamTable* table, IndexDescription* descriptions) {
    ClrIsErr();
    const ResultCode code = start_indexes(table, 1, descriptions);
    return code == 0 ? 1 : SetIsErr(kFnIsCreatIndex, code);
}

ResultCode IndInsertBegin(IsamTable* table) {
    const ResultCode code = check_table(table);
    if (code != 0) return code;
    table->roots_read = true;
    return BTkeepLeaf(table, true);
}

ResultCode IndInsertEnd(IsamTable* table) {
    if (check_table_words(table) != 0) return kBadIsamHandle;
    table->roots_read = false;
    return BTkeepLeaf(table, false);
}

ResultCode IndInsert(IsamTable* table, const uint8_t* key, int32_t record, uint8_t null_flag) {
    // Within a run the headers were read at its start and only this handle changes them.
    const ResultCode checked = table != nullptr && table->position.keep_leaf ? check_table_words(table) : check_table(table);
    if (checked != 0) return checked;
    if (table->index_count == 0) return kBadIndexNumber;
    const int i = table->index_count - 1;
    IndexDescriptor& d = table->indexes[i];
    const uint32_t length = type_length(d.type);
    if (d.key_buffer == nullptr) return kIsamNoMemory;
    table->locked_record = record;
    std::memcpy(d.key_buffer, key, length);
    const uint32_t code = type_code(d.type);
    uint8_t mark = null_flag;
    if (is_word_index(table, i) && !nullable_code(code)) {
        if (null_flag != 0) std::memset(d.key_buffer, 0, length);
    } else if (code == kCompoundKey) {
        mark = kCompoundMark;
    } else if (nullable_code(code) && d.components != nullptr && d.column_offset >= 2) {
        mark = d.key_buffer[d.components[0].key_offset];
        const KeyComponent& value = d.components[1];
        if (mark != 0 && value.key_offset < length) {
            std::memset(d.key_buffer + value.key_offset, 0, std::min(type_length(value.type), length - value.key_offset));
        }
    }
    table->null_marks[i] = mark;
    if (is_word_index(table, i)) return IndNew(table, i, d.key_buffer);
    // The creation's rows come in key order: most entries go to the rightmost leaf.
    return IndAppendItem(table, i, d.key_buffer, record);
}

int IsCreatIndex(IsamTable* table, int count, IndexDescription* descriptions) {
    ClrIsErr();
    const int first = table != nullptr ? table->index_count : 0;
    ResultCode code = start_indexes(table, count, descriptions);
    if (code == 0) code = fill_indexes(table, first, count);
    return code == 0 ? 1 : SetIsErr(kFnIsCreatIndex, code);
}

}  // namespace qx
