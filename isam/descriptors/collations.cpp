// Loading, storing, copying and closing the collations of index keys.
#include "isam/descriptors/collations.h"

#include <cstring>

#include "isam/blocks/block_format.h"
#include "isam/table/table_format.h"
#include "isam/table/table_memory.h"
#include "values/unicode/collation.h"

namespace qx {

// The load, store, copy and close paths below branch on this answer, so a collation must be closed
// under a type that gives the same answer as the one it was loaded with: true means a
// CollationSequence with an open to undo, false a plain byte table that is only freed.
bool unicode_collation(TypeWord type) {
    const uint32_t code = type_code(type);
    return code == kTypeUnicode || code == kTypeNullUnicode;
}

void fix_collating_table(uint8_t* table) {
    table[1] = 1;
    table[255] = 255;
}

namespace {

ResultCode open_sequence_copy(const uint8_t* image, void** collation) {
    auto* sequence = static_cast<CollationSequence*>(table_alloc(1, sizeof(CollationSequence)));
    if (sequence == nullptr) return kIsamNoMemory;
    collation_sequence_from_image(image, sequence);
    const int16_t code = Uni_OpenSequence(sequence);
    // A sequence that failed to open is freed without Uni_CloseSequence, and *collation is left as
    // the caller set it.
    if (code != 0) {
        table_free(sequence);
        return code;
    }
    *collation = sequence;
    return kOk;
}

}  // namespace

ResultCode LoadColSeq(BlockFile* file, int32_t block, TypeWord type, void** collation) {
    *collation = nullptr;
    uint8_t image[tblfmt::kCollationItemSize];
    uint32_t length = 0;
    // Anything but a whole 256-byte data item is a damaged descriptor.
    if (block <= 0 ||
        BLK_read(file, static_cast<uint32_t>(block), sizeof image, image, &length, blkfmt::kItemData) != 0 ||
        length != sizeof image) {
        return kIndexValueTooLarge;
    }
    if (unicode_collation(type)) return open_sequence_copy(image, collation);
    auto* table = static_cast<uint8_t*>(table_alloc(1, sizeof image));
    if (table == nullptr) return kIsamNoMemory;
    std::memcpy(table, image, sizeof image);
    // The entries are set in the loaded copy only; the item in the file keeps the bytes it was
    // stored with.
    fix_collating_table(table);
    *collation = table;
    return kOk;
}

void CloseColSeq(TypeWord type, void* collation) {
    if (collation == nullptr) return;
    if (unicode_collation(type)) Uni_CloseSequence(static_cast<CollationSequence*>(collation));
    table_free(collation);
}

void CloseIndSeq(IndexDescription* descriptions, int entries) {
    for (int i = 0; i < entries; ++i) {
        void* collation = descriptions[i].collation;
        if (collation == nullptr) continue;
        // Starting at i clears this entry as well as later ones that share the pointer. If entries
        // 0 and 2 hold the same collation, it is closed at 0 and entry 2 is skipped as null. The
        // count must include component entries, or their collations stay open.
        for (int j = i; j < entries; ++j) {
            if (descriptions[j].collation == collation) descriptions[j].collation = nullptr;
        }
        CloseColSeq(descriptions[i].type, collation);
    }
}

ResultCode store_collation(BlockFile* file, TypeWord type, const void* collation, int32_t* block) {
    uint8_t image[tblfmt::kCollationItemSize];
    if (unicode_collation(type)) {
        collation_sequence_to_image(static_cast<const CollationSequence*>(collation), image);
    } else {
        // A collating table has to be a full 256 bytes, since that many are read whatever the key
        // length.
        std::memcpy(image, collation, sizeof image);
    }
    // The new block number goes to a local first, so *block keeps its old value when BLK_new
    // fails.
    uint32_t b = 0;
    const ResultCode code = BLK_new(file, &b, image, sizeof image, blkfmt::kItemData);
    if (code != 0) return code;
    *block = static_cast<int32_t>(b);
    return kOk;
}

ResultCode copy_collation(TypeWord type, const void* collation, void** copy) {
    *copy = nullptr;
    if (unicode_collation(type)) {
        uint8_t image[tblfmt::kCollationItemSize];
        // Going through the image gives the copy a sequence opened on its own, so closing one
        // leaves the other usable.
        collation_sequence_to_image(static_cast<const CollationSequence*>(collation), image);
        return open_sequence_copy(image, copy);
    }
    auto* table = static_cast<uint8_t*>(table_alloc(1, tblfmt::kCollationItemSize));
    if (table == nullptr) return kIsamNoMemory;
    std::memcpy(table, collation, tblfmt::kCollationItemSize);
    *copy = table;
    return kOk;
}

}  // namespace qx
