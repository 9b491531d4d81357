// Block files: a recoverable data set holding a 512-byte header and items laid out
// in granules of G bytes (block_format.h), with its free granules in the free-space
// tree whose root is block 1 (isam/freespace/free_space.h). Every read and write goes
// through the data-set operations on behalf of the current transaction
// (block_context.h), so it is logged, undone with the transaction and seen through
// the page cache.
//
// Invariants (code cites them by number):
// 1. Granule arithmetic: block n begins at (n - 1) x G + 512; an item of payload p
//    takes (p + 8) / G + 1 granules and holds up to granules x G - 9 bytes; G is a
//    power of two from 16 to 32768; offsets, ends and sums are 64-bit in memory and a
//    stored offset, end or grown size stays below 2^32.
// 2. An item is valid only where its first word is its own offset, its type byte the
//    expected type, its length field at least 9 with its granules inside the granules
//    in use, and its trailer equal to its type. Anything else is not an item.
// 3. Freed granules hold no item: a delete writes the head with type 1 and zeros over
//    all the item's granules, and a shrinking rewrite zeros its freed tail, so the scan
//    never takes stale bytes for an item.
// 4. Every granule from 1 to the granules in use lies in exactly one live item or one
//    free extent of the tree; the header's free count is the sum of the extents and
//    its data-item count the number of live type-10 items. The handle's counters are
//    written back after every change (BLKhdupd).
// 5. A cache request for an item always starts at the item's own offset (one granule,
//    the exact length, 8 bytes or the whole item), and space is reused only after the
//    old item's page was barred by rm_del, so cached pages of items never overlap.
// 6. Lock discipline: header counters and the tree are shared by all writers of a file
//    and undone physically, so concurrent writers hold X on blocks 0 and 1 (or the set
//    in mode 5); otherwise one rollback undoes another's allocations. A new item is
//    locked exclusively by BLK_new.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"
#include "trans/locks/lock_modes.h"

namespace qx {

// Open-mode bits: the caller's mode keeps only these; exact reads are set by the ISAM
// layer when the caller always knows an item's length.
inline constexpr uint16_t kBlockModeKept = 0xFF8C;
inline constexpr uint16_t kBlockExactRead = 0x0200;

// The open handle of one block file; owned by its opener, freed by blkclose.
struct BlockFile {
    uint32_t set_id;          // the file's data set
    uint16_t granule;         // G
    uint16_t mode;            // kBlockModeKept bits of the open mode
    int16_t kind;             // header byte 54; item operations need 0
    uint16_t block1_payload;  // every free-space node's payload size
    uint32_t used;            // granules in use (header 60)
    uint32_t items;           // live data items (header 64)
    uint32_t free;            // free granules in the tree (header 68)
    uint16_t initial_units;   // header 80
    uint16_t growth_units;    // header 82, 0 read as 10
    uint32_t scan_position;   // granule at which this handle's BlockScan stands
    uint32_t end;             // bytes allocated to the file (header 56)
    uint8_t shift;            // log2 G
    uint8_t* header_map;      // the header in the page cache as last mapped, or null
    uint32_t header_version;  // cache_version when it was mapped
};

// A read-ahead scan of all data items in file order; owned by its caller.
struct BlockScan {
    uint8_t* buffer;          // read-ahead buffer, allocated at the start
    uint32_t capacity;        // its size: min(end, 131072) rounded up to G
    uint32_t valid;           // bytes of the file in it
    uint16_t shift;           // log2 G
    uint32_t position;        // next unexamined byte of the buffer (granule aligned)
    uint32_t count_at_start;  // data items of the file when the scan started
    uint32_t passed;          // data items passed so far
    uint32_t suspect;         // first granule seen that is neither free nor an item, 0 none
    uint32_t next_granule;    // 0 while the scan has not started
    BlockFile* file;
    uint16_t record_length;   // kept for the caller
    int16_t compression;      // kept for the caller
    uint32_t block;           // the current item's block
    const uint8_t* payload;   // its payload in the buffer
    uint16_t payload_length;
};

inline constexpr uint32_t kScanBufferLimit = 131072;
inline constexpr uint32_t kGrowthCap = 1048576;
inline constexpr uint32_t kFileGrowthUnit = 16384;

// ---- Files ------------------------------------------------------------------------------

// Creates the file with its header and block 1 in the current transaction, the set
// locked exclusively; G = unit x 16 must be a power of two from 16 to 32768 (-11702),
// kind 0 or 1 (-11701). The set is closed afterwards.
ResultCode blkcreat(const FileDescriptorBlock* fdb, uint16_t unit, int16_t kind,
                    uint16_t initial_units, uint16_t growth_units);
// Opens the file: the header into the 512-byte buffer, a new handle into *file. A
// header that is not valid gives the registered -11703 with nothing left open.
ResultCode blkopen(BlockFile** file, uint8_t* header, const FileDescriptorBlock* fdb,
                   uint16_t mode);
// Closes the data set and frees the handle; always 0.
ResultCode blkclose(BlockFile* file);

// ---- The header ---------------------------------------------------------------------

ResultCode BLKhdrd(BlockFile* file, uint8_t* header);
ResultCode headread(uint32_t set_id, uint8_t* header);
// One logged update of the 512 bytes at offset 0.
ResultCode BLKhdwr(BlockFile* file, const uint8_t* header);
ResultCode headwrit(uint32_t set_id, const uint8_t* header);
// The header mapped in the page cache (valid while cache_version is unchanged). The
// handle keeps the mapping: while cache_version is unchanged the page is the one every
// write of the header went to, and it is not looked up again.
ResultCode blk_head_fetch(BlockFile* file, uint8_t** header);
// Reloads granules in use, data items, free granules and end from the header; a
// header whose counters do not fit the file gives the registered -11703.
ResultCode DTroot(BlockFile* file);
// DTroot from a header the caller has already mapped or read.
ResultCode DTroot_from(BlockFile* file, const uint8_t* header);
// Writes the handle's four counters into the header.
ResultCode BLKhdupd(BlockFile* file);

// ---- Items --------------------------------------------------------------------------

// Maps the item of the type at the block and validates it (invariant 2), mapping
// `length` bytes first and the whole item when it is longer. *item is the item's first
// byte in the cache. -11706 for a block outside the file, the registered -11705 for a
// bad head, the registered -11005 for a bad trailer.
ResultCode rm_blkread(BlockFile* file, uint32_t block, uint8_t** item, uint32_t length,
                      uint8_t type);
// Copies an item's payload; *length is set also when the buffer is too small (-11702).
ResultCode BLK_read(BlockFile* file, uint32_t block, uint32_t size, void* buffer,
                    uint32_t* length, uint8_t type);
// As BLK_read of a data item, giving the payload's address in the cache instead.
ResultCode blkpeek(BlockFile* file, uint32_t block, uint32_t size, const uint8_t** payload,
                   uint32_t* length);
// A hint that the item will be read soon (rm_prefetch's stages: call it for a block a
// few times, the stage one higher each time, before the read). Reads and checks
// nothing; a block outside the file is passed over.
void blkprefetch(const BlockFile* file, uint32_t block, int stage);
// Allocates granules for a payload of `length` bytes of the type: first fit from the
// tree (never for free-space nodes), else fresh granules at the end, growing the file;
// counts data items and writes the counters. *fresh is 1 for space from the end.
ResultCode _getblkid(BlockFile* file, uint32_t length, uint8_t type, uint32_t* block,
                     int* fresh);
// Allocates, locks exclusively and writes a new item.
ResultCode BLK_new(BlockFile* file, uint32_t* block, const void* payload, uint32_t length,
                   uint8_t type);
// Rewrites an item; *block changes when the item must move (beyond its capacity).
ResultCode BLK_write(BlockFile* file, uint32_t* block, const void* payload, uint32_t length,
                     uint8_t type);
// Deletes a data item or free-space node and gives its granules to the tree.
ResultCode blkdelet(BlockFile* file, uint32_t block);
// Extends the file by one growth step.
ResultCode BLKgrow(BlockFile* file);

// ---- Locks and the device -----------------------------------------------------------

// Object lock on an item (block 0: the header) in the current transaction with the
// current waiter: 0, -10105, -12890 (waiting), -913, or a handle code.
ResultCode blklock(BlockFile* file, uint32_t block, ObjectLockMode mode);
void blkulk(BlockFile* file, uint32_t block);
// Set lock on the whole file; an already held lock is 0.
ResultCode filelock(BlockFile* file, SetLockMode mode);
void fileulk(BlockFile* file);
// 1 when the file's device is read-only, else 0.
int isblkro(BlockFile* file);

// ---- The read-ahead scan ------------------------------------------------------------

// Prepares a scan; no I/O.
void blkseqread_init(BlockScan* scan, BlockFile* file, uint16_t record_length,
                     int16_t compression);
// The next live data item (scan->block, payload, payload_length), or -11708 at the end.
ResultCode blkseqread(BlockScan* scan);
// Restarts at block 1, rereading nothing when the buffer holds the whole file.
ResultCode blkseqrewind(BlockScan* scan);
// Frees the read-ahead buffer.
void blkseqread_end(BlockScan* scan);

// ---- Granule arithmetic (invariant 1) -----------------------------------------------

inline uint64_t item_offset(const BlockFile* file, uint32_t block) {
    return (static_cast<uint64_t>(block) - 1) * file->granule + 512;
}
// Granules of an item of payload p.
inline uint32_t granules_for(const BlockFile* file, uint32_t payload) {
    return ((payload + 8) >> file->shift) + 1;
}
// Granules of an item with the length field.
inline uint32_t granules_of_length(const BlockFile* file, uint32_t length_field) {
    return ((length_field - 1) >> file->shift) + 1;
}

}  // namespace qx
