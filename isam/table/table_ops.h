// ISAM tables: the pair of block files of a table (the data file of records, the
// index file of descriptors and B-trees) and the table-level operations. Each returns
// 1, or 0 with the ISAM error state set to its function code and the error
// (isam/errors/isam_errors.h); each clears the state first.
//
// Invariants (code cites them by number):
// 1. A table's two headers, its descriptor item and its collation items are written
//    in the creating transaction; a failure of IsCreat after a file exists erases both
//    files in that transaction, so none is left whether it commits or rolls back.
// 2. An open table's index count and node size equal its index header's; operations
//    on a handle whose check words differ or whose header has changed under it (a
//    rolled-back IsCreatIndex) fail with -11400 until it is reopened.
// 3. Opening writes nothing: opening, closing and reopening leaves both files as they
//    were, byte for byte.
// 4. Every failure of IsOpen frees what it made, the table included (*table null).
// 5. A copy is on disk, file and folder entry, before IsCopy returns 1: it is written
//    beside the page cache and the log, so its commit alone could not make it durable.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"
#include "isam/descriptors/index_description.h"
#include "isam/table/isam_table.h"
#include "trans/files/file_descriptor.h"

namespace qx {

inline constexpr uint16_t kTableCompressed = 0x100;  // with the index count of IsCreat
inline constexpr int kStatusNameSize = 46;

// What IsStatus gives, sixteen values.
struct IsamStatus {
    char data_name[kStatusNameSize];   // data header bytes 2 to 47
    char index_name[kStatusNameSize];  // index header bytes 2 to 47
    uint16_t data_growth;              // header byte 82 of each file
    uint16_t index_growth;
    uint16_t record_length;
    uint16_t node_size;
    uint32_t data_end;                 // in 512-byte units
    uint32_t index_end;
    uint32_t data_items;
    uint32_t data_free;                // free granules
    uint32_t index_items;
    uint32_t index_free;
    uint16_t index_count;              // 0x100 added for a compressed table
    const IndexDescriptor* descriptors;  // the first index descriptor
    Date created_date;                 // of the data file
    Time created_time;
};

// Creates the pair in the current transaction. Granule of the data file from
// granule_length; index files have 64-byte granules. Initial sizes of 0 become 10
// and of 1 become 2, growth units of 0 become 10. `indexes`: the count, 0x100 for
// compressed records. Node sizes outside 568 to 65526 are -11702; more than 50
// indexes or 445 descriptor entries -11401.
int IsCreat(const FileDescriptorBlock* data, const FileDescriptorBlock* index, uint16_t data_initial,
            uint16_t data_growth, uint16_t record_length, uint16_t granule_length, uint16_t indexes,
            IndexDescription* descriptions, uint16_t index_initial, uint16_t index_growth, uint16_t node_size);
// Opens the pair into a new table (*table), with the low byte of the mode, bit 0
// cleared, for both files; the mode and the database handle are kept.
int IsOpen(IsamTable** table, const FileDescriptorBlock* data, const FileDescriptorBlock* index, int16_t mode,
           int32_t database);
// Closes both files and frees the table whatever the files answer; a table whose
// check words differ is not touched (-11400).
int IsClose(IsamTable* table);
int IsStatus(IsamTable* table, IsamStatus* status);
// 1 when the device of either file is read-only.
int IsReadOnly(IsamTable* table);
// Deletes both files in the current transaction (exclusive set locks).
int IsErase(const FileDescriptorBlock* data, const FileDescriptorBlock* index);
// Copies both files byte for byte into new files of the current transaction; each
// copy carries its own stamp at byte 48 and is synced with its folder (invariant 5).
int IsCopy(const FileDescriptorBlock* data, const FileDescriptorBlock* index, const FileDescriptorBlock* data_copy,
           const FileDescriptorBlock* index_copy);
// Adds `count` indexes and fills them from the records. More than 50 indexes -11401,
// more than 445 descriptor entries -11003, an equal key in a new unique index -803.
int IsCreatIndex(IsamTable* table, int count, IndexDescription* descriptions);
// The first half of IsCreatIndex for one index: its descriptor appended, the count
// raised, the descriptor item and header rewritten; the index is empty.
int IsCreatIndexStart(IsamTable* table, IndexDescription* descriptions);
// One entry of the table's last index for the record: the key in key-buffer form
// becomes the locked record's, a nullable key's value emptied when its mark is set and
// a word index's key when the null flag is set. -803 for an equal key of a unique index.
ResultCode IndInsert(IsamTable* table, const uint8_t* key, int32_t record, uint8_t null_flag);
// A run of IndInsert calls on a table no other handle changes meanwhile (a slice of an
// index creation): the headers are read once at its start, and each leaf the keys fill
// in order is written once, when they leave it or at IndInsertEnd.
ResultCode IndInsertBegin(IsamTable* table);
ResultCode IndInsertEnd(IsamTable* table);

// Header read and write for the table layer.
ResultCode is_hdrd(BlockFile* file, uint8_t* header);
ResultCode is_hdwr(BlockFile* file, const uint8_t* header);

}  // namespace qx
