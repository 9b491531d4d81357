// The bitmap set of full-text searches (bitmap_set.h).
#include "isam/words/bitmap_set.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/log/error_registry.h"
#include "common/memory/server_memory.h"

namespace qx {

namespace {

// 1012 / 4 = 253 words of 32 bits, which is exactly the 8096 records of a cluster.
constexpr int kWords = static_cast<int>(kSetBitmapBytes / 4);

ResultCode page_store_error() {
    const ResultCode code = static_cast<ResultCode>(result_to_code(VM_Error()));
    // Guarantees a nonzero result, so a page-store failure without a code of its own cannot pass
    // for success.
    return code != 0 ? code : kServerNoMemory;
}

bool bit(const uint8_t* bitmap, int32_t at) {
    // The position is relative to the cluster and must be 0 to 8095. Position 70 is bit 6 of the
    // word at byte 8, since 70 / 32 = 2 with remainder 6.
    return (load_le32(bitmap + 4 * (at / 32)) >> (at % 32) & 1u) != 0;
}

void set_bit(uint8_t* bitmap, int32_t at) {
    uint8_t* word = bitmap + 4 * (at / 32);
    store_le32(word, load_le32(word) | 1u << (at % 32));
}

// Runs the work on the slot's page, dereferenced for this access only.
template <typename Work>
ResultCode with_page(VirtualMemoryHandle handle, bool modified, Work work) {
    // The pointer is good only until the page is made swappable again, so the work must not keep
    // it or call the page store. When the page cannot be had, the work does not run at all.
    auto* page = static_cast<uint8_t*>(VM_Deref(handle));
    if (page == nullptr) return page_store_error();
    work(page);
    VM_SetPageSwappable(handle, modified ? 1 : 0);
    return kOk;
}

// A new page for the slot: the record bits of the given bitmap, or none.
ResultCode new_page(WordResultSlot* slot, const uint8_t* bits) {
    // The slot changes only after the page is filled; on failure the page is freed and the slot
    // keeps its single record.
    const VirtualMemoryHandle handle = VM_Alloc(kSetBitmapBytes);
    if (handle == 0) return page_store_error();
    const ResultCode code = with_page(handle, true, [&](uint8_t* page) {
        if (bits != nullptr) {
            std::memcpy(page, bits, kSetBitmapBytes);
        } else {
            std::memset(page, 0, kSetBitmapBytes);
        }
    });
    if (code != 0) {
        VM_Free(handle);
        return code;
    }
    slot->bitmap = handle;
    // Keeps invariant 1. A caller that still needs the single record must save it before the call.
    slot->single = -1;
    return kOk;
}

// Leaves the touched mark alone, so a slot emptied by the current word still counts as combined
// with it.
void empty_slot(WordResultSlot* slot) {
    if (slot->bitmap != 0) VM_Free(slot->bitmap);
    slot->bitmap = 0;
    slot->single = -1;
}

ResultCode unite(WordResultSlot* slot, int32_t base, const uint8_t* bitmap, int32_t record) {
    // An empty slot takes the word's records as they are, and a lone record costs no page.
    if (slot->bitmap == 0 && slot->single < 0) {
        if (bitmap != nullptr) return new_page(slot, bitmap);
        slot->single = record;
        return kOk;
    }
    if (slot->bitmap == 0) {
        if (bitmap == nullptr && record == slot->single) return kOk;
        // Saved here because new_page resets single to -1.
        const int32_t kept = slot->single;
        const ResultCode code = new_page(slot, bitmap);
        if (code != 0) return code;
        // Puts the earlier record into the new page beside the word's own. With base 8096, records
        // 8100 and 8200 become bits 4 and 104.
        return with_page(slot->bitmap, true, [&](uint8_t* page) {
            set_bit(page, kept - base);
            if (bitmap == nullptr) set_bit(page, record - base);
        });
    }
    return with_page(slot->bitmap, true, [&](uint8_t* page) {
        if (bitmap == nullptr) {
            set_bit(page, record - base);
            return;
        }
        for (int w = 0; w < kWords; ++w) store_le32(page + 4 * w, load_le32(page + 4 * w) | load_le32(bitmap + 4 * w));
    });
}

ResultCode intersect(WordResultSlot* slot, int32_t base, const uint8_t* bitmap, int32_t record) {
    if (slot->bitmap == 0) {
        // A lone candidate stays only if the word's records include it. An empty slot has single
        // -1 and stays empty, since "and" can add nothing.
        if (slot->single >= 0 && !(bitmap != nullptr ? bit(bitmap, slot->single - base) : slot->single == record)) {
            slot->single = -1;
        }
        return kOk;
    }
    bool any = false;
    bool holds_record = false;
    const ResultCode code = with_page(slot->bitmap, true, [&](uint8_t* page) {
        if (bitmap == nullptr) {
            holds_record = bit(page, record - base);
            return;
        }
        for (int w = 0; w < kWords; ++w) {
            const uint32_t kept = load_le32(page + 4 * w) & load_le32(bitmap + 4 * w);
            store_le32(page + 4 * w, kept);
            // Tracks whether a bit survives, so that a page left without records is freed below.
            // CheckResults relies on this: it takes the presence of a page as a candidate without
            // reading it.
            any = any || kept != 0;
        }
    });
    if (code != 0) return code;
    if (bitmap == nullptr) {
        // The word holds one record of the cluster: only it can stay.
        empty_slot(slot);
        // Must follow empty_slot, which sets single to -1; the page is given up because one record
        // needs none.
        if (holds_record) slot->single = record;
    } else if (!any) {
        empty_slot(slot);
    }
    return kOk;
}

}  // namespace

ResultCode new_bitmap_set(WordResultSet* set, const IsamTable* table, int combine_and) {
    std::memset(set, 0, sizeof(*set));
    const BlockFile* data = table->data_file;
    const uint32_t granules = data != nullptr && data->granule != 0 ? data->end / data->granule : 0;
    // The extra slot covers the last, partly filled cluster: 20000 granules give 20000 / 8096 + 1
    // = 3 slots, for records 0 to 24287.
    set->cluster_count = static_cast<int32_t>(granules / kSetClusterRecords) + 1;
    set->current_bit = -1;
    set->combine_and = combine_and ? 1 : 0;
    set->slots = static_cast<WordResultSlot*>(sql_calloc(static_cast<size_t>(set->cluster_count), sizeof(WordResultSlot)));
    if (set->slots == nullptr) return kServerNoMemory;
    // The zeroed slots would otherwise all claim record 0 as their candidate.
    for (int32_t i = 0; i < set->cluster_count; ++i) set->slots[i].single = -1;
    return kOk;
}

void free_bitmap_set(WordResultSet* set) {
    if (set->slots != nullptr) {
        for (int32_t i = 0; i < set->cluster_count; ++i) empty_slot(&set->slots[i]);
    }
    sql_free(set->slots);
    set->slots = nullptr;
    set->cluster_count = 0;
}

ResultCode build_bitmap_set(WordResultSet* set, int32_t cluster, const uint8_t* bitmap, int32_t record,
                            int combine_and) {
    if (cluster < 0 || cluster >= set->cluster_count) return kOk;  // invariant 2
    const int32_t base = cluster * kSetClusterRecords;
    // A single record must lie in the cluster it is given with; cluster 2 takes 16192 to 24287. A
    // record outside is ignored and leaves the slot untouched.
    if (bitmap == nullptr && (record < base || record >= base + kSetClusterRecords)) return kOk;
    WordResultSlot* slot = &set->slots[cluster];
    // Marked even if the combination leaves the slot empty: the mark says that the word occurred
    // in the cluster, not that candidates remain.
    slot->touched = 1;
    return combine_and ? intersect(slot, base, bitmap, record) : unite(slot, base, bitmap, record);
}

ResultCode CheckResults(WordResultSet* set, int combine_and) {
    bool any = false;
    for (int32_t i = 0; i < set->cluster_count; ++i) {
        WordResultSlot* slot = &set->slots[i];
        // The word has no record in an untouched cluster, so under "and" none of its candidates
        // can remain. Under "or" they stay.
        if (combine_and && !slot->touched) empty_slot(slot);
        slot->touched = 0;
        any = any || slot->bitmap != 0 || slot->single >= 0;
    }
    return any ? kOk : kEndOfData;
}

bool bitmap_set_holds(const WordResultSet* set, int32_t record) {
    // An empty slot holds -1 in single, so a negative number has to be refused before the
    // comparison below.
    if (record < 0) return false;
    const int32_t cluster = record / kSetClusterRecords;
    if (cluster >= set->cluster_count) return false;
    const WordResultSlot& slot = set->slots[cluster];
    if (slot.bitmap == 0) return slot.single == record;
    bool held = false;
    with_page(slot.bitmap, false, [&](uint8_t* page) { held = bit(page, record - cluster * kSetClusterRecords); });
    return held;
}

}  // namespace qx
