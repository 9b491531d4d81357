// Reorganising a table: its records copied in file order into a fresh pair of block
// files, repaired to the table's current row layout, with every index rebuilt in a new
// index file whose node size suits the keys and the table's size. The work runs in
// time slices: ReorgStart, ReorgIt until it answers 0, ReorgEnd.
//
// Rules:
// 1. The new files are written in the current transaction; the caller owns their sets
//    (locks, logging) and their fate (commit or rollback).
// 2. Records that do not expand, are longer than the record length or meet a unique key
//    of the new table are dropped, not failed: each is logged at level 2 with the table,
//    the reason and its old block, and the count ends the reorganisation's log line.
// 3. Any failure of ReorgStart has already ended the reorganisation (ReorgEnd);
//    ReorgEnd frees everything the state holds, whatever state it is in.
// 4. Without a description (no handle given, or the reorg_description point answers
//    -12457) the old table is opened and its own descriptors are taken: the same
//    record length, indexes, flags and collations. Any other answer of the point ends
//    the reorganisation with it.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/blocks/block_file.h"
#include "isam/descriptors/index_description.h"
#include "isam/table/isam_table.h"
#include "trans/files/file_descriptor.h"

#include "isam/reorg/reorg_description.h"

namespace qx {

inline constexpr int kReorgDropReasons = 3;
enum ReorgDropReason : uint8_t { kDropNotExpanded = 0, kDropTooLong = 1, kDropDuplicate = 2 };

struct ReorgState {
    BlockFile* old_file;         // the old data file opened alone, or null
    IsamTable* old_table;        // the old table when it was opened as one, or null
    IsamTable* new_table;
    uint16_t record_length;      // of the new layout
    int16_t old_compressed;      // the old records' compression flag (0x100)
    int16_t new_compressed;
    int32_t database;
    BlockScan scan;              // over the old data file
    uint8_t* output;             // 8 bytes of item head, the record, room for the trailer
    uint32_t output_capacity;    // bytes for the record after the head
    uint8_t* expansion;          // compressed tables: record length + 8
    uint8_t* record;             // the record being repaired (record length + 8)
    ReorgColumn* columns;        // the row layout repair_data follows; null none
    int column_count;
    uint32_t copied;             // records written to the new table
    uint32_t dropped[kReorgDropReasons];
    uint32_t total;              // data items of the old file at the start
    bool scanning;
    char name[48];               // the table as the log names it
};

// Node size of a new index file for the largest item k and r records: from 1024,
// doubled while below k x 20 + 160 and not above 8191; then, below 2044, doubled while
// a tree of r records with fanout size / k needs 3 or more levels; minus 9.
uint16_t CalcNodesize(uint32_t largest_item, uint32_t records);

// Starts a reorganisation from the old pair into the new one (created here) in the
// current transaction; `description` is handed to the reorg_description point (null:
// none). 0 with *state, or the failure (the reorganisation already ended, *state null):
// -11401 for more than 445 descriptor entries, -11709 for a new file shorter than its
// header's end, -11001 without memory, the block and ISAM layers' codes.
ResultCode ReorgStart(ReorgState** state, const FileDescriptorBlock* old_data, const FileDescriptorBlock* old_index,
                      const FileDescriptorBlock* new_data, const FileDescriptorBlock* new_index, int32_t database,
                      const void* description);
// Copies records until the old file ends (0) or the time slice is used up (-12892);
// any other code is a failure that ends the work (the caller calls ReorgEnd).
ResultCode ReorgIt(ReorgState* state);
// Ends the scan, shrinks both new files to their used granules, closes the tables and
// frees the state. 0, or the first failure of the shrinks and closes.
ResultCode ReorgEnd(ReorgState* state);

// Repairs a record of `length` bytes to the row layout (rule of the null indicators,
// varying lengths, trailing blanks to zero bytes by values' trailing_space_to_zero,
// blob references' database at byte 12).
void repair_data(uint8_t* record, uint32_t length, const ReorgColumn* columns, int count, int32_t database);

// Appends a data item at the end of the file: `item` holds 8 bytes of room for the
// head, the `length` bytes of payload and room for the padding and trailer (up to the
// item's granules). The file grows as needed, counters and header are updated and the
// item is written as a fresh block (*block).
ResultCode blknewrec(BlockFile* file, uint8_t* item, uint32_t length, uint32_t* block);
// Grows the file to `bytes` when its data set is smaller; the device file's size becomes
// the end in the header. -11709 when the device file is shorter than the header's end.
ResultCode file_grow(BlockFile* file, uint64_t bytes);
// Cuts the file to G x granules in use + 512 bytes and writes the end into the header.
ResultCode file_shrink(BlockFile* file);

}  // namespace qx
