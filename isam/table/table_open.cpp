// Opening, closing and describing tables (table_ops.h invariants 2 to 4).
#include <cstring>

#include "common/base/byte_order.h"
#include "common/log/protocol_log.h"
#include "common/text/char_classes.h"
#include "isam/blocks/block_format.h"
#include "isam/btree/btree.h"
#include "isam/btree/node_format.h"
#include "isam/descriptors/descriptor_item.h"
#include "isam/errors/isam_errors.h"
#include "isam/table/table_format.h"
#include "isam/table/table_internal.h"
#include "isam/table/table_memory.h"
#include "isam/table/table_ops.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

// Header names and descriptor names agree when they differ at most in case or in
// what follows the first '.'.
bool chkcmp(const char* a, const char* b) {
    // The scan has no length limit, so both names must be zero-terminated; a '.' counts as the
    // terminator. "Orders.dat" and "ORDERS.idx" therefore agree, while "Orders" and "Orders2"
    // differ at the seventh character.
    for (size_t i = 0;; ++i) {
        const char ca = a[i] == '.' ? '\0' : a[i];
        const char cb = b[i] == '.' ? '\0' : b[i];
        if (sql_toupper(static_cast<unsigned char>(ca)) != sql_toupper(static_cast<unsigned char>(cb))) return false;
        if (ca == '\0') return true;
    }
}

// The descriptor's name against the header's (byte 2); a difference is only logged.
void check_header_name(const char* kind, const FileDescriptorBlock* fdb, const uint8_t* header) {
    // The name fields have a fixed size and may be full, so each copy gets one extra zero byte for
    // chkcmp and the log to stop at.
    char stored[blkfmt::kNameSize + 1] = {};
    std::memcpy(stored, header + blkfmt::kName, blkfmt::kNameSize);
    char given[kFdbNameSize + 1] = {};
    std::memcpy(given, fdb->name, kFdbNameSize);
    if (!chkcmp(given, stored)) LogFormat(kLogWarning, " WARNING: %s file '%s' header indicated as '%s'\n", kind, given, stored);
}

// Serves a failed IsOpen at whatever stage it stopped, and IsClose. The table started as zeroed
// memory, so parts the open never reached are still zero. The results of blkclose are dropped
// here, which is why IsClose closes the files itself beforehand.
void free_table(IsamTable* table) {
    BTfree(table);
    FreeIndDesc(table, 0, kTableIndexes);
    blkclose(table->index_file);
    blkclose(table->data_file);
    table_free(table);
}

bool sound_words(const IsamTable* table) {
    return table != nullptr && table->check == kTableCheckWord && table->check_end == kTableCheckWord;
}

}  // namespace

// Reads no header, so unlike check_table it cannot notice that the index header has changed under
// the handle.
ResultCode check_table_words(const IsamTable* table) {
    return sound_words(table) ? kOk : kBadIsamHandle;
}

ResultCode check_table(IsamTable* table) {
    // The words come first because BTroot works through the table's own fields, which mean nothing
    // in a record that fails this test.
    if (!sound_words(table)) return kBadIsamHandle;
    // The header's index count and node size must still be the table's (invariant 2).
    return BTroot(table);
}

int IsOpen(IsamTable** out, const FileDescriptorBlock* data, const FileDescriptorBlock* index, int16_t mode,
           int32_t database) {
    ClrIsErr();
    *out = nullptr;
    // The zeroed memory matters: free_table may run before the files, descriptors or tree buffers
    // have been set up.
    auto* table = static_cast<IsamTable*>(table_alloc(1, sizeof(IsamTable)));
    if (table == nullptr) return SetIsErr(kFnIsOpen, kIsamNoMemory);
    table->database = database;
    table->open_mode = mode;
    // Only bits 1 to 7 reach the block files: mode 0x0103 opens them with 0x02, while open_mode
    // keeps the full 0x0103.
    const auto file_mode = static_cast<uint16_t>(static_cast<uint16_t>(mode) & 0xFE);
    uint8_t data_header[blkfmt::kHeaderSize];
    uint8_t index_header[blkfmt::kHeaderSize];
    // From here each step runs only while code is 0, so the first failure is the one reported and
    // a single exit below does the unwinding.
    ResultCode code = blkopen(&table->data_file, data_header, data, file_mode);
    if (code == 0) {
        check_header_name("Data", data, data_header);
        code = blkopen(&table->index_file, index_header, index, file_mode);
    }
    if (code == 0) {
        check_header_name("Index", index, index_header);
        table->record_length = load_le16(data_header + tblfmt::kDataRecordLength);
        char name[kFdbNameSize + 1] = {};
        std::memcpy(name, index->name, kFdbNameSize);
        // Has to come before the roots are copied, because the loop below runs to the table's
        // index count.
        code = LoadIndDesc(table, index_header, name);
    }
    if (code == 0) {
        for (int i = 0; i < table->index_count; ++i) {
            // The root of index i lies 4i bytes into the array, so index 2 is read at byte 168.
            // The signed cast turns a stored 0xFFFFFFFF into -1, the mark of an empty index.
            table->indexes[i].root = static_cast<int32_t>(load_le32(index_header + btfmt::kHeaderRoots + 4 * i));
        }
        code = BTalloc(table);
    }
    if (code != 0) {
        free_table(table);
        return SetIsErr(kFnIsOpen, code);
    }
    if (table->compressed == 0) {
        // Uncompressed records have the lengths the caller knows, in fixed blocks.
        table->data_file->mode = static_cast<uint16_t>(table->data_file->mode | kBlockExactRead);
        rm_set_fixed_blocks(table->data_file->set_id, 1);
    }
    // Zeroed memory would name record 0 as locked, and 0 is a valid record number.
    table->locked_record = -1;
    // Set last, once nothing can fail any more, so a half-built table never carries valid check
    // words.
    table->check = table->check_end = kTableCheckWord;
    *out = table;
    return 1;
}

int IsClose(IsamTable* table) {
    ClrIsErr();
    // A record whose words differ cannot be trusted to hold pointers worth freeing.
    if (!sound_words(table)) return SetIsErr(kFnIsClose, kBadIsamHandle);
    // Both files are closed before either result is looked at, so a failure on the index file does
    // not leave the data file open.
    const ResultCode index_code = blkclose(table->index_file);
    const ResultCode data_code = blkclose(table->data_file);
    // free_table calls blkclose on these two fields again; clearing them keeps the files just
    // closed from being passed a second time.
    table->index_file = table->data_file = nullptr;
    table->check = table->check_end = 0;
    free_table(table);
    // When both closes fail, the index file's code is the one reported.
    const ResultCode code = index_code != 0 ? index_code : data_code;
    return code == 0 ? 1 : SetIsErr(kFnIsClose, code);
}

int IsStatus(IsamTable* table, IsamStatus* status) {
    ClrIsErr();
    ResultCode code = check_table(table);
    uint8_t data[blkfmt::kHeaderSize];
    uint8_t index[blkfmt::kHeaderSize];
    if (code == 0) code = BLKhdrd(table->data_file, data);
    if (code == 0) code = BLKhdrd(table->index_file, index);
    if (code != 0) return SetIsErr(kFnIsStatus, code);
    // The caller's structure is written only after the handle and both headers have been read
    // successfully; on failure it keeps its old contents.
    std::memset(status, 0, sizeof *status);
    std::memcpy(status->data_name, data + blkfmt::kName, kStatusNameSize);
    std::memcpy(status->index_name, index + blkfmt::kName, kStatusNameSize);
    status->data_growth = load_le16(data + blkfmt::kGrowth);
    status->index_growth = load_le16(index + blkfmt::kGrowth);
    status->record_length = table->record_length;
    status->node_size = table->node_size;
    // The header holds the end in bytes, and the division gives whole units: an end of 10240 is
    // reported as 20.
    status->data_end = load_le32(data + blkfmt::kEnd) / blkfmt::kUnitBytes;
    status->index_end = load_le32(index + blkfmt::kEnd) / blkfmt::kUnitBytes;
    status->data_items = load_le32(data + blkfmt::kItems);
    status->data_free = load_le32(data + blkfmt::kFree);
    status->index_items = load_le32(index + blkfmt::kItems);
    status->index_free = load_le32(index + blkfmt::kFree);
    // The count is at most 50, so it never runs into the flag: 3 indexes of a compressed table
    // give 0x103.
    status->index_count = static_cast<uint16_t>(table->index_count + (table->compressed != 0 ? kTableCompressed : 0));
    // Points into the open table and is no copy, so it must not be used after IsClose.
    status->descriptors = &table->indexes[0];
    status->created_date = Date{load_le16(data + blkfmt::kDate), data[blkfmt::kDate + 2], data[blkfmt::kDate + 3]};
    status->created_time = Time{data[blkfmt::kTime], data[blkfmt::kTime + 1], data[blkfmt::kTime + 2], data[blkfmt::kTime + 3]};
    return 1;
}

int IsReadOnly(IsamTable* table) {
    // A null handle, or one whose check words differ, answers 0, the same as a table on writable
    // devices.
    if (!sound_words(table)) return 0;
    return isblkro(table->data_file) != 0 || isblkro(table->index_file) != 0 ? 1 : 0;
}

ResultCode is_hdrd(BlockFile* file, uint8_t* header) {
    return BLKhdrd(file, header);
}

ResultCode is_hdwr(BlockFile* file, const uint8_t* header) {
    return BLKhdwr(file, header);
}

}  // namespace qx
