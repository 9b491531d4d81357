// Creating a table: both files, their header fields and the descriptor item, in the
// current transaction (table_ops.h invariant 1).
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "isam/blocks/block_format.h"
#include "isam/btree/node_format.h"
#include "isam/descriptors/collations.h"
#include "isam/descriptors/descriptor_item.h"
#include "isam/errors/isam_errors.h"
#include "isam/table/table_internal.h"
#include "isam/table/table_format.h"
#include "isam/table/table_memory.h"
#include "isam/table/table_ops.h"
#include "values/conversion_control.h"
#include "values/unicode/charset_map.h"

namespace qx {

namespace {

constexpr uint16_t kIndexGranuleUnit = 4;  // 64-byte granules

// Granule unit (x 16 bytes) of a data file by record length.
uint16_t data_granule_unit(uint16_t length) {
    // The unit grows in steps: 63 gives 1 (16 bytes), 64 and 512 give 2 (32 bytes), 513 gives 8
    // (128 bytes), and above 32768 it is 64 (1024 bytes).
    if (length < 64) return 1;
    if (length <= 512) return 2;
    if (length <= 4096) return 8;
    if (length <= 32768) return 32;
    return 64;
}
uint16_t initial_units(uint16_t units) {
    // Zero asks for the default of 10, and 1 is raised to 2. Growth below has the same default but
    // lets 1 stand.
    return units == 0 ? 10 : units < 2 ? 2 : units;
}
uint16_t growth_units(uint16_t units) {
    return units == 0 ? 10 : units;
}

void put_partner(uint8_t* header, const FileDescriptorBlock* partner) {
    // Clearing the whole field first leaves zeros behind a short name. strnlen stops at the end of
    // the array, so a name that fills it needs no terminator.
    std::memset(header + tblfmt::kPartnerName, 0, tblfmt::kPartnerNameSize);
    std::memcpy(header + tblfmt::kPartnerName, partner->name, strnlen(partner->name, sizeof partner->name));
}

// Opens the new file, lets `fill` change its header and writes it back.
template <typename Fill>
ResultCode write_new_header(const FileDescriptorBlock* fdb, BlockFile** file, Fill fill) {
    uint8_t header[blkfmt::kHeaderSize];
    // The header that blkopen delivers is the base for the changes, so fields that fill leaves
    // alone go back as they were. The file stays open, and closing it is the caller's task.
    ResultCode code = blkopen(file, header, fdb, 0);
    if (code != 0) return code;
    fill(header);
    return BLKhdwr(*file, header);
}

ResultCode create_data_file(const FileDescriptorBlock* data, const FileDescriptorBlock* index, uint16_t unit,
                            uint16_t initial, uint16_t growth, uint16_t record_length, bool compressed, bool* made) {
    ResultCode code = blkcreat(data, unit, 0, initial, growth);
    *made = code == 0;
    if (code != 0) return code;
    BlockFile* file = nullptr;
    code = write_new_header(data, &file, [&](uint8_t* header) {
        // Each file's header names the other: the data file gets the index file's name here, and
        // create_index_file stores the reverse.
        put_partner(header, index);
        store_le16(header + tblfmt::kDataRecordLength, record_length);
        store_le16(header + tblfmt::kDataCompressed, compressed ? tblfmt::kCompressedFlag : 0);
    });
    blkclose(file);
    return code;
}

// *made: the file exists (blkcreat answered 0), whatever failed after.
ResultCode create_index_file(IsamTable* scratch, const FileDescriptorBlock* data, const FileDescriptorBlock* index,
                             uint16_t initial, uint16_t growth, bool compressed, bool* made) {
    ResultCode code = blkcreat(index, kIndexGranuleUnit, 0, initial, growth);
    *made = code == 0;
    if (code != 0) return code;
    char charset[tblfmt::kCharsetSize] = {};
    if (cc.charset != nullptr && Uni_CharsetName(cc.charset, charset, sizeof charset) != 0) {
        // A failed lookup may leave part of a name, so the field goes back to zeros, the value for
        // no character set.
        std::memset(charset, 0, sizeof charset);
    }
    // The file is opened into the scratch table itself, because write_descriptors below works
    // through that table.
    code = write_new_header(index, &scratch->index_file, [&](uint8_t* header) {
        put_partner(header, data);
        store_le16(header + btfmt::kHeaderNodeSize, scratch->node_size);
        store_le16(header + btfmt::kHeaderDupItemSize, kDuplicateItemSize);
        store_le16(header + btfmt::kHeaderIndexCount, scratch->index_count);
        store_le16(header + tblfmt::kIndexCompressed, compressed ? tblfmt::kCompressedFlag : 0);
        // All 50 root slots are set to -1, not just those of the indexes in use, so an unused slot
        // also reads as an empty tree.
        for (int i = 0; i < kTableIndexes; ++i) store_le32(header + btfmt::kHeaderRoots + 4 * i, 0xFFFFFFFFu);
        store_le32(header + btfmt::kHeaderWord364, 0xFFFFFFFFu);
        store_le32(header + btfmt::kHeaderVersion, tblfmt::kFormatVersion);
        std::memcpy(header + tblfmt::kCharset, charset, sizeof charset);
    });
    if (code == 0) code = write_descriptors(scratch, true);
    QX_CRASH_POINT("isam.create.after_descriptor");
    uint8_t header[blkfmt::kHeaderSize];
    // The item's allocation changed the counters: the header is read again.
    if (code == 0) code = BLKhdrd(scratch->index_file, header);
    if (code == 0) {
        // The descriptor item's block is known only after the item is written, which is why the
        // header takes a second write.
        store_le32(header + tblfmt::kDescriptorBlock, scratch->descriptor_block);
        code = BLKhdwr(scratch->index_file, header);
    }
    blkclose(scratch->index_file);
    // The scratch table outlives this function, so it must not keep a pointer to the closed file.
    scratch->index_file = nullptr;
    return code;
}

int fail(ResultCode code) {
    return SetIsErr(kFnIsCreat, code);
}

}  // namespace

// Checks the arguments, builds the descriptors in a scratch table, then makes the data file and
// the index file in that order. Answers 1 on success, otherwise what SetIsErr returns for the
// first error. The scratch table is released on both paths.
int IsCreat(const FileDescriptorBlock* data, const FileDescriptorBlock* index, uint16_t data_initial,
            uint16_t data_growth, uint16_t record_length, uint16_t granule_length, uint16_t indexes,
            IndexDescription* descriptions, uint16_t index_initial, uint16_t index_growth, uint16_t node_size) {
    ClrIsErr();
    // The argument packs two things: the low byte is the index count and kTableCompressed is a
    // flag beside it.
    const int count = indexes & 0xFF;
    const bool compressed = (indexes & kTableCompressed) != 0;
    // The entries are counted before the checks because the refusal path needs the number to close
    // the descriptions' collations.
    const int entries = description_entries(descriptions, count);
    ResultCode code = kOk;
    // Both limits are themselves allowed. The later checks run only while code is 0, so the first
    // refusal is the one reported.
    if (node_size < tblfmt::kMinNodeSize || node_size > tblfmt::kMaxNodeSize) code = kBadRecordSize;
    if (code == 0 && (count > kTableIndexes || entries > tblfmt::kMaxEntries)) code = kTooManyIndices;
    auto* scratch = code == 0 ? static_cast<IsamTable*>(table_alloc(1, sizeof(IsamTable))) : nullptr;
    if (code == 0 && scratch == nullptr) code = kIsamNoMemory;
    if (code != 0) {
        CloseIndSeq(descriptions, entries);
        return fail(code);
    }
    // Descriptors first: a refused description leaves no file to erase.
    scratch->record_length = record_length;
    scratch->node_size = node_size;
    scratch->version = tblfmt::kFormatVersion;
    code = BuildIndex(scratch, count, descriptions);
    if (code == 0) {
        // The count is set only after BuildIndex succeeds, and must be set before
        // create_index_file, which stores it in the header.
        scratch->index_count = static_cast<uint16_t>(count);
        bool data_made = false;
        bool index_made = false;
        // The granule unit follows granule_length; record_length only goes into the header.
        code = create_data_file(data, index, data_granule_unit(granule_length), initial_units(data_initial),
                                growth_units(data_growth), record_length, compressed, &data_made);
        QX_CRASH_POINT("isam.create.after_data_file");
        if (code == 0) {
            code = create_index_file(scratch, data, index, initial_units(index_initial), growth_units(index_growth),
                                     compressed, &index_made);
        }
        if (code != 0) {
            // Only files made by this call are erased, so a file whose creation was refused is not
            // touched. The results of erasing are dropped to keep the original error.
            if (data_made) erase_file(data);
            if (index_made) erase_file(index);
        }
    }
    // The whole array is released rather than index_count entries, since the count is still unset
    // when BuildIndex fails part-way.
    FreeIndDesc(scratch, 0, kTableIndexes);
    table_free(scratch);
    return code == 0 ? 1 : fail(code);
}

}  // namespace qx
