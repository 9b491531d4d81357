// Row operations of an open table: reading records by key and in index order, scans in
// file order, inserting, updating and deleting records with all their index entries,
// and record locks. The Is* and Seq* operations return 1, or 0 with the ISAM error state
// set to their function code and the error (isam/errors/isam_errors.h); each clears the
// state first. DSread, the Ind* operations and delete_index return 0 or a code.
//
// A record is one data item of the data file; its block is its record number. A
// compressed table stores every record in the compressed form of isam/compression.
//
// Invariants (code cites them by number):
// 1. Nothing is written before a check that can refuse a change: the handle, a missing
//    lock (-11410), a row that does not compress into DSmaxlen(record length) bytes
//    (-12660), an equal key of another record in a unique index (-803). The entries of
//    a word index are made and removed word by word (row_keys.cpp).
// 2. IsNew is all or nothing: when a step after the record's creation fails, the
//    entries made are removed in reverse order and the item deleted before the first
//    failure is reported; if that clean-up fails too, the transaction's rollback
//    repairs the rest. Other failures in the middle of IsUpd or IsDel are left for the
//    caller's rollback.
// 3. Every index entry of a record names the record's current block: when IsUpd moves a
//    record, every entry is removed under the old block and made under the new one.
// 4. The locked record's keys are kept (IndLock) whenever a record becomes locked
//    (IsNew, IsRecLk, IsLkCurr); IsUpd compares with them and IsDel removes them. After
//    IsUpd and IsDel nothing is locked.
// 5. A change leaves the reading position as it found it (the current record follows a
//    move), so that a caller stepping through an index can change the rows it passes;
//    the steps after a change map their nodes again (invariant 6 of btree.h).
// 6. Reads take no lock; IsRecLk takes an exclusive object lock on the record, which
//    stays until the transaction ends whatever IsRecUlk says.
// 7. Nothing is copied past a caller's buffer: a record longer than the buffer is
//    -12660 with its length given.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/blocks/block_file.h"
#include "isam/table/isam_table.h"

namespace qx {

// A scan of the table's data file in file order, owned by its caller from SeqFirst to
// SeqClose.
struct IsamScan {
    BlockScan blocks;  // with the table's record length and compression flag
};

// ---- Records -------------------------------------------------------------------------

// Reads the record at the block into the buffer (expanded in a compressed table);
// *length its length. -12660 with *length the record's length when it is longer than
// the buffer.
ResultCode DSread(IsamTable* table, int32_t block, uint8_t* buffer, uint32_t size, uint32_t* length);

// ---- Reading (the current record becomes the record found) -----------------------------

int IsRead(IsamTable* table, const uint8_t* key, int index, uint8_t* buffer);   // mode 288
int IsRdGe(IsamTable* table, const uint8_t* key, int index, uint8_t* buffer);   // mode 96
int IsFirst(IsamTable* table, int index, uint8_t* buffer);
int IsLast(IsamTable* table, int index, uint8_t* buffer);
// The next record of the current index; -11404 without one.
int IsNext(IsamTable* table, uint8_t* buffer);
// n records forward (n > 0) or back (n < 0) on the current index; 0 the current record.
int IsStep(IsamTable* table, int32_t n, uint8_t* buffer);
// The same into a buffer of the given size, giving the record's length.
int IsnNext(IsamTable* table, uint8_t* buffer, uint32_t size, uint32_t* length);
int IsnLast(IsamTable* table, int index, uint8_t* buffer, uint32_t size, uint32_t* length);
int IsnStep(IsamTable* table, int32_t n, uint8_t* buffer, uint32_t size, uint32_t* length);
// Positions with any read mode of BTKeyRead and gives the key of the new position.
int IsKeyRead(IsamTable* table, const uint8_t* key, int index, int mode, uint8_t* key_out);

// ---- Changing (records of the table's record length) -----------------------------------

// Stores the record and one entry per index; it becomes the locked record.
int IsNew(IsamTable* table, const uint8_t* record);
// Replaces the locked record and the entries whose key changed (all when it moved).
int IsUpd(IsamTable* table, const uint8_t* record);
// Removes the locked record's entries and the record.
int IsDel(IsamTable* table);
// Removes the locked record's entries from every index, as IsDel does, leaving the
// item and the lock; 0 or a code.
ResultCode delete_index(IsamTable* table);

// ---- Index entries of the locked record -------------------------------------------------

// The key buffer of the record for the index (its key length bytes) and its null mark:
// 3 for compound keys, the record's null-mark byte for nullable keys (the value empty
// when it is set), else 0.
uint8_t record_key_of(const IsamTable* table, int index, const uint8_t* record, uint8_t* key);
// Keeps the keys and null marks of the record as the locked record's.
void IndLock(IsamTable* table, const uint8_t* record);
// Builds the index's key of the record and enters it for the locked record.
ResultCode IndSave(IsamTable* table, int index, const uint8_t* record);
// The entry (words of a word index) of the key buffer for the locked record.
ResultCode IndNew(IsamTable* table, int index, const uint8_t* key);
ResultCode IndDel(IsamTable* table, int index, const uint8_t* key);
// Whether a unique index (kind 0 or 6) holds the record's key already: 0 and *found.
ResultCode IndCheck(IsamTable* table, int index, const uint8_t* record, int* found);

// ---- Locks -----------------------------------------------------------------------------

// IsRead, then an exclusive lock on the record; it becomes the locked record. A lock
// that must wait is 0 with -12890 (the waiter's signal follows), -10105 or -913.
int IsRecLk(IsamTable* table, const uint8_t* key, int index, uint8_t* buffer);
// Reads the current record again and makes it the locked record; takes no lock.
int IsLkCurr(IsamTable* table);
// Forgets the locked record (-11410 when there is none); the lock stays.
int IsRecUlk(IsamTable* table);
// Releases the set locks of both files of each table unless its open mode is negative.
int IsUnLock(int count, IsamTable* const* tables);

// ---- Sequential scan -------------------------------------------------------------------

// Starts a scan and reads the first record; an empty table gives 0, no scan and the
// error -11708 (which SeqErr reports as 0).
int SeqFirst(IsamTable* table, IsamScan** scan, uint8_t* buffer);
// The next record in file order; a record shorter than the record length is followed
// by the missing count mod 256, the rest of the buffer untouched.
int SeqNext(IsamScan* scan, uint8_t* buffer);
int SeqClose(IsamScan* scan);
// The scan's record becomes the table's current and locked record (IsLkCurr).
int SeqLkCurr(IsamTable* table, IsamScan* scan);
// The last ISAM error, the end codes -11708, -11418 and -11416 as 0.
ResultCode SeqErr();

}  // namespace qx
