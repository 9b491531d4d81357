// Starting a reorganisation: the new indexes described, the new pair created, opened
// and grown, the buffers made and the scan of the old data file begun.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/memory/server_memory.h"
#include "isam/blocks/block_format.h"
#include "isam/btree/key_forms.h"
#include "isam/compression/record_compression.h"
#include "isam/descriptors/collations.h"
#include "isam/errors/isam_errors.h"
#include "isam/reorg/reorganisation.h"
#include "isam/table/table_format.h"
#include "isam/table/table_ops.h"
#include "trans/devices/device_manager.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

constexpr uint16_t kNewUnits = 10;
constexpr int16_t kNewTableMode = 2;
constexpr int16_t kOldTableMode = 0;
constexpr uint32_t kWordItemEstimate = 24;  // the item of a 10-byte word
constexpr uint32_t kLongKeyFrom = 553;
constexpr uint32_t kLongKeyEstimate = 100;
// Bytes of index items reckoned per 512-byte unit, three quarters of it: 1000 records with one
// 40-byte item give 40000 / 384 = 104 units.
constexpr uint32_t kItemsPerUnit = 384;
constexpr uint16_t kCompressRowFrom = 100;
constexpr int kCompressColumnsFrom = 20;

// IsOpen and IsCreat answer only success or failure, so the code is fetched from IsErrReq. If that
// gives 0, a code is still returned, as the callers would take 0 for success.
ResultCode isam_failure() {
    uint16_t function = 0;
    ResultCode code = 0;
    IsErrReq(&function, &code);
    return code != 0 ? code : kIsamNoMemory;
}

bool nullable_key(TypeWord type) {
    const uint32_t code = type_code(type);
    return code == kTypeNullUnicode || code == kTypeNullChar || code == kTypeNullVarchar || code == kTypeNullLongchar;
}

// The largest item of one index (its entry and, for composite keys, the components
// after it): a word index's for a 10-byte word, else its key length + 8, 100 for
// long keys.
uint32_t item_estimate(const IndexDescription* entry) {
    TypeWord type = entry->type;
    // For a nullable type with an offset of 2 or more, DuplistFlags is given the type found two
    // entries on instead of the key's own.
    const TypeWord measure = nullable_key(type) && entry->offset >= 2 ? entry[2].type : type;
    if ((DuplistFlags(&type, measure) & kIndexWord) != 0) return kWordItemEstimate;
    const uint32_t length = type_length(entry->type);
    // A 30-byte key gives 38 and a 552-byte key 560, but from 553 bytes on the estimate is a flat
    // 100.
    return length < kLongKeyFrom ? length + 8 : kLongKeyEstimate;
}

// The step from one index to the next in a description array: a simple key takes one entry, a
// composite key with offset 3 takes four, itself and its three components.
int entries_of(const IndexDescription* entry) {
    return 1 + (IsStructType(entry->type) != 0 ? entry->offset : 0);
}

// The old table's descriptors as descriptions, with copies of their collations.
ResultCode describe_old_indexes(const IsamTable* table, IndexDescription* out, int* entries) {
    int n = 0;
    for (int i = 0; i < table->index_count; ++i) {
        const IndexDescriptor& d = table->indexes[i];
        const int components = IsStructType(d.type) != 0 ? d.column_offset : 0;
        // Tested before the index is written, components included: with 443 entries filled, an
        // index of two components would make 446 and is refused at the limit of 445.
        if (n + 1 + components > tblfmt::kMaxEntries) return kTooManyIndices;
        IndexDescription& e = out[n++];
        e = IndexDescription{d.column_offset, d.column_length, d.type, -1, nullptr, static_cast<uint8_t>(d.kind)};
        // A copy is needed because IsCreat takes over the collations it is given, while the old
        // table keeps its own until it is closed.
        ResultCode code = d.collation != nullptr ? copy_collation(d.type, d.collation, &e.collation) : 0;
        for (int k = 0; k < components && code == 0; ++k) {
            const KeyComponent& c = d.components[k];
            IndexDescription& ce = out[n++];
            ce = IndexDescription{c.record_offset, c.key_offset, c.type, -1, nullptr, static_cast<uint8_t>(c.kind)};
            if (c.collation != nullptr) code = copy_collation(c.type, c.collation, &ce.collation);
        }
        // The count includes the entry whose copy failed, so that the plan's destructor releases
        // the collations copied so far.
        if (code != 0) {
            *entries = n;
            return code;
        }
    }
    *entries = n;
    return 0;
}

// What describe finds out and create_new uses. The plan owns the collations of its first `entries`
// descriptions; setting entries to 0 gives them up, while the array itself is still freed by the
// destructor.
struct StartPlan {
    IndexDescription* descriptions = nullptr;
    int entries = 0;
    int indexes = 0;
    uint32_t largest_item = 0;
    uint64_t index_units = 0;   // the estimated index size in 512-byte units
    bool word_index = false;
    ~StartPlan() {
        if (descriptions != nullptr) CloseIndSeq(descriptions, entries);
        sql_free(descriptions);
    }
};

void estimate_items(StartPlan* plan) {
    const IndexDescription* entry = plan->descriptions;
    for (int i = 0; i < plan->indexes; ++i) {
        const uint32_t item = item_estimate(entry);
        plan->largest_item = std::max(plan->largest_item, item);
        plan->word_index = plan->word_index || item == kWordItemEstimate;
        // Steps over the components, so that entry stands on the head of the next index.
        entry += entries_of(entry);
    }
}

// The old files opened, the new layout and the new indexes described.
ResultCode describe(ReorgState* s, StartPlan* plan, const FileDescriptorBlock* old_data,
                    const FileDescriptorBlock* old_index, const void* description) {
    ReorgDescription given{};
    // Without a description the answer is set to the one that means the point is not there, so
    // both cases take the old table's own layout.
    const ResultCode found = description != nullptr ? reorg_describe(description, &given) : kServerNotImplemented;
    if (found != 0 && found != kServerNotImplemented) return found;
    const bool described = found == 0;
    // The point may give new indexes, a new row layout, both or neither; the two are handled
    // separately below.
    const bool own_indexes = described && given.descriptions != nullptr;
    if (own_indexes && (given.entry_count > tblfmt::kMaxEntries || given.entry_count < 0)) {
        // Refused descriptions still have their collations released; a negative count is passed as
        // 0.
        CloseIndSeq(given.descriptions, std::max(given.entry_count, 0));
        return kTooManyIndices;
    }
    plan->descriptions =
        static_cast<IndexDescription*>(sql_calloc(tblfmt::kEntrySlots, sizeof(IndexDescription)));
    if (plan->descriptions == nullptr) {
        if (own_indexes) CloseIndSeq(given.descriptions, given.entry_count);
        return kIsamNoMemory;
    }
    uint8_t header[blkfmt::kHeaderSize];
    ResultCode code = 0;
    if (own_indexes) {
        std::copy(given.descriptions, given.descriptions + given.entry_count, plan->descriptions);
        // The copy above shares the collation pointers, so they are cleared in the source: from
        // here on the plan alone releases them.
        for (int i = 0; i < given.entry_count; ++i) given.descriptions[i].collation = nullptr;
        plan->entries = given.entry_count;
        plan->indexes = given.index_count;
        // With the indexes given, the old index file is not needed and the data file is opened
        // alone; create_new takes the null old_table as the sign to estimate the index size.
        code = blkopen(&s->old_file, header, old_data, kOldTableMode);
        if (code != 0) return code;
    } else {
        if (!IsOpen(&s->old_table, old_data, old_index, kOldTableMode, s->database)) {
            // Cleared so that ReorgEnd does not close a table that never opened.
            s->old_table = nullptr;
            return isam_failure();
        }
        code = describe_old_indexes(s->old_table, plan->descriptions, &plan->entries);
        plan->indexes = s->old_table->index_count;
        if (code != 0) return code;
        // The new index is expected to need what the old one uses: 300 granules of 1024 bytes make
        // 600 units. The product is taken in 64 bits so that large files do not overflow it.
        plan->index_units = uint64_t{s->old_table->index_file->used} * s->old_table->index_file->granule /
                            blkfmt::kUnitBytes;
        // Both branches must leave the data file's header here, as the record length and
        // compression flag are read from it below.
        code = BLKhdrd(s->old_table->data_file, header);
        if (code != 0) return code;
    }
    const uint16_t old_length = load_le16(header + tblfmt::kDataRecordLength);
    s->old_compressed = static_cast<int16_t>(load_le16(header + tblfmt::kDataCompressed) & tblfmt::kCompressedFlag);
    s->record_length = old_length;
    s->new_compressed = s->old_compressed;
    if (described && given.record_length > 0) {
        s->record_length = given.record_length;
        s->columns = given.columns;
        s->column_count = given.columns != nullptr ? given.column_count : 0;
        // A layout of unchanged length keeps the old compression. Otherwise it is chosen afresh:
        // going from 80 to 120 bytes turns it on, going to 90 bytes with 12 columns turns it off,
        // and 21 columns turn it on at any length.
        if (given.record_length != old_length) {
            const bool large = given.record_length > kCompressRowFrom || given.column_count > kCompressColumnsFrom;
            s->new_compressed = large ? static_cast<int16_t>(tblfmt::kCompressedFlag) : int16_t{0};
        }
    }
    estimate_items(plan);
    return 0;
}

// Valid once describe has succeeded, which leaves the old file open in one of these two ways.
BlockFile* old_data_file(const ReorgState* s) {
    return s->old_table != nullptr ? s->old_table->data_file : s->old_file;
}

// The granule the new data file takes: from the average stored record.
uint16_t granule_for(const ReorgState* s, const StartPlan& plan) {
    const BlockFile* old = old_data_file(s);
    uint64_t average = s->record_length;
    // The average is taken only where stored lengths vary, and the test on used and free keeps the
    // subtraction from going below zero.
    if (s->old_compressed != 0 && old->items > 1 && old->used > old->free) {
        // With 1100 granules of 512 bytes used, 100 of them free and 4000 items, the average is
        // 128 bytes. A word index makes that 384, and the record length caps it, so a 300-byte
        // record gives 300.
        average = (uint64_t{old->used} - old->free) * old->granule / old->items;
    }
    if (plan.word_index) average *= 3;
    return static_cast<uint16_t>(std::min<uint64_t>(average, s->record_length));
}

ResultCode create_new(ReorgState* s, StartPlan* plan, const FileDescriptorBlock* new_data,
                      const FileDescriptorBlock* new_index) {
    const BlockFile* old = old_data_file(s);
    const uint32_t records = old->items;
    if (s->old_table == nullptr) {
        uint64_t sum = 0;
        const IndexDescription* entry = plan->descriptions;
        for (int i = 0; i < plan->indexes; ++i) {
            sum += item_estimate(entry);
            entry += entries_of(entry);
        }
        // Runs only when describe opened no old table; otherwise index_units already holds the
        // size taken from the old index.
        plan->index_units = sum * records / kItemsPerUnit;
    }
    const uint16_t node = CalcNodesize(plan->largest_item, records);
    // The index count and the compression flag travel to IsCreat in one 16-bit word.
    const auto indexes = static_cast<uint16_t>(plan->indexes | (s->new_compressed != 0 ? kTableCompressed : 0));
    const int made = IsCreat(new_data, new_index, kNewUnits, kNewUnits, s->record_length, granule_for(s, *plan),
                             indexes, plan->descriptions, kNewUnits, kNewUnits, node);
    // The collations went to IsCreat whatever it answered.
    plan->entries = 0;
    if (!made) return isam_failure();
    if (!IsOpen(&s->new_table, new_data, new_index, kNewTableMode, s->database)) {
        s->new_table = nullptr;
        return isam_failure();
    }
    // The old file's used bytes in whole units, plus two: 100000 bytes are 195 units, so 197 are
    // asked for. Both files get their estimated size up front and ReorgEnd cuts off what was not
    // needed.
    const uint64_t data_bytes = (uint64_t{old->used} * old->granule / blkfmt::kUnitBytes + 2) * blkfmt::kUnitBytes;
    ResultCode code = file_grow(s->new_table->data_file, data_bytes);
    if (code == 0) code = file_grow(s->new_table->index_file, plan->index_units * blkfmt::kUnitBytes);
    return code;
}

// Needs the new table open, since its granule decides how much room the end of an item takes.
ResultCode allocate_buffers(ReorgState* s) {
    const uint32_t granule = s->new_table->data_file->granule;
    // For compressed records the room is the greatest length DScomp may need, which can exceed the
    // record length.
    s->output_capacity = s->new_compressed != 0 ? DSmaxlen(s->record_length) : s->record_length;
    // Head, payload, and the rest of the item's last granule with its trailer.
    s->output = static_cast<uint8_t*>(sql_malloc(blkfmt::kItemHead + s->output_capacity + granule + 1));
    s->record = static_cast<uint8_t*>(sql_malloc(size_t{s->record_length} + 8));
    if (s->old_compressed != 0) s->expansion = static_cast<uint8_t*>(sql_malloc(size_t{s->record_length} + 8));
    // Buffers already made are left in the state for ReorgEnd to free; a null expansion is no
    // error when the old records are stored uncompressed.
    if (s->output == nullptr || s->record == nullptr || (s->old_compressed != 0 && s->expansion == nullptr)) {
        return kIsamNoMemory;
    }
    return 0;
}

// The old file's end as the device file has it, so that the scan reads every item.
ResultCode correct_old_end(ReorgState* s) {
    BlockFile* old = old_data_file(s);
    DeviceFile* device_file = nullptr;
    const ResultCode code = rm_set_fd(old->set_id, &device_file);
    if (code != 0) return code;
    const int64_t size = dev_eof(device_file);
    // A size of zero or less is not taken as an end, and the old value stays.
    if (size > 0 && size != static_cast<int64_t>(old->end)) {
        // Changes the end in memory, with nothing written to the old file here; a size beyond 32
        // bits is cut to the largest value the field holds.
        old->end = static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
    }
    return 0;
}

}  // namespace

// Runs describe, create_new, allocate_buffers and correct_old_end in that order, each relying on
// what the one before left in the state or the plan; the first failure skips the rest.
ResultCode ReorgStart(ReorgState** state, const FileDescriptorBlock* old_data, const FileDescriptorBlock* old_index,
                      const FileDescriptorBlock* new_data, const FileDescriptorBlock* new_index, int32_t database,
                      const void* description) {
    *state = nullptr;
    // Must be zeroed: ReorgEnd judges by null pointers and the scanning flag what there is to
    // close, at whichever step the start failed.
    auto* s = static_cast<ReorgState*>(sql_calloc(1, sizeof(ReorgState)));
    if (s == nullptr) return kIsamNoMemory;
    s->database = database;
    // Copies at most 47 characters, so the last byte stays zero from the allocation and ends a
    // longer name.
    std::strncpy(s->name, old_data->name, sizeof(s->name) - 1);
    StartPlan plan;
    ResultCode code = describe(s, &plan, old_data, old_index, description);
    if (code == 0) code = create_new(s, &plan, new_data, new_index);
    if (code == 0) code = allocate_buffers(s);
    if (code == 0) code = correct_old_end(s);
    if (code == 0) {
        BlockFile* old = old_data_file(s);
        s->total = old->items;
        // Begun after correct_old_end, so that the scan starts with the corrected end.
        blkseqread_init(&s->scan, old, s->record_length, s->old_compressed);
        s->scanning = true;
    }
    if (code != 0) {
        // Its result is ignored, so the caller gets the code that made the start fail and not one
        // from the clearing up.
        ReorgEnd(s);
        return code;
    }
    *state = s;
    return 0;
}

}  // namespace qx
